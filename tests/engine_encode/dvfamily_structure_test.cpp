// The frame structure the DVCPRO HD and DVCPRO50/DV encoders write: ID bytes, quantiser numbers,
// fill areas, every byte of the frame defined, and the refusals of bad arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "DV50Encode.h"
#include "Engine.h"
#include "encode_test_support.h"
#include "FrameFormat.h"
#include "HDEncode.h"

using namespace encodetest;

namespace {

class DvFamilyStructure : public ::testing::Test {
protected:
    void SetUp() override {
        StartHDEngine();
        StartDV50Engine();
        ColourMatrixSelector = 0;
    }
};

// Encodes a picture of bytesPerPixel bytes into a frame buffer prefilled with `fill`.
std::vector<uint8_t> EncodeInto(int format, const std::vector<uint8_t>& picture, int width, int height,
                                int bpp, uint8_t fill, int maxQuality = 1, size_t extra = 0) {
    std::vector<uint8_t> frame(size_t(FrameBytesTable[format]) + extra, fill);
    bool ok;
    if (IsHDFormat(format)) {
        std::vector<uint8_t> scratch(size_t(CodedWidthTable[format]) * FrameHeightTable[format] * bpp);
        ok = encodeHD(frame.data(), frame.size(), scratch.data(), scratch.size(), picture.data(),
                      picture.size(), width, height, bpp == 2, 0, format, 0, bpp, 0, maxQuality, 0);
    } else {
        ok = encodeDV50(frame.data(), frame.size(), nullptr, picture.data(), picture.size(), width, height,
                        bpp == 2, 0, format, 0, bpp, 0, maxQuality, 0);
    }
    EXPECT_TRUE(ok);
    return frame;
}

std::vector<uint8_t> GreyYuy2(int format) {
    std::vector<uint8_t> p(size_t(CodedWidthTable[format]) * FrameHeightTable[format] * 2, 128);
    return p;
}

bool IsVideoBlock(const uint8_t* b) {
    return (b[0] & 0xE0) == 0x80;
}

} // namespace

// Every byte of the frame gets a value of the encoder's own: two buffers prefilled differently
// come out identical, unused sequences and the 720/50 tail of each channel included.
TEST_F(DvFamilyStructure, NoLeftoverBufferContentsReachTheFrame) {
    for (int format : AllFormats) {
        SCOPED_TRACE("FrameFormat " + std::to_string(format));
        const Yuy2Picture src = MakeNaturalPattern(CodedWidthTable[format], FrameHeightTable[format], true);
        // MaxQuality 0 for DVCPRO HD: otherwise the second frame starts its quantiser search where
        // the first ended, and the two differ for that reason alone.
        const int maxQuality = IsHDFormat(format) ? 0 : 1;
        const std::vector<uint8_t> a =
            EncodeInto(format, src.bytes, src.width, -src.height, 2, 0x00, maxQuality);
        // The 720-line formats alternate their channel pair, which shuffles differently: the
        // frame to compare with is the one after next.
        if (format == 2 || format == 4)
            EncodeInto(format, src.bytes, src.width, -src.height, 2, 0x11, maxQuality);
        const std::vector<uint8_t> b =
            EncodeInto(format, src.bytes, src.width, -src.height, 2, 0xFF, maxQuality);
        EXPECT_TRUE(a == b);
    }
}

