#ifndef PACKAGES_RPMPACKAGE_H
#define PACKAGES_RPMPACKAGE_H

#include <string>

#include "packages/Package.h"

// The package kind of RPM systems; reads its full facts from the header
// of its ".rpm" file through librpm.
class RPMPackage : public Package {
public:
    // Reads the RPM configuration on the first construction in the process.
    RPMPackage(const std::string& name, const std::string& versionText);
    ~RPMPackage() override;

    // Appends to the dependency lists without emptying them first.
    void readDetails() override;
};

#endif
