#include "packages/RequirementTable.h"

#include "packages/DependencyLogical.h"
#include "packages/Package.h"

namespace {

size_t slotOf(uint32_t hash, size_t mask)
{
    return static_cast<size_t>((hash * 0x9E3779B1u) >> 7) & mask;
}

} // namespace

dependency_ptr RequirementTable::take(const char* text, std::size_t length)
{
    Package* none = Dependency::placeholderOwner();
    // File requirements are few.
    if (length == 0 || text[0] == '/')
        return none->makeDependency(text, length);
    // Parsed on the stack: most texts were met before, and their copy is
    // then never made.
    const DependencyLogical probe(text, length, none);
    if ((made.size() + 1) * 2 > slots.size())
        grow();
    const size_t mask = slots.size() - 1;
    for (size_t at = slotOf(probe.textHash(), mask);; at = (at + 1) & mask) {
        const DependencyLogical*& slot = slots[at];
        if (!slot) {
            made.push_back(probe.clone());
            slot = made.back()->asLogical();
            return made.back();
        }
        if (slot->sameText(probe))
            return dependency_ptr(const_cast<DependencyLogical*>(slot));
    }
}

void RequirementTable::grow()
{
    std::vector<const DependencyLogical*> bigger(slots.empty() ? 1024 : slots.size() * 2, nullptr);
    const size_t mask = bigger.size() - 1;
    for (const dependency_ptr& known : made) {
        const DependencyLogical* logical = known->asLogical();
        size_t at = slotOf(logical->textHash(), mask);
        while (bigger[at])
            at = (at + 1) & mask;
        bigger[at] = logical;
    }
    slots.swap(bigger);
}
