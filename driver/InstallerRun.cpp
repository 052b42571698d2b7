/*
 * Keeps the objects of one installation run and calls the shared steps on them. The front end
 * supplies the repository, fetcher, catalog and installer; loadBuilds makes the managers that
 * depend on them, configurePackageSystem and markComponentState work on these, and installPackages
 * hands everything to the driver function of the same name. Since the objects hold pointers to one
 * another, the release methods let the users go before what they use.
 */
#include "driver/InstallerRun.h"

#include <vector>

#include "catalog/BuildManager.h"
#include "catalog/ReleasesCompatibilityChecker.h"
#include "components/ComponentManager.h"
#include "components/ParamManager.h"
#include "components/SourceManager.h"
#include "common/Log.h"
#include "common/error.h"
#include "driver/ConfiguratorChoice.h"
#include "driver/Options.h"
#include "fetch/FileFetcher.h"
#include "fetch/SourceUrl.h"
#include "install/Installer.h"
#include "install/SystemSpecificConfigurator.h"
#include "packages/Repository.h"
#include "reports/ComponentsExamine.h"
#include "updates/MicroUpdateManager.h"

namespace driver {

// options is declared before configurator and so is already bound when skipCleanup is read here;
// with skipCleanup set, the configurator is told not to restore.
InstallerRun::InstallerRun() : options(Options::instance()), configurator(nullptr, !options.skipCleanup) {}

// Defined here because the smart pointers need the complete types, which the header only declares.
InstallerRun::~InstallerRun() = default;

std::string InstallerRun::releaseBuilds(bool goOnAfterFailedRestore)
{
    installer = nullptr;
    examination = nullptr;
    microUpdates = nullptr;
    std::string warning;
    try {
        // Letting the configurator go restores the package manager's configuration and may throw.
        // What it read from is still held at that moment, as the lines further down have not run.
        configurator.reset(nullptr);
    } catch (error& e) {
        if (!goOnAfterFailedRestore)
            throw;
        // Held on, the configurator would fail every later release with
        // the same text.
        warning = auto_configurator::restoreWarning(e.getText());
        Log::stream(0, true) << warning;
        configurator.abandon();
    }
    loadedReleases.clear();
    settings = nullptr;
    sources = nullptr;
    components = nullptr;
    record.reset();
    earlierRun = EarlierRun();
    return warning;
}

std::string InstallerRun::releaseCatalog(bool withRepository)
{
    std::string warning = releaseBuilds(true);
    compatibility.reset();
    catalog = nullptr;
    fetcher = nullptr;
    if (withRepository)
        repository = nullptr;
    return warning;
}

std::string InstallerRun::restoreConfiguration()
{
    try {
        configurator.restoreNow();
    } catch (error& e) {
        std::string warning = auto_configurator::restoreWarning(e.getText());
        Log::stream(0, true) << warning;
        configurator.abandon();
        return warning;
    }
    return std::string();
}

void InstallerRun::finishRun()
{
    configurator.restoreOrWarn();
    if (settings.get()) {
        settings->saveOptions();
        settings->removeExportedFiles();
        // Cleared only after the files are gone: a kill in between leaves names of files that no
        // longer exist, not files that nothing names.
        if (record)
            record->setParameterFiles(std::vector<std::string>());
    }
    record.reset();
}

namespace {

// A fetcher like `given`, with its own record of stalled sources.
FileFetcher* freshFetcher(const FileFetcher& given)
{
    // Fields are copied one by one, so a new FileFetcher setting has to be added here or it is
    // lost when a stalled source is asked again.
    std::unique_ptr<FileFetcher> fresh(new FileFetcher(SourceUrl(given.main_source_url), given.target_dir));
    fresh->urls = given.urls;
    fresh->subdirs_offset = given.subdirs_offset;
    fresh->quiet = given.quiet;
    fresh->user = given.user;
    fresh->password = given.password;
    fresh->stallSeconds = given.stallSeconds;
    return fresh.release();
}

}  // namespace

void InstallerRun::askSourceAgain()
{
    // What the builds made may hold the fetcher.
    if (components.get() || !fetcher.get() || !fetcher->sourceGivenUp())
        return;
    Log::stream(2, true) << "The update source stalled before; its files are fetched anew";
    fetcher = freshFetcher(*fetcher.get());
}

void InstallerRun::loadBuilds(bool dropUnloadableInstalled)
{
    // This has to come first, since askSourceAgain does nothing while components exist. A failed
    // restore throws here, before new builds are loaded.
    releaseBuilds();
    askSourceAgain();
    components = new ComponentManager;
    sources = new SourceManager(repository.get());
    settings = new ParamManager;
    microUpdates = new MicroUpdateManager(fetcher.get(), components.get());
    driver::loadBuilds(options, catalog.get(), repository.get(), fetcher.get(), components.get(), sources.get(),
                       settings.get(), microUpdates.get(), &loadedReleases, dropUnloadableInstalled);
}

void InstallerRun::configurePackageSystem(const std::string& mainSource, const ConfiguratorMaker& make)
{
    addRunSources(options, repository.get(), components.get(), sources.get());
    // Held before configureSystem() runs, so that a failure halfway still leaves a configurator to
    // restore with. An empty make selects the system's own.
    configurator.reset(make ? make(repository.get(), fetcher.get(), mainSource, components.get(), sources.get())
                            : createSystemConfigurator(repository.get(), fetcher.get(), mainSource,
                                                       components.get(), sources.get()));
    configurator->configureSystem();
}

void InstallerRun::markComponentState()
{
    driver::markComponentState(components.get(), configurator.get(), repository.get(), microUpdates.get());
}

const EarlierRun& InstallerRun::takeOverEarlierRun()
{
    record.reset(new RunRecord);
    earlierRun = driver::takeOverEarlierRun(*record, catalog.get(), components.get());
    return earlierRun;
}

void InstallerRun::installPackages()
{
    // Absent when the takeover was skipped or finishRun has closed the record.
    if (!record)
        record.reset(new RunRecord);
    beginRunRecord(*record, catalog.get(), components.get());
    driver::installPackages(options, installer.get(), catalog.get(), components.get(), settings.get(),
                            microUpdates.get(), repository.get(), record.get());
}

}  // namespace driver
