#ifndef PACKAGES_DEBPACKAGE_H
#define PACKAGES_DEBPACKAGE_H

#include <string>

#include "packages/Package.h"

class Version;

// The package kind of Debian systems; its version is a DebVersion and its
// details come from the ".deb" file's control data.
class DebPackage : public Package {
public:
    DebPackage(const std::string& name, Version* version);
    ~DebPackage() override;

    void readDetails() override;
};

#endif
