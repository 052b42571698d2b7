#ifndef COMMON_STRINGPOOL_H
#define COMMON_STRINGPOOL_H

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// Interned copies of names: interning equal texts yields the same pointer,
// so pooled names compare by pointer. Texts live in 64 KiB chunks and are
// never freed while the pool lives; the process-wide pool lives until the
// process ends. Thread-safe.
class StringPool {
public:
    static const std::size_t CHUNK_SIZE = 65536;
    static const std::size_t INITIAL_BUCKETS = 193;

    // The canonical copy of text in the process-wide pool (null for null).
    static const char* intern(const char* text);
    static const char* intern(const std::string& text) { return intern(text.c_str()); }
    static StringPool& instance();

    StringPool();
    ~StringPool();  // frees index and chunks
    StringPool(const StringPool&) = delete;
    StringPool& operator=(const StringPool&) = delete;

    // The canonical copy of text in this pool.
    const char* insert(const char* text);
    std::size_t size() const;
    std::size_t bucketCount() const;

private:
    struct Node {
        Node* next;
        const char* text;
    };
    static std::size_t hash(const char* text);
    const char* store(const char* text, std::size_t length);
    void growFor(std::size_t count);

    mutable std::mutex lock;
    std::vector<Node*> buckets;
    std::size_t count;
    std::vector<char*> chunks;
    char* position;
    std::size_t left;
};

#endif
