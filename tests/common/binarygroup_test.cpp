/*
 * Tests BinaryGroupInfo's reading of a timecode, repeat bits, a frame rate and a group-validity
 * flag from AVC-Intra and DV frame buffers. MakeAvcFrame writes the header fields into 0xEE noise
 * at fixed offsets from a start. That start is 6 when the parse flag is 0 and 518 for any other
 * flag value. The tables pair header bytes with the expected results. Other tests show that a
 * later parse resets what it owns, that a DV parse leaves the timecode alone, and that short or
 * null buffers give an invalid group.
 */
#include "BinaryGroupInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// An AVC-Intra frame buffer with the header at start: timecode bytes at 30, 31, 33, 34 and the
// binary group at 62, 63, 65 with its check byte at 66. Every other byte is noise.
struct AvcHeader {
    uint8_t frames, seconds, minutes, hours;
    uint8_t group0, group1, group3, check;
};

std::vector<uint8_t> MakeAvcFrame(size_t start, const AvcHeader& h, size_t length = 0) {
    // The default length is the 67 header bytes (offsets 0 to 66) plus 100 bytes of trailing
    // noise. A caller can pass a length to cut the buffer at an exact size.
    std::vector<uint8_t> frame(length != 0 ? length : start + 67 + 100, 0xEE);
    frame[start + 30] = h.frames;
    frame[start + 31] = h.seconds;
    frame[start + 33] = h.minutes;
    frame[start + 34] = h.hours;
    frame[start + 62] = h.group0;
    frame[start + 63] = h.group1;
    frame[start + 65] = h.group3;
    frame[start + 66] = h.check;
    return frame;
}

struct Timecode {
    int32_t hours, minutes, seconds, frames;
    bool operator==(const Timecode&) const = default;
};

Timecode TimecodeOf(const BinaryGroupInfo& info) {
    Timecode t{-1, -1, -1, -1};
    info.GetTimecode(&t.hours, &t.minutes, &t.seconds, &t.frames);
    return t;
}

TEST(BinaryGroupInfo, StartsZeroedWhateverTheMemoryHeld) {
    // Reused stack memory is not clean; the object must not show what was there before.
    alignas(BinaryGroupInfo) unsigned char storage[sizeof(BinaryGroupInfo)];
    std::memset(storage, 0xAB, sizeof storage);
    BinaryGroupInfo* info = new (storage) BinaryGroupInfo;
    EXPECT_EQ(TimecodeOf(*info), (Timecode{0, 0, 0, 0}));
    EXPECT_EQ(info->repeatBits, 0u);
    EXPECT_FALSE(info->groupValid);
    // An object made with placement new must be destroyed explicitly; the storage itself is on the
    // stack.
    std::destroy_at(info);
}

struct AvcCase {
    const char* what;
    AvcHeader header;
    Timecode timecode;
    uint32_t repeatBits;
    bool valid;
};

// In every valid row, the check byte equals 0x55 XOR the 8-bit sum of group0, group1 and group3.
// For example, group0 0x02 gives 0x55 ^ 0x02 = 0x57, and 0xFF + 0xFF + 0x03 wraps to 0x01, giving
// 0x54. repeatBits is group0 & 3, so 0xFC gives 0. Each timecode byte reads as two decimal digits
// without range checks: 0xA5 becomes 10 * 10 + 5 = 105.
const AvcCase AvcCases[] = {
    {"last frame of a day", {0x24, 0x59, 0x59, 0x23, 0x02, 0x00, 0x00, 0x57}, {23, 59, 59, 24}, 2, true},
    {"zero", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x55}, {0, 0, 0, 0}, 0, true},
    {"BCD nibbles above 9 are not refused",
     {0xA5, 0xFF, 0x0A, 0x99, 0x01, 0x00, 0x00, 0x54},
     {99, 10, 165, 105},
     1,
     true},
    {"group sum wraps at 8 bits", {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0x03, 0x54}, {4, 3, 2, 1}, 3, true},
    {"bad check byte", {0x10, 0x20, 0x30, 0x12, 0x02, 0x00, 0x00, 0x56}, {12, 30, 20, 10}, 2, false},
    {"check byte of the plain sum",
     {0x10, 0x20, 0x30, 0x12, 0x02, 0x00, 0x00, 0x02},
     {12, 30, 20, 10},
     2,
     false},
    {"only the low two bits repeat", {0x00, 0x00, 0x00, 0x00, 0xFC, 0x00, 0x00, 0xA9}, {0, 0, 0, 0}, 0, true},
    {"second and fourth bytes count",
     {0x00, 0x00, 0x00, 0x00, 0x01, 0x10, 0x20, 0x64},
     {0, 0, 0, 0},
     1,
     true},
};

