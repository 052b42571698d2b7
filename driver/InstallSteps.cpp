/*
 * Takes an installation from the chosen options to installed packages, as free functions over
 * managers that the caller owns and passes in. A run loads its builds, adds the extra sources,
 * marks what is installed, takes over a cut-short run, notes itself in the record and then
 * installs. The steps share state through those managers, the run record and static members of the
 * lower classes. takeOverEarlierRun has to come before beginRunRecord, because the first reads the
 * earlier run's record and the second starts a new one.
 */
#include "driver/InstallSteps.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "catalog/BuildManager.h"
#include "components/SourceManager.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/TimeUtils.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/ParamManager.h"
#include "components/QmComponent.h"
#include "driver/ConfiguratorChoice.h"
#include "driver/FlowHelpers.h"
#include "driver/Options.h"
#include "catalog/Release.h"
#include "common/Opsys.h"
#include "components/QmComponent.h"
#include "install/BuildActions.h"
#include "install/DpkgRepair.h"
#include "install/InstallDeb.h"
#include "install/InstallSettings.h"
#include "install/Installer.h"
#include "install/ProductsProgress.h"
#include "install/RunRecord.h"
#include "install/SystemSpecificConfigurator.h"
#include "messages/Text.h"
#include "packages/Repository.h"
#include "common/ErrorReportLog.h"
#include "reports/ReportError.h"
#include "reports/TimeReport.h"
#include "updates/MicroUpdateManager.h"
#include "updates/SourceSysTarvoExt.h"

