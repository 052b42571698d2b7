/*
 * Carries out an installation whose package set a back-end has already worked out, and keeps the
 * run's repository in step with the system. checkPackageSet judges the set first; install then
 * downloads, imports signing keys and goes through the prep, pkgs and post phases, putting their
 * names in the run record as it goes. The steps share neededPackages, and a package's type letter
 * tells whether it is installed, dropped or still to be handled. updateSystemRepository after a
 * group, or recordInstalled after a package manager's own run, moves those letters to the new
 * state.
 */
#include "install/Installer.h"

#include <memory>
#include <set>

#include "common/Log.h"
#include "common/Progress.h"
#include "common/StringPool.h"
#include "common/Regexp.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "install/Bootstrapper.h"
#include "install/ExtensionPackagesInstaller.h"
#include "install/GpgKeyManager.h"
#include "install/InstallSettings.h"
#include "install/ProductsProgress.h"
#include "install/RunRecord.h"
#include "install/SystemSpecificConfigurator.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "packages/DependencyLogical.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Repository.h"
#include "packages/Version.h"

// While this is empty, makeExtensionInstaller returns null and install() passes over the extension
// steps.
ExtensionPackagesInstaller::factory_t ExtensionPackagesInstaller::factory;

bool isRemover(const Package* package)
{
    return package->getType() == Package::DUMMY && package->getObsolete(0);
}

bool isToolPackageName(const std::string& name)
{
    // The bytes are read as unsigned char because a signed char makes those from 0x80 up negative:
    // they would pass for control characters, and a name with UTF-8 letters would be refused.
    for (unsigned char c : name)
        if (c <= ' ' || c == 0x7f)
            return false;
    return !name.empty();
}

// On success the result is the caller's own string by reference, so it must not be kept longer
// than that string lives.
const std::string& checkedToolPackageName(const std::string& name, const std::string& tool)
{
    if (isToolPackageName(name))
        return name;
    static const char hex[] = "0123456789abcdef";
    std::string shown;
    // Example: the byte 0x1b is shown as \x1b, since 0x1b >> 4 is 1 and 0x1b & 15 is 11, the digit
    // b. A blank makes the name invalid too, but is shown as it is.
    for (unsigned char c : name) {
        // The error shows a control character, not what it does to a terminal.
        if (c == '\r')
            shown += "\\r";
        else if (c < ' ' || c == 0x7f)
            shown += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        else
            shown += static_cast<char>(c);
    }
    throw error(ERR_PACKAGES, 1, 1, 2) << formatText("err_tool_package_name", {tool, shown});
}

namespace {

void reportDownloaded(const std::string& name)
{
    if (ProductsProgress* progress = ProductsProgress::instance())
        progress->set_progress(ProductsProgress::STAGE_DOWNLOADED, name);
}

}  // namespace

Installer::Installer(Repository* repository_, ComponentManager* components_,
                     SystemSpecificConfigurator* configurator_, int progressKey_, const std::string& progressLock_)
    : repository(repository_),
      components(components_),
      configurator(configurator_),
      downloadSize(0),
      productsProgress(nullptr),
      ignoreSystemOnly(false),
      progressKey(progressKey_),
      progressLock(progressLock_)
{
    Log::stream(3, true) << "Installer::Installer: create ProductsProgress";
    productsProgress = new ProductsProgress;
    // The reporter is shared by the whole Repository class and gets only a package name, which is
    // why reportDownloaded finds the display through ProductsProgress::instance() and not through
    // this object.
    Repository::downloadReporter = &reportDownloaded;
}

Installer::~Installer()
{
    // Copying an Installer is ruled out in the class, so no second object can delete the same
    // display.
    delete productsProgress;
}

bool Installer::hasKernelPackage() const
{
    for (const Package* package : neededPackages)
        if (package->getType() != Package::INSTALLED && package->isKernel())
            return true;
    return false;
}

void Installer::progressStep(const std::string& id, const std::string& text)
{
    Progress(progressKey, progressLock).step(id, text);
    Log::stream(0, true) << text;
}

