#ifndef COMPONENTS_QMCOMPONENT_H
#define COMPONENTS_QMCOMPONENT_H

#include <memory>
#include <string>

class Build;
class Repository;
class SystemSpecificConfigurator;

// One installable component of a product build.
class QmComponent {
public:
    enum { NOT_CHECKED = 0, INSTALL = 1, UPGRADE = 2, UP2DATE = 3, ERROR = 4 };
    enum { REQ_UNSPECIFIED = 0, REQ_LEAVE = 1, REQ_INSTALL = 2, REQ_REMOVE = 3 };

    // An empty description shows as the name followed by " (description empty)".
    QmComponent(const std::string& name, const std::string& description);
    QmComponent(const std::shared_ptr<Build>& build, const std::string& name, const std::string& description);
    virtual ~QmComponent();

    virtual std::string getDescription() const;
    // The id of the product of the component's build; empty without one.
    virtual std::string getProductId() const;
    // Works out whether and how the component is installed.
    void checkInstalled(Repository* repository, SystemSpecificConfigurator* configurator);

    // Before the installed state was worked out this is an internal error.
    int getInstallMode() const;
    bool willBeInstalledOrUpgraded() const;

    std::string name;
    std::string description;
    std::shared_ptr<Build> build;
    int installMode = NOT_CHECKED;
    int request = REQ_LEAVE;
};

#endif