TEST_F(DvFamilyStructure, UnusedSequencesCarryBlankVideoBlocks) {
    // 1080/50: sequence 11 of channels 1-3; 720/50: sequences 10 and 11 of both channels.
    struct Case {
        int format;
        size_t start;
        int sequence;
        uint8_t id1;
    };
    const Case cases[] = {{3, 144000 + 11 * 12000, 11, 0xBF},
                          {3, 3 * 144000 + 11 * 12000, 11, 0xBB},
                          {4, 10 * 12000, 10, 0xA7},
                          {4, 144000 + 11 * 12000, 11, 0xBF}};
    for (const Case& c : cases) {
        SCOPED_TRACE("FrameFormat " + std::to_string(c.format) + " at " + std::to_string(c.start));
        const std::vector<uint8_t> grey = GreyYuy2(c.format);
        // 720/50 starts its pair at channel 0 or 2; the ID byte then says 1 or 0 (P = 1, 0).
        const std::vector<uint8_t> f =
            EncodeInto(c.format, grey, CodedWidthTable[c.format], -FrameHeightTable[c.format], 2, 0x5A);
        const uint8_t* v = &f[c.start + 560];
        EXPECT_EQ(v[0], 0x9F);
        if (c.format == 3) {
            EXPECT_EQ(v[1], c.id1);
        } else {
            EXPECT_EQ(v[1] & 0xF3, c.id1 & 0xF3);
        }
        EXPECT_EQ(v[2], 0);
        EXPECT_EQ(v[3], 0);
        EXPECT_EQ(v[4], 0);
        EXPECT_EQ(v[5], 0x06);
        // The header block of that sequence is there too.
        EXPECT_EQ(f[c.start] & 0xE0, 0x00);
        EXPECT_EQ(f[c.start + 1] >> 4, c.sequence);
    }
}

TEST_F(DvFamilyStructure, DVCPRO50FrameHalvesAndFillAreas) {
    const std::vector<uint8_t> grey = GreyYuy2(8);
    const std::vector<uint8_t> f = EncodeInto(8, grey, 720, -480, 2, 0x33, 1, 1000);
    // Nothing past the frame.
    for (size_t i = 240000; i < f.size(); ++i)
        ASSERT_EQ(f[i], 0x33) << i;
    // Channel 1 in the second half: bit 3 of every ID byte 1.
    for (size_t b = 0; b < 240000; b += 80) {
        if (b < 120000)
            ASSERT_EQ(f[b + 1] & 0x08, 0) << b;
        else
            ASSERT_EQ(f[b + 1] & 0x08, 0x08) << b;
        if (IsVideoBlock(&f[b])) {
            ASSERT_EQ(f[b + 18], 0x80) << b;
            ASSERT_EQ(f[b + 19], 0x06) << b;
            ASSERT_EQ(f[b + 46], 0x80) << b;
            ASSERT_EQ(f[b + 47], 0x06) << b;
        }
    }
    EXPECT_EQ(f[120560], 0x9F);
    EXPECT_EQ(f[120561], 0x0F);
}

TEST_F(DvFamilyStructure, FlatGreyKeepsTheFinestQuantiserAndCodesOnlyTheDC) {
    for (int format : AllFormats) {
        SCOPED_TRACE("FrameFormat " + std::to_string(format));
        const std::vector<uint8_t> grey = GreyYuy2(format);
        const std::vector<uint8_t> f =
            EncodeInto(format, grey, CodedWidthTable[format], -FrameHeightTable[format], 2, 0);
        int video = 0;
        for (size_t b = 0; b < f.size(); b += 80) {
            if (!IsVideoBlock(&f[b]))
                continue;
            ++video;
            // DV starts at 15 and has no reason to leave it; every block area is DC 0 and EOB.
            if (!IsHDFormat(format)) {
                ASSERT_EQ(f[b + 3], 15) << b;
            }
            const int areas = IsHDFormat(format) ? 8 : 6;
            for (int a = 0; a < areas; ++a) {
                const int at = IsHDFormat(format) ? (a < 6 ? 4 + 10 * a : 64 + 8 * (a - 6))
                                                  : (a < 4 ? 4 + 14 * a : 60 + 10 * (a - 4));
                if (IsDV50Format(format) && (a == 1 || a == 3))
                    continue; // fill areas
                ASSERT_EQ(f[b + at], 0) << b << " area " << a;
                ASSERT_EQ(f[b + at + 1] & 0x8F, 0x06) << b << " area " << a;
            }
        }
        EXPECT_EQ(video, FrameBytesTable[format] / 12000 * 135);
    }
}

