#ifndef PACKAGES_REQUIREMENTTABLE_H
#define PACKAGES_REQUIREMENTTABLE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "packages/Dependency.h"
#include "packages/DependencyLogical.h"

// The requirements of one package list, each text made once where it can
// be: a distribution's list names some sixty thousand texts in three
// hundred thousand requirements. Packages that require the same text then
// hold the same object, owned by none of them (its owner is the placeholder
// package): the resolver takes a requirement together with its requirer
// (pkgm::requirementOf), and the repository gives a requirer a copy of its
// own where that requirer's resolver list must differ. For lists that go
// into one repository, which fills the shared resolver lists.
//
// The table has a fixed number of slots, each keeping the first
// requirement that came to it or its neighbour: a list of texts that never
// repeat costs it no more than that, and the frequent texts come early.
class RequirementTable {
public:
    static const std::size_t SLOTS = 65536;

    RequirementTable();
    RequirementTable(const RequirementTable&) = delete;
    RequirementTable& operator=(const RequirementTable&) = delete;

    // The requirement of the length bytes at text: one made before from
    // the same text, or a new one.
    // With the text's StringPool::hash where it is taken already.
    dependency_ptr take(const char* text, std::size_t length, const uint32_t* textHash = nullptr);
    // A requirement the table does not share (a file's), owned by the
    // placeholder package as those it holds are.
    static dependency_ptr makeUnshared(const char* text, std::size_t length);

    // Asks for the slots a text of this hash looks at, ahead of take().
    void prefetch(uint32_t textHash) const
    {
        const std::size_t first = firstSlot(textHash);
        __builtin_prefetch(&hashes[first]);
        __builtin_prefetch(&slots[first]);
    }

private:
    static std::size_t firstSlot(uint32_t textHash) { return (textHash >> 16) & (SLOTS - 1); }
    dependency_ptr take(const DependencyLogical& probe, uint32_t textHash);

    // A slot's hash beside it, so that a text that is not there is told
    // without a look at the requirement.
    std::unique_ptr<uint32_t[]> hashes;
    std::unique_ptr<dependency_ptr[]> slots;
};

#endif
