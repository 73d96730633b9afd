// The DVCPRO HD and DVCPRO50/DV encoders, checked through libavcodec's decoder: every macroblock
// lands where it belongs, a half turn is a half turn, and the quality keeps up with libavcodec's
// own encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "DV50Encode.h"
#include "DifVlc.h"
#include "Engine.h"
#include "encode_test_support.h"
#include "FrameFormat.h"
#include "HDEncode.h"

using namespace encodetest;

namespace {

class DvFamilyEncode : public ::testing::Test {
protected:
    void SetUp() override {
        StartHDEngine();
        StartDV50Engine();
        ColourMatrixSelector = 0;
    }
};

int ChromaShift(int format) {
    return (format == 5 || format == 9 || format == 10) ? 2 : 1;
}

// Encodes a top-down YUY2 picture with the encoder of the format (a DVCPRO HD one through hd when
// given); the frame, or empty on refusal.
std::vector<uint8_t> Encode(int format, const Yuy2Picture& p, bool rotate, int maxQuality = 1,
                            HDFrameEncoder* hd = nullptr) {
    std::vector<uint8_t> frame(size_t(FrameBytesTable[format]), 0xA5);
    bool ok;
    if (IsHDFormat(format)) {
        std::vector<uint8_t> scratch(p.bytes.size());
        ok = hd ? hd->Encode(frame.data(), frame.size(), scratch.data(), scratch.size(), p.bytes.data(),
                             p.bytes.size(), p.width, -p.height, 1, format, 2, rotate ? 1 : 0, maxQuality, 0)
                : encodeHD(frame.data(), frame.size(), scratch.data(), scratch.size(), p.bytes.data(),
                           p.bytes.size(), p.width, -p.height, 1, 0, format, 0, 2, rotate ? 1 : 0, maxQuality,
                           0);
    } else {
        ok = encodeDV50(frame.data(), frame.size(), nullptr, p.bytes.data(), p.bytes.size(), p.width,
                        -p.height, 1, 0, format, 0, 2, rotate ? 1 : 0, maxQuality, 0);
    }
    if (!ok)
        frame.clear();
    return frame;
}

bool Decode(const std::vector<uint8_t>& frame, enginetest::YuvPicture& out) {
    std::string error;
    const bool ok = enginetest::LavDecode(frame, out, error);
    EXPECT_TRUE(ok) << error;
    return ok;
}

} // namespace

TEST_F(DvFamilyEncode, EveryMacroblockLandsInItsPlace) {
    for (int format : AllFormats) {
        SCOPED_TRACE("FrameFormat " + std::to_string(format));
        const Yuy2Picture src = MakeBlockPattern(CodedWidthTable[format], FrameHeightTable[format]);
        // The 720-line formats alternate their channel pair: two frames cover both.
        const int frames = (format == 2 || format == 4) ? 2 : 1;
        for (int f = 0; f < frames; ++f) {
            const std::vector<uint8_t> frame = Encode(format, src, false);
            ASSERT_FALSE(frame.empty());
            enginetest::YuvPicture d;
            ASSERT_TRUE(Decode(frame, d));
            ASSERT_EQ(d.width, src.width);
            ASSERT_EQ(d.height, src.height);
            const Misplaced m = CountMisplaced(d, src, false);
            EXPECT_EQ(m.luma, 0) << m.first;
            EXPECT_EQ(m.chroma, 0) << m.first;
        }
    }
}

TEST_F(DvFamilyEncode, SevenTwentyLineFramesAlternateTheirChannelPair) {
    for (int format : {2, 4}) {
        const Yuy2Picture src = MakeBlockPattern(960, 720);
        // A new encoder's first 720-line frame takes channels 0-1, its second 2-3.
        HDFrameEncoder encoder;
        const std::vector<uint8_t> a = Encode(format, src, false, 1, &encoder);
        const std::vector<uint8_t> b = Encode(format, src, false, 1, &encoder);
        ASSERT_FALSE(a.empty());
        ASSERT_FALSE(b.empty());
        // ID byte 1 of a video block: sequence << 4 | P << 2 | 3, P = 1, 3, 0, 2 for channels 0-3.
        auto channelOf = [](uint8_t id1) {
            static const int channel[4] = {2, 0, 3, 1};
            return channel[(id1 >> 2) & 3];
        };
        const size_t first = 560, second = size_t(FrameBytesTable[format] / 2) + 560;
        EXPECT_EQ(channelOf(a[first + 1]), 0);
        EXPECT_EQ(channelOf(a[second + 1]), 1);
        EXPECT_EQ(channelOf(b[first + 1]), 2);
        EXPECT_EQ(channelOf(b[second + 1]), 3);
    }
}

