/*
 * Installs a package list in small groups, so that what a package needs goes in before it or
 * together with it. installPackages builds a reduced repository of needed and installed packages,
 * then repeats three steps until the list is done: prepareInstallStep cuts out a group, the
 * one-group overload installs it, and updateSystemRepository marks it installed. That mark is what
 * the steps share: it ends the loop and tells the next search which needs are already met.
 */
#include "install/Installer.h"

#include <algorithm>
#include <sstream>

#include "common/Interruption.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/Progress.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "install/InstallSettings.h"
#include "install/ProductsProgress.h"
#include "messages/Messages.h"
#include "packages/PkgManager.h"
#include "packages/Repository.h"
#include "packages/Version.h"

namespace {

// Upper bound for repeated searches on one package; the hundredth failure becomes the error.
const int RESOLVE_ATTEMPTS = 100;

bool installed(const Package* package)
{
    return package->getType() == Package::INSTALLED;
}

bool contains(const cpkgs_t& list, const Package* package)
{
    // Packages are compared by address, so two architectures of one package count as different
    // entries.
    return std::find(list.begin(), list.end(), package) != list.end();
}

// The other-architecture package of the same name and version in the list.
const Package* twinOf(const Package* package, const cpkgs_t& list)
{
    // The architecture itself is not compared: another entry with equal name and version is
    // enough. The first match decides, and if it is already installed the answer is null.
    for (const Package* other : list)
        if (other != package && other->getName() == package->getName() &&
            *other->getVersion() == *package->getVersion())
            return installed(other) ? nullptr : other;
    return nullptr;
}

}  // namespace

// The reduced repository keeps the search from choosing packages outside the resolved set. An
// error from a group ends the loop at once, with the earlier groups already recorded as installed.
void Installer::installPackages(const cpkgs_t& packages, bool skipBuildPackages)
{
    checked_pointer<Repository> repo(repository);
    Log::stream(2, true) << "Create tiny repository only with resolved list and system packages";
    Repository tiny;
    for (const Package* package : neededPackages) {
        // A dummy with a requires entry is left out here and in the install list below; a remover
        // without one stays in both and is handled like a package.
        if (package->getType() == Package::DUMMY && package->getRequire(0))
            continue;
        tiny.addPackage(const_cast<Package*>(package), package->getSource());
    }
    for (Package* package : repo->pkgList)
        if (installed(package))
            tiny.addPackage(package, package->getSource());
    // Requirements are linked only after both loops, when the needed and the installed packages
    // are all present.
    tiny.resolveRequires();
    {
        std::ostringstream dump;
        dump << "Installer::installPackages: tiny repository following:\n"
             << "Number of packages: " << tiny.pkgList.size() << "\n";
        for (const Package* package : tiny.pkgList)
            dump << "  " << static_cast<char>(package->getType()) << " " << *package << "\n";
        Log::stream(3, true) << dump.str();
    }

    Log::stream(3, true) << "installPackages: find non-system package to installation";
    cpkgs_t installList;
    for (const Package* package : packages) {
        if (installed(package))
            continue;
        if (package->getType() == Package::DUMMY && package->getRequire(0))
            continue;
        if (skipBuildPackages && package->getType() == Package::BUILD)
            continue;
        installList.push_back(package);
        Log::stream(3, true) << "  add to installList " << *package;
    }
    Progress(progressKey, progressLock).stage(4, static_cast<unsigned>(installList.size()));
    ProductsProgress* progress = ProductsProgress::instance();

    cpkgs_t group;
    // The list is never shortened. It holds pointers, so the type that updateSystemRepository sets
    // on a group's packages shows here and brings the loop to its end.
    while (std::any_of(installList.begin(), installList.end(), [](const Package* p) { return !installed(p); })) {
        // Between two groups the repository and the system agree, which makes this the place to
        // stop.
        checkInterruption();
        prepareInstallStep(group, installList, tiny);
        try {
            installPackages(group);
        } catch (error&) {
            // The display must not call a group installed that failed.
            if (progress)
                for (const Package* package : group)
                    progress->set_progress(ProductsProgress::STAGE_FAILED, package->getName());
            throw;
        }
        if (progress)
            for (const Package* package : group)
                progress->set_progress(ProductsProgress::STAGE_INSTALLED, package->getName());
        // This has to come before the next round: the search treats a package as a met need only
        // once its type says installed.
        updateSystemRepository(group);
    }
}

