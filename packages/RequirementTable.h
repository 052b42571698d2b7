#ifndef PACKAGES_REQUIREMENTTABLE_H
#define PACKAGES_REQUIREMENTTABLE_H

#include <cstddef>
#include <cstdint>
#include <string>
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
    // Keyed by the text itself: a text met before is not parsed again. A
    // slot leads to one record that holds the text's length, the
    // requirement and the text, so that a lookup reads one place.
    struct Slot {
        uint32_t hash;
        uint32_t record; // one more than its offset in records; 0 for free
    };

    void grow();

    std::vector<Slot> slots; // a power of two of them, at most half used
    std::string records;
    // What the records point to.
    std::vector<dependency_ptr> made;
};

#endif
