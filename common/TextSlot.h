#ifndef COMMON_TEXTSLOT_H
#define COMMON_TEXTSLOT_H

#include <cstddef>
#include <cstdint>

// One slot of an open-addressed table of pooled texts: the hash and the
// length are compared before the text's bytes; ref 0 marks a free slot.
struct TextSlot {
    uint32_t hash;
    uint32_t length;
    uint32_t ref;
};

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
