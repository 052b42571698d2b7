#ifndef PACKAGES_REQUIREMENTTABLE_H
#define PACKAGES_REQUIREMENTTABLE_H

#include <cstddef>
#include <vector>

#include "packages/Dependency.h"

// The requirements of one package list, each text made once: a
// distribution's list names some sixty thousand texts in three hundred
// thousand requirements. Packages that require the same text hold the same
// object, owned by none of them (its owner is the placeholder package): the
// resolver takes a requirement together with its requirer
// (pkgm::requirementOf), and the repository gives a requirer a copy of its
// own where that requirer's resolver list must differ. For lists that go
// into one repository, which fills the shared resolver lists.
class DependencyLogical;

class RequirementTable {
public:
    RequirementTable() = default;
    RequirementTable(const RequirementTable&) = delete;
    RequirementTable& operator=(const RequirementTable&) = delete;

    // The requirement of the length bytes at text: the one made before from
    // the same text, or a new one.
    dependency_ptr take(const char* text, std::size_t length);
    std::size_t size() const { return made.size(); }

private:
    void grow();

    // The requirements themselves: a lookup reads a slot and the object it
    // returns. A power of two of them, at most half used; null when free.
    std::vector<const DependencyLogical*> slots;
    std::vector<dependency_ptr> made;
};

#endif
