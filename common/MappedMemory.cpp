#include "common/MappedMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace MappedMemory {

void mapInAtOnce(void* start, std::size_t bytes)
{
#if !defined(__SANITIZE_ADDRESS__)
    static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    uintptr_t first = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(page - 1);
    if (end > first)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)bytes;
#endif
}

namespace {

std::atomic<void*> prepared(nullptr);

void* mapHuge(std::size_t bytes) noexcept
{
    void* block = std::aligned_alloc(HUGE_PAGE, (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
    if (!block)
        return nullptr;
#if !defined(__SANITIZE_ADDRESS__)
    ::madvise(block, bytes, MADV_HUGEPAGE);
#endif
    mapInAtOnce(block, bytes);
    return block;
}

} // namespace

void* takeHuge(std::size_t bytes)
{
    if (bytes == HUGE_PAGE && prepared.load(std::memory_order_relaxed))
        if (void* block = prepared.exchange(nullptr, std::memory_order_acquire))
            return block;
    void* block = mapHuge(bytes);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void prepareHuge() noexcept
{
    if (prepared.load(std::memory_order_relaxed))
        return;
    void* block = mapHuge(HUGE_PAGE);
    void* none = nullptr;
    if (block && !prepared.compare_exchange_strong(none, block, std::memory_order_release))
        std::free(block);
}

void dropPrepared() noexcept
{
    std::free(prepared.exchange(nullptr, std::memory_order_acquire));
}

void* takeZeroed(std::size_t bytes, std::size_t hugeFrom)
{
    if (bytes < hugeFrom) {
        void* p = std::calloc(1, bytes ? bytes : 1);
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    void* p = takeHuge(bytes);
    std::memset(p, 0, bytes);
    return p;
}

} // namespace MappedMemory
