// The frame format, macroblock and dequantisation tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "DifVlc.h"
#include "DvTables.h"
#include "Engine.h"
#include "FrameFormat.h"

namespace {

class TablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        BuildHDTables();
        BuildDVTables();
    }
};

TEST_F(TablesTest, GeometryTablesHaveTheFormatsAndAvcIntraCodes) {
    struct Case {
        int code, bytes, coded, display, height;
    };
    const Case cases[] = {{0, 0, 0, 0, 0},
                          {1, 480000, 1280, 1920, 1080},
                          {2, 240000, 960, 1280, 720},
                          {3, 576000, 1440, 1920, 1080},
                          {4, 288000, 960, 1280, 720},
                          {5, 120000, 720, 720, 480},
                          {6, 144000, 720, 720, 576},
                          {7, 288000, 720, 720, 576},
                          {8, 240000, 720, 720, 480},
                          {9, 144000, 720, 720, 576},
                          {10, 120000, 720, 720, 480},
                          {20, 0, 0, 0, 0},
                          {32, 999999, 1440, 1920, 1080},
                          {38, 999999, 1920, 1920, 1080},
                          {43, 999999, 1280, 1280, 720}};
    for (const Case& c : cases) {
        EXPECT_EQ(FrameBytesTable[c.code], c.bytes) << c.code;
        EXPECT_EQ(CodedWidthTable[c.code], c.coded) << c.code;
        EXPECT_EQ(DisplayWidthTable[c.code], c.display) << c.code;
        EXPECT_EQ(FrameHeightTable[c.code], c.height) << c.code;
    }
    EXPECT_EQ(DifPlaceTable[0], nullptr);
    EXPECT_EQ(DifPlaceTable[6], nullptr);
    EXPECT_EQ(DifPlaceTable[5], DifPlaceTable[10]);
    EXPECT_EQ(PicturePositionTable[5], PicturePositionTable[10]);
}

// A new or edited row must agree with itself: the DIF structure fills the frame, the picture rows
// fit the sequences, and only the formats kept as reference frames have a reference picture.
TEST_F(TablesTest, EveryFormatProfileAgreesWithItself) {
    for (int code = 0; code < FrameFormatCount; ++code) {
        SCOPED_TRACE(code);
        const FormatProfile& p = ProfileOf(code);
        if (p.family == FormatFamily::None) {
            EXPECT_EQ(p.frameBytes, 0);
            continue;
        }
        EXPECT_LE(p.codedWidth, p.displayWidth);
        EXPECT_EQ(p.lines720, p.height == 720);
        EXPECT_EQ(IsDVFamilyCode(code), p.referenceWidth == 0 && p.dvFourCC[0] != 0);
        if (IsAvcIntraCode(code)) {
            EXPECT_EQ(p.frameBytes, VariableFrameBytes);
            continue;
        }
        EXPECT_EQ(p.frameBytes, p.channels * p.sequencesPerChannel * int(DifSequenceBytes));
        EXPECT_LE(p.decodeRows, p.channels * p.pictureSequences);
        EXPECT_LE(p.pictureSequences, p.sequencesPerChannel);
        EXPECT_EQ(p.dif.written, p.decodeRows > 0);
        if (p.dif.written) {
            EXPECT_EQ(p.dif.dsf, p.fiftyHz ? 1 : 0);
        }
    }
    EXPECT_EQ(&ProfileOf(-1), &ProfileOf(FrameFormatCount));
}

// Every video block of every picture-carrying DIF sequence is named exactly once, and the
// sequence, block and offset fields agree with one another.
TEST_F(TablesTest, DvPlaceTablesNameEveryVideoBlockOnce) {
    for (int format : {5, 7, 8, 9}) {
        const int rows = DecodeRowsTable[format];
        const int channels = ChannelTable[format];
        const int n = SequencesPerChannelTable[format];
        std::set<uint32_t> offsets;
        for (int col = 0; col < 5; ++col)
            for (int row = 0; row < rows; ++row)
                for (int u = 0; u < 27; ++u) {
                    const MacroblockPlace& e = DifPlaceTable[format][DVPlaceIndex(col, row, u)];
                    const int channel = channels == 2 ? row % 2 : 0;
                    EXPECT_EQ(e.offset,
                              DifSequenceBytes * (channel * n + e.sequence) + VideoBlockOffset(e.block));
                    EXPECT_TRUE(offsets.insert(e.offset).second) << "format " << format;
                }
        EXPECT_EQ(offsets.size(), size_t(rows * 135)) << "format " << format;
        EXPECT_LT(*offsets.rbegin() + DifBlockBytes, uint32_t(FrameBytesTable[format]) + 1);
    }
}

