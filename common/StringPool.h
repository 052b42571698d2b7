#ifndef COMMON_STRINGPOOL_H
#define COMMON_STRINGPOOL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <mutex>
#include <string>
#include <vector>

#include "common/TextSlot.h"

// Interned copies of names: interning equal texts yields the same pointer,
// so pooled names compare by pointer. Texts live in 64 KiB chunks and are
// never freed while the pool lives; the process-wide pool lives until the
// process ends. Thread-safe; a process with one thread takes no lock.
class StringPool {
public:
    static const std::size_t CHUNK_SIZE = 65536;
    static const std::size_t INITIAL_BUCKETS = 193;

    // The canonical copy of text in the process-wide pool (null for null).
    static const char* intern(const char* text);
    // The same for the length bytes at text, which hold no NUL.
    static const char* intern(const char* text, std::size_t length);
    static const char* intern(const std::string& text) { return intern(text.c_str()); }
    // The same text as a four-byte ref, for objects that hold hundreds of
    // thousands of names; 0 is never a text's ref.
    static uint32_t internRef(const char* text, std::size_t length) { return instance().insertRef(text, length); }
    static const char* textOf(uint32_t ref)
    {
        const StringPool* pool = process.load(std::memory_order_acquire);
        return (pool ? *pool : instance()).at(ref);
    }
    // The ref of "", the process-wide pool's first text: every dependency
    // and pooled text starts with it.
    static uint32_t emptyRef() { return EMPTY_REF; }
    static const char* emptyText();
    static StringPool& instance();

    StringPool();
    ~StringPool();  // frees index and chunks
    StringPool(const StringPool&) = delete;
    StringPool& operator=(const StringPool&) = delete;

    // The canonical copy of text in this pool.
    const char* insert(const char* text);
    const char* insert(const char* text, std::size_t length);
    uint32_t insertRef(const char* text, std::size_t length) { return insertRef(text, length, hash(text, length)); }
    // The same with the text's hash already taken, after prefetch() of it:
    // a caller with two texts to look up lets the two slot reads overlap.
    uint32_t insertRef(const char* text, std::size_t length, uint32_t textHash);
    void prefetch(uint32_t textHash) const;
    // The text of a ref this pool gave; any thread may ask without a lock.
    const char* at(uint32_t ref) const
    {
        --ref;
        return bases[ref >> OFFSET_BITS] + (static_cast<std::size_t>(ref & ((1u << OFFSET_BITS) - 1)) << 2);
    }
    std::size_t size() const;
    // Room for texts more, made at once for a large list of them: growing
    // the index step by step moves every text many times.
    void reserve(std::size_t texts);
    // How many texts the index holds before it grows: it doubles, and is
    // at most 80 % used.
    std::size_t bucketCount() const;

    // The hash of the index, for other tables keyed by such texts.
    static uint32_t hash(const char* text, std::size_t length);

private:
    // Open addressing in eight bytes a text: the hash, so that a probe
    // reads the text only on a likely match, and where the text lies (see
    // at()).
    typedef TextSlot Slot;
    // A ref is one more than base index << OFFSET_BITS | offset / 4; texts
    // lie four-byte aligned in regions of one huge page.
    static const unsigned OFFSET_BITS = 19;
    static_assert((std::size_t(1) << OFFSET_BITS) * 4 == 2u << 20, "a region's offsets fill a ref's low bits");
    static const std::size_t MAX_BASES = (std::size_t(1) << (32 - OFFSET_BITS)) - 1;

    static constexpr uint32_t EMPTY_REF = 1;
    // The process-wide pool once made, for reads that take no call.
    static std::atomic<StringPool*> process;

    static Slot* newSlots(std::size_t count);
    uint32_t insertUnlocked(const char* text, std::size_t length, uint32_t h);
    uint32_t store(const char* text, std::size_t length);
    char* newChunk();
    void growFor(std::size_t count);

