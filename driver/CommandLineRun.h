#ifndef DRIVER_COMMANDLINERUN_H
#define DRIVER_COMMANDLINERUN_H

#include "components/ComponentsChangeset.h"
#include "driver/InstallerRun.h"
#include "packages/Package.h"

class Options;
class Progress;

namespace driver {

// One command-line run: the run's objects and the changes the options ask for.
class CommandLineRun {
public:
    CommandLineRun();
    ~CommandLineRun();
    CommandLineRun(const CommandLineRun&) = delete;
    CommandLineRun& operator=(const CommandLineRun&) = delete;

    // The whole pipeline; returns when an installation finished or found
    // nothing to do, else ends through the exit routines or throws. The
    // package manager's configuration is put back by then; the result is
    // the warning of a restore that failed (empty: none).
    std::string run();

private:
    void readCatalog();
    void selectReleases();
    void checkCompatibility();
    void loadBuilds();
    void configurePackageSystem();

    // The installation half of the pipeline.
    void install(Progress& progress);
    void markRequests();
    // Takes over what an earlier run that was cut short left: removes its
    // parameters files, requests its components again and says so.
    void resumeEarlierRun();
    void examine();
    void checkPackageSet(const cpkgs_t& packages);
    void reportDiskSpace();
    void installPackages();

    const Options& options;
    InstallerRun work;
    ComponentsChangeset changes;
};

}  // namespace driver

#endif