// A DVCPRO50 entry of row 2i + 1 names the same sequence as row 2i, but in channel 1.
TEST_F(TablesTest, Dv50OddRowsLieInChannelOne) {
    const MacroblockPlace& even = DifPlaceTable[8][DVPlaceIndex(3, 4, 7)];
    const MacroblockPlace& odd = DifPlaceTable[8][DVPlaceIndex(3, 5, 7)];
    EXPECT_EQ(even.sequence, odd.sequence);
    EXPECT_EQ(odd.offset - even.offset, 10 * DifSequenceBytes);
}

// Every pixel of the picture is covered by exactly one macroblock.
TEST_F(TablesTest, DvPositionTablesCoverEveryPixelOnce) {
    for (int format : {5, 7, 8, 9}) {
        const int w = CodedWidthTable[format], h = FrameHeightTable[format];
        const bool dv50 = IsDV50Format(format);
        std::vector<int> hits(size_t(w) * h, 0);
        for (int p = 0; p < 5; ++p)
            for (int row = 0; row < DecodeRowsTable[format]; ++row)
                for (int k = 0; k < 27; ++k) {
                    const MacroblockPosition pos = PicturePositionTable[format][DVPositionIndex(p, row, k)];
                    const int mw = dv50 ? 16 : (pos.x == 704 ? 16 : 32),
                              mh = dv50 ? 8 : (pos.x == 704 ? 16 : 8);
                    ASSERT_LE(pos.x + mw, w);
                    ASSERT_LE(pos.y + mh, h);
                    for (int y = pos.y; y < pos.y + mh; ++y)
                        for (int x = pos.x; x < pos.x + mw; ++x)
                            ++hits[size_t(y) * w + x];
                }
        for (int v : hits)
            ASSERT_EQ(v, 1) << "format " << format;
    }
}

TEST_F(TablesTest, HdPlaceTablesNameEveryVideoBlockOnce) {
    for (int format = 1; format <= 4; ++format) {
        std::set<uint32_t> offsets;
        const int rows = DecodeRowsTable[format];
        for (int c = 0; c < 4; ++c)
            for (int s = 0; s < 12; ++s) {
                if (s >= rows && !(format == 3 && c == 0 && s == 11))
                    continue;
                for (int p = 0; p < 5; ++p)
                    for (int k = 0; k < 27; ++k) {
                        const MacroblockPlace& e = DifPlaceTable[format][HDPlaceIndex(c, s, p, k)];
                        // 720-line frames: channels 2 and 3 use the slots of channels 0 and 1.
                        if (format % 2 == 0 && c >= 2)
                            continue;
                        EXPECT_TRUE(offsets.insert(e.offset).second) << format;
                        EXPECT_LE(e.offset + DifBlockBytes, uint32_t(FrameBytesTable[format]));
                    }
            }
        const size_t expected = format == 3 ? 6075 : (format % 2 == 0 ? 2 * 10 * 135 : 4 * 10 * 135);
        EXPECT_EQ(offsets.size(), expected) << "format " << format;
    }
}

TEST_F(TablesTest, HdPositionTablesCoverTheCodedPictureOnce) {
    for (int format = 1; format <= 4; ++format) {
        const int w = CodedWidthTable[format], h = FrameHeightTable[format];
        std::vector<int> hits(size_t(w) * h, 0);
        const int rows = DecodeRowsTable[format];
        const int channels = format % 2 == 0 ? 2 : 4;
        for (int c = 0; c < channels; ++c)
            for (int s = 0; s < 12; ++s) {
                if (s >= rows && !(format == 3 && c == 0 && s == 11))
                    continue;
                for (int p = 0; p < 5; ++p)
                    for (int k = 0; k < 27; ++k) {
                        const MacroblockPosition pos =
                            PicturePositionTable[format][HDPositionIndex(c, p, s, k)];
                        // A macroblock at y = 1072 covers the last 8 lines, 32 pixels wide at x' = 2x.
                        const bool strip = pos.y == 1072;
                        const int x0 = strip ? 2 * pos.x : pos.x, mw = strip ? 32 : 16, mh = strip ? 8 : 16;
                        ASSERT_LE(x0 + mw, w) << format;
                        ASSERT_LE(pos.y + mh, h) << format;
                        for (int y = pos.y; y < pos.y + mh; ++y)
                            for (int x = x0; x < x0 + mw; ++x)
                                ++hits[size_t(y) * w + x];
                    }
            }
        for (int v : hits)
            ASSERT_EQ(v, 1) << "format " << format;
    }
    // Channels 2 and 3 of a 720-line frame take the positions of channels 0 and 1.
    EXPECT_EQ(PicturePositionTable[2][HDPositionIndex(2, 1, 3, 4)].x,
              PicturePositionTable[2][HDPositionIndex(0, 1, 3, 4)].x);
}

