#include "StringPool.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "common/MappedMemory.h"
#include "common/SingleThreadGuard.h"

namespace {

// Enough slots, a power of two, that the given number of texts fill at most
// 80 % of them.
std::size_t slotsFor(std::size_t texts)
{
    std::size_t slots = 8;
    while (slots < texts + texts / 4)
        slots *= 2;
    return slots;
}

// How many texts the slots hold before the index doubles.
std::size_t capacityOf(std::size_t slots)
{
    return slots - slots / 5;
}

uint64_t mix(uint64_t h, uint64_t word)
{
    h = (h ^ word) * 0x9e3779b97f4a7c15ull;
    return h ^ (h >> 29);
}

uint64_t load64(const char* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

uint32_t load32(const char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

using MappedMemory::HUGE_PAGE;

}  // namespace

// Zeroed slots. An index of a large package list takes megabytes, which
// come as huge pages where the system has them: a fault for each 4 KiB
// page costs more than filling it.
StringPool::Slot* StringPool::newSlots(std::size_t count)
{
    return static_cast<Slot*>(MappedMemory::takeZeroed(count * sizeof(Slot), HUGE_PAGE / 2));
}

StringPool::StringPool()
    : slots(newSlots(slotsFor(INITIAL_BUCKETS))),
      slotCount(slotsFor(INITIAL_BUCKETS)),
      buckets(capacityOf(slotsFor(INITIAL_BUCKETS))),
      count(0),
      position(nullptr),
      left(0),
      baseCount(0),
      regionNext(nullptr),
      regionChunks(0),
      regionBase(0),
      bases(static_cast<char**>(std::calloc(MAX_BASES, sizeof(char*))))
{
    if (!bases) {
        std::free(slots);
        throw std::bad_alloc();
    }
}

StringPool::~StringPool()
{
    std::free(slots);
    std::free(bases);
    for (char* chunk : chunks)
        std::free(chunk);
    for (char* region : regions)
        std::free(region);
}

StringPool& StringPool::instance()
{
    // Never destroyed: interned names must stay valid while other statics
    // are torn down at exit.
    static StringPool* pool = [] {
        StringPool* made = new StringPool;
        // The first text of a fresh pool takes the first ref.
        if (made->insertRef("", 0) != EMPTY_REF)
            throw std::logic_error("StringPool: the empty text is not the first");
        process.store(made, std::memory_order_release);
        return made;
    }();
    return *pool;
}

std::atomic<StringPool*> StringPool::process(nullptr);

const char* StringPool::emptyText()
{
    static const char* const empty = textOf(emptyRef());
    return empty;
}

const char* StringPool::intern(const char* text)
{
    return instance().insert(text);
}

const char* StringPool::intern(const char* text, std::size_t length)
{
    return instance().insert(text, length);
}

// Eight bytes a step; the last step reads the last eight bytes, or two
// overlapping halves of a shorter text, so no byte is read twice as
// different words of one length.
uint32_t StringPool::hash(const char* text, std::size_t length)
{
    uint64_t h = 0x243f6a8885a308d3ull ^ length;
    if (length >= 8) {
        const char* last = text + length - 8;
        for (; text < last; text += 8)
            h = mix(h, load64(text));
        h = mix(h, load64(last));
    } else if (length >= 4) {
        h = mix(h, (static_cast<uint64_t>(load32(text)) << 32) | load32(text + length - 4));
    } else if (length > 0) {
        const unsigned char* u = reinterpret_cast<const unsigned char*>(text);
        h = mix(h, (static_cast<uint64_t>(u[0]) << 16) | (static_cast<uint64_t>(u[length / 2]) << 8) |
                       u[length - 1]);
    }
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

uint32_t StringPool::store(const char* text, std::size_t length)
{
    std::size_t needed = length + 1;
    if (needed > CHUNK_SIZE) {
        // Too long for any chunk: it gets one of its own, and the current
        // chunk stays current.
        if (baseCount >= MAX_BASES)
            throw std::bad_alloc();
        chunks.reserve(chunks.size() + 1);
        char* own = static_cast<char*>(std::malloc(needed));
        if (!own)
            throw std::bad_alloc();
        chunks.push_back(own);
        std::memcpy(own, text, length);
        own[length] = '\0';
        bases[baseCount] = own;
        return static_cast<uint32_t>(baseCount++ << OFFSET_BITS) + 1;
    }
    if (needed > left) {
        position = newChunk();
        left = CHUNK_SIZE;
    }
    char* copy = position;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    std::size_t step = (needed + 3) & ~static_cast<std::size_t>(3);
    if (step > left)
        step = left;
    position += step;
    left -= step;
    const std::size_t offset = static_cast<std::size_t>(copy - regions.back());
    return static_cast<uint32_t>((regionBase << OFFSET_BITS) | (offset >> 2)) + 1;
}

// Chunks are cut from regions of 2 MiB, which come as one huge page where
// the system has them.
char* StringPool::newChunk()
{
    if (regionChunks == 0) {
        if (baseCount >= MAX_BASES)
            throw std::bad_alloc();
        regions.reserve(regions.size() + 1);
        void* region = MappedMemory::takeHuge(HUGE_PAGE);
        regions.push_back(static_cast<char*>(region));
        regionBase = baseCount;
        bases[baseCount++] = static_cast<char*>(region);
        regionNext = static_cast<char*>(region);
        regionChunks = HUGE_PAGE / CHUNK_SIZE;
    }
    char* chunk = regionNext;
    regionNext += CHUNK_SIZE;
    --regionChunks;
    return chunk;
}

void StringPool::growFor(std::size_t wanted)
{
    if (wanted <= buckets)
        return;
    std::size_t grownCount = slotsFor(wanted);
    Slot* grown = newSlots(grownCount);
    rehashTextSlots(slots, slotCount, grown, grownCount);
    std::free(slots);
    slots = grown;
    slotCount = grownCount;
    buckets = capacityOf(grownCount);
}

void StringPool::reserve(std::size_t texts)
{
    SingleThreadGuard guard(lock);
    growFor(count + texts);
}

const char* StringPool::insert(const char* text)
{
    if (!text)
        return nullptr;
    return insert(text, std::strlen(text));
}

const char* StringPool::insert(const char* text, std::size_t length)
{
    if (!text)
        return nullptr;
    SingleThreadGuard guard(lock);
    return at(insertUnlocked(text, length, hash(text, length)));
}

uint32_t StringPool::insertRef(const char* text, std::size_t length, uint32_t textHash)
{
    SingleThreadGuard guard(lock);
    return insertUnlocked(text, length, textHash);
}

void StringPool::prefetch(uint32_t textHash) const
{
    SingleThreadGuard guard(lock);
    __builtin_prefetch(&slots[textHash & (slotCount - 1)]);
}

uint32_t StringPool::insertUnlocked(const char* text, std::size_t length, uint32_t h)
{
    std::size_t mask = slotCount - 1;
    std::size_t at = h & mask;
    for (; slots[at].ref; at = (at + 1) & mask) {
        const Slot& slot = slots[at];
        if (slot.hash == h && sameText(this->at(slot.ref), text, length))
            return slot.ref;
    }

    // Everything that can fail comes before the pool is changed.
    if (count + 1 > buckets) {
        growFor(count + 1);
        mask = slotCount - 1;
        for (at = h & mask; slots[at].ref; at = (at + 1) & mask)
            ;
    }
    const uint32_t ref = store(text, length);
    slots[at] = Slot{h, ref};
    ++count;
    return ref;
}

std::size_t StringPool::size() const
{
    SingleThreadGuard guard(lock);
    return count;
}

std::size_t StringPool::bucketCount() const
{
    SingleThreadGuard guard(lock);
    return buckets;
}