TEST_F(DvFamilyEncode, RotateTurnsThePictureByHalfATurn) {
    for (int format : AllFormats) {
        SCOPED_TRACE("FrameFormat " + std::to_string(format));
        const Yuy2Picture src = MakeBlockPattern(CodedWidthTable[format], FrameHeightTable[format]);
        const std::vector<uint8_t> frame = Encode(format, src, true);
        ASSERT_FALSE(frame.empty());
        enginetest::YuvPicture d;
        ASSERT_TRUE(Decode(frame, d));
        const Misplaced m = CountMisplaced(d, src, true);
        EXPECT_EQ(m.luma, 0) << m.first;
        EXPECT_EQ(m.chroma, 0) << m.first;
    }
}

// RGB pictures of flat 32x16 tiles; libavcodec's decode, turned back into RGB with the suite's
// own decode formulas, gives the tiles back.
TEST_F(DvFamilyEncode, RgbInputComesBackThroughTheDecodeFormulas) {
    struct Case {
        int format;
        int bytesPerPixel;
        int matrix;
        bool rotate;
        bool bottomUp;
    };
    const Case cases[] = {{1, 3, 0, false, true},  {3, 4, 256, true, false}, {2, 3, 256, false, false},
                          {4, 4, 0, true, true},   {5, 3, 0, false, true},   {7, 4, 256, true, true},
                          {8, 3, 0, false, false}, {9, 3, 256, true, false}, {10, 4, 0, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("FrameFormat " + std::to_string(c.format) + " bpp " + std::to_string(c.bytesPerPixel));
        const int W = CodedWidthTable[c.format], H = FrameHeightTable[c.format], bpp = c.bytesPerPixel;
        auto colour = [](int tx, int ty, int k) {
            return uint8_t(40 + (tx * (23 + 19 * k) + ty * (41 + 7 * k)) % 170);
        };
        std::vector<uint8_t> rgb(size_t(W) * H * bpp);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int row = c.bottomUp ? H - 1 - y : y;
                uint8_t* p = &rgb[(size_t(row) * W + x) * bpp];
                for (int k = 0; k < 3; ++k)
                    p[k] = colour(x / 32, y / 16, k);
            }
        std::vector<uint8_t> frame(static_cast<size_t>(FrameBytesTable[c.format]));
        bool ok;
        if (IsHDFormat(c.format)) {
            std::vector<uint8_t> scratch(rgb.size());
            ok = encodeHD(frame.data(), frame.size(), scratch.data(), scratch.size(), rgb.data(), rgb.size(),
                          W, c.bottomUp ? H : -H, 0, 0, c.format, 0, bpp, c.rotate, 1, c.matrix);
        } else {
            ok = encodeDV50(frame.data(), frame.size(), nullptr, rgb.data(), rgb.size(), W,
                            c.bottomUp ? H : -H, 0, 0, c.format, 0, bpp, c.rotate, 1, c.matrix);
        }
        ASSERT_TRUE(ok);
        enginetest::YuvPicture d;
        ASSERT_TRUE(Decode(frame, d));
        int wrong = 0;
        std::string first;
        for (int ty = 0; ty < H / 16; ++ty)
            for (int tx = 0; tx < W / 32; ++tx) {
                // The tile's centre pixel, away from the tile edges where chroma blends.
                const int x = tx * 32 + 16, y = ty * 16 + 8;
                uint8_t bgr[3];
                enginetest::FormulaRgb(d.Y(x, y), d.U(x, y), d.V(x, y), c.matrix != 0, bgr);
                const int sx = c.rotate ? W / 32 - 1 - tx : tx, sy = c.rotate ? H / 16 - 1 - ty : ty;
                for (int k = 0; k < 3; ++k)
                    if (std::abs(int(bgr[k]) - colour(sx, sy, k)) > 8 && wrong++ == 0)
                        first = "tile " + std::to_string(tx) + "," + std::to_string(ty) + " component " +
                                std::to_string(k) + " got " + std::to_string(bgr[k]) + " want " +
                                std::to_string(colour(sx, sy, k));
            }
        EXPECT_EQ(wrong, 0) << first;
    }
}

