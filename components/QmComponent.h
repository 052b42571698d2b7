#ifndef COMPONENTS_QMCOMPONENT_H
#define COMPONENTS_QMCOMPONENT_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/BuildInfFile.h"
#include "components/QmCompNode.h"
#include "packages/Component.h"

class Build;
class ComponentsChangeset;
class Opsys;
class Package;
class QmRadioGroup;
class Repository;
class SystemPackages;

// What is wanted of a component.
enum { REQ_UNSPECIFIED = 0, REQ_LEAVE = 1, REQ_INSTALL = 2, REQ_REMOVE = 3 };

// "REQ_LEAVE" and the others; "REQ_UNKNOWN" for any other value.
const char* requestName(int request);

// The part after the last "/" of a package name (all of it without one).
std::string packageBaseName(const std::string& name);

// One installable component of a product build: a tree node and the
// package side (Component) at once.
class QmComponent : public QmCompNode, public Component {
public:
    // Install modes: what the system holds of the component.
    enum { NOT_CHECKED = 0, MODE_INSTALL = 1, MODE_UPGRADE = 2, MODE_UP2DATE = 3, MODE_ERROR = 4 };

    typedef std::vector<BuildInfFile::keypackages_t> keysets_t;

    QmComponent(const std::shared_ptr<Build>& build, const std::string& name, const std::string& description,
                const std::string& environment = std::string(), const keysets_t& keyPackages = keysets_t());
    ~QmComponent() override;

    char getMark() const override;
    std::string getDescription() const override;
    std::string getProductId() const override;

    // The stored mode, except that up to date reads as upgrade while a
    // micro-update is pending; NOT_CHECKED is an internal error.
    int getInstallMode() const;
    std::string getInstallModeName() const;
    // "PRODUCT/NAME", or the name alone without a product id.
    std::string getFullName() const;
    bool isInstalled() const;
    bool willBeRemoved() const;
    bool willBeInstalledOrUpgraded() const;
    bool willBeInstalled() const;
    bool willBeInstalledOlder() const;
    bool willBeInstalledNew() const;
    bool willBeNotInstalled() const;
    bool isDirectlySelected() const { return directlySelected; }
    int32_t getAvailableBuildTime() const;
    int32_t getInstalledBuildTime() const;
    std::string getInstalledVersion() const;
    std::string getAvailableVersion() const;

    void requestInstall();
    void requestRemove();
    void requestLeave();
    void markAsRequired();
    void setDirectlySelected();
    void setMicroUpdateAvailable();

    // Relations to another component of the same product (false for any
    // other product); an absent changeset stands for the empty one.
    bool conflictsWith(const QmComponent* other) const;
    bool isHeldBackBy(const QmComponent* other, const ComponentsChangeset* changeset = nullptr) const;
    bool isBrokenBy(const QmComponent* other, const ComponentsChangeset* changeset = nullptr) const;

    bool fitsEnvironment() const;
    bool fitsEnvironment(const Opsys& system) const;

    // The newest package for the name among the build's own packages, the
    // repository's and what the configurator offers; equal versions keep
    // the earlier of these.
    const Package* findLatest(const std::string& name, Repository* repository,
                              SystemPackages* configurator, bool lazy) const;
    const Package* findLatestLazy(Repository* repository, const std::string& name) const;
    void appendKeyPackageNames(std::vector<std::string>& names) const;
    // Works out the install mode and the installed and available versions.
    void checkInstalled(Repository* repository, SystemPackages* configurator);
    bool isKeySetInstalled(Repository* repository, const KeyPackages& keySet) const;

    BuildInfFile::port_options_t portOptions;
    std::weak_ptr<Build> lazyAddonBuild;
    int32_t installMode;
    int32_t request;
    bool directlySelected;
    bool required;
    bool microUpdateAvailable;
    int32_t installedBuildTime;
    int32_t availableBuildTime;
    std::string installedVersion;
    std::string availableVersion;
    std::shared_ptr<Build> build;
    QmRadioGroup* radioGroup;
    bool denyImplicitRemoval;

    // Creation order; orders components wherever they are kept "by
    // identity", so that every run walks them alike.
    const uint64_t serial;

private:
    void requireChecked(const char* unit, int line) const;
};

// Orders components by their creation, a stable stand-in for their address.
struct ComponentOrder {
    bool operator()(const QmComponent* a, const QmComponent* b) const { return a->serial < b->serial; }
};

#endif
