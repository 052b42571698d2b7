/*
 * Interns version texts: a hash table of slots leads from a text to its ref, and a two-level array
 * leads from the ref to the parsed version. get() looks the text up and, on a miss, makes the
 * version and enters it in both, all under the lock. Growth replaces the slot table alone, so refs
 * given out earlier keep their meaning and at() needs no lock.
 */
#include "packages/SharedVersions.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/MappedMemory.h"
#include "common/SingleThreadGuard.h"
#include "packages/ObjectPool.h"
#include "packages/Version.h"

SharedVersions& SharedVersions::instance()
{
    static SharedVersions* table = new SharedVersions;
    return *table;
}

SharedVersions::SharedVersions()
    : slots(newSlots(4096)),
      slotCount(4096),
      byRef(static_cast<Version***>(std::calloc(CHUNKS, sizeof(Version**))))
{
    if (!byRef)
        throw std::bad_alloc();
}

const char* SharedVersions::keyOf(uint32_t ref) const
{
    // The text starts right behind the Version object, where get() copied it.
    return reinterpret_cast<const char*>(at(ref) + 1);
}

uint32_t SharedVersions::get(const char* text, std::size_t length, uint32_t h, const Version* like)
{
    SingleThreadGuard guard(lock);
    std::size_t mask = slotCount - 1;
    std::size_t at = h & mask;
    for (; slots[at].ref; at = (at + 1) & mask) {
        const Slot& slot = slots[at];
        if (slot.hash == h && sameText(keyOf(slot.ref), text, length))
            return slot.ref;
    }
    // Everything that can fail comes before anything is kept: a bad
    // version is not remembered.
    if (count + 1 >= CHUNKS * CHUNK_VERSIONS)
        throw std::bad_alloc();
    // Refs count from 1, as ref 0 marks an empty slot. With 16384 versions held, the next goes to
    // chunk 1, place 0, and gets ref 16385; at() takes the one off again.
    Version**& chunk = byRef[count / CHUNK_VERSIONS];
    if (!chunk) {
        chunk = static_cast<Version**>(std::calloc(CHUNK_VERSIONS, sizeof(Version*)));
        if (!chunk)
            throw std::bad_alloc();
    }
    // At most 80 % full, so a probe always meets an empty slot. With 4096 slots, the 3277th
    // version doubles them (16385 > 16384), and the free slot must be sought again under the new
    // mask.
    if (5 * (count + 1) > 4 * slotCount) {
        grow(slotCount * 2);
        mask = slotCount - 1;
        for (at = h & mask; slots[at].ref; at = (at + 1) & mask)
            ;
    }
    const std::size_t bytes = sizeof(Version) + length + 1;
    char* where = static_cast<char*>(ObjectPool::take(bytes));
    Version* made;
    try {
        made = like ? new (where) Version(*like) : new (where) Version(text, length);
    } catch (...) {
        ObjectPool::give(where, bytes);
        throw;
    }
    std::memcpy(where + sizeof(Version), text, length);
    where[sizeof(Version) + length] = '\0';
    chunk[count % CHUNK_VERSIONS] = made;
    const uint32_t ref = static_cast<uint32_t>(++count);
    slots[at] = Slot{h, ref};
    return ref;
}

void SharedVersions::reserve(std::size_t versions)
{
    SingleThreadGuard guard(lock);
    std::size_t wanted = slotCount;
    // For 10000 versions in an empty table of 4096 slots this stops at 16384, as 50000 <= 65536.
    while (5 * (count + versions) > 4 * wanted && wanted < CHUNKS * CHUNK_VERSIONS)
        wanted *= 2;
    if (wanted != slotCount)
        grow(wanted);
}

void SharedVersions::prefetch(uint32_t h)
{
    SingleThreadGuard guard(lock);
    __builtin_prefetch(&slots[h & (slotCount - 1)]);
}

// Zeroed; a table of a huge page or more comes as huge pages where the
// system has them, as a fault for each 4 KiB page costs more than filling
// it. A smaller one is not rounded up to one.
SharedVersions::Slot* SharedVersions::newSlots(std::size_t count)
{
    return static_cast<Slot*>(MappedMemory::takeZeroed(count * sizeof(Slot), MappedMemory::HUGE_PAGE));
}

void SharedVersions::grow(std::size_t grownCount)
{
    Slot* grown = newSlots(grownCount);
    rehashTextSlots(slots, slotCount, grown, grownCount);
    std::free(slots);
    slots = grown;
    slotCount = grownCount;
}
