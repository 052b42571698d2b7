#ifndef INSTALL_INSTALLYUM_H
#define INSTALL_INSTALLYUM_H

#include <set>
#include <string>

#include "install/Installer.h"

// The back-end of yum systems: the yum installation script works out the
// package set in a dry run ("-s") and carries it out in one transaction
// ("-p"); yum fetches the package files itself. Only the yum configurator
// makes it.
class InstallYum : public Installer {
public:
    typedef std::set<std::string> names_t;

    InstallYum(Repository* repository, ComponentManager* components, SystemSpecificConfigurator* configurator);

    cpkgs_t& resolve() override;
    using Installer::installPackages;
    void installPackages(const cpkgs_t& packages, bool skipBuildPackages) override;
    void downloadPackages() override;

    // The names to install and to remove that the list stands for.
    void splitPackageNames(const cpkgs_t& packages, names_t& install, names_t& remove) const;
    // The script's command line for mode "-s" or "-p"; every repository id
    // and name is one quoted word.
    std::string makeCommand(const std::string& mode, const names_t& install, const names_t& remove) const;
};

#endif
