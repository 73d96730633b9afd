/*
 * Tests the winapi byte-order helpers: that they work in constant expressions, that the counted
 * ReadBE, ReadLE, WriteBE and WriteLE agree with a table at every offset of a buffer, that the
 * fixed 16, 32 and 64-bit forms match them at a misaligned address, that writing keeps only the
 * low bytes, and that AppendBE appends.
 */
#include "winapi/byteorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

using namespace winapi;

// The helpers are usable in constant expressions (tables of keys and headers are built that way).
constexpr uint8_t Sample[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
// Big-endian from the start takes 01 23 45 67 as written; little-endian at offset 6 takes CD then
// EF with the later byte high, giving 0xEFCD.
static_assert(ReadBE32(Sample) == 0x01234567u);
static_assert(ReadLE16(Sample + 6) == 0xEFCDu);
static_assert([] {
    uint8_t b[2] = {};
    WriteBE16(b, 0x1234);
    return b[0] == 0x12 && b[1] == 0x34;
}());

// One width in bytes, the value and its big-endian bytes, which hold exactly count entries.
struct Case {
    int count;
    uint64_t value;
    std::vector<uint8_t> bigEndian; // the same bytes reversed are the little-endian form
};

// Widths 0, 1, 2, 3, 4, 7 and 8, with values whose top bit is set and an all-ones 8-byte value, so
// sign extension or a dropped high byte would show.
const Case Cases[] = {
    {0, 0, {}},
    {1, 0xA5, {0xA5}},
    {2, 0x0102, {0x01, 0x02}},
    {2, 0xFFFE, {0xFF, 0xFE}},
    {3, 0x830000, {0x83, 0x00, 0x00}},
    {4, 0x060E2B34, {0x06, 0x0E, 0x2B, 0x34}},
    {4, 0x80000001, {0x80, 0x00, 0x00, 0x01}},
    {7, 0x00123456789ABCDEull, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE}},
    {8, 0x0123456789ABCDEFull, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
    {8, 0xFFFFFFFFFFFFFFFFull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

TEST(ByteOrder, ReadsAndWritesEveryWidthInBothOrdersAtEveryAlignment) {
    for (const Case& c : Cases) {
        const std::vector<uint8_t> little(c.bigEndian.rbegin(), c.bigEndian.rend());
        // Shifts 0 to 7 put the value at every offset within an 8-byte span; 24 bytes leave room
        // for shift 7, 8 value bytes and the guard bytes checked after them.
        for (size_t shift = 0; shift < 8; ++shift) {
            SCOPED_TRACE(testing::Message() << "count " << c.count << " shift " << shift);
            uint8_t buffer[24];
            // 0xCC marks every byte no call has written.
            std::memset(buffer, 0xCC, sizeof buffer);
            uint8_t* at = buffer + shift;
            // A zero-width case has no bytes to copy (and an empty vector may hold no pointer).
            if (!c.bigEndian.empty())
                std::memcpy(at, c.bigEndian.data(), c.bigEndian.size());
            // A zero-width read is expected to give 0.
            EXPECT_EQ(ReadBE(at, c.count), c.value);
            if (!little.empty())
                std::memcpy(at, little.data(), little.size());
            EXPECT_EQ(ReadLE(at, c.count), c.value);

            // Only the value's own bytes are written; the bytes around them stay as they were.
            std::memset(buffer, 0xCC, sizeof buffer);
            WriteBE(at, c.value, c.count);
            EXPECT_EQ(std::vector<uint8_t>(at, at + c.count), c.bigEndian);
            EXPECT_EQ(at[c.count], 0xCC);
            // buffer[shift + 8] lies just past the widest value, and the count before at equals
            // shift only when no byte ahead of the value was touched.
            EXPECT_EQ(buffer[shift + 8], 0xCC);
            EXPECT_EQ(std::count(buffer, at, 0xCC), std::ptrdiff_t(shift));
            WriteLE(at, c.value, c.count);
            EXPECT_EQ(std::vector<uint8_t>(at, at + c.count), little);
            EXPECT_EQ(at[c.count], 0xCC);
        }
    }
}

TEST(ByteOrder, FixedWidthsAgreeWithTheCountedForms) {
    uint8_t storage[16];
    uint8_t* odd = storage + 1; // deliberately misaligned for every width
    WriteBE16(odd, 0xBEEF);
    EXPECT_EQ(odd[0], 0xBE);
    EXPECT_EQ(ReadBE16(odd), 0xBEEF);
    // Reading the big-endian bytes BE EF in the other order swaps them to 0xEFBE.
    EXPECT_EQ(ReadLE16(odd), 0xEFBE);
    WriteLE16(odd, 0xBEEF);
    EXPECT_EQ(odd[0], 0xEF);
    EXPECT_EQ(ReadLE16(odd), 0xBEEF);

    WriteBE32(odd, 0xDEADBEEF);
    EXPECT_EQ(odd[0], 0xDE);
    EXPECT_EQ(ReadBE32(odd), 0xDEADBEEFu);
    EXPECT_EQ(ReadLE32(odd), 0xEFBEADDEu);
    WriteLE32(odd, 0xDEADBEEF);
    EXPECT_EQ(odd[0], 0xEF);
    EXPECT_EQ(ReadLE32(odd), 0xDEADBEEFu);

    WriteBE64(odd, 0x0102030405060708ull);
    EXPECT_EQ(odd[0], 0x01);
    EXPECT_EQ(odd[7], 0x08);
    EXPECT_EQ(ReadBE64(odd), 0x0102030405060708ull);
    EXPECT_EQ(ReadLE64(odd), 0x0807060504030201ull);
    WriteLE64(odd, 0x0102030405060708ull);
    EXPECT_EQ(odd[0], 0x08);
    EXPECT_EQ(ReadLE64(odd), 0x0102030405060708ull);
}

TEST(ByteOrder, WritingKeepsOnlyTheLowBytes) {
    uint8_t b[3] = {};
    // 0xAABBCCDDEE with count 3 keeps 0xCCDDEE; the two higher bytes are dropped and nothing is
    // written past b[2].
    WriteBE(b, 0xAABBCCDDEEull, 3);
    EXPECT_EQ(ReadBE(b, 3), 0xCCDDEEu);
    WriteLE(b, 0xAABBCCDDEEull, 3);
    EXPECT_EQ(ReadLE(b, 3), 0xCCDDEEu);
}

TEST(ByteOrder, AppendBEAddsTheBytesAtTheEnd) {
    std::vector<uint8_t> out = {0x83};
    // 104 in three bytes is 00 00 68, and the count 0 call appends nothing.
    AppendBE(out, 104, 3);
    AppendBE(out, 0x3F05, 2);
    AppendBE(out, 0, 0);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x83, 0x00, 0x00, 0x68, 0x3F, 0x05}));
}

} // namespace
