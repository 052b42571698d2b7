#ifndef PACKAGES_OBJECTPOOL_H
#define PACKAGES_OBJECTPOOL_H

#include <cstddef>

// Blocks for the small objects a package list is made of: packages, their
// versions, dependencies and their lists. A repository holds hundreds of
// thousands of them; the general heap would spend a header on each and
// touch fresh memory a page at a time. Blocks come in
// sizes of 8-byte steps from 2 MiB chunks (huge pages where the system
// offers them) that are never given back; a freed block waits for the next
// request of its size on the thread that freed it.
class ObjectPool {
public:
    // Larger requests go to the general heap.
    static const std::size_t LARGEST = 512;
    // What every block is aligned to: the step between sizes, so that the
    // 32-byte dependencies and 40-byte lists take no padding.
    static const std::size_t ALIGNMENT = 8;

    static void* take(std::size_t size);
    // size: as given to take.
    static void give(void* block, std::size_t size) noexcept;

    // For the containers of such objects.
    template <typename T>
    class Allocator {
    public:
        typedef T value_type;

        Allocator() noexcept {}
        template <typename U>
        Allocator(const Allocator<U>&) noexcept
        {
        }

        T* allocate(std::size_t n)
        {
            static_assert(alignof(T) <= ALIGNMENT, "the pool's blocks are not aligned enough for this type");
            return static_cast<T*>(take(n * sizeof(T)));
        }
        void deallocate(T* p, std::size_t n) noexcept { give(p, n * sizeof(T)); }

        template <typename U>
        bool operator==(const Allocator<U>&) const noexcept
        {
            return true;
        }
        template <typename U>
        bool operator!=(const Allocator<U>&) const noexcept
        {
            return false;
        }
    };
};

#endif
