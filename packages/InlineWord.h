#ifndef PACKAGES_INLINEWORD_H
#define PACKAGES_INLINEWORD_H

#include <cstdint>
#include <cstring>
#include <new>

// The one word of a list that holds nothing (0), its single entry itself, or
// the address of a block of entries with BLOCK_TAG set: most lists of a large
// package list hold one entry, which then needs no block. The entry type is
// one pointer wide and never has the tag bit, its target being aligned.
template <typename T>
class InlineWord {
protected:
    static const uintptr_t BLOCK_TAG = 1;

    InlineWord() noexcept { setWord(0); }

    uintptr_t word() const noexcept
    {
        uintptr_t w;
        std::memcpy(&w, storage, sizeof(w));
        return w;
    }
    void setWord(uintptr_t w) noexcept { std::memcpy(storage, &w, sizeof(w)); }
    void setBlock(const void* block) noexcept { setWord(reinterpret_cast<uintptr_t>(block) | BLOCK_TAG); }
    T* inlineEntry() const noexcept
    {
        return std::launder(reinterpret_cast<T*>(const_cast<unsigned char*>(storage)));
    }

    alignas(T) unsigned char storage[sizeof(T)];
};

#endif