TEST(BinaryGroupInfo, AvcHeaderAtBothOffsets) {
    for (const AvcCase& c : AvcCases) {
        for (int flag : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << c.what << " flag " << flag);
            // Any non-zero flag moves the header past the extra block, to offset 518.
            const size_t start = flag != 0 ? 518 : 6;
            const std::vector<uint8_t> frame = MakeAvcFrame(start, c.header);
            BinaryGroupInfo info;
            info.ParseAvcFrame(frame.data(), frame.size(), flag);
            EXPECT_EQ(TimecodeOf(info), c.timecode);
            EXPECT_EQ(info.repeatBits, c.repeatBits);
            EXPECT_EQ(info.groupValid, c.valid);
        }
    }
}

TEST(BinaryGroupInfo, ThirdGroupByteIsOutsideTheCheck) {
    std::vector<uint8_t> frame = MakeAvcFrame(6, {0, 0, 0, 0, 0x02, 0x00, 0x00, 0x57});
    for (uint8_t third : {0x00, 0x01, 0x80, 0xFF}) {
        // Offset 64 lies between group1 at 63 and group3 at 65 and is not part of the sum, so any
        // value there keeps the group valid.
        frame[6 + 64] = third;
        BinaryGroupInfo info;
        info.ParseAvcFrame(frame.data(), frame.size(), 0);
        EXPECT_TRUE(info.groupValid) << int(third);
    }
}

TEST(BinaryGroupInfo, FlagPicksTheHeaderAfterTheExtraBlock) {
    // Two different headers in one buffer: at 6 and at 518.
    std::vector<uint8_t> frame = MakeAvcFrame(518, {0x05, 0x04, 0x03, 0x02, 0x03, 0x00, 0x00, 0x56});
    // The early header's check byte 0x00 does not match 0x55 ^ 0x01 = 0x54, so flag 0 gives an
    // invalid group. The late header's 0x56 does match 0x55 ^ 0x03.
    const std::vector<uint8_t> early = MakeAvcFrame(6, {0x15, 0x14, 0x13, 0x12, 0x01, 0x00, 0x00, 0x00});
    std::copy(early.begin() + 6, early.begin() + 6 + 67, frame.begin() + 6);
    struct {
        int flag;
        Timecode timecode;
        uint32_t repeatBits;
        bool valid;
    } const cases[] = {
        {0, {12, 13, 14, 15}, 1, false},
        {1, {2, 3, 4, 5}, 3, true},
        {2, {2, 3, 4, 5}, 3, true},
        {-1, {2, 3, 4, 5}, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        BinaryGroupInfo info;
        info.ParseAvcFrame(frame.data(), frame.size(), c.flag);
        EXPECT_EQ(TimecodeOf(info), c.timecode);
        EXPECT_EQ(info.repeatBits, c.repeatBits);
        EXPECT_EQ(info.groupValid, c.valid);
    }
}

TEST(BinaryGroupInfo, ShortAvcBufferIsAnInvalidGroupWithZeroTimecode) {
    // Buffers cut exactly at their length, so a read past the end is caught by the sanitizer build.
    struct {
        int flag;
        size_t length;
        bool read;
    } const cases[] = {
        {0, 0, false},  {0, 6, false},   {0, 72, false},  {0, 73, true},
        {1, 72, false}, {1, 518, false}, {1, 584, false}, {1, 585, true},
    };
    const AvcHeader header{0x24, 0x59, 0x59, 0x23, 0x02, 0x00, 0x00, 0x57};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flag " << c.flag << " length " << c.length);
        const size_t start = c.flag != 0 ? 518 : 6;
        const std::vector<uint8_t> full = MakeAvcFrame(start, header);
        const std::unique_ptr<uint8_t[]> exact = std::make_unique<uint8_t[]>(c.length);
        std::copy(full.begin(), full.begin() + c.length, exact.get());

        // An earlier good frame must not leave its timecode behind.
        BinaryGroupInfo info;
        const std::vector<uint8_t> previous =
            MakeAvcFrame(6, {0x01, 0x02, 0x03, 0x04, 0x01, 0x00, 0x00, 0x54});
        // This frame leaves a non-zero timecode, so the zero expectations below prove that a short
        // parse clears the earlier result.
        info.ParseAvcFrame(previous.data(), previous.size(), 0);
        ASSERT_TRUE(info.groupValid);

        info.ParseAvcFrame(exact.get(), c.length, c.flag);
        EXPECT_EQ(info.groupValid, c.read);
        if (c.read) {
            EXPECT_EQ(TimecodeOf(info), (Timecode{23, 59, 59, 24}));
            EXPECT_EQ(info.repeatBits, 2u);
        } else {
            EXPECT_EQ(TimecodeOf(info), (Timecode{0, 0, 0, 0}));
            EXPECT_EQ(info.repeatBits, 0u);
        }
    }
    BinaryGroupInfo info;
    info.ParseAvcFrame(nullptr, 1000, 0);
    EXPECT_FALSE(info.groupValid);
}

