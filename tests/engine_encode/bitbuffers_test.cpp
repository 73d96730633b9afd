/*
 * Tests BlockBitBuffers, a set of numbered bit buffers. SetUp gives a buffer its storage, and Put
 * appends the top bits of a 32-bit code. Get peeks at up to n bits without consuming them: it
 * returns them left-aligned, with the count it found. destroyBits then consumes bits and returns
 * how many it could not. The FirstFive index reads and consumes buffers 0 to 4 as one stream, in
 * order.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "BlockBitBuffers.h"

namespace {

// The nibble 0110 and then 32 ones: an 8-bit read gives 0110 1111. Get does not advance, so the
// 32-bit read starts again at that nibble: 4 bits of it plus 28 of the ones.
TEST(BlockBitBuffers, ShortCodeThenWordStraddlingCodeReadsBackMostSignificantFirst) {
    BlockBitBuffers b;
    ASSERT_TRUE(b.SetUp(0, 256));
    b.Put(0, 0x6u << 28, 4);
    b.Put(0, 0xFFFFFFFFu, 32);
    int got = -1;
    EXPECT_EQ(b.Get(0, 8, got), 0x6F000000u);
    EXPECT_EQ(got, 8);
    // The 32 ones straddle two words; all of them come back after the first nibble.
    EXPECT_EQ(b.Get(0, 32, got), 0x6FFFFFFFu);
    EXPECT_EQ(got, 32);
}

// 5 + 0 + 7 + 0 + 3 = 15 bits. They come back as 10110, 1100101 and 011 joined, left-aligned by a
// shift of 32 - 15 = 17. Empty buffers add nothing to the stream.
TEST(BlockBitBuffers, FirstFiveReadAsOneStream) {
    BlockBitBuffers b;
    const int lengths[5] = {5, 0, 7, 0, 3};
    const uint32_t codes[5] = {0b10110u, 0, 0b1100101u, 0, 0b011u};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(b.SetUp(i, 64));
        if (lengths[i])
            b.Put(i, codes[i] << (32 - lengths[i]), lengths[i]);
    }
    int got = 0;
    const uint32_t bits = b.Get(BlockBitBuffers::FirstFive, 32, got);
    EXPECT_EQ(got, 15);
    EXPECT_EQ(bits, 0b101101100101011u << 17);
}

// 20 bits take all 8 of buffer 0 and then 12 of buffer 1's 30, which leaves 18.
TEST(BlockBitBuffers, DestroyAcrossBuffersPassesOnTheRemainder) {
    BlockBitBuffers b;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(b.SetUp(i, 64));
    b.Put(0, 0xAB000000u, 8);
    b.Put(1, 0xFFFFFFFCu, 30);
    EXPECT_EQ(b.destroyBits(BlockBitBuffers::FirstFive, 20), 0);
    EXPECT_EQ(b.Available(0), 0);
    EXPECT_EQ(b.ReadPosition(1), 12);
    EXPECT_EQ(b.Available(1), 18);
}

// The return is the part of the count that was not consumed. A zero or negative count consumes
// nothing and reports 0.
TEST(BlockBitBuffers, DestroyRules) {
    BlockBitBuffers b;
    ASSERT_TRUE(b.SetUp(3, 64));
    EXPECT_EQ(b.destroyBits(3, 0), 0);
    EXPECT_EQ(b.destroyBits(3, -5), 0);
    EXPECT_EQ(b.destroyBits(3, 9), 9) << "an empty buffer consumes nothing";
    b.Put(3, 0xF0000000u, 6);
    EXPECT_EQ(b.destroyBits(3, 10), 4) << "stops at the write position";
    EXPECT_EQ(b.Available(3), 0);
    int got = 7;
    EXPECT_EQ(b.Get(3, 8, got), 0u);
    EXPECT_EQ(got, 0);
    // Everything empty: the whole count is left over.
    EXPECT_EQ(b.destroyBits(BlockBitBuffers::FirstFive, 12), 12);
}

// Capacity 40: after 32 bits, 9 more would reach 41 and are refused, while 8 reach exactly 40.
TEST(BlockBitBuffers, PutBeyondCapacityIsRefusedWithoutWriting) {
    BlockBitBuffers b;
    ASSERT_TRUE(b.SetUp(0, 40));
    EXPECT_TRUE(b.Put(0, 0xFFFFFFFFu, 32));
    EXPECT_FALSE(b.Put(0, 0xFFFFFFFFu, 9));
    EXPECT_TRUE(b.Put(0, 0x00000000u, 8));
    EXPECT_EQ(b.WritePosition(0), 40);
    EXPECT_FALSE(b.Put(7, 0x80000000u, 1)) << "a buffer never set up has no storage";
    EXPECT_FALSE(b.Put(16, 0x80000000u, 1));
    EXPECT_FALSE(b.Put(0, 0x80000000u, 0));
}

// Growing empties the buffer and gives 4096 / 32 = 128 full words of room.
TEST(BlockBitBuffers, SetUpGrowsAndClearsOldBits) {
    BlockBitBuffers b;
    ASSERT_TRUE(b.SetUp(2, 32));
    b.Put(2, 0xFFFFFFFFu, 32);
    ASSERT_TRUE(b.SetUp(2, 4096));
    EXPECT_EQ(b.Capacity(2), 4096);
    EXPECT_EQ(b.Available(2), 0);
    // Fill the grown buffer completely: the room really is there (the sanitizers would see it).
    for (int i = 0; i < 4096 / 32; ++i)
        ASSERT_TRUE(b.Put(2, 0x80000001u, 32));
    int got = 0;
    EXPECT_EQ(b.Get(2, 32, got), 0x80000001u);
    // A smaller set-up keeps the storage; a Reset leaves no old bits behind.
    ASSERT_TRUE(b.SetUp(2, 64));
    b.Put(2, 0x40000000u, 2);
    b.Reset(2);
    b.Put(2, 0x00000000u, 16);
    EXPECT_EQ(b.Get(2, 16, got), 0u);
}

// Random codes of random lengths, read back 8 bits at a time as the encoders do, against a plain
// list of bits.
TEST(BlockBitBuffers, RandomCodesRoundTripAsBytes) {
    // A fixed seed makes every run draw the same codes.
    std::mt19937 rng(1234);
    for (int trial = 0; trial < 50; ++trial) {
        BlockBitBuffers b;
        ASSERT_TRUE(b.SetUp(5, 4096));
        std::vector<int> expected;
        while (true) {
            const int length = 1 + int(rng() % 32);
            // Stops before the total passes the 4096-bit capacity, so every Put must succeed.
            if (int(expected.size()) + length > 4096)
                break;
            const uint32_t code = rng();
            ASSERT_TRUE(b.Put(5, code, length));
            for (int i = 0; i < length; ++i)
                expected.push_back(int(code >> (31 - i)) & 1);
        }
        std::vector<int> seen;
        for (;;) {
            int got = 0;
            const uint32_t bits = b.Get(5, 8, got);
            if (got == 0)
                break;
            for (int i = 0; i < got; ++i)
                seen.push_back(int(bits >> (31 - i)) & 1);
            EXPECT_EQ(bits & (0xFFFFFFFFu >> got), 0u) << "bits below the count are zero";
            // Get only peeks, so the bytes are consumed here; otherwise the loop would read the
            // same 8 bits forever.
            b.destroyBits(5, got);
        }
        ASSERT_EQ(seen, expected);
    }
}

} // namespace
