#ifndef UPDATES_EXTCATALOGINSTALLER_H
#define UPDATES_EXTCATALOGINSTALLER_H

#include <string>
#include <vector>

#include "common/Constants.h"
#include "common/checked_pointer.h"
#include "install/ExtensionPackagesInstaller.h"

class Repository;

// Installs, upgrades, removes and queries the extension-catalog packages of
// an installation through the product's extension tool. A tool that exits
// non-zero does not stop the loop; the failures are raised together by
// reportFailures, so a run never ends as a success after one.
class ExtCatalogInstaller : public ExtensionPackagesInstaller {
public:
    explicit ExtCatalogInstaller(Repository* repository, const std::string& toolPath = EXTENSION_TOOL_PATH);

    void removePackages(const cpkgs_t& packages) override;
    void installPackages(const cpkgs_t& packages) override;
    void reportFailures() override;

    // False when the tool exited non-zero; a null package does nothing.
    bool installPackage(const Package* package);
    bool removePackage(const Package* package);

    // The installed version of the package's extension, empty when the tool
    // gives none or no package is given.
    static std::string detectVersion(const Package* package, const std::string& toolPath = EXTENSION_TOOL_PATH);

    // The failures so far, one line each.
    const std::vector<std::string>& getFailures() const { return failures; }

    // Makes ExtCatalogInstaller the install run's extension installer.
    static void registerFactory(const std::string& toolPath = EXTENSION_TOOL_PATH);

private:
    checked_pointer<Repository> repository;
    std::string toolPath;
    std::vector<std::string> failures;

    bool runTool(const Package* package, const char* option, const std::string& value, const char* verb);
};

#endif
