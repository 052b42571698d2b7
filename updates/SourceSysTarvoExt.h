#ifndef UPDATES_SOURCESYSTARVOEXT_H
#define UPDATES_SOURCESYSTARVOEXT_H

#include <string>
#include <vector>

#include "common/Constants.h"
#include "packages/Source.h"

class ComponentManager;
class Package;

// The installed extensions of the extension catalog, as installed-system
// packages (type 's'): for every offered extension the extension tool
// reports as installed, a record with the installed version and the
// offered package's dependencies, so resolution tells upgrades from new
// installations.
class SourceSysTarvoExt : public Source {
public:
    SourceSysTarvoExt(Repository* repository, ComponentManager* components,
                      const std::string& toolPath = EXTENSION_TOOL_PATH);

    void readBrief() override;
    // Installed records need no further reading.
    void readFull() override;

    // Appends the installed record of the offered extension when the tool
    // reports one.
    void checkInstalled(const Package* offered, std::vector<Package*>& records) const;

    // Sets the package properties that its "detection" elements find on
    // this server.
    static void process(Package* package);
    // Reads the package's "actions" elements into its action list.
    static void loadActions(Package* package);

private:
    ComponentManager* components;
    std::string toolPath;
};

#endif
