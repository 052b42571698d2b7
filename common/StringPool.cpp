#include "StringPool.h"

#include <sys/single_threaded.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Roughly doubling primes for the index size.
const unsigned long PRIMES[] = {
    5ul,         53ul,         97ul,         193ul,       389ul,       769ul,        1543ul,
    3079ul,      6151ul,       12289ul,     24593ul,     49157ul,     98317ul,      196613ul,
    393241ul,    786433ul,     1572869ul,    3145739ul,   6291469ul,   12582917ul,   25165843ul,
    50331653ul,  100663319ul,  201326611ul,  402653189ul, 805306457ul, 1610612741ul, 3221225473ul,
    4294967291ul};

std::size_t nextPrime(std::size_t n)
{
    for (unsigned long p : PRIMES)
        if (p >= n)
            return p;
    return PRIMES[sizeof PRIMES / sizeof PRIMES[0] - 1];
}

// Enough slots that a full index of the given size is at most 80 % used.
std::size_t slotsFor(std::size_t buckets)
{
    std::size_t slots = 8;
    while (slots < buckets + buckets / 4)
        slots *= 2;
    return slots;
}

// Only while other threads exist is there anyone to keep out; no thread
// can start while the only one is inside the pool.
class Guard {
public:
    explicit Guard(std::mutex& lock) : held(__libc_single_threaded ? nullptr : &lock)
    {
        if (held)
            held->lock();
    }
    ~Guard()
    {
        if (held)
            held->unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    std::mutex* held;
};

uint64_t mix(uint64_t h, uint64_t word)
{
    h = (h ^ word) * 0x9e3779b97f4a7c15ull;
    return h ^ (h >> 29);
}

}  // namespace

StringPool::StringPool()
    : slots(slotsFor(INITIAL_BUCKETS), Slot{nullptr, 0, 0}),
      buckets(INITIAL_BUCKETS),
      count(0),
      position(nullptr),
      left(0)
{
}

StringPool::~StringPool()
{
    for (char* chunk : chunks)
        std::free(chunk);
}

StringPool& StringPool::instance()
{
    // Never destroyed: interned names must stay valid while other statics
    // are torn down at exit.
    static StringPool* pool = new StringPool;
    return *pool;
}

const char* StringPool::intern(const char* text)
{
    return instance().insert(text);
}

const char* StringPool::intern(const char* text, std::size_t length)
{
    return instance().insert(text, length);
}

// Eight bytes a step: names differ mostly in their last characters.
uint32_t StringPool::hash(const char* text, std::size_t length)
{
    uint64_t h = 0x243f6a8885a308d3ull ^ length;
    for (; length >= 8; text += 8, length -= 8) {
        uint64_t word;
        std::memcpy(&word, text, 8);
        h = mix(h, word);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, text, length);
    h = mix(h, tail);
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

const char* StringPool::store(const char* text, std::size_t length)
{
    std::size_t needed = length + 1;
    if (needed > CHUNK_SIZE) {
        // Too long for any chunk: it gets one of its own, and the current
        // chunk stays current.
        chunks.reserve(chunks.size() + 1);
        char* own = static_cast<char*>(std::malloc(needed));
        if (!own)
            throw std::bad_alloc();
        chunks.push_back(own);
        std::memcpy(own, text, length);
        own[length] = '\0';
        return own;
    }
    if (needed > left) {
        chunks.reserve(chunks.size() + 1);
        char* chunk = static_cast<char*>(std::malloc(CHUNK_SIZE));
        if (!chunk)
            throw std::bad_alloc();
        chunks.push_back(chunk);
        position = chunk;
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
    return copy;
}

void StringPool::growFor(std::size_t wanted)
{
    if (wanted <= buckets)
        return;
    std::size_t size = nextPrime(wanted);
    if (size <= buckets)
        return;
    std::vector<Slot> grown(slotsFor(size), Slot{nullptr, 0, 0});
    std::size_t mask = grown.size() - 1;
    for (const Slot& slot : slots) {
        if (!slot.text)
            continue;
        std::size_t at = slot.hash & mask;
        while (grown[at].text)
            at = (at + 1) & mask;
        grown[at] = slot;
    }
    slots.swap(grown);
    buckets = size;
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
    Guard guard(lock);
    return insertUnlocked(text, length);
}

const char* StringPool::insertUnlocked(const char* text, std::size_t length)
{
    const uint32_t h = hash(text, length);
    // The stored length is cut to 32 bits; the NUL behind a match settles it.
    const uint32_t shortLength = static_cast<uint32_t>(length);
    std::size_t mask = slots.size() - 1;
    std::size_t at = h & mask;
    for (; slots[at].text; at = (at + 1) & mask) {
        const Slot& slot = slots[at];
        if (slot.hash == h && slot.length == shortLength && std::memcmp(slot.text, text, length) == 0 &&
            slot.text[length] == '\0')
            return slot.text;
    }

    // Everything that can fail comes before the pool is changed.
    if (count + 1 > buckets) {
        growFor(count + 1);
        mask = slots.size() - 1;
        for (at = h & mask; slots[at].text; at = (at + 1) & mask)
            ;
    }
    const char* copy = store(text, length);
    slots[at] = Slot{copy, h, shortLength};
    ++count;
    return copy;
}

std::size_t StringPool::size() const
{
    Guard guard(lock);
    return count;
}

std::size_t StringPool::bucketCount() const
{
    Guard guard(lock);
    return buckets;
}
