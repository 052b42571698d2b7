#ifndef INSTALL_INSTALLUP2DATE_H
#define INSTALL_INSTALLUP2DATE_H

#include <string>

#include "install/InstallConstants.h"
#include "install/Installer.h"

// The back-end of up2date systems: up2date resolves the dependencies while
// it installs, the ordinary packages first and the product's update and
// hotfix packages in a second pass. Only the up2date configurator makes it.
class InstallUp2date : public Installer {
public:
    InstallUp2date(Repository* repository, ComponentManager* components, SystemSpecificConfigurator* configurator,
                   const std::string& program = UP2DATE_PROGRAM);

    cpkgs_t& resolve() override;
    // Preparation, the packages and the closing phase; no download, no
    // extension packages and no rollback.
    void install(bool systemOnly) override;
    using Installer::installPackages;
    void installPackages(const cpkgs_t& packages, bool skipBuildPackages) override;

    // The names of the update packages (or of the others) of the list, in
    // list order, each a quoted word followed by a blank.
    static std::string selectPackageNames(const cpkgs_t& packages, bool updates);

private:
    std::string program;
};

// "vdx-updates*" and "vdx-hotfix*": the product's update packages.
bool isUp2dateUpdatePackage(const std::string& name);

#endif
