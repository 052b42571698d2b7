/*
 * Gets large blocks aligned for huge pages and asks the kernel to map their pages in with one
 * madvise call. takeHuge and the larger requests of takeZeroed share mapHuge, which reports
 * failure as null; the callers turn that into bad_alloc.
 */
#include "common/MappedMemory.h"

#include <sys/mman.h>
#include <unistd.h>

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
    // The start rounds up and the end down, so pages shared with neighbouring data are left out:
    // with 4096-byte pages, start 5000 and 10000 bytes give 8192 to 12288, one page.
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
    void* block = mapHuge(bytes);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void* takeZeroed(std::size_t bytes, std::size_t hugeFrom)
{
    if (bytes < hugeFrom) {
        // calloc may return null for zero bytes, which would look like a failure.
        void* p = std::calloc(1, bytes ? bytes : 1);
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    void* p = takeHuge(bytes);
    // aligned_alloc leaves the contents undefined, unlike calloc.
    std::memset(p, 0, bytes);
    return p;
}

} // namespace MappedMemory
