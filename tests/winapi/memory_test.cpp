// Large buffers: the size asked for, writable to its last byte, aligned for large pages; nothing for
// a size of 0 or one no memory holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "winapi/memory.h"

TEST(LargeBufferTest, HoldsTheBytesAskedForAlignedForLargePages) {
    winapi::LargeBuffer buffer;
    EXPECT_FALSE(buffer);
    ASSERT_TRUE(buffer.Allocate(3 * 1024 * 1024 + 5));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer.size(), 3u * 1024 * 1024 + 5);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % (2 * 1024 * 1024), 0u);
    std::memset(buffer.data(), 0x5A, buffer.size());
    EXPECT_EQ(buffer.data()[buffer.size() - 1], 0x5A);
    // A second allocation replaces the first.
    ASSERT_TRUE(buffer.Allocate(100));
    EXPECT_EQ(buffer.size(), 100u);
}

TEST(LargeBufferTest, NothingForZeroOrMoreThanMemoryHolds) {
    winapi::LargeBuffer buffer;
    ASSERT_TRUE(buffer.Allocate(4096));
    EXPECT_FALSE(buffer.Allocate(0));
    EXPECT_FALSE(buffer);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_FALSE(buffer.Allocate(SIZE_MAX));
    EXPECT_FALSE(buffer.Allocate(SIZE_MAX / 2));
    EXPECT_FALSE(buffer);
}
