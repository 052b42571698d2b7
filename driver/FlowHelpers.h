#ifndef DRIVER_FLOWHELPERS_H
#define DRIVER_FLOWHELPERS_H

#include <ostream>
#include <string>
#include <vector>

#include "catalog/BuildManager.h"
#include "common/Constants.h"
#include "components/ComponentManager.h"

class QmComponent;

// Each component as its description, " (", its name and ")", separated by
// ", "; no line end.
std::ostream& operator<<(std::ostream& out, const std::vector<const QmComponent*>& components);

// The last text of the list, or "" for an empty list.
std::string lastOrEmpty(const std::vector<std::string>& list);

// The names of the key packages of every component, for the configurator's
// one question to the package manager.
class PreparePackagesList : public ComponentManager::Visitor {
public:
    void visitComponent(QmComponent* component) override;
    std::vector<std::string> names;
};

// The cautions of the selected releases that have one, in catalog order,
// for a front end to show.
class CautionCollector : public BuildManager::Visitor {
public:
    void visitRelease(std::shared_ptr<Release> release) override;
    void visitAddon(Addon&) override {}
    void visitBuild(Build&) override {}
    std::vector<std::string> texts;
};

// Stops the run with the interruption error when the operator interrupted
// it, also when a handler on the way swallowed the first one.
void stopIfInterrupted();

// Removes the cache of installed packages, which an installation makes
// stale; a cache that is already gone is no failure.
void removeSystemPackagesCache(const std::string& path = SYSTEM_PACKAGES_CACHE_PATH);

#endif
