#ifndef PACKAGES_EXTCATALOGPACKAGE_H
#define PACKAGES_EXTCATALOGPACKAGE_H

#include <string>

#include "packages/Package.h"

// An extension of the extension catalog. Its XML element is a copy made
// for it (Package::createFromXml), which it frees.
class ExtCatalogPackage : public Package {
public:
    ExtCatalogPackage(const std::string& name, const std::string& versionText);
    ~ExtCatalogPackage() override;
};

#endif
