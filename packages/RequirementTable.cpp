#include "packages/RequirementTable.h"

#include "packages/DependencyLogical.h"
#include "packages/Package.h"

static_assert((RequirementTable::SLOTS & (RequirementTable::SLOTS - 1)) == 0, "a power of two of slots");

RequirementTable::RequirementTable() : slots(new dependency_ptr[SLOTS]) {}

dependency_ptr RequirementTable::take(const char* text, std::size_t length)
{
    Package* none = Dependency::placeholderOwner();
    // File requirements are few.
    if (length == 0 || text[0] == '/')
        return none->makeDependency(text, length);
    // Parsed on the stack: the copy is made only for a text not found.
    const DependencyLogical probe(text, length, none);
    dependency_ptr& slot = slots[(probe.textHash() * 0x9E3779B1u >> 16) & (SLOTS - 1)];
    if (slot && slot->asLogical()->sameText(probe))
        return slot;
    slot = probe.clone();
    return slot;
}
