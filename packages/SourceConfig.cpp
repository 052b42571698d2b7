/*
 * Passes packages to the repository under this source; after readFull() none of them is left in
 * its list.
 */
#include "packages/SourceConfig.h"

#include "packages/Repository.h"

SourceConfig::SourceConfig(Repository* repository_) : Source(repository_) {}

SourceConfig::~SourceConfig() {}

void SourceConfig::addPackage(Package* package)
{
    repository->addPackage(package, this);
}

void SourceConfig::readBrief() {}

void SourceConfig::readFull()
{
    dropPackages();
}