namespace driver {

namespace {

// Calls a function for every component of the tree.
class EachComponent : public ComponentManager::Visitor {
public:
    explicit EachComponent(const std::function<void(QmComponent*)>& visit) : visit(visit) {}
    void visitComponent(QmComponent* component) override { visit(component); }

private:
    // A copy of the callable, but the lambdas given to it here capture locals by reference, so a
    // visitor must not outlive the function that made it.
    std::function<void(QmComponent*)> visit;
};

// Removes the parameters files the loaded record names.
void removeParameterFilesOf(RunRecord& record)
{
    for (const std::string& file : record.removeParameterFiles())
        Log::stream(2, true) << "Removed the parameters file " << file << " left by an earlier run";
}

}  // namespace

void handDownSettings(const Options& options)
{
    SourceManager::productSysUpdates = options.useProductSysUpdates;
    SourceManager::useYum = options.useYum;
    MicroUpdateManager::skipPatch = options.skipPatch;
    MicroUpdateManager::reinstallPatch = options.reinstallPatch;
    InstallSettings::debug = options.debug;
    InstallSettings::upgradeSystemPackages = options.upgradeSystemPackages;
    InstallSettings::forceRemovePackagesTree = options.removePackagesTree;
    InstallSettings::disableMajorUpdates = options.disableMajorUpdates;
    InstallSettings::skipGpgCheck = options.skipGpgCheck;
    InstallSettings::downloadRetryCount = options.downloadRetryCount;
    InstallSettings::targetDir = options.targetDir;
    InstallSettings::holdPackages = options.holdPackages;
    // Scheduled packages feed the per-product progress of the running back-end.
    ComponentManager::packageScheduled = [](const std::shared_ptr<Release>& release, const std::string& name) {
        // Looked up at each call instead of captured, so the hook can be set before a progress
        // record exists; without one the scheduled package is passed over.
        if (ProductsProgress* progress = ProductsProgress::instance())
            progress->add_product_package(release, name);
    };
}

void loadBuilds(const Options& options, BuildManager* catalog, Repository* repository, FileFetcher* fetcher,
                ComponentManager* components, SourceManager* sources, ParamManager* params,
                MicroUpdateManager* microUpdates, BuildLoader::guards_t* loadedReleases,
                bool dropUnloadableInstalled)
{
    BuildLoader loader(repository, components, fetcher, sources, params,
                       [microUpdates](std::weak_ptr<Build> build) { microUpdates->parseBuildUrls(build); },
                       loadedReleases, &readBuildAction);
    loader.showHiddenComponents = options.showHiddenComponents;
    if (catalog->isProductSelected("folimaker"))
        loader.folimakerSelected = true;
    try {
        catalog->accept(loader);
        loader.commit();
    } catch (BuildLoader::ErrLoadRelease& e) {
        std::shared_ptr<Release> release = e.release.lock();
        // Only an installed release may be dropped, and only if the caller allows it. A new
        // release that cannot be read, or one already gone when its weak pointer is locked, passes
        // the original exception on.
        if (!dropUnloadableInstalled || !release || !release->isCurrentlyInstalled())
            throw;
        Log::stream(2, true) << "Info: Recover on error during working without current release in "
                                "repository.\n(Error was: "
                             << e.getText() << ")";
        // The local shared pointer keeps the release alive while the catalog drops it. The commit
        // runs inside the handler, so a second load error is not caught here and leaves the
        // function.
        catalog->eraseRelease(release);
        loader.commit();
    }
}

// The order counts: the configurator gets the package names first, because CheckInstalled then
// works with it and the repository. Radio groups and micro-updates follow once the installed state
// is known.
void markComponentState(ComponentManager* components, SystemSpecificConfigurator* configurator,
                        Repository* repository, MicroUpdateManager* microUpdates)
{
    {
        PreparePackagesList names;
        components->accept(names);
        configurator->prepareAvailablePackagesList(names.names.begin(), names.names.end());
    }
    {
        ComponentManager::CheckInstalled installed(repository, configurator);
        components->accept(installed);
    }
    {
        ComponentManager::ShriveledRadioGroupsRemover remover(components);
        components->accept(remover);
    }
    microUpdates->markComponentsWithMicroUpdates();
}

Installer* requireInstaller(Repository* repository, ComponentManager* components,
                            SystemSpecificConfigurator* configurator, SourceManager* sources)
{
    // A null from makeInstaller becomes an error here, so callers can use the result unchecked;
    // the pointer is passed on and not kept.
    Installer* installer = makeInstaller(repository, components, configurator, sources);
    if (!installer)
        throw error(ERR_INTERNAL, 1, 1, 3)
            << "There is no installation back-end for this system and the chosen product.";
    return installer;
}

DiskSpaceRequirements diskSpaceNeeds(const std::string& source, const std::string& targetDir,
                                     const Installer* installer, const ComponentManager* components,
                                     bool componentNeeds)
{
    std::map<std::string, int64_t> needs;
    // An absolute path means the files are already at hand locally, so no download is counted. A
    // download of zero adds no entry for the target directory either.
    if (!isAbsolutePath(source) && installer->getDownloadSize() != 0)
        needs[targetDir] = installer->getDownloadSize();
    if (componentNeeds)
        components->getDiskSpaceNeeds(needs);
    DiskSpaceRequirements required;
    // The needs are signed 64-bit and the result is unsigned 32-bit, so each is clamped first: -5
    // becomes 0, and 5000000000 becomes 4294967295. A bare cast would wrap the latter to 705032704
    // and ask for far too little space.
    for (const auto& need : needs)
        required[need.first] = static_cast<uint32_t>(
            std::min<int64_t>(std::max<int64_t>(need.second, 0), std::numeric_limits<uint32_t>::max()));
    return required;
}

void addRunSources(const Options& options, Repository* repository, ComponentManager* components,
                   SourceManager* sources)
{
    sources->addSystemExtensionSource(std::make_shared<SourceSysTarvoExt>(repository, components));
    sources->addAdditionalSources(options.additionalSources, options.targetDir);
}

bool applyMicroUpdates(Installer* installer, BuildManager* catalog, MicroUpdateManager* microUpdates,
                       Repository* repository)
{
    // installPackages calls this inside its own packageStep, but the web job also calls it alone,
    // so it wraps itself; an error that passes both wrappers is just flagged again.
    return packageStep([&] {
        TimeReport report;
        bool patched = false;
        try {
            patched = microUpdates->installPatches(installer, repository);
        } catch (...) {
            report.report(catalog, nullptr, false);
            throw;
        }
        if (patched)
            report.report(catalog, nullptr, true);
        return patched;
    });
}

void installPackages(const Options& options, Installer* installer, BuildManager* catalog,
                     ComponentManager* components, ParamManager* params, MicroUpdateManager* microUpdates,
                     Repository* repository, RunRecord* record)
{
    packageStep([&] {
        // An export that fails may have written some files already. The record learns their names
        // on this path too, so that a later run can remove them.
        try {
            params->exportToFiles();
        } catch (...) {
            if (record)
                record->setParameterFiles(params->getExportedFiles());
            throw;
        }
        if (record)
            record->setParameterFiles(params->getExportedFiles());
        tryInstallErrorReportUtility();
        Stopwatch stopwatch;
        stopwatch.start();
        {
            TimeReport report;
            try {
                installer->install(options.installSystemOnly);
            } catch (...) {
                report.report(catalog, components, false);
                throw;
            }
            report.report(catalog, components, true);
        }
        // What the cache of installed packages described has just changed.
        removeSystemPackagesCache();

        // The packages are in place by now but the record is not complete, so a run that stops
        // here can be taken up by the next one.
        stopIfInterrupted();
        if (record)
            record->setPhase("patches");
        catalog->checkReleasesState(repository);
        microUpdates->cleanInstalledMUDB(catalog);
        applyMicroUpdates(installer, catalog, microUpdates, repository);

        Log::stream(2, true) << text("Quillomat") << ": installation time " << stopwatch.elapsed() << " sec.";
        Log::stream(0, true) << text("install_ok");
        // options.ini and the parameters files are dealt with when the run's
        // settings go, before the record does.
        if (record) {
            // Reached only when every step above went through. An exception on the way skips
            // complete(), and the next run quotes the last phase set in its notice.
            record->setPhase("settings");
            record->complete();
        }
    });
}

EarlierRun takeOverEarlierRun(RunRecord& record, BuildManager* catalog, ComponentManager* components)
{
    EarlierRun earlier;
    if (!record.load())
        return earlier;
    removeParameterFilesOf(record);
    const std::set<RunRecord::Component>& cut = record.getComponents();
    EachComponent again([&](QmComponent* component) {
        if (!cut.count(RunRecord::Component{component->getProductId(), component->name}))
            return;
        // Set before the checks below: a recorded component that this run removes, or that is in
        // error mode, gets no new request but still makes the run go through the installation.
        earlier.resume = true;
        if (component->request == REQ_REMOVE || component->getInstallMode() == QmComponent::MODE_ERROR)
            return;
        // One the earlier run never got onto the system (it failed and was
        // rolled back, or was cut before) is this run's to ask for.
        if (component->getInstallMode() == QmComponent::MODE_INSTALL && component->request != REQ_INSTALL)
            return;
        // Its packages may all be in place: its actions and settings are
        // not, so it counts as being installed, settings and all.
        if (component->installMode == QmComponent::MODE_UP2DATE)
            component->installMode = QmComponent::MODE_INSTALL;
        component->requestInstall();
    });
    components->accept(again);
    std::string names;
    // Joins all recorded products, so a 1.0 and b 2.0 become "a 1.0, b 2.0". A selected release of
    // one of them also makes the run resume, even if no recorded component is found in the tree.
    for (const auto& product : record.getProducts()) {
        names += (names.empty() ? "" : ", ") + product.first + " " + product.second;
        for (const std::shared_ptr<Release>& release : catalog->getReleases())
            earlier.resume = earlier.resume || (release->selected && release->product->id == product.first);
    }
    // An empty phase shows as a question mark. If neither a component nor a product matched, the
    // notice stays empty, though the parameters files are already removed.
    if (earlier.resume)
        earlier.notice =
            formatText("run_cut_short_resumed", {names, record.getPhase().empty() ? "?" : record.getPhase()});
    return earlier;
}

void beginRunRecord(RunRecord& record, BuildManager* catalog, ComponentManager* components)
{
    std::vector<std::pair<std::string, std::string> > products;
    for (const std::shared_ptr<Release>& release : catalog->getReleases())
        if (release->selected)
            products.push_back({release->product->id, release->version.getVersionString()});
    std::vector<RunRecord::Component> installed;
    EachComponent collect([&](QmComponent* component) {
        // Components to remove or leave alone are not noted, so a later run that takes over this
        // record will not request them. The requests must be final by this point.
        if (component->request == REQ_INSTALL)
            installed.push_back(RunRecord::Component{component->getProductId(), component->name});
    });
    components->accept(collect);
    record.begin(products, installed);
}

void removeLeftParameterFiles()
{
    RunRecord record;
    if (record.load())
        removeParameterFilesOf(record);
}

void finishInterruptedPackageManager()
{
    const std::string& vendor = Opsys::current()->vendor;
    // The list is assigned, not extended: the web job calls this before each installation, and
    // each call replaces what the one before it found. On other systems it is left untouched.
    if (vendor == "Debian" || vendor == "Ubuntu")
        InstallDeb::reinstallFirst = finishInterruptedDpkg();
}

void sendErrorReport(const error& e)
{
    // The web job puts flag 1 on its error for components that are already installed, which is an
    // outcome and no failure; such an error is neither collected nor sent.
    if (isTerminated() || e.flags.count(1))
        return;
    ErrorReportLog(-1) << "ERROR: " << "\n" << e.getReport() << "\n";
    ReportError::send(e.getText());
}

}  // namespace driver
