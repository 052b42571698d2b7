#include "packages/ObjectPool.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "common/MappedMemory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

const std::size_t GRAIN = ObjectPool::ALIGNMENT;
const std::size_t CLASSES = ObjectPool::LARGEST / GRAIN;
// A chunk is used up block by block: one huge page.
const std::size_t CHUNK = MappedMemory::HUGE_PAGE;

struct FreeBlock {
    FreeBlock* next;
};

// Trivial, so that it needs no initialisation on first use in a thread.
struct ThreadBlocks {
    char* next;
    char* end;
    FreeBlock* free[CLASSES];
};

thread_local ThreadBlocks blocks;

// The chunks stay listed so that leak checkers see what they hold. Lock
// order: a leaf; memory is mapped without it.
std::mutex chunksLock;
std::vector<void*>& chunks()
{
    static std::vector<void*>* list = new std::vector<void*>;
    return *list;
}

char* newChunk()
{
    {
        std::lock_guard<std::mutex> guard(chunksLock);
        chunks().reserve(chunks().size() + 1);
    }
    void* chunk = MappedMemory::takeHuge(CHUNK);
    POOL_POISON(chunk, CHUNK);
    std::lock_guard<std::mutex> guard(chunksLock);
    chunks().push_back(chunk);
    return static_cast<char*>(chunk);
}

} // namespace

void* ObjectPool::take(std::size_t size)
{
    if (size > LARGEST)
        return ::operator new(size);
    const std::size_t index = size ? (size - 1) / GRAIN : 0;
    const std::size_t slot = (index + 1) * GRAIN;
    ThreadBlocks& own = blocks;
    if (FreeBlock* block = own.free[index]) {
        POOL_UNPOISON(block, slot);
        own.free[index] = block->next;
        return block;
    }
    if (static_cast<std::size_t>(own.end - own.next) < slot) {
        // The rest of the old chunk (less than one block) is left unused.
        own.next = newChunk();
        own.end = own.next + CHUNK;
    }
    char* block = own.next;
    own.next += slot;
    POOL_UNPOISON(block, slot);
    return block;
}

void ObjectPool::give(void* block, std::size_t size) noexcept
{
    if (!block)
        return;
    if (size > LARGEST) {
        ::operator delete(block);
        return;
    }
    const std::size_t index = size ? (size - 1) / GRAIN : 0;
    ThreadBlocks& own = blocks;
    FreeBlock* freed = static_cast<FreeBlock*>(block);
    freed->next = own.free[index];
    own.free[index] = freed;
    POOL_POISON(block, (index + 1) * GRAIN);
}
