#ifndef COMPONENTS_QMCOMPONENT_H
#define COMPONENTS_QMCOMPONENT_H

#include <string>

class Repository;
class SystemSpecificConfigurator;

// One installable component of a product build.
class QmComponent {
public:
    // An empty description shows as the name followed by " (description empty)".
    QmComponent(const std::string& name, const std::string& description);
    virtual ~QmComponent();

    virtual std::string getDescription() const;
    // Works out whether and how the component is installed.
    void checkInstalled(Repository* repository, SystemSpecificConfigurator* configurator);

    std::string name;
    std::string description;
};

#endif