TEST_F(TablesTest, DvWeightsFollowStepsAndWeighting) {
    // Row 0 has step 1 everywhere; the DC weight is 1 x 1, so 64.
    EXPECT_EQ(DvWeightTable88[0][0], 64);
    EXPECT_EQ(DvReciprocal88[0][0], 1024);
    // Higher rows never weigh less, and the coarsest row of area 3 is 16 times the finest.
    for (int m = 1; m < 64; ++m) {
        for (int q = 1; q < DvTableRows; ++q)
            EXPECT_GE(DvWeightTable88[q][m], DvWeightTable88[q - 1][m]);
        EXPECT_EQ(DvReciprocal248[5][m], 65536 / DvWeightTable248[5][m]);
    }
    EXPECT_NEAR(DvWeightTable88[21][63] / double(DvWeightTable88[0][63]), 16.0, 0.05);
}

// The decoder scales each amplitude as it reads it, without saturating: that is only the same as
// dequantising the finished block if no amplitude the code has, times any factor of the scans, can
// leave 16 bits. Each scan fills every raster position once.
TEST_F(TablesTest, DvScaledScansKeepEveryAmplitudeInSixteenBits) {
    ASSERT_TRUE(BuildDvVlcTable());
    int largest = 0;
    for (uint32_t bits = 0; bits < 65536; ++bits)
        largest = std::max(largest, std::abs(int(DvVlcTable[bits].amplitude)));
    EXPECT_EQ(largest, 255);
    for (const auto& mode : DvScaledScans)
        for (const auto& row : mode)
            for (const auto& scan : row) {
                std::set<uint32_t> filled;
                for (uint32_t entry : scan) {
                    EXPECT_LE(int64_t(largest) * int64_t(entry >> 6) >> 5, 32767);
                    filled.insert(entry & 63);
                }
                EXPECT_EQ(filled.size(), 64u);
            }
}

TEST_F(TablesTest, DvTableRowFromQuantiserAndClass) {
    EXPECT_EQ(DvTableRow(15, 0), 0);
    EXPECT_EQ(DvTableRow(0, 2), 21);
    EXPECT_EQ(DvTableRow(8, 3), 12);
}

TEST_F(TablesTest, VlcCodesFillTheCodeSpaceWithoutOverlap) {
    ASSERT_TRUE(BuildDvVlcTable());
    int empty = 0;
    for (int i = 0; i < (1 << DvVlcPeekBits); ++i)
        empty += DvVlcTable[i].length == 0;
    EXPECT_EQ(empty, 0);
    // Spot checks: EOB, run-0 amplitude 1 with both signs, and a joint code from the table.
    EXPECT_EQ(DvVlcTable[0b0110u << 12].advance, 0);
    EXPECT_EQ(DvVlcTable[0b0000u << 12].amplitude, 1);
    EXPECT_EQ(DvVlcTable[0b0010u << 12].amplitude, -1);
    const auto& e = DvVlcTable[0b10100u << 11]; // run 2, amplitude 1, positive
    EXPECT_EQ(e.length, 6);
    EXPECT_EQ(e.advance, 3);
    EXPECT_EQ(e.amplitude, 1);
}

TEST_F(TablesTest, TwoLevelVlcLookupAgreesWithTheFullTable) {
    ASSERT_TRUE(BuildDvVlcTable());
    for (uint32_t i = 0; i < (1u << DvVlcPeekBits); ++i) {
        // The bits after the 16 looked at must not matter.
        for (uint32_t tail : {0u, 0xFFFFu, 0x5A5Au}) {
            const DvVlcEntry e = LookUpDvVlc(i << 16 | tail);
            const DvVlcEntry& want = DvVlcTable[i];
            ASSERT_EQ(e.length, want.length) << i;
            const bool stops = want.length == 0 || want.advance == 0;
            ASSERT_EQ(e.advance, stops ? DvVlcStopAdvance : want.advance) << i;
            ASSERT_EQ(e.amplitude, want.amplitude) << i;
        }
    }
}

} // namespace
