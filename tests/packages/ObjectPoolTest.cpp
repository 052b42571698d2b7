#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "packages/ObjectPool.h"

namespace {

TEST(ObjectPoolTest, BlocksAreDistinctAlignedAndReusedBySize)
{
    // More than one chunk of 80-byte blocks.
    std::vector<char*> blocks;
    for (int i = 0; i < 30000; ++i) {
        char* b = static_cast<char*>(ObjectPool::take(80));
        ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(b) % ObjectPool::ALIGNMENT);
        std::memset(b, i & 0xff, 80);
        blocks.push_back(b);
    }
    for (size_t i = 0; i < blocks.size(); ++i)
        ASSERT_EQ(static_cast<char>(i & 0xff), blocks[i][79]) << "blocks overlap at " << i;
    EXPECT_EQ(blocks.size(), std::set<char*>(blocks.begin(), blocks.end()).size());

    // A freed block serves the next request of its size class only.
    ObjectPool::give(blocks.back(), 80);
    void* other = ObjectPool::take(88);
    EXPECT_NE(static_cast<void*>(blocks.back()), other);
    EXPECT_EQ(static_cast<void*>(blocks.back()), ObjectPool::take(73));
    ObjectPool::give(other, 88);
    for (char* b : blocks)
        ObjectPool::give(b, 80);

    // Larger requests come from the heap and go back to it.
    void* big = ObjectPool::take(ObjectPool::LARGEST + 1);
    std::memset(big, 0, ObjectPool::LARGEST + 1);
    ObjectPool::give(big, ObjectPool::LARGEST + 1);
    ObjectPool::give(nullptr, 80);
}

// Sizes go in 8-byte steps: a block serves every size up to its own and
// none above, so that 40- and 56-byte objects take no padding.
TEST(ObjectPoolTest, SizeClassesAreEightBytesApart)
{
    const struct {
        size_t size;
        size_t classSize;
    } cases[] = {
        {0, 8}, {1, 8}, {8, 8}, {9, 16}, {24, 24}, {33, 40}, {40, 40}, {41, 48}, {56, 56}, {505, 512}, {512, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        char* block = static_cast<char*>(ObjectPool::take(c.size));
        ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(block) % ObjectPool::ALIGNMENT);
        // All of the class's bytes are the caller's; the sanitizer build
        // would report a write past them.
        std::memset(block, 0x5a, c.classSize);
        ObjectPool::give(block, c.size);
        if (c.classSize < ObjectPool::LARGEST) {
            void* larger = ObjectPool::take(c.classSize + 1);
            EXPECT_NE(static_cast<void*>(block), larger);
            ObjectPool::give(larger, c.classSize + 1);
        }
        void* same = ObjectPool::take(c.classSize);
        EXPECT_EQ(static_cast<void*>(block), same);
        ObjectPool::give(same, c.classSize);
        if (c.classSize > 8) {
            void* smaller = ObjectPool::take(c.classSize - 8);
            EXPECT_NE(static_cast<void*>(block), smaller);
            ObjectPool::give(smaller, c.classSize - 8);
        }
        // Still its class's last freed.
        void* again = ObjectPool::take(c.classSize - 7);
        EXPECT_EQ(static_cast<void*>(block), again);
        ObjectPool::give(again, c.classSize);
    }

    // Blocks cut from a chunk one after another lie side by side.
    std::vector<char*> run;
    for (int i = 0; i < 1024; ++i)
        run.push_back(static_cast<char*>(ObjectPool::take(56)));
    int adjacent = 0;
    for (size_t i = 1; i < run.size(); ++i)
        adjacent += run[i] - run[i - 1] == 56;
    // Blocks freed before may come first, a few.
    EXPECT_GE(adjacent, 512) << "56-byte blocks are padded";
    for (char* b : run)
        ObjectPool::give(b, 56);
}

TEST(ObjectPoolTest, SharedObjectsLiveInOneBlock)
{
    struct Counted {
        explicit Counted(int* alive) : alive(alive) { ++*alive; }
        ~Counted() { --*alive; }
        int* alive;
        char payload[40];
    };
    int alive = 0;
    std::weak_ptr<Counted> watch;
    {
        auto shared = std::allocate_shared<Counted>(ObjectPool::Allocator<Counted>(), &alive);
        watch = shared;
        EXPECT_EQ(1, alive);
    }
    EXPECT_EQ(0, alive);
    EXPECT_TRUE(watch.expired());
}

}  // namespace
