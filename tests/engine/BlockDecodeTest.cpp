// The pieces of the DV block decoder: variable-length decoding across areas, the transforms, the
// pixel writers and the mirror.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "BlockDecode.h"
#include "DV50Decode.h"
#include "DifVlc.h"
#include "DvTables.h"
#include "Idct.h"

namespace {

// Writes a string of '0'/'1' into a DIF block buffer from a bit offset; answers the end offset.
uint32_t PutBits(std::vector<uint8_t>& dif, uint32_t at, const std::string& bits) {
    for (char c : bits) {
        if (c == '1') dif[at >> 3] |= uint8_t(0x80 >> (at & 7));
        if (c == '0' || c == '1') ++at;
    }
    return at;
}

class VlcTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(BuildDvVlcTable());
        block.coefficients = coefficients;
        block.zigzag = Zigzag88;
        block.savedBits = 0;
        block.savedCount = 0;
        block.next = 1;
    }
    std::vector<uint8_t> dif = std::vector<uint8_t>(80, 0);
    int16_t coefficients[64] = {};
    BlockState block{};
};

TEST_F(VlcTest, ZeroRunThenEscapedAmplitudeThenEndOfBlock) {
    // Seven zeros (13-bit zero-run code 8070), amplitude 40 (16-bit code), end of block.
    const uint32_t end = PutBits(dif, 0, "1111110000110 1111111001010000 0110");
    AreaCursor area{dif.data(), 0, end};
    DecodeBlockFrom(block, area);
    EXPECT_EQ(block.next, 0);
    EXPECT_EQ(coefficients[Zigzag88[8]], 40);
    for (int i = 1; i < 64; ++i) {
        if (i != 8) {
            EXPECT_EQ(coefficients[Zigzag88[i]], 0) << i;
        }
    }
    EXPECT_EQ(area.position, end);
}

TEST_F(VlcTest, CodeCutAtAreaEndResumesInTheNextArea) {
    // Area A: run 1 amplitude 1 (01110) and the first three bits of run 0 amplitude -3 (10001).
    // Area B: the last two bits of that code, then end of block, then bits for someone else.
    PutBits(dif, 0, "01110100");
    const uint32_t bStart = 16;
    PutBits(dif, bStart, "01 0110 00");
    AreaCursor a{dif.data(), 0, 8};
    AreaCursor b{dif.data(), bStart, bStart + 8};
    DecodeBlockFrom(block, a);
    EXPECT_EQ(block.next, 3);
    EXPECT_EQ(block.savedCount, 3);
    EXPECT_EQ(a.position, a.end);
    DecodeBlockFrom(block, b);
    EXPECT_EQ(block.next, 0);
    EXPECT_EQ(coefficients[Zigzag88[2]], 1);
    EXPECT_EQ(coefficients[Zigzag88[3]], -3);
    EXPECT_EQ(b.position, bStart + 6); // the two spare bits stay for other blocks
}

TEST_F(VlcTest, ARunPastTheLastCoefficientEndsTheBlock) {
    // 62 zeros take the index to 63; a further run-0 amplitude goes to 63; one more overruns.
    const uint32_t end = PutBits(dif, 0, "1111110111101 000 000 000");
    AreaCursor area{dif.data(), 0, end};
    DecodeBlockFrom(block, area);
    EXPECT_EQ(block.next, 0);
    EXPECT_EQ(coefficients[Zigzag88[63]], 1);
}

TEST(InverseDct, DcOnlyGivesItsMeanEverywhere) {
    for (int m : {-128, -3, 0, 5, 127}) {
        int16_t a[64] = {}, b[64] = {};
        a[0] = int16_t(8 * m);
        b[0] = int16_t(8 * m);
        InverseDct88(a);
        InverseDct248(b);
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(a[i], m);
            EXPECT_EQ(b[i], m);
        }
    }
}

