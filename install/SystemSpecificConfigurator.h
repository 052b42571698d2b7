#ifndef INSTALL_SYSTEMSPECIFICCONFIGURATOR_H
#define INSTALL_SYSTEMSPECIFICCONFIGURATOR_H

#include <string>
#include <vector>

#include "components/SystemPackages.h"

class ComponentManager;
class Installer;
class Package;

// Adapts the system's own package manager to one run: writes its repository
// configuration and keys, answers which packages it offers, makes the
// matching installer back-end, and undoes its changes at the end.
class SystemSpecificConfigurator : public SystemPackages {
public:
    SystemSpecificConfigurator();
    virtual ~SystemSpecificConfigurator();
    SystemSpecificConfigurator(const SystemSpecificConfigurator&) = delete;
    SystemSpecificConfigurator& operator=(const SystemSpecificConfigurator&) = delete;

    // Writes the repository configuration again after sources were added.
    void reconfigure() override = 0;
    // Looks up in one go which of the named packages the system offers.
    virtual void prepareAvailablePackagesList(std::vector<std::string>::const_iterator first,
                                              std::vector<std::string>::const_iterator last);
    // Configures the package manager for this run, once: a second call is an
    // internal error. A failure passes to the caller.
    void configureSystem();
    // The text of a configuration problem, empty when there is none; worked
    // out on the first call and kept. Before configureSystem, an internal error.
    std::string checkConfiguration();
    // The package the system's package manager offers for the name, or
    // null; before the configuration is made, an internal error.
    Package* getAvailablePackage(const std::string& name) override;
    // A new back-end owned by the caller, or null when the kind has none.
    virtual Installer* createInstaller(ComponentManager* componentManager) = 0;

    // Undoes the configuration, but only when this configurator made one;
    // its failures pass to the caller.
    void restoreSystem();

    // True for the kinds whose package manager picks the versions itself
    // (APT, yum, zypper): the installer then lets a lower version in the
    // package set pass its downgrade check.
    virtual bool skipsDowngradeCheck() const;

protected:
    virtual Package* doGetAvailablePackage(const std::string& name) = 0;
    virtual void doConfigureSystem() = 0;
    virtual std::string doCheckConfiguration();
    virtual void hook();
    virtual void doRestoreSystem() = 0;

    bool configured;
    bool checkDone;
    std::string checkResult;
};

// What a restore could not undo: each failure with the step it leaves to
// the operator. Every step is tried; the failures are raised together.
class RestoreFailures {
public:
    // Removes a file the run added; false, and the advice to remove it
    // (with `alongside`, which must go with it) by hand, when it stays.
    bool removeAdded(const std::string& file, const std::vector<std::string>& alongside = {});
    // Puts the backup back over the system's own file; false, and the
    // advice to move it back by hand, when that fails.
    bool putBack(const std::string& backup, const std::string& file);
    // One error naming every failure and its step, when there was one.
    void raise() const;

private:
    std::vector<std::string> failures;
};

// Packages made from the package manager's answers (APT's, rpm's, zypper's)
// are held by the component lists, the repository and the install lists to
// the end of the process: they are kept here and never freed during the run.
Package* keepAptPackage(Package* package);

#endif
