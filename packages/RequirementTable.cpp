#include "packages/RequirementTable.h"

#include <cstring>

#include "common/StringPool.h"
#include "packages/Package.h"

namespace {

// A record: the text's length, the requirement, the text.
const size_t HEAD = sizeof(uint32_t) + sizeof(Dependency*);

size_t slotOf(uint32_t hash, size_t mask)
{
    return static_cast<size_t>(hash * 0x9E3779B1u) & mask;
}

} // namespace

dependency_ptr RequirementTable::take(const char* text, std::size_t length)
{
    Package* none = Dependency::placeholderOwner();
    // File requirements are few.
    if (length == 0 || text[0] == '/' || records.size() + HEAD + length >= UINT32_MAX)
        return none->makeDependency(text, length);
    if ((made.size() + 1) * 2 > slots.size())
        grow();
    const uint32_t hash = StringPool::hash(text, length);
    const size_t mask = slots.size() - 1;
    for (size_t at = slotOf(hash, mask);; at = (at + 1) & mask) {
        Slot& slot = slots[at];
        if (slot.record == 0) {
            made.push_back(none->makeDependency(text, length));
            Dependency* requirement = made.back().get();
            const uint32_t size = static_cast<uint32_t>(length);
            slot = Slot{hash, static_cast<uint32_t>(records.size() + 1)};
            records.append(reinterpret_cast<const char*>(&size), sizeof(size));
            records.append(reinterpret_cast<const char*>(&requirement), sizeof(requirement));
            records.append(text, length);
            return made.back();
        }
        if (slot.hash != hash)
            continue;
        const char* record = records.data() + slot.record - 1;
        uint32_t size;
        std::memcpy(&size, record, sizeof(size));
        if (size == length && std::memcmp(record + HEAD, text, length) == 0) {
            Dependency* requirement;
            std::memcpy(&requirement, record + sizeof(size), sizeof(requirement));
            return dependency_ptr(requirement);
        }
    }
}

void RequirementTable::grow()
{
    std::vector<Slot> bigger(slots.empty() ? 1024 : slots.size() * 2, Slot{0, 0});
    const size_t mask = bigger.size() - 1;
    for (const Slot& slot : slots) {
        if (slot.record == 0)
            continue;
        size_t at = slotOf(slot.hash, mask);
        while (bigger[at].record != 0)
            at = (at + 1) & mask;
        bigger[at] = slot;
    }
    slots.swap(bigger);
}
