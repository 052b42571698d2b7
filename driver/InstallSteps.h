#ifndef DRIVER_INSTALLSTEPS_H
#define DRIVER_INSTALLSTEPS_H

#include <string>

#include "common/HostUtils.h"
#include "common/error.h"
#include "components/BuildLoader.h"

class BuildManager;
class ComponentManager;
class FileFetcher;
class Installer;
class MicroUpdateManager;
class Options;
class ParamManager;
class Repository;
class RunRecord;
class SourceManager;
class SystemSpecificConfigurator;
class error;

// The steps that every front end takes alike, so that one choice gives one
// result on the system whichever front end made it.
namespace driver {

// The options that the lower subsystems read as process-wide settings.
void handDownSettings(const Options& options);

// Loads the builds of the selected releases into the managers; a catalog
// that needs a newer program throws SelfUpgrade::NeedSelfUpgrade. With
// dropUnloadableInstalled an installed release whose build cannot be read
// is left out of the catalog instead of failing the load.
void loadBuilds(const Options& options, BuildManager* catalog, Repository* repository, FileFetcher* fetcher,
                ComponentManager* components, SourceManager* sources, ParamManager* params,
                MicroUpdateManager* microUpdates, BuildLoader::guards_t* loadedReleases,
                bool dropUnloadableInstalled = false);

// The sources beside the catalog's, before the package manager is
// configured: the installed extensions, so that they show as installed, and
// the operator's additional sources.
void addRunSources(const Options& options, Repository* repository, ComponentManager* components,
                   SourceManager* sources);

// The installed state of every component, once the package manager is
// configured and the repository read.
void markComponentState(ComponentManager* components, SystemSpecificConfigurator* configurator,
                        Repository* repository, MicroUpdateManager* microUpdates);

// The back-end for the resolved selection; an error when there is none.
Installer* requireInstaller(Repository* repository, ComponentManager* components,
                            SystemSpecificConfigurator* configurator, SourceManager* sources);

// Directory → KiB the installation needs: the download into the target
// directory for a remote source, and with componentNeeds the builds' own.
DiskSpaceRequirements diskSpaceNeeds(const std::string& source, const std::string& targetDir,
                                     const Installer* installer, const ComponentManager* components,
                                     bool componentNeeds);

// Runs a part of the installation proper, from resolving the packages to
// install to the last micro-update: a failure in it tells of packages not
// installed (FLAG_PACKAGE_STEP); one anywhere else is its text alone.
template <typename Step>
decltype(auto) packageStep(Step&& step)
{
    try {
        return step();
    } catch (error& e) {
        e.flags.insert(FLAG_PACKAGE_STEP);
        throw;
    }
}

// Installs the micro-updates that apply, with their time record (also a
// failed one); true when a patch was installed.
bool applyMicroUpdates(Installer* installer, BuildManager* catalog, MicroUpdateManager* microUpdates,
                       Repository* repository);

// Installs the resolved packages, then the micro-updates, with their time
// records; logs the outcome. A run record, when given, learns the exported
// parameters files and each phase, and is complete at the end.
void installPackages(const Options& options, Installer* installer, BuildManager* catalog,
                     ComponentManager* components, ParamManager* params, MicroUpdateManager* microUpdates,
                     Repository* repository, RunRecord* record = nullptr);

// What an earlier installation run that was cut short (killed, stopped or
// failed) left, whichever front end ran it.
struct EarlierRun {
    // This run has to go through the installation even with no package
    // to install: the earlier one's actions and settings are not done.
    bool resume = false;
    // Tells the operator so; empty when there is nothing to resume.
    std::string notice;
};

// Takes over what the record of an earlier run names, once the operator's
// requests are marked: removes its parameters files and requests its
// components again (unless this run removes them).
EarlierRun takeOverEarlierRun(RunRecord& record, BuildManager* catalog, ComponentManager* components);

// Notes the selected releases and the components to install before the
// first lasting change; an error (class system) when it cannot be written.
void beginRunRecord(RunRecord& record, BuildManager* catalog, ComponentManager* components);

// Removes the parameters files (settings, passwords too) that a cut-short
// run left, as soon as a front end starts, whether or not the operator goes
// on to install.
void removeLeftParameterFiles();

// On Debian and Ubuntu, finishes what a killed dpkg left half done before
// the installed packages are read, so that the run sees the system as it
// is; what stays half-installed is installed again first.
void finishInterruptedPackageManager();

// The error into the collected error report and to the maker, unless the
// operator stopped the run or the error is not worth a report.
void sendErrorReport(const error& e);

}  // namespace driver

#endif
