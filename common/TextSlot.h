#ifndef COMMON_TEXTSLOT_H
#define COMMON_TEXTSLOT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// One slot of an open-addressed table of NUL-terminated texts: the hash is
// compared before the text's bytes, so that a probe rarely reads them; ref
// 0 marks a free slot. Eight bytes, so that a slot never straddles two
// cache lines and a large table takes two thirds of the room it took with
// the length beside: the text's NUL tells its length.
struct TextSlot {
    uint32_t hash;
    uint32_t ref;
};
static_assert(sizeof(TextSlot) == 8, "eight slots a cache line");

// Whether kept, a NUL-terminated text, is the length bytes at text, which
// hold no NUL.
inline bool sameText(const char* kept, const char* text, std::size_t length)
{
    return std::memcmp(kept, text, length) == 0 && kept[length] == '\0';
}

// Enters every used slot of `from` into the zeroed table `to` of toCount
// slots (a power of two), where a lookup probes for it: linearly from its
// hash.
inline void rehashTextSlots(const TextSlot* from, std::size_t fromCount, TextSlot* to, std::size_t toCount)
{
    const std::size_t mask = toCount - 1;
    for (std::size_t i = 0; i < fromCount; ++i) {
        if (!from[i].ref)
            continue;
        std::size_t at = from[i].hash & mask;
        while (to[at].ref)
            at = (at + 1) & mask;
        to[at] = from[i];
    }
}

#endif
