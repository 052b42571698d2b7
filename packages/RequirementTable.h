#ifndef PACKAGES_REQUIREMENTTABLE_H
#define PACKAGES_REQUIREMENTTABLE_H

#include <cstddef>
#include <memory>

#include "packages/Dependency.h"

// The requirements of one package list, each text made once where it can
// be: a distribution's list names some sixty thousand texts in three
// hundred thousand requirements. Packages that require the same text then
// hold the same object, owned by none of them (its owner is the placeholder
// package): the resolver takes a requirement together with its requirer
// (pkgm::requirementOf), and the repository gives a requirer a copy of its
// own where that requirer's resolver list must differ. For lists that go
// into one repository, which fills the shared resolver lists.
//
// The table keeps the last requirement of each of a fixed number of hash
// slots, so that a list of texts that never repeat costs it no more than
// that: the frequent texts come back before another takes their slot.
class RequirementTable {
public:
    static const std::size_t SLOTS = 65536;

    RequirementTable();
    RequirementTable(const RequirementTable&) = delete;
    RequirementTable& operator=(const RequirementTable&) = delete;

    // The requirement of the length bytes at text: one made before from
    // the same text, or a new one.
    dependency_ptr take(const char* text, std::size_t length);

private:
    std::unique_ptr<dependency_ptr[]> slots;
};

#endif