struct DvCase {
    uint8_t bytes[4]; // DIF offsets 119 to 122
    uint32_t repeatBits;
    bool valid;
    int32_t frameRate; // the second byte as decimal digits; 0 for an invalid group
};

TEST(BinaryGroupInfo, DvGroupAndCheckByte) {
    // The DV group is read from offsets 119 to 121, with the check byte at 122 using the same 0x55
    // XOR sum rule. For example, 0xFF * 3 wraps to 0xFD, giving 0xA8. frameRate reads byte 120 as
    // two digits, so 0xFF gives 165, and it is 0 whenever the group is invalid.
    const DvCase cases[] = {
        {{0x02, 0x00, 0x00, 0x57}, 2, true, 0},  {{0x02, 0x00, 0x00, 0x56}, 2, false, 0},
        {{0x02, 0x00, 0x00, 0x00}, 2, false, 0}, {{0x00, 0x00, 0x00, 0x55}, 0, true, 0},
        {{0x03, 0x10, 0x20, 0x66}, 3, true, 10}, {{0xFF, 0xFF, 0xFF, 0xA8}, 3, true, 165},
        {{0xF1, 0x45, 0x98, 0x9B}, 1, true, 45}, {{0xF1, 0x45, 0x98, 0x9A}, 1, false, 0},
        {{0xAE, 0x50, 0x0F, 0x58}, 2, true, 50}, {{0x8E, 0x60, 0x0F, 0xA8}, 2, true, 60},
        {{0x8E, 0x24, 0x02, 0xE1}, 2, true, 24},
    };
    for (const DvCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.bytes[0]) << " " << int(c.bytes[3]));
        std::vector<uint8_t> frame(144000, 0x3C);
        std::copy(c.bytes, c.bytes + 4, frame.begin() + 119);
        BinaryGroupInfo info;
        info.ParseDvFrame(frame.data(), frame.size());
        EXPECT_EQ(info.repeatBits, c.repeatBits);
        EXPECT_EQ(info.groupValid, c.valid);
        EXPECT_EQ(info.frameRate, c.frameRate);
    }
}

TEST(BinaryGroupInfo, DvParseKeepsTheTimecode) {
    const std::vector<uint8_t> avc = MakeAvcFrame(6, {0x24, 0x59, 0x59, 0x23, 0x00, 0x00, 0x00, 0x55});
    BinaryGroupInfo info;
    info.ParseAvcFrame(avc.data(), avc.size(), 0);
    // 123 bytes is the shortest buffer that reaches the DV check byte at offset 122.
    std::vector<uint8_t> dif(123, 0);
    const uint8_t group[] = {0x02, 0x00, 0x00, 0x57};
    std::copy(group, group + 4, dif.begin() + 119);
    info.ParseDvFrame(dif.data(), dif.size());
    EXPECT_TRUE(info.groupValid);
    EXPECT_EQ(TimecodeOf(info), (Timecode{23, 59, 59, 24}));

    // A short DIF buffer: invalid, and the timecode still untouched.
    info.ParseDvFrame(dif.data(), 122);
    EXPECT_FALSE(info.groupValid);
    EXPECT_EQ(info.repeatBits, 0u);
    EXPECT_EQ(TimecodeOf(info), (Timecode{23, 59, 59, 24}));
    info.ParseDvFrame(nullptr, 144000);
    EXPECT_FALSE(info.groupValid);
}

TEST(BinaryGroupInfo, GetTimecodeSkipsMissingOutputs) {
    const std::vector<uint8_t> avc = MakeAvcFrame(6, {0x24, 0x59, 0x58, 0x23, 0x00, 0x00, 0x00, 0x55});
    BinaryGroupInfo info;
    info.ParseAvcFrame(avc.data(), avc.size(), 0);
    int32_t minutes = -1;
    // Null outputs are skipped, and only the minutes pointer is written.
    info.GetTimecode(nullptr, &minutes, nullptr, nullptr);
    EXPECT_EQ(minutes, 58);
}

} // namespace