namespace {

// The run's extension installer, when the extension catalog provided one.
std::unique_ptr<ExtensionPackagesInstaller> makeExtensionInstaller(Repository* repository)
{
    if (!ExtensionPackagesInstaller::factory)
        return nullptr;
    return ExtensionPackagesInstaller::factory(repository);
}

}  // namespace

// Walks both package lists and imports a key at the first package that needs it. Three packages
// whose sources name the same key cause one import, because the set refuses the second and third
// insertion.
void Installer::importSigningKeys(GpgKeyManager& keys) const
{
    std::set<std::string> imported;
    for (const cpkgs_t* list : {&bootstrapperPackages, &neededPackages})
        for (const Package* package : *list) {
            // A remover or an installed package brings no new file whose signature would need a
            // key.
            if (isRemover(package) || package->getType() == Package::INSTALLED ||
                !InstallSettings::signatureRequired(package->getSource()))
                continue;
            std::string key = InstallSettings::sourceSigningKey ? InstallSettings::sourceSigningKey(package->getSource())
                                                                : std::string();
            // Without a key of its own the source relies on keys the system has.
            if (key.empty() || !imported.insert(key).second)
                continue;
            Log::stream(2, true) << "Importing the signing key of the package source of " << package->getName();
            keys.importKey(key);
        }
}

void Installer::install(bool systemOnly)
{
    // Files and keys come first: a failed download or key import ends the run before any bootstrap
    // action or package has touched the system.
    downloadPackages();
    {
        // The key manager lives only in this block, so it is gone before the installation phases
        // begin.
        YumGpgKeyManager keys;
        importSigningKeys(keys);
    }
    Progress progress(progressKey, progressLock);
    progress.stage(4, 1);
    std::string text = Messages().getMessage("installling_pkgs");
    progress.step("install_start", text);
    Log::stream(0, true) << text;

    // With systemOnly set, the prep actions and build packages are left out, unless
    // ignoreSystemOnly is set as well: then skipActions is false and both are handled as in a full
    // run.
    bool skipActions = systemOnly && !ignoreSystemOnly;
    recordPhase(SEQUENCE_PREP);
    if (!skipActions)
        installPrep();
    // One extension installer serves the whole run, so that reportFailures at the end can speak
    // for the removal as well as the installation.
    std::unique_ptr<ExtensionPackagesInstaller> extensions = makeExtensionInstaller(checked_pointer<Repository>(repository).get());
    if (extensions)
        extensions->removePackages(neededPackages);
    // The phase changes only after the extension removal. An error thrown there still belongs to
    // prep and does not set off the pkgs failure actions below.
    recordPhase(SEQUENCE_PKGS);
    // Only errors from the package installation itself lead to the pkgs failure actions; the same
    // error then goes on to the caller. Prep, post and the extension steps lie outside this block.
    try {
        installPackages(neededPackages, skipActions);
    } catch (error&) {
        Log::stream(3, true) << "DEBUG: Bootstrapper::performPkgsFailureActions";
        Bootstrapper::performPkgsFailureActions(components);
        throw;
    }
    recordPhase(SEQUENCE_POST);
    // Extension packages go in only in a full run and only after the post actions succeeded, since
    // installPost throws otherwise. A systemOnly run with ignoreSystemOnly gets the post actions
    // alone.
    if (!systemOnly) {
        installPost();
        if (extensions)
            extensions->installPackages(neededPackages);
    } else if (ignoreSystemOnly) {
        installPost();
    }
    if (extensions)
        extensions->reportFailures();
    Log::stream(1, true) << "Install command successfully completed";
}

void Installer::recordPhase(const char* phase)
{
    if (RunRecord* record = RunRecord::current())
        record->setPhase(phase);
}

