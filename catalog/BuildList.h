#ifndef CATALOG_BUILDLIST_H
#define CATALOG_BUILDLIST_H

#include <memory>
#include <vector>

#include "catalog/Build.h"

// The builds of a release or an add-on in catalog order, duplicates allowed.
class BuildList : public std::vector<std::shared_ptr<Build> > {
public:
    // The first fitting build, replaced by every later fitting one that
    // matches the system's version and environment exactly; empty when
    // nothing fits.
    std::shared_ptr<Build> getBestBuild(const Opsys& system) const;
};

#endif