// Against a double-precision transform written from the definitions.
TEST(InverseDct, MatchesTheDefinitionWithinRounding) {
    const double pi = std::acos(-1.0);
    auto c = [](int u) { return u == 0 ? std::sqrt(0.5) : 1.0; };
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(-300, 300), pick(0, 63);
    for (int trial = 0; trial < 200; ++trial) {
        int16_t in[64] = {};
        for (int n = 0; n < 10; ++n) in[pick(rng)] = int16_t(value(rng));
        int16_t a[64], b[64];
        std::copy(in, in + 64, a);
        std::copy(in, in + 64, b);
        InverseDct88(a);
        InverseDct248(b);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double s88 = 0, s248 = 0;
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        const double h = c(u) / 2 * std::cos((2 * x + 1) * u * pi / 16);
                        s88 += in[8 * v + u] * h * c(v) / 2 * std::cos((2 * y + 1) * v * pi / 16);
                        // Rows 0-3 are the field sum, rows 4-7 the field difference.
                        const int vv = v % 4, i = y / 2;
                        const double f = c(vv) / 2 * std::cos((2 * i + 1) * vv * pi / 8);
                        const double sign = (v >= 4 && (y & 1)) ? -1.0 : 1.0;
                        s248 += in[8 * v + u] * h * f * sign;
                    }
                EXPECT_NEAR(a[8 * y + x], s88, 0.51);
                EXPECT_NEAR(b[8 * y + x], s248, 0.51);
            }
    }
}

struct ColourCase {
    int selector;
    int expected;
};

TEST(PixelWriter, DvRowsArePaddedToFourBytes) {
    EXPECT_EQ(DVOutputStride(90, 24), 272); // a 24-bit picture at scale 8
    EXPECT_EQ(DVOutputStride(720, 24), 2160);
    EXPECT_EQ(DVOutputStride(45, 16), 92);
}

TEST(PixelWriter, ZeroSamplesGiveTheMatrixGrey) {
    for (const ColourCase& c : {ColourCase{0, 116}, ColourCase{256, 128}}) {
        std::vector<uint8_t> row(40, 0xEE);
        const TargetPicture t{row.data(), 24, 8, 1, 24, 24, false};
        const int16_t zero[8] = {};
        WriteBlockRow(t, ColourConstantsFor(c.selector), 1, 0, 0, zero, zero, zero);
        for (int i = 0; i < 24; ++i) EXPECT_EQ(row[i], c.expected) << i;
        // A 24-bit row of 8 pixels ends exactly 24 bytes after its start.
        for (int i = 24; i < 40; ++i) EXPECT_EQ(row[i], 0xEE);
    }
}

TEST(PixelWriter, ReducedRowsAverageLuminancePairs) {
    std::vector<uint8_t> row(16, 0);
    const TargetPicture t{row.data(), row.size(), 4, 1, 8, 16, false};
    const int16_t luma[8] = {-128, -126, 0, 2, 10, 10, 127, 125};
    const int16_t zero[8] = {};
    WriteBlockRow(t, BT601Colour, 2, 0, 0, luma, zero, zero);
    // YUY2 samples + 128, averaged in pairs.
    EXPECT_EQ(row[0], 1);
    EXPECT_EQ(row[2], 129);
    EXPECT_EQ(row[4], 138);
    EXPECT_EQ(row[6], 254);
    EXPECT_EQ(row[1], 128);
}

TEST(PixelWriter, WritesNothingOutsideThePicture) {
    std::vector<uint8_t> pic(8 * 3 * 2, 0x55);
    const TargetPicture t{pic.data(), pic.size(), 8, 2, 24, 24, true};
    const int16_t zero[8] = {};
    WriteBlockRow(t, BT601Colour, 1, 2, 0, zero, zero, zero); // line 2 of a 2-line picture
    WriteBlockRow(t, BT601Colour, 1, 0, 8, zero, zero, zero); // right of the picture
    for (uint8_t v : pic) EXPECT_EQ(v, 0x55);
    WriteBlockRow(t, BT601Colour, 1, 0, 0, zero, zero, zero); // line 0 goes to the last row when flipped
    EXPECT_EQ(pic[24], 116);
    EXPECT_EQ(pic[0], 0x55);
}

TEST(Mirror, Yuy2PairsReverseAndSwapTheirLuminance) {
    std::vector<uint8_t> row = {10, 1, 20, 2, 30, 3, 40, 4};
    MirrorRows(row.data(), 8, 1, 4, 2, true);
    EXPECT_EQ(row, (std::vector<uint8_t>{40, 3, 30, 4, 20, 1, 10, 2}));
}

TEST(Mirror, RgbPixelsReverseWhole) {
    std::vector<uint8_t> row = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xAA};
    MirrorRows(row.data(), 12, 1, 3, 3, false);
    EXPECT_EQ(row, (std::vector<uint8_t>{7, 8, 9, 4, 5, 6, 1, 2, 3, 0xAA}));
}

} // namespace
