#ifndef INSTALL_INSTALLER_H
#define INSTALL_INSTALLER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/Constants.h"
#include "packages/Package.h"

class ComponentManager;
class ProductsProgress;
class Repository;
class SystemSpecificConfigurator;

// The abstract installation back-end. A back-end works out the run's
// package set (resolve); the base checks it, downloads the files, and runs
// the installation between the bootstrap phases "prep" and "post", rolling
// the phase "pkgs" back when the packages fail. On RPM systems it installs
// the list in dependency-ordered groups, each through rpm command lines or
// a librpm transaction.
//
// Back-ends that replace the list installation keep the one-group overload
// visible with `using Installer::installPackages;`.
class GpgKeyManager;

class Installer {
public:
    // The shared-memory progress record's key and lock file go to every
    // progress report of the run.
    Installer(Repository* repository, ComponentManager* components, SystemSpecificConfigurator* configurator,
              int progressKey = PROGRESS_SHM_KEY, const std::string& progressLock = LOCK_FILE_PATH);
    virtual ~Installer();
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    // Fills bootstrapperPackages and neededPackages; returns neededPackages.
    virtual cpkgs_t& resolve() = 0;
    // Refuses the set when it removes or replaces a held package or
    // downgrades an installed one; nothing on the system changes.
    virtual void checkPackageSet(const std::vector<std::string>& holdPatterns);
    // The whole installation run; systemOnly leaves out the build packages
    // and, unless the back-end ignores it, the bootstrap actions.
    virtual void install(bool systemOnly);
    // Puts one install group onto the system.
    virtual void installPackages(const cpkgs_t& group);
    virtual void installPrep();
    // Installs the list group by group.
    virtual void installPackages(const cpkgs_t& packages, bool skipBuildPackages);
    virtual void installPost();
    virtual void downloadPackages();
    // Hands rpm the keys of the sources whose signatures the run checks,
    // before any of their packages goes in; a failed import stops the run.
    void importSigningKeys(GpgKeyManager& keys) const;

    cpkgs_t& getNeededPackages() { return neededPackages; }
    // A kernel package among the packages to install (not the installed ones).
    bool hasKernelPackage() const;
    int32_t getDownloadSize() const { return downloadSize; }

    // Cuts the next install group out of the install list: the first package
    // not yet installed with what it needs that is not installed, or, where
    // packages need each other, the closure of one of them.
    void prepareInstallStep(cpkgs_t& installGroup, cpkgs_t& installList, Repository& repository);
    // Marks the group installed in the run's repository and drops the
    // installed packages it replaced.
    void updateSystemRepository(const cpkgs_t& group);
    // After a package manager installed the needed packages by itself:
    // erased and replaced packages leave the repository, and a copy made by
    // installedCopy joins it as installed for each new one, so later steps
    // of the run (the release state, the micro-updates) see the new system.
    void recordInstalled(bool skippedBuildPackages, const std::function<Package*(const Package&)>& installedCopy);
    // The one package that must go in with "rpm -i" on its old system.
    bool needsRpmInstall(const cpkgs_t& group) const;
    // Installs the group in a librpm transaction run by a forked child.
    void runRpmTransaction(const cpkgs_t& group);
    // Reports a progress step and writes its text to the log at level 0.
    void progressStep(const std::string& id, const std::string& text);

protected:
    // Notes the bootstrap phase in the run's record, so that a run cut short
    // in it resumes from there.
    static void recordPhase(const char* phase);

    Repository* repository;
    ComponentManager* components;
    SystemSpecificConfigurator* configurator;
    cpkgs_t bootstrapperPackages;
    cpkgs_t neededPackages;
    int32_t downloadSize;
    ProductsProgress* productsProgress;
    bool ignoreSystemOnly;
    int progressKey;
    std::string progressLock;
};

// A package of type 'd' whose first obsoletes entry names what it erases.
bool isRemover(const Package* package);

// Whether a name read from a package manager's output can name a package:
// not empty, no blank, no control character.
bool isToolPackageName(const std::string& name);
// The name when it can, else an error naming the tool (and its command),
// so that it never reaches a command line.
const std::string& checkedToolPackageName(const std::string& name, const std::string& tool);

#endif
