#ifndef DRIVER_COMMANDLINERUN_H
#define DRIVER_COMMANDLINERUN_H

#include <memory>

#include "common/checked_pointer.h"
#include "components/BuildLoader.h"
#include "components/ComponentsChangeset.h"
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
class Progress;
class ReleasesCompatibilityChecker;
class Repository;
class SourceManager;

namespace driver {

// One command-line run: the objects it owns, in the order they are made.
// Members are released in the reverse order, so the configurator holder
// restores the package manager's configuration before anything it read
// from goes, and the repository goes last.
class CommandLineRun {
public:
    CommandLineRun();
    ~CommandLineRun();
    CommandLineRun(const CommandLineRun&) = delete;
    CommandLineRun& operator=(const CommandLineRun&) = delete;

    // The whole pipeline; returns when an installation finished or found
    // nothing to do, else ends through the exit routines or throws.
    void run();

private:
    void readCatalog();
    void selectReleases();
    void checkCompatibility();
    void loadBuilds();
    void configurePackageSystem();
    void markComponentState();

    // The installation half of the pipeline.
    void install(Progress& progress);
    void markRequests();
    // Takes over what an earlier run that was cut short left: removes its
    // parameters files, requests its components again and says so; true
    // when this run has to go through the installation even with no
    // package to install.
    bool resumeEarlierRun();
    void examine();
    void checkPackageSet(const cpkgs_t& packages);
    void reportDiskSpace();
    void installPackages();

    const Options& options;
    // Goes last: the settings (options.ini, parameters files) are dealt
    // with before a complete run's record is removed.
    RunRecord record;
    bool resuming = false;

    checked_autoclean_pointer<Repository> repository;
    checked_autoclean_pointer<FileFetcher> fetcher;
    checked_autoclean_pointer<BuildManager> catalog;
    checked_autoclean_pointer<ComponentManager> components;
    checked_autoclean_pointer<SourceManager> sources;
    checked_autoclean_pointer<ParamManager> params;
    BuildLoader::guards_t loadedReleases;
    checked_autoclean_pointer<ComponentsExamine> examination;
    checked_autoclean_pointer<Installer> installer;
    checked_autoclean_pointer<MicroUpdateManager> microUpdates;

    std::unique_ptr<ReleasesCompatibilityChecker> compatibility;
    std::unique_ptr<auto_configurator> configurator;
    ComponentsChangeset changes;
};

}  // namespace driver

#endif
