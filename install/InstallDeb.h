#ifndef INSTALL_INSTALLDEB_H
#define INSTALL_INSTALLDEB_H

#include <string>
#include <vector>

#include "common/Constants.h"
#include "common/checked_pointer.h"
#include "install/Installer.h"

class DebianAPTConfigurator;

// One step of apt-get's plan as its dry run prints it:
//   Inst name[:arch] [old] (version ...)   Conf name[:arch] (version ...)
//   Remv name[:arch] [old]                 Purg name[:arch] [old]
struct AptPlanStep {
    std::string action;
    std::string name;
    std::string arch;        // empty without a qualifier
    std::string version;     // the version put in place; empty for removals
    std::string oldVersion;  // the installed version, when apt-get names it
};
// False for every other line (trimmed before it is read).
bool parseAptPlanLine(const std::string& line, AptPlanStep& step);

// The back-end of Debian and Ubuntu: apt-get works out the package set in a
// dry run and installs it in one command. Only the APT configurator makes it.
class InstallDeb : public Installer {
public:
    // A configurator of another kind is an internal error; a system without
    // apt-get a system error.
    InstallDeb(Repository* repository, ComponentManager* components, SystemSpecificConfigurator* configurator,
               const std::string& aptGetProgram = APT_GET_PROGRAM,
               const std::string& debconfDirectory = DEBCONF_ANSWERS_DIRECTORY,
               int progressKey = PROGRESS_SHM_KEY, const std::string& progressLock = LOCK_FILE_PATH);

    cpkgs_t& resolve() override;
    // The base run, then the repository brought to the system's new state:
    // apt-get's packages are not the repository's, and later steps of the run
    // (the release state, the micro-updates) read what is installed from it.
    void install(bool systemOnly) override;
    using Installer::installPackages;
    void installPackages(const cpkgs_t& packages, bool skipBuildPackages) override;
    // apt-get fetches the package files itself.
    void downloadPackages() override;

    std::string aptGetCommand() const;
    // Packages an interrupted dpkg left half-installed: apt-get counts them
    // as installed, so the next installation reinstalls them first.
    static std::vector<std::string> reinstallFirst;
    // Erased packages leave the repository, installed ones join it as type 's'.
    void recordInstalled(bool skippedBuildPackages);
    std::string packageArguments(const cpkgs_t& packages, bool skipBuildPackages) const;
    // Hands the licence answers of the Java packages to debconf through a
    // private file that is gone again however this ends.
    void writeDebconfAnswers();

private:
    // Adds one step of the dry run's plan to neededPackages.
    void addPlanStep(const AptPlanStep& step);

    checked_pointer<DebianAPTConfigurator> apt;
    std::string debconfDirectory;
};

#endif
