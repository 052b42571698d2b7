/*
 * Creates an empty source manager that borrows the given repository.
 */
#include "catalog/SourceManager.h"

SourceManager::SourceManager(Repository* repository_)
    : repository(repository_), d(new Private), repodata(false)
{
}

SourceManager::~SourceManager() {}