// The bootstrapper packages go in before the prep actions, with build packages included. An error
// from them leaves install() directly, as its handler covers only the later package phase.
void Installer::installPrep()
{
    if (!bootstrapperPackages.empty())
        installPackages(bootstrapperPackages, false);
    Log::stream(3, true) << "installPrep: Perform PREP actions";
    Bootstrapper::Rollback rollback;
    // The call fills in rollback, which is read only when the actions failed. It picks the
    // message, so the operator learns whether the rollback was done, failed or did not take place.
    if (!Bootstrapper::performSequenceActions(components, SEQUENCE_PREP, &rollback))
        throw error(4, 0, 2, 2) << Messages().getMessage(
            rollback == Bootstrapper::Rollback::DONE     ? "err_prep_actions_failed"
            : rollback == Bootstrapper::Rollback::FAILED ? "err_prep_actions_rollback_failed"
                                                         : "err_prep_actions_not_rolled_back");
}

// By now the needed packages are on the system, and a failure here does not run the pkgs failure
// actions; the message reports only how the rollback of the post actions went.
void Installer::installPost()
{
    Log::stream(3, true) << "installPost: Perform POST actions";
    Bootstrapper::Rollback rollback;
    if (!Bootstrapper::performSequenceActions(components, SEQUENCE_POST, &rollback))
        throw error(4, 0, 2, 2) << Messages().getMessage(
            rollback == Bootstrapper::Rollback::DONE     ? "err_post_actions_rolled_back"
            : rollback == Bootstrapper::Rollback::FAILED ? "err_post_actions_rollback_failed"
                                                         : "err_post_actions_failed");
}

void Installer::downloadPackages()
{
    checked_pointer<Repository>(repository)->downloadPackages(neededPackages);
}

// Stops at the first package that breaks a rule. Within one package the order is: held packages it
// obsoletes, then a downgrade, then the replacement of a held package of the same name.
void Installer::checkPackageSet(const std::vector<std::string>& holdPatterns)
{
    Log::stream(1, true) << "Check package set before installation";
    std::vector<Regexp> holds;
    holds.reserve(holdPatterns.size());
    for (const std::string& pattern : holdPatterns)
        holds.emplace_back(pattern, false);
    checked_pointer<Repository> repo(repository);
    // Without a configurator the downgrade check stays on; only a configurator can switch it off.
    bool downgradeCheck = !configurator || !configurator->skipsDowngradeCheck();
    for (const Package* package : neededPackages) {
        if (package->getType() == Package::INSTALLED)
            continue;
        // The list ends at the first null entry. Removers go through this loop too, as their
        // target is an obsoletes entry, so a held package is protected from plain removal as well
        // as from replacement.
        for (size_t i = 0; dependency_ptr entry = package->getObsolete(i); ++i) {
            const DependencyLogical* logical = entry->asLogical();
            if (!logical || !matchesAny(holds, logical->name()))
                continue;
            Log::stream(1, true) << "Package " << logical->name() << " cannot be removed"
                                 << " because its name matches with one from holded packages regexpr list";
            throw error(5, 1, 1, 1) << formatText("err_rmhold", {logical->name()});
        }
        const Package* installed = repo->findSystemPackage(package->getName());
        if (!installed)
            continue;
        // The comparison is strict: with 2.0 installed, 1.9 is refused here, while 2.0 itself
        // passes this check and the next one.
        if (downgradeCheck && *package->getVersion() < *installed->getVersion()) {
            Log::stream(1, true) << "Package " << *package << " is within installation list\nbut newer package "
                                 << *installed << " is already installed in system.";
            throw error(5, 1, 1, 2) << formatText("err_downgrade", {installed->getName()});
        }
        // A held package may be in the set at its installed version only. With 2.0 installed and
        // held, 2.1 is refused, and so is 1.9 where the downgrade check is off.
        if (matchesAny(holds, installed->getName()) && !(*package->getVersion() == *installed->getVersion())) {
            Log::stream(1, true) << "Package " << *installed << " can't be upgraded"
                                 << "  because installed package " << *package
                                 << " is holded (it's name matches with hold list regexpr).";
            std::ostringstream printed;
            printed << *installed;
            throw error(5, 1, 1, 1) << formatText("err_hold_replace", {printed.str()});
        }
    }
}

