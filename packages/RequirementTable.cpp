#include "packages/RequirementTable.h"

#include <cstdint>

#include "common/StringPool.h"
#include "packages/DependencyLogical.h"
#include "packages/Package.h"

static_assert((RequirementTable::SLOTS & (RequirementTable::SLOTS - 1)) == 0, "a power of two of slots");

RequirementTable::RequirementTable() : hashes(new uint32_t[SLOTS]()), slots(new dependency_ptr[SLOTS]) {}

dependency_ptr RequirementTable::makeUnshared(const char* text, std::size_t length)
{
    return Dependency::placeholderOwner()->makeDependency(text, length);
}

dependency_ptr RequirementTable::take(const char* text, std::size_t length, const uint32_t* textHash)
{
    Package* none = Dependency::placeholderOwner();
    // File requirements are few.
    if (length == 0 || text[0] == '/')
        return makeUnshared(text, length);
    // The slot follows from the text, so that it is on its way in while
    // the text is parsed, on the stack: the copy is made only for a text
    // not found. A text gives one name, relation and version.
    const uint32_t hash = textHash ? *textHash : StringPool::hash(text, length);
    prefetch(hash);
    return take(DependencyLogical(text, length, none, &hash), hash);
}

dependency_ptr RequirementTable::take(const DependencyLogical& probe, uint32_t hash)
{
    const size_t first = firstSlot(hash);
    // A slot once taken stays: a requirement given out is never let go
    // here, which would touch it again for nothing.
    for (size_t at : {first, first ^ 1}) {
        dependency_ptr& slot = slots[at];
        if (!slot) {
            hashes[at] = hash;
            slot = probe.clone();
            return slot;
        }
        if (hashes[at] == hash && slot->asLogical()->sameText(probe))
            return slot;
    }
    return probe.clone();
}
