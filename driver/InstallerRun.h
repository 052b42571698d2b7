#ifndef DRIVER_INSTALLERRUN_H
#define DRIVER_INSTALLERRUN_H

#include <functional>
#include <memory>
#include <string>

#include "common/checked_pointer.h"
#include "components/BuildLoader.h"
#include "driver/InstallSteps.h"
#include "install/RunRecord.h"
#include "install/auto_configurator.h"

class BuildManager;
class ComponentManager;
class ComponentsExamine;
class FileFetcher;
class Installer;
class MicroUpdateManager;
class Options;
class ParamManager;
class ReleasesCompatibilityChecker;
class Repository;
class SourceManager;
class SystemSpecificConfigurator;

namespace driver {

// What one installation run holds, whichever front end drives it: the
// command line, the wizard and the web back end each own one and keep only
// their dialogs, pages and sessions beside it.
//
// Members are made in the order they are declared and released in the
// reverse one:
// - the installer, examination, micro-updates and compatibility checker go
//   first;
// - the configurator then restores the package manager's configuration,
//   while the repository, fetcher, components and sources it read from
//   are still there;
// - the settings remove their parameters files before the run's record
//   goes, so that a kill in between leaves no parameters file unnamed;
// - the repository goes last but the record.
class InstallerRun {
public:
    // The package-system configurator for the loaded builds, owned by the
    // caller; null stands for one that changes nothing.
    typedef std::function<SystemSpecificConfigurator*(Repository* repository, const FileFetcher* fetcher,
                                                      const std::string& mainSource, ComponentManager* components,
                                                      SourceManager* sources)>
        ConfiguratorMaker;

    InstallerRun();
    ~InstallerRun();
    InstallerRun(const InstallerRun&) = delete;
    InstallerRun& operator=(const InstallerRun&) = delete;

    // Drops what the loaded builds made and the run's record, in the order
    // of the destructor. A package manager's configuration that cannot be
    // put back passes on and leaves the configurator with what it read
    // from, unless the caller goes on all the same (the web session): then
    // the operator is warned, the configurator let go (the next one clears
    // what it left) and the warning returned; else the result is empty.
    std::string releaseBuilds(bool goOnAfterFailedRestore = false);
    // Also the compatibility check, the catalog and the fetcher, and the
    // repository when asked; a failed restore is warned of and returned.
    std::string releaseCatalog(bool withRepository);

    // A source that stalled on an earlier step is asked again by the next
    // one (a new choice of the operator, maybe once the server is healthy
    // again): the fetcher is replaced, while no builds are loaded.
    void askSourceAgain();
    // The builds of the selected releases into fresh components, sources,
    // settings and micro-updates, through a fetcher that asks a source
    // again (askSourceAgain); a catalog that needs a newer program
    // throws SelfUpgrade::NeedSelfUpgrade. With dropUnloadableInstalled an
    // installed release whose build cannot be read is left out instead.
    void loadBuilds(bool dropUnloadableInstalled = false);
    // The run's extra sources, then the package manager configured for
    // them through the configurator that `make` (default: the system's)
    // gives.
    void configurePackageSystem(const std::string& mainSource, const ConfiguratorMaker& make = ConfiguratorMaker());
    // The installed state of every component.
    void markComponentState();
    // Takes over what a cut-short run left, once the product and release
    // are known and the operator's requests are marked, before anything
    // may find that there is nothing to do. Reads the record afresh: a
    // front end may pass this point more than once.
    const EarlierRun& takeOverEarlierRun();
    // Notes the run in its record, installs the resolved packages and the
    // micro-updates; the record is complete at the end.
    void installPackages();
    // Puts the package manager's configuration back now (unless it was
    // kept on purpose); a failure is shown to the operator, the
    // configurator let go and the warning returned (empty: none).
    std::string restoreConfiguration();
    // Ends an installation as the end of a run does, for a front end that
    // lives on after it (the web session): puts the package manager's
    // configuration back (a failure is shown to the operator and the
    // restore tried again when the builds go), saves the settings and
    // removes their parameters files, then closes the record.
    void finishRun();

    const Options& options;

    std::unique_ptr<RunRecord> record;
    EarlierRun earlierRun;

    checked_autoclean_pointer<Repository> repository;
    checked_autoclean_pointer<FileFetcher> fetcher;
    checked_autoclean_pointer<BuildManager> catalog;
    checked_autoclean_pointer<ComponentManager> components;
    checked_autoclean_pointer<SourceManager> sources;
    checked_autoclean_pointer<ParamManager> settings;
    BuildLoader::guards_t loadedReleases;
    auto_configurator configurator;
    std::unique_ptr<ReleasesCompatibilityChecker> compatibility;
    checked_autoclean_pointer<MicroUpdateManager> microUpdates;
    checked_autoclean_pointer<ComponentsExamine> examination;
    checked_autoclean_pointer<Installer> installer;
};

}  // namespace driver

#endif
