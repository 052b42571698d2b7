#ifndef COMPONENTS_SYSTEMPACKAGES_H
#define COMPONENTS_SYSTEMPACKAGES_H

#include <string>

class Package;

// What the component layer asks of the system's package manager, as the
// installation engine's configurator of the run answers it.
class SystemPackages {
public:
    virtual ~SystemPackages() {}
    // Writes the repository configuration again after sources were added.
    virtual void reconfigure() = 0;
    // The package the system's package manager offers for the name, or null.
    virtual Package* getAvailablePackage(const std::string& name) = 0;
};

#endif
