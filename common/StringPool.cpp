#include "StringPool.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Roughly doubling primes for the index size.
const unsigned long PRIMES[] = {
    5ul,         53ul,         97ul,         193ul,       389ul,       769ul,        1543ul,
    3079ul,      6151ul,       12289ul,      24593ul,     49157ul,     98317ul,      196613ul,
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

}  // namespace

StringPool::StringPool() : buckets(INITIAL_BUCKETS, nullptr), count(0), position(nullptr), left(0) {}

StringPool::~StringPool()
{
    for (Node* head : buckets) {
        while (head) {
            Node* next = head->next;
            delete head;
            head = next;
        }
    }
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

std::size_t StringPool::hash(const char* text)
{
    std::size_t h = 0;
    for (; *text; ++text)
        h = 5 * h + static_cast<std::size_t>(static_cast<signed char>(*text));
    return h;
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
        std::memcpy(own, text, needed);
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
    std::memcpy(copy, text, needed);
    std::size_t step = (needed + 3) & ~static_cast<std::size_t>(3);
    if (step > left)
        step = left;
    position += step;
    left -= step;
    return copy;
}

void StringPool::growFor(std::size_t wanted)
{
    if (wanted <= buckets.size())
        return;
    std::size_t size = nextPrime(wanted);
    if (size <= buckets.size())
        return;
    std::vector<Node*> grown(size, nullptr);
    for (Node* head : buckets) {
        while (head) {
            Node* next = head->next;
            std::size_t b = hash(head->text) % size;
            head->next = grown[b];
            grown[b] = head;
            head = next;
        }
    }
    buckets.swap(grown);
}

const char* StringPool::insert(const char* text)
{
    if (!text)
        return nullptr;
    std::lock_guard<std::mutex> guard(lock);
    std::size_t h = hash(text);
    for (Node* node = buckets[h % buckets.size()]; node; node = node->next)
        if (std::strcmp(node->text, text) == 0)
            return node->text;

    // Everything that can fail comes before the pool is changed.
    Node* node = new Node;
    try {
        growFor(count + 1);
        node->text = store(text, std::strlen(text));
    } catch (...) {
        delete node;
        throw;
    }
    std::size_t b = h % buckets.size();
    node->next = buckets[b];
    buckets[b] = node;
    ++count;
    return node->text;
}

std::size_t StringPool::size() const
{
    std::lock_guard<std::mutex> guard(lock);
    return count;
}

std::size_t StringPool::bucketCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return buckets.size();
}