    // Lock order: a leaf, also taken inside the shared versions' lock.
    mutable std::mutex lock;
    Slot* slots;              // a power of two of them, at most 80 % used
    std::size_t slotCount;
    std::size_t buckets;
    std::size_t count;
    std::vector<char*> chunks;  // texts too long for a chunk
    char* position;
    std::size_t left;
    std::vector<char*> regions;
    std::size_t baseCount;
    char* regionNext;
    std::size_t regionChunks;
    std::size_t regionBase; // of the current region in bases
    // Every region and every text of its own, in the order made: a text's
    // ref names one of these and its offset in four-byte steps. Fixed in
    // size, so that a reader never meets it while it moves.
    char** bases;
};

// A text held as its interned copy: four bytes wide (a ref), for texts that
// hundreds of thousands of objects carry and that repeat across them. Reads
// like a const std::string; every assignment interns the new text, which
// then lives until the process ends.
class PooledText {
public:
    PooledText() : ref(StringPool::emptyRef()) {}
    explicit PooledText(const char* value)
        : ref(value ? StringPool::internRef(value, std::strlen(value)) : StringPool::emptyRef())
    {
    }
    explicit PooledText(const std::string& value) : ref(StringPool::internRef(value.data(), value.size())) {}
    PooledText(const char* value, std::size_t length) : ref(StringPool::internRef(value, length)) {}

    PooledText& operator=(const char* value) { return *this = PooledText(value); }
    PooledText& operator=(const std::string& value) { return *this = PooledText(value); }
    PooledText& assign(const char* value, std::size_t length) { return *this = PooledText(value, length); }
    PooledText& operator+=(const std::string& more) { return *this = str() + more; }
    void clear() { *this = PooledText(); }

    const char* c_str() const { return StringPool::textOf(ref); }
    const char* data() const { return c_str(); }
    std::size_t size() const { return std::strlen(c_str()); }
    std::size_t length() const { return size(); }
    bool empty() const { return ref == StringPool::emptyRef(); }
    char operator[](std::size_t index) const { return c_str()[index]; }
    std::string str() const { return std::string(c_str()); }
    operator std::string() const { return str(); }

    // Interned: equal texts have the same ref.
    friend bool operator==(const PooledText& a, const PooledText& b) { return a.ref == b.ref; }
    friend bool operator!=(const PooledText& a, const PooledText& b) { return a.ref != b.ref; }
    friend bool operator==(const PooledText& a, const char* b) { return std::strcmp(a.c_str(), b) == 0; }
    friend bool operator==(const char* a, const PooledText& b) { return b == a; }
    friend bool operator!=(const PooledText& a, const char* b) { return !(a == b); }
    friend bool operator!=(const char* a, const PooledText& b) { return !(b == a); }
    friend bool operator==(const PooledText& a, const std::string& b) { return b == a.c_str(); }
    friend bool operator==(const std::string& a, const PooledText& b) { return a == b.c_str(); }
    friend bool operator!=(const PooledText& a, const std::string& b) { return b != a.c_str(); }
    friend bool operator!=(const std::string& a, const PooledText& b) { return a != b.c_str(); }
    friend std::string operator+(const std::string& a, const PooledText& b) { return a + b.c_str(); }
    friend std::string operator+(const PooledText& a, const std::string& b) { return a.c_str() + b; }
    friend std::string operator+(const char* a, const PooledText& b) { return std::string(a) + b.c_str(); }
    friend std::string operator+(const PooledText& a, const char* b) { return std::string(a.c_str()) + b; }
    friend std::string operator+(const PooledText& a, char b) { return std::string(a.c_str()) + b; }
    friend std::string operator+(char a, const PooledText& b) { return a + std::string(b.c_str()); }
    friend std::ostream& operator<<(std::ostream& out, const PooledText& value) { return out << value.c_str(); }

private:
    uint32_t ref;
};

#endif