void Installer::recordInstalled(bool skippedBuildPackages,
                                const std::function<Package*(const Package&)>& installedCopy)
{
    checked_pointer<Repository> repo(repository);
    auto nameOf = [](const dependency_ptr& dependency) {
        return dependency ? dependency->getName() : std::string();
    };
    // Marks the installed packages of this name as dropped, except those of the kept version; a
    // null kept spares none. Marking leaves the repository's lists unchanged while they are being
    // walked.
    auto dropInstalled = [&](const char* name, const Version* kept) {
        for (const auto& entry : repo->findByName(name)) {
            Package* installed = entry.second;
            if (installed->getType() == Package::INSTALLED && !(kept && *installed->getVersion() == *kept))
                installed->setType(Package::DROPPED);
        }
    };
    std::vector<Package*> added;
    for (const Package* package : neededPackages) {
        if (dynamic_cast<const ExtCatalogPackage*>(package) ||
            (skippedBuildPackages && package->getType() == Package::BUILD))
            continue;
        // A dummy entry never gets an installed copy. It erases its first obsoletes name only when
        // its first requires entry is missing or has no name.
        if (package->getType() == Package::DUMMY) {
            std::string erased = nameOf(package->getObsolete(0));
            if (nameOf(package->getRequire(0)).empty() && !erased.empty())
                dropInstalled(StringPool::intern(erased), nullptr);
            continue;
        }
        const char* name = StringPool::intern(package->getName());
        // Example: with 1.0 installed and 1.2 needed, 1.0 is dropped and a copy of 1.2 is made.
        // With 1.2 already installed it survives the drop, and the test below prevents a second
        // entry.
        dropInstalled(name, package->getVersion());
        if (repo->findSystemPackage(name))
            continue;
        Package* installed = installedCopy(*package);
        installed->setType(Package::INSTALLED);
        if (package->getArch())
            installed->setArch(package->getArch());
        // The copies wait here until the loop is over, so two needed packages of one name and
        // version, such as two architectures, do not hide each other from the lookup above.
        added.push_back(installed);
    }
    repo->purgeDroppedPackages();
    for (Package* package : added)
        repo->addPackage(package, nullptr);
    Log::stream(3, true) << "DEBUG: the repository knows " << added.size() << " newly installed packages";
}

// The group is marked installed last. Its members are therefore not yet of the installed type in
// the two passes before, and one member cannot cause another to be dropped.
void Installer::updateSystemRepository(const cpkgs_t& group)
{
    checked_pointer<Repository> repo(repository);
    Log::stream(3, true) << "DEBUG: Installer::updateSystemRepository() entry:";
    // The lookup's result is used as the packages that this one replaces; those not installed are
    // left alone.
    for (const Package* package : group)
        for (const auto& pair : repo->findObsoleters(package)) {
            Package* replaced = pair.second;
            if (replaced->getType() != Package::INSTALLED)
                continue;
            Log::stream(3, true) << "DEBUG: The package " << *replaced
                                 << " was removed from the system because it was replaced (obsoleted) with package "
                                 << *package;
            replaced->setType(Package::DROPPED);
        }
    // Only strictly older versions go, so an installed package of the same name and version, for
    // instance for another architecture, stays.
    for (const Package* package : group)
        for (const auto& entry : repo->findByName(package->getName())) {
            Package* older = entry.second;
            if (older->getType() != Package::INSTALLED || !(*older->getVersion() < *package->getVersion()))
                continue;
            Log::stream(3, true) << "DEBUG: The package " << *older
                                 << " was removed from the system because it was replaced with the newer package "
                                 << *package;
            older->setType(Package::DROPPED);
        }
    for (const Package* package : group) {
        // The lists hold the repository's own packages read-only; their
        // type letter is the run's bookkeeping.
        const_cast<Package*>(package)->setType(Package::INSTALLED);
        Log::stream(3, true) << "DEBUG: The package " << *package << " is now installed in the system";
    }
    // Dropped packages are purged only now, when no loop is walking the repository's results any
    // more.
    repo->purgeDroppedPackages();
}
