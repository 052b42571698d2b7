/*
 * Deletes the XML element while the base's extras holding it still exist.
 */
#include "packages/ExtCatalogPackage.h"

#include <tinyxml.h>

ExtCatalogPackage::ExtCatalogPackage(const std::string& name_, const std::string& versionText)
    : Package(name_, versionText)
{
}

ExtCatalogPackage::~ExtCatalogPackage()
{
    delete storedXmlNode();
}
