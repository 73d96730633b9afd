/*
 * Tests the reference block, a fixed-size trailer of ReferenceBlockBytes placed right after a
 * proxy picture in a frame. IsReferenceFrame decides from the first bytes whether a frame carries
 * one. PackReferenceBlock writes an offset, a path of at most 250 characters and a 4-byte tail.
 * UnpackReferenceBlock reads them back when given the proxy length. The stored offset words are
 * XORed with ReferenceOffsetMask and with words taken from the proxy when it is long enough, so
 * reading needs the same proxy bytes the writer saw. MakeReferenceFrame from the test support
 * builds whole frames for these checks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver_test_support.h"
#include "ReferenceBlock.h"

using namespace drivertest;

// Only three equal first bytes from the true cases count; a mismatched third byte, 0x05 or 0x00 do
// not.
TEST(ReferenceFrameKind, DecidedOnTheFirstThreeBytes) {
    struct Case {
        uint8_t b0, b1, b2;
        bool reference;
    } cases[] = {
        {0x11, 0x11, 0x11, true},  {0x30, 0x30, 0x30, true},  {0x05, 0x05, 0x05, false},
        {0x11, 0x11, 0x12, false}, {0x00, 0x00, 0x00, false}, {0x3F, 0x3F, 0x3F, true},
    };
    for (const Case& c : cases) {
        uint8_t frame[4] = {c.b0, c.b1, c.b2, 2};
        EXPECT_EQ(IsReferenceFrame(frame, sizeof frame), c.reference) << int(c.b0) << " " << int(c.b2);
    }
    // Two bytes are too few to test three, so the answer is no rather than a read past the end.
    uint8_t shortFrame[2] = {0x11, 0x11};
    EXPECT_FALSE(IsReferenceFrame(shortFrame, 2));
}

TEST(ReferenceBlock, RoundTripsOffsetPathAndTail) {
    struct Case {
        uint64_t offset;
        std::string path;
    } cases[] = {
        {0, ""},
        {32768, "/cards/CONTENTS/VIDEO/0001AB.MXF"},
        {110 + 2 * 480000ull, "/out/qnlt/File1700000000.qnlt"},
        {(1ull << 32) + 5, std::string(250, 'p')},
        {0xFFFFFFFFFFFFull, "x"},
    };
    for (const Case& c : cases) {
        // Format 1 with 480000 as the size; the offsets include 0, one past 2^32 and a 48-bit
        // value, so both offset words must survive.
        std::vector<uint8_t> frame = MakeReferenceFrame(1, c.path, c.offset, 480000);
        // The block is the last ReferenceBlockBytes of the frame, so the proxy length is whatever
        // comes before it.
        size_t proxyLength = frame.size() - ReferenceBlockBytes;
        ReferenceBlockContents read;
        ASSERT_EQ(UnpackReferenceBlock(frame.data(), frame.size(), proxyLength, read),
                  ReferenceBlockStatus::Ok)
            << c.path;
        EXPECT_EQ(read.offset, c.offset);
        EXPECT_EQ(read.path, c.path);
        // These tail bytes are the ones MakeReferenceFrame writes for format 1, read back
        // unchanged.
        EXPECT_EQ(read.tail[0], 1);
        EXPECT_EQ(read.tail[2], 4);
        EXPECT_EQ(read.tail[3], 1);
        EXPECT_EQ(frame[frame.size() - 2], 0);
        EXPECT_EQ(frame[frame.size() - 1], 0);
    }
}

// The offset words are mixed with proxy bytes: a stored offset is no plain number in the file, and
// what the reader gets depends on those bytes being the ones the writer saw.
TEST(ReferenceBlock, OffsetWordsAreMaskedWithTheProxyBytes) {
    std::vector<uint8_t> frame = MakeReferenceFrame(3, "/a.qnlt", 0x123456789Aull, 576000);
    size_t proxyLength = frame.size() - ReferenceBlockBytes;
    uint32_t low;
    std::memcpy(&low, frame.data() + proxyLength, 4);
    // 0x123456789A has the low word 0x3456789A; the stored word differs because it is masked.
    EXPECT_NE(low, 0x3456789Au);
    // Flipping one proxy byte that feeds the mask changes the decoded offset, yet the block still
    // unpacks as Ok.
    frame[ReferenceMixWordOffset] ^= 0xFF;
    ReferenceBlockContents read;
    ASSERT_EQ(UnpackReferenceBlock(frame.data(), frame.size(), proxyLength, read), ReferenceBlockStatus::Ok);
    EXPECT_NE(read.offset, 0x123456789Aull);
}

// A proxy picture too short to hold the words at 1960 and 1964 mixes in nothing on either side.
TEST(ReferenceBlock, ShortProxyPictureMixesInNothing) {
    std::vector<uint8_t> frame(100 + ReferenceBlockBytes, 0xEE);
    const uint8_t tail[4] = {0, 0, 0, 0};
    ASSERT_EQ(PackReferenceBlock(frame.data(), frame.size(), 100, 77777, "/s.MXF", tail), frame.size());
    uint32_t low;
    std::memcpy(&low, frame.data() + 100, 4);
    // With a 100-byte proxy only ReferenceOffsetMask is mixed in, so the stored low word is just
    // 77777 XOR the mask.
    EXPECT_EQ(low, 77777u ^ ReferenceOffsetMask);
    ReferenceBlockContents read;
    ASSERT_EQ(UnpackReferenceBlock(frame.data(), frame.size(), 100, read), ReferenceBlockStatus::Ok);
    EXPECT_EQ(read.offset, 77777u);
}

TEST(ReferenceBlock, RefusesBlocksThatDoNotFit) {
    std::vector<uint8_t> frame = MakeReferenceFrame(1, "/a.MXF", 1);
    size_t proxyLength = frame.size() - ReferenceBlockBytes;
    ReferenceBlockContents read;
    // Each of these three calls breaks the rule that the frame size equals proxy length +
    // ReferenceBlockBytes: one byte short, proxy as long as the whole frame, and a proxy of 4.
    EXPECT_EQ(UnpackReferenceBlock(frame.data(), frame.size() - 1, proxyLength, read),
              ReferenceBlockStatus::BadFrame);
    EXPECT_EQ(UnpackReferenceBlock(frame.data(), frame.size(), frame.size(), read),
              ReferenceBlockStatus::BadFrame);
    EXPECT_EQ(UnpackReferenceBlock(frame.data(), frame.size(), 4, read), ReferenceBlockStatus::BadFrame);
    const uint8_t tail[4] = {};
    // Packing returns 0 when refused, as here for a wrong size and for a 251-character path; on
    // success it returns the frame size, as the short-proxy test shows.
    EXPECT_EQ(PackReferenceBlock(frame.data(), frame.size() - 1, proxyLength, 0, "/a", tail), 0u);
    EXPECT_EQ(PackReferenceBlock(frame.data(), frame.size(), proxyLength, 0, std::string(251, 'q'), tail),
              0u);
}

// A path of 250 characters fills its field, whatever the tail holds; one that ran on into the tail
// is refused, and nothing past the block is read to find out.
TEST(ReferenceBlock, PathBoundIs250Characters) {
    for (uint8_t tailByte : {0, 1}) {
        std::vector<uint8_t> frame = MakeReferenceFrame(1, std::string(250, 'a'), 9);
        size_t proxyLength = frame.size() - ReferenceBlockBytes;
        // The byte at ReferenceTailOffset follows the path field; with either value the
        // 250-character path is read whole.
        frame[proxyLength + ReferenceTailOffset] = tailByte;
        ReferenceBlockContents read;
        ASSERT_EQ(UnpackReferenceBlock(frame.data(), frame.size(), proxyLength, read),
                  ReferenceBlockStatus::Ok);
        EXPECT_EQ(read.path.size(), 250u);
    }
    std::vector<uint8_t> frame = MakeReferenceFrame(1, std::string(250, 'a'), 9);
    size_t proxyLength = frame.size() - ReferenceBlockBytes;
    // Writing 251 'b' bytes fills the path field and runs into the next byte, so no end is found
    // within the field and the read is refused.
    std::memset(frame.data() + proxyLength + ReferencePathOffset, 'b', 251);
    ReferenceBlockContents read;
    EXPECT_EQ(UnpackReferenceBlock(frame.data(), frame.size(), proxyLength, read),
              ReferenceBlockStatus::PathTooLong);
}