TEST_F(DvFamilyStructure, MaxQualityZeroCodesEveryMacroblockAtNine) {
    for (int format : {1, 2, 3, 4}) {
        const Yuy2Picture src = MakeNaturalPattern(CodedWidthTable[format], FrameHeightTable[format], true);
        const std::vector<uint8_t> f = EncodeInto(format, src.bytes, src.width, -src.height, 2, 0, 0);
        const int sequences = format == 3 ? 12 : 10;
        const int channelBytes = (format == 3 || format == 4) ? 144000 : 120000;
        for (int c = 0; c < FrameBytesTable[format] / channelBytes; ++c)
            for (int s = 0; s < sequences; ++s) {
                if (format == 3 && s == 11 && c != 0)
                    continue; // blank blocks
                for (int b = 0; b < 135; ++b) {
                    const size_t at =
                        size_t(c) * channelBytes + size_t(s) * 12000 + VideoBlockOffset(uint32_t(b));
                    ASSERT_EQ(f[at + 3], 9) << "format " << format << " at " << at;
                }
            }
    }
}

// Noise costs more bits than any quantiser number can save; the search still ends at 15 and
// never writes 16, which the quantiser nibble would carry as 0.
TEST_F(DvFamilyStructure, QuantiserNumberNeverPassesFifteen) {
    std::mt19937 rng(11);
    for (int format : {1, 2, 3, 4}) {
        SCOPED_TRACE("FrameFormat " + std::to_string(format));
        std::vector<uint8_t> noise(size_t(CodedWidthTable[format]) * FrameHeightTable[format] * 3);
        for (uint8_t& b : noise)
            b = uint8_t(rng());
        // Twice, since a worker starts its search where its previous segment ended.
        for (int round = 0; round < 2; ++round) {
            const std::vector<uint8_t> f =
                EncodeInto(format, noise, CodedWidthTable[format], -FrameHeightTable[format], 3, 0);
            int fifteen = 0;
            for (size_t b = 0; b < f.size(); b += 80)
                if (IsVideoBlock(&f[b]) && (f[b + 4] != 0 || f[b + 5] != 0x06)) { // not a blank block
                    ASSERT_NE(f[b + 3] & 0x0F, 0) << b;
                    fifteen += (f[b + 3] & 0x0F) == 15;
                }
            EXPECT_GT(fifteen, 0);
            enginetest::YuvPicture d;
            std::string error;
            EXPECT_TRUE(enginetest::LavDecode(f, d, error)) << error;
        }
    }
}