// PSNR of libavcodec's decode of our frame and of its own encoder's frame, from the same YUY2
// picture, against the planes that picture stands for. Two known gaps, both from the rules the
// encoder follows rather than from faults (each measured by lifting that rule alone):
// - DVCPRO50 textured (about -4 dB): class 3, half the amplitude resolution, for every block whose
//   largest AC coefficient passes 33 even when the budget has room (about 2.9 dB; every segment
//   keeps quantiser number 15), the 16-bit transform (0.4 dB), the DC truncated toward zero (0.2 dB);
// - 4:1:1 smooth (about -2.3 dB): the class rules (0.6 dB), the truncated DC (0.5 dB), chroma taken
//   from one pixel pair of each four pixels (0.4 dB), the 16-bit transform (0.3 dB).
TEST_F(DvFamilyEncode, QualityKeepsUpWithLibavcodecsEncoder) {
    for (bool textured : {false, true})
        for (int format : AllFormats) {
            SCOPED_TRACE("FrameFormat " + std::to_string(format) + (textured ? " textured" : " smooth"));
            const int shift = ChromaShift(format);
            const Yuy2Picture src =
                MakeNaturalPattern(CodedWidthTable[format], FrameHeightTable[format], textured);
            std::vector<uint8_t> y, u, v;
            ToPlanes(src, shift, y, u, v);
            const std::vector<uint8_t> theirs = LavEncode(format, src.width, src.height, shift, y, u, v);
            ASSERT_FALSE(theirs.empty());
            const std::vector<uint8_t> ours = Encode(format, src, false);
            ASSERT_FALSE(ours.empty());
            enginetest::YuvPicture a, b;
            ASSERT_TRUE(Decode(ours, a));
            ASSERT_TRUE(Decode(theirs, b));
            ASSERT_EQ(a.chromaShiftX, shift);
            const double oursPsnr = PlanesPsnr(a, y, u, v), theirsPsnr = PlanesPsnr(b, y, u, v);
            std::printf("FrameFormat %2d %-8s: ours %.2f dB, libavcodec %.2f dB\n", format,
                        textured ? "textured" : "smooth", oursPsnr, theirsPsnr);
            double allowed = 2.0;
            if (!textured && shift == 2)
                allowed = 2.5;
            if (textured && IsDV50Format(format))
                allowed = 4.5;
            EXPECT_GE(oursPsnr, theirsPsnr - allowed);
            EXPECT_GT(oursPsnr, 40.0);
        }
}

// The DV code the encoders write, read back with the decoder's code table.
TEST(DvPairCodes, DecodeBackToTheirRunAndAmplitude) {
    ASSERT_TRUE(BuildDvVlcTable());
    for (int run = 0; run <= 62; ++run)
        for (int amplitude : {1, 2, 3, 5, 8, 11, 12, 17, 18, 22, 23, 31, 32, 100, 255})
            for (int sign = 0; sign < 2; ++sign) {
                const DvPairCode c = DvCodeFor(run, amplitude, sign);
                ASSERT_GT(c.length, 0);
                ASSERT_LE(c.length, 29);
                EXPECT_EQ(DvCodeLength(run, amplitude), c.length);
                uint32_t window = c.code << (32 - c.length);
                int used = 0, position = 0, got = 0;
                while (used < c.length) {
                    const DvVlcEntry e = LookUpDvVlc(window);
                    ASSERT_GT(e.length, 0) << "run " << run << " amplitude " << amplitude;
                    position += e.advance;
                    got = e.amplitude;
                    used += e.length;
                    window <<= e.length;
                }
                EXPECT_EQ(used, c.length);
                EXPECT_EQ(position, run + 1) << "run " << run << " amplitude " << amplitude;
                EXPECT_EQ(got, sign ? -amplitude : amplitude) << "run " << run;
            }
}

TEST(DvPairCodes, CountScanBitsAddsTheCodesOfTheNonZeroPositions) {
    alignas(16) int16_t magnitudes[64] = {};
    EXPECT_EQ(CountScanBits(magnitudes), 0);
    magnitudes[0] = 99; // the DC is not part of the AC code
    EXPECT_EQ(CountScanBits(magnitudes), 0);
    magnitudes[1] = 1;
    magnitudes[5] = 40;   // run 3: no joint code, zero-run code then amplitude code
    magnitudes[63] = 300; // run 57, amplitude beyond 255 costs as 255
    EXPECT_EQ(CountScanBits(magnitudes), DvCodeLength(0, 1) + DvCodeLength(3, 40) + DvCodeLength(57, 255));
    EXPECT_EQ(DvCodeLength(3, 40), 12 + 16);
}
