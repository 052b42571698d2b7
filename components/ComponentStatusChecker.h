#ifndef COMPONENTS_COMPONENTSTATUSCHECKER_H
#define COMPONENTS_COMPONENTSTATUSCHECKER_H

#include <cstdint>
#include <vector>

#include "packages/Package.h"

class QmComponent;
class Repository;
class SystemPackages;
class Version;

// Works out, for one component, what the system holds of it: first through
// its key packages, then through its own build packages.
class ComponentStatusChecker {
public:
    ComponentStatusChecker(QmComponent* component, Repository* repository, SystemPackages* configurator);

    // Sets the component's install mode and the installed and available
    // build times and versions.
    void checkInstalled();

private:
    // The newest build time and the greatest version seen, possibly of two
    // packages. The version is the package's own (packages outlive a check).
    struct Record {
        int32_t buildTime = 0;
        const Version* version = nullptr;
        void update(const Package* package);
    };

    void checkKeypackages();
    const Package* systemPackage(const std::string& name) const;
    bool isBuildPackageName(const char* name) const;

    QmComponent* component;
    Repository* repository;
    SystemPackages* configurator;
    bool latest;
    bool installed;
    bool available;
    std::vector<const Package*> missedBasePackages;
    Record availableRecord;
    Record installedRecord;
};

#endif