TEST_F(DvFamilyStructure, RefusesBadArgumentsAndShortBuffers) {
    struct Case {
        const char* what;
        bool toHD; // which encoder is called
        int format;
        int width;
        int height;
        int bpp;
        int yuy2;
        long outputDelta;
        long inputDelta;
        long scratchDelta;
    };
    const Case cases[] = {
        {"output one byte short", true, 1, 1280, 1080, 3, 0, -1, 0, 0},
        {"input one byte short", true, 1, 1280, 1080, 3, 0, 0, -1, 0},
        {"scratch short when narrowing", true, 1, 1920, 1080, 3, 0, 0, 0, -1},
        {"width neither coded nor display", true, 1, 1440, 1080, 3, 0, 0, 0, 0},
        {"height not the format's", true, 2, 960, 700, 3, 0, 0, 0, 0},
        {"16-bit flag with 3 bytes a pixel", true, 2, 960, 720, 3, 1, 0, 0, 0},
        {"2 bytes a pixel without the flag", true, 2, 960, 720, 2, 0, 0, 0, 0},
        {"DV code given to the HD encoder", true, 5, 720, 480, 3, 0, 0, 0, 0},
        {"DV output one byte short", false, 7, 720, 576, 3, 0, -1, 0, 0},
        {"DV input one byte short", false, 9, 720, 576, 4, 0, 0, -1, 0},
        {"DV width not 720", false, 10, 704, 480, 3, 0, 0, 0, 0},
        {"FrameFormat 6 has no DIF sequences here", false, 6, 720, 576, 3, 0, 0, 0, 0},
        {"HD code given to the DV encoder", false, 2, 720, 720, 3, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t frameBytes = size_t(std::max(FrameBytesTable[c.format], 1));
        std::vector<uint8_t> out(size_t(long(frameBytes) + c.outputDelta), 0x77);
        std::vector<uint8_t> in(size_t(long(size_t(c.width) * c.height * c.bpp) + c.inputDelta), 0x40);
        const size_t scratchNeed = size_t(std::max(CodedWidthTable[c.format], 1)) * c.height * c.bpp;
        std::vector<uint8_t> scratch(size_t(long(scratchNeed) + c.scratchDelta));
        const bool ok = c.toHD
                            ? encodeHD(out.data(), out.size(), scratch.data(), scratch.size(), in.data(),
                                       in.size(), c.width, c.height, c.yuy2, 0, c.format, 0, c.bpp, 0, 1, 0)
                            : encodeDV50(out.data(), out.size(), nullptr, in.data(), in.size(), c.width,
                                         c.height, c.yuy2, 0, c.format, 0, c.bpp, 0, 1, 0);
        EXPECT_FALSE(ok);
        for (uint8_t b : out)
            ASSERT_EQ(b, 0x77);
    }
}

// Display-width pictures are narrowed to the coded width first; the decode matches the same
// smooth picture drawn at the coded width.
TEST_F(DvFamilyStructure, DisplayWidthInputIsNarrowed) {
    for (int format : {1, 2, 3, 4})
        for (int bpp : {3, 2}) {
            SCOPED_TRACE("FrameFormat " + std::to_string(format) + " bpp " + std::to_string(bpp));
            const int display = DisplayWidthTable[format], coded = CodedWidthTable[format],
                      h = FrameHeightTable[format];
            auto luma = [&](double fx, int y) { return 128 + 60 * std::sin(fx * 9.0 + y / 50.0); };
            std::vector<uint8_t> pic(size_t(display) * h * bpp);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < display; ++x) {
                    uint8_t* p = &pic[(size_t(y) * display + x) * bpp];
                    const uint8_t l = uint8_t(std::lround(luma((x + 0.5) / display, y)));
                    if (bpp == 2) {
                        p[0] = l;
                        p[1] = 128;
                    } else {
                        p[0] = p[1] = p[2] = l;
                    }
                }
            const std::vector<uint8_t> f = EncodeInto(format, pic, display, -h, bpp, 0);
            enginetest::YuvPicture d;
            std::string error;
            ASSERT_TRUE(enginetest::LavDecode(f, d, error)) << error;
            ASSERT_EQ(d.width, coded);
            // Grey RGB comes back through the decode formulas; YUY2 luma as it is.
            double sum = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 8; x < coded - 8; ++x) {
                    double got = d.Y(x, y);
                    if (bpp != 2) {
                        uint8_t bgr[3];
                        enginetest::FormulaRgb(d.Y(x, y), d.U(x, y), d.V(x, y), false, bgr);
                        got = bgr[1];
                    }
                    const double want = luma((x + 0.5) / coded, y);
                    sum += (got - want) * (got - want);
                }
            EXPECT_GT(enginetest::Psnr(sum, double(h) * (coded - 16)), 30.0);
        }
}

// DV segments carry no state from one segment to the next, so the frame does not depend on how
// many workers coded it.
TEST_F(DvFamilyStructure, DVFramesDoNotDependOnTheWorkerCount) {
    const Yuy2Picture src = MakeNaturalPattern(720, 576, true);
    std::vector<std::vector<uint8_t>> frames;
    for (int workers : {1, 3, 0}) {
        SetProcessorCountOverride(workers);
        StartDV50Engine();
        frames.push_back(EncodeInto(7, src.bytes, 720, -576, 2, 0));
    }
    SetProcessorCountOverride(0);
    StartDV50Engine();
    EXPECT_TRUE(frames[0] == frames[1]);
    EXPECT_TRUE(frames[0] == frames[2]);
}