// Looks for a package whose needs are all installed. Example: A needs B, and B needs nothing. The
// group starts as A and grows to A and B; then B proves ready and becomes the whole group. The
// next call finds B installed and returns A alone.
void Installer::prepareInstallStep(cpkgs_t& group, cpkgs_t& installList, Repository& repo)
{
    group.clear();
    for (const Package* package : installList)
        if (!installed(package)) {
            group.push_back(package);
            Log::stream(3, true) << "DEBUG: prepareInstallStep: add init package " << package->getFileName();
            break;
        }
    // The caller's loop condition guarantees a package that is not installed, so an empty group
    // means a broken call.
    if (group.empty())
        throw INTERNAL_ERROR() << " prepareInstallStep: nothing left to install";

    ResolverOptions options;
    options.upgradeSystemPackages = InstallSettings::upgradeSystemPackages;
    options.forceRemovePackagesTree = InstallSettings::forceRemovePackagesTree;
    std::string arch = Opsys::current()->arch;
    Messages messages;

    // Tells that the search was already restarted from a single package. Example: C needs A, and A
    // and B need each other. The first pass collects C, A and B with none ready; restarted from B,
    // it collects B and A, which are returned together without C.
    bool stepReady = false;
    for (;;) {
        bool groupReady = false;
        // The group grows during this loop, so the size is read anew each time and the members are
        // reached by index; an iterator could become invalid.
        for (size_t i = 0; i < group.size(); ++i) {
            const Package* current = group[i];
            const Package* twin = twinOf(current, installList);
            Log::stream(3, true) << "DEBUG: prepareInstallStep: currPackage is " << current->getFileName();
            if (twin)
                Log::stream(3, true) << "DEBUG: prepareInstallStep: currPackage2 is " << twin->getFileName();

            cpkgs_t necessary;
            PkgManager resolver(repo, necessary, options);
            resolver.os_arch = arch;
            resolver.startLevel = 5;
            resolver.addPackages(installList);
            for (int attempt = 1;; ++attempt) {
                // A failed search may leave partial results, so both are emptied before the next
                // try. The resolver object itself is kept from one try to the next.
                necessary.clear();
                resolver.resolvedDependencies.clear();
                try {
                    resolver.findRequiredFor(current);
                    // Resolving both architectures into one list makes the pair ready only when
                    // the needs of both are met.
                    if (twin)
                        resolver.findRequiredFor(twin);
                    break;
                } catch (const PkgManager::unhappy&) {
                    if (attempt == RESOLVE_ATTEMPTS)
                        throw error(5, 1, 1, 3) << messages.getMessage("err_prep_group");
                    Log::stream(3, true) << "In prepareInstallGroup: resolver failed, will try again now";
                }
            }
            Log::stream(3, true) << "DEBUG: prepareInstallStep: resolve results for package(s):";
            for (const Package* package : necessary)
                Log::stream(3, true) << "DEBUG: (" << static_cast<char>(package->getType()) << ") "
                                     << package->getFileName();
            Log::stream(3, true) << "DEBUG: ----  end of resolving results ---- ";

            // The package, its twin and installed packages do not count as open needs; one other
            // package is enough to make this member wait.
            bool nonSystemFound = false;
            for (const Package* package : necessary)
                if (package != current && package != twin && !installed(package)) {
                    nonSystemFound = true;
                    break;
                }
            if (nonSystemFound) {
                Log::stream(3, true) << "DEBUG: prepareInstallStep: nonsystem_found = true;  (type != SYSTEM)";
                Log::stream(3, true) << "DEBUG: prepareInstallStep: there is non-system packages in necessaryList,"
                                     << " add all non-system packages to installGroup";
                for (const Package* package : necessary) {
                    if (installed(package))
                        continue;
                    // This test lets a package enter the group only once, which also ends the loop
                    // when packages need each other.
                    if (!contains(group, package)) {
                        group.push_back(package);
                        Log::stream(3, true) << "DEBUG: prepareInstallStep: add " << package->getFileName()
                                             << " to installGroup";
                    } else {
                        Log::stream(3, true) << "DEBUG: prepareInstallStep: " << *package
                                             << " is already in installGroup.";
                    }
                }
            } else {
                Log::stream(3, true) << "DEBUG: prepareInstallStep: there is no non-system packages in necessaryList,"
                                     << " push only currPackage in installGroup, set groupReady flag";
                // Everything collected so far is discarded, as the other packages can wait for a
                // later call. If this was the first member and it has a twin, the loop visits the
                // twin next and arrives at the same pair.
                group.assign(1, current);
                if (twin) {
                    group.push_back(twin);
                    Log::stream(3, true) << "DEBUG: prepareInstallStep: add currPackage2 " << *twin
                                         << " to installGroup";
                }
                Log::stream(3, true)
                    << "DEBUG: prepareInstallStep: groupReady = true; ( installGroup.push_back(currPackage2) )";
                groupReady = true;
            }
        }
        if (groupReady)
            return;
        // The second pass found no ready package either, so the group now holds the last package
        // with all its open needs, and these must go in together.
        if (stepReady) {
            Log::stream(3, true) << "DEBUG: prepareInstallStep: stepReady, set groupReady too";
            return;
        }
        Log::stream(3, true) << "DEBUG: prepareInstallStep: !groupReady && !stepready: "
                             << "remove all except last from installGroup, set stepReady flag";
        group.assign(1, group.back());
        Log::stream(3, true) << "DEBUG: prepareInstallStep: now in installGroup only " << group.back()->getFileName();
        stepReady = true;
    }
}
