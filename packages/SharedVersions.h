#ifndef PACKAGES_SHAREDVERSIONS_H
#define PACKAGES_SHAREDVERSIONS_H

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "common/StringPool.h"
#include "common/TextSlot.h"

class Version;

// One parsed version per distinct version text of the dependencies: a
// package list names a few ten thousand versions in some hundred thousand
// dependencies, which hold the version as a four-byte ref.
class SharedVersions {
public:
    // Never destroyed: dependencies refer to its versions until exit.
    static SharedVersions& instance();

    SharedVersions(const SharedVersions&) = delete;
    SharedVersions& operator=(const SharedVersions&) = delete;

    // The ref of the version of this text, made on first use.
    uint32_t get(const char* text, std::size_t length) { return get(text, length, StringPool::hash(text, length)); }
    // With the text's StringPool::hash taken already, after prefetch(); made
    // as a copy of like where given, which is that text parsed already.
    uint32_t get(const char* text, std::size_t length, uint32_t textHash, const Version* like = nullptr);

    // Room for versions more, made at once (as StringPool::reserve).
    void reserve(std::size_t versions);
    void prefetch(uint32_t textHash);

    // Any thread may ask: a ref's entry is written before the ref is given
    // out, and the table never moves.
    const Version* at(uint32_t ref) const
    {
        --ref;
        return byRef[ref / CHUNK_VERSIONS][ref % CHUNK_VERSIONS];
    }

private:
    // The key text, NUL-terminated, follows its version in one pool
    // block; neither is ever given back.
    typedef TextSlot Slot;
    static const std::size_t CHUNK_VERSIONS = 16384;
    static const std::size_t CHUNKS = 16384;

    SharedVersions();

    const char* keyOf(uint32_t ref) const;
    static Slot* newSlots(std::size_t count);
    void grow(std::size_t grownCount);

    // Taken before the name pool's lock (a version interns its pieces),
    // never after it; inside it only that one and the object pool's are taken.
    std::mutex lock;
    Slot* slots;
    std::size_t slotCount;
    std::size_t count = 0;
    Version*** byRef; // CHUNKS chunks of CHUNK_VERSIONS, made as needed
};

#endif
