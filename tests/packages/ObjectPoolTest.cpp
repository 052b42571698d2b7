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
        ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(b) % 16);
        std::memset(b, i & 0xff, 80);
        blocks.push_back(b);
    }
    for (size_t i = 0; i < blocks.size(); ++i)
        ASSERT_EQ(static_cast<char>(i & 0xff), blocks[i][79]) << "blocks overlap at " << i;
    EXPECT_EQ(blocks.size(), std::set<char*>(blocks.begin(), blocks.end()).size());

    // A freed block serves the next request of its size class only.
    ObjectPool::give(blocks.back(), 80);
    void* other = ObjectPool::take(96);
    EXPECT_NE(static_cast<void*>(blocks.back()), other);
    EXPECT_EQ(static_cast<void*>(blocks.back()), ObjectPool::take(72));
    ObjectPool::give(other, 96);
    for (char* b : blocks)
        ObjectPool::give(b, 80);

    // Larger requests come from the heap and go back to it.
    void* big = ObjectPool::take(ObjectPool::LARGEST + 1);
    std::memset(big, 0, ObjectPool::LARGEST + 1);
    ObjectPool::give(big, ObjectPool::LARGEST + 1);
    ObjectPool::give(nullptr, 80);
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
