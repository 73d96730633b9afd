// DVCPRO HD decodes against libavcodec's DV decoder on ffmpeg-made frames, and the widened output
// against the stretch formulas applied to the engine's own coded-width decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "decode_fixture.h"
#include "Engine.h"
#include "engine_test_support.h"
#include "FrameFormat.h"
#include "HDDecode.h"
#include "QuenlithDecompress.h"
#include "Stretch.h"

using namespace enginetest;

namespace {

// ColourMatrixSelector is a global that some tests change, so every test starts from selector 0.
// This also covers a test that returned early on a failed assertion before putting it back.
class HDDecodeTest : public StartedEngineTest<StartHDEngine, 4> {
protected:
    void SetUp() override {
        StartedEngineTest::SetUp();
        ColourMatrixSelector = 0;
    }
};

// The parameter is the FrameFormat, instantiated below with codes 1 to 4.
class HDFormatTest : public HDDecodeTest, public ::testing::WithParamInterface<int> {};

// The result code and the picture with its geometry, so callers can index rows by stride and
// compare whole pictures.
struct Decoded {
    int result = 0;
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> pixels;
};

// A top-down decode of outWidth x format height / scale.
Decoded HdDecode(const std::vector<uint8_t>& frame, int format, int bits, int scale, int outWidth,
                 int maxQuality = 1, int rotate = 0, int heightSign = -1) {
    Decoded d;
    d.width = outWidth;
    // The height comes from the scale, not from outWidth: format height 1080 at scale 4 gives 270
    // lines.
    d.height = FrameHeightTable[format] / scale;
    d.stride = DVOutputStride(outWidth, bits);
    // The 0xCD fill makes bytes that a decode leaves alone equal across two decodes and easy to
    // count.
    d.pixels.assign(size_t(d.stride) * d.height, 0xCD);
    std::vector<uint8_t> scratch(ScratchBufferBytes, 0x5A);
    // The default heightSign of -1 asks for a top-down picture and +1 for bottom-up, as the sign
    // labels in the worker-count test show. Each call gets a fresh scratch buffer filled with
    // 0x5A.
    d.result = DecodeHD({.out = d.pixels.data(),
                         .outSize = d.pixels.size(),
                         .outWidth = outWidth,
                         .outHeight = heightSign * d.height,
                         .bitsPerPixel = bits,
                         .yuy2 = bits == 16,
                         .frame = frame.data(),
                         .frameLength = frame.size(),
                         .frameFormat = format,
                         .scratch = scratch.data(),
                         .scratchSize = scratch.size(),
                         .scale = scale,
                         .maxQuality = maxQuality,
                         .rotate = rotate});
    return d;
}

// Reads the picture as YUY2. Byte 0 of each 2-byte pixel is Y, and byte 1 is U on even x and V on
// odd x. It returns the luma PSNR and writes the chroma PSNR through the pointer, both over width
// x height samples.
double LumaPsnr(const Decoded& d, const YuvPicture& ref, double* chroma) {
    double ey = 0, ec = 0;
    for (int l = 0; l < d.height; ++l)
        for (int x = 0; x < d.width; ++x) {
            const uint8_t* p = d.pixels.data() + size_t(l) * d.stride + 2 * x;
            const double dy = double(p[0]) - ref.Y(x, l);
            const double dc = double(p[1]) - ((x & 1) ? ref.V(x, l) : ref.U(x, l));
            ey += dy * dy;
            ec += dc * dc;
        }
    *chroma = Psnr(ec, double(d.width) * d.height);
    return Psnr(ey, double(d.width) * d.height);
}

TEST_P(HDFormatTest, Yuy2AtCodedWidthMatchesLibavcodec) {
    const int format = GetParam();
    const auto frames = LoadFixtureFrames(format);
    ASSERT_FALSE(frames.empty());
    for (const auto& frame : frames) {
        YuvPicture ref;
        std::string error;
        ASSERT_TRUE(LavDecode(frame, ref, error)) << error;
        // The reference must match the coded size, or the per-pixel indexing below would read
        // outside it.
        const int w = CodedWidthTable[format], h = FrameHeightTable[format];
        ASSERT_EQ(ref.width, w);
        ASSERT_EQ(ref.height, h);
        const Decoded d = HdDecode(frame, format, 16, 1, w);
        ASSERT_EQ(d.result, EngineOk);
        // Worst 16 x 16 tile, so that one misplaced macroblock cannot hide in the average.
        double worst = 99;
        // Each tile is 16 samples wide and 8 lines tall, 128 samples in all, the count passed to
        // Psnr. The ty + 8 <= h test drops a partial last band of lines.
        for (int ty = 0; ty + 8 <= h; ty += 8)
            for (int tx = 0; tx < w; tx += 16) {
                double e = 0;
                for (int l = ty; l < ty + 8; ++l)
                    for (int x = tx; x < tx + 16; ++x) {
                        const double dy = double(d.pixels[size_t(l) * d.stride + 2 * x]) - ref.Y(x, l);
                        e += dy * dy;
                    }
                // worst starts at 99 and only goes down, so it ends as the lowest tile PSNR.
                worst = std::min(worst, Psnr(e, 128));
            }
        double chroma = 0;
        const double luma = LumaPsnr(d, ref, &chroma);
        std::printf("format %d: Y %.2f dB, chroma %.2f dB, worst tile %.2f dB\n", format, luma, chroma,
                    worst);
        // Whole-picture averages get tighter limits than the worst tile, which can hold one hard
        // macroblock.
        EXPECT_GE(luma, 50.0);
        EXPECT_GE(chroma, 48.0);
        EXPECT_GE(worst, 40.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, HDFormatTest, ::testing::Values(1, 2, 3, 4),
                         [](const auto& info) { return "Format" + std::to_string(info.param); });

// Mode-1 (field) blocks among the decoded blocks of a DVCPRO HD frame.
int CountFieldBlocks(const std::vector<uint8_t>& frame, int format) {
    // Start bytes of the eight block areas in a video DIF block, the same table the
    // flat-macroblock test labels. Bit 6 of the byte after each start is the mode bit: that test
    // puts mode at bit 2 of the header's low nibble, and that nibble is shifted up by 4.
    static const int areas[8] = {4, 14, 24, 34, 44, 54, 64, 72};
    int count = 0;
    // Sequences of all channels together, each holding 135 video blocks located through
    // VideoBlockOffset.
    const int sequences = SequencesPerChannelTable[format] * ChannelTable[format];
    for (int s = 0; s < sequences; ++s)
        for (uint32_t b = 0; b < 135; ++b) {
            const uint8_t* dif = frame.data() + size_t(s) * DifSequenceBytes + VideoBlockOffset(b);
            for (int a : areas)
                count += (dif[a + 1] >> 6) & 1;
        }
    return count;
}

TEST_F(HDDecodeTest, The1080FixturesHoldFieldModeBlocks) {
    for (int format : {1, 3}) {
        const auto frames = LoadFixtureFrames(format);
        ASSERT_FALSE(frames.empty());
        // More than 1000 field blocks ensures the field-mode path of the decoder is exercised, not
        // just present.
        EXPECT_GT(CountFieldBlocks(frames[0], format), 1000) << "format " << format;
    }
}

// The decoder takes only the channel pair that the header names, and a pair-2/3 frame carries its
// macroblocks in other DIF blocks (the segment rotation of channels 2 and 3).
std::vector<uint8_t> ToChannelPair23(const std::vector<uint8_t>& frame, int format) {
    // Copies every block of channels 0 and 1 to the same row, macroblock and segment place of
    // channels 2 and 3: 2 x 10 x 5 x 27 = 2700 blocks. It then clears bit 2 of header byte 1. The
    // test below shows this bit set reads as pair 0/1 and clear as pair 2/3.
    std::vector<uint8_t> moved(frame);
    const MacroblockPlace* places = DifPlaceTable[format];
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 10; ++s)
            for (int p = 0; p < 5; ++p)
                for (int k = 0; k < 27; ++k) {
                    const MacroblockPlace& from = places[HDPlaceIndex(c, s, p, k)];
                    const MacroblockPlace& to = places[HDPlaceIndex(c + 2, s, p, k)];
                    // Bytes 0-2 are the block's own ID; the status, QNO and data move.
                    std::memcpy(moved.data() + to.offset + 3, frame.data() + from.offset + 3,
                                DifBlockBytes - 3);
                }
    moved[1] &= uint8_t(~4u);
    return moved;
}

TEST_F(HDDecodeTest, A720pFrameOnChannelPair23DecodesToTheSamePicture) {
    for (int format : {2, 4}) {
        const auto frames = LoadFixtureFrames(format);
        ASSERT_FALSE(frames.empty());
        // Precondition for the move: the source must name pair 0/1, or clearing the bit would
        // change nothing.
        ASSERT_NE(frames[0][1] & 4, 0) << "ffmpeg's frames carry channels 0 and 1";
        const auto moved = ToChannelPair23(frames[0], format);
        int channels[4];
        ASSERT_EQ(HDFrameChannels(moved.data(), format, channels), 2);
        EXPECT_EQ(channels[0], 2);
        // Both decodes use the same settings, so a byte-for-byte match shows the moved blocks were
        // found at their new places.
        const Decoded a = HdDecode(frames[0], format, 24, 1, 960);
        const Decoded b = HdDecode(moved, format, 24, 1, 960);
        ASSERT_EQ(a.result, EngineOk);
        ASSERT_EQ(b.result, EngineOk);
        EXPECT_EQ(a.pixels, b.pixels) << "format " << format;
        // Read as pair 0/1, the moved frame is another picture.
        auto wrongHeader = moved;
        wrongHeader[1] |= 4;
        // Setting the bit back without moving the data must change the picture, which shows the
        // header alone picks the pair.
        EXPECT_NE(HdDecode(wrongHeader, format, 24, 1, 960).pixels, a.pixels);
    }
}

TEST_F(HDDecodeTest, AnyHeaderByteNamesAPairInsideTheFrame) {
    // byte1 takes 16 values from 0 to 255 in steps of 17. Each must give two channels forming one
    // of the two pairs, never an index outside them.
    for (int byte1 = 0; byte1 < 256; byte1 += 17) {
        int channels[4];
        const uint8_t header[2] = {0x1F, uint8_t(byte1)};
        ASSERT_EQ(HDFrameChannels(header, 2, channels), 2);
        EXPECT_TRUE((channels[0] == 0 && channels[1] == 1) || (channels[0] == 2 && channels[1] == 3));
    }
}

// The widening formulas written out plainly: planar to RGB, sharpening, then 2 to 3 or 3 to 4.
struct RefColour {
    // Coefficients scaled by 64, as the >> 6 with +32 rounding in RefPlanarToRgb shows. The two
    // sets are picked by the selector in the widening test.
    int KL, KRV, KBU, KGU, KGV;
};
int Clamp(int v) {
    return std::clamp(v, 0, 255);
}

// The row holds coded luma bytes first, then int16 chroma planes that start at plane x width
// bytes: plane 1 is Cr and plane 2 is Cb. Odd pixels average their pair with the next, clamped at
// the last pair, so the last odd pixel averages its own pair with itself. Pixels are written blue,
// green, red, the byte order the decoded rows are compared in.
std::vector<int> RefPlanarToRgb(const uint8_t* row, int width, int coded, const RefColour& k) {
    std::vector<int> rgb(size_t(coded) * 3);
    const int pairs = coded / 2;
    auto chroma = [&](int plane, int i) {
        int16_t v;
        std::memcpy(&v, row + plane * width + 2 * i, 2);
        return int(v);
    };
    for (int x = 0; x < coded; ++x) {
        const int i = x / 2, n = std::min(i + 1, pairs - 1);
        const int cr = x % 2 == 0 ? chroma(1, i) : (chroma(1, i) + chroma(1, n)) >> 1;
        const int cb = x % 2 == 0 ? chroma(2, i) : (chroma(2, i) + chroma(2, n)) >> 1;
        const int ys = row[x] * k.KL;
        rgb[3 * x + 0] = Clamp((k.KBU * cb + ys + 32) >> 6);
        rgb[3 * x + 1] = Clamp((k.KGU * cb + k.KGV * cr + ys + 32) >> 6);
        rgb[3 * x + 2] = Clamp((k.KRV * cr + ys + 32) >> 6);
    }
    return rgb;
}

// A 3-tap filter (-1, 18, -1) / 16 on each channel, with both end pixels copied unchanged. A flat
// run stays flat: 100 gives (1800 - 200) >> 4 = 100.
std::vector<int> RefSharpen(const std::vector<int>& s, int pixels) {
    std::vector<int> o(s);
    for (int x = 1; x + 1 < pixels; ++x)
        for (int c = 0; c < 3; ++c)
            o[3 * x + c] = Clamp((18 * s[3 * x + c] - s[3 * (x - 1) + c] - s[3 * (x + 1) + c]) >> 4);
    return o;
}

// Widens each channel of n pixels to outPixels, 2 to 3 when twoToThree and 3 to 4 otherwise. S
// clamps indexes into 0 to n - 1. The main loop runs while more than 4 outputs remain, and a tail
// finishes the row. Widening 1280 to 1920 stops at oi = 1917, si = 1278, so the tail writes three
// pixels, the last a copy of S(1279). Widening 960 to 1280 stops at oi = 1276, si = 957: outputs
// 1276 to 1278 take S(957) to S(959), and 1279 takes S(n - 1).
std::vector<int> RefWiden(const std::vector<int>& s, int n, int outPixels, bool twoToThree) {
    std::vector<int> o(size_t(outPixels) * 3);
    auto S = [&](int i, int c) { return s[3 * std::clamp(i, 0, n - 1) + c]; };
    int si = 0, oi = 0;
    for (int c = 0; c < 3; ++c) {
        si = 0, oi = 0;
        if (twoToThree) {
            for (; outPixels - oi > 4; si += 2, oi += 3) {
                const int prev = si == 0 ? S(0, c) : S(si - 1, c);
                o[3 * oi + c] = (53 * S(si, c) + 11 * prev) >> 6;
                o[3 * (oi + 1) + c] = (S(si, c) + S(si + 1, c) + 1) >> 1;
                o[3 * (oi + 2) + c] = (53 * S(si + 1, c) + 11 * S(si + 2, c)) >> 6;
            }
            const int prev = S(si - 1, c);
            o[3 * oi + c] = (53 * S(si, c) + 11 * prev) >> 6;
            o[3 * (oi + 1) + c] = (S(si, c) + S(si + 1, c) + 1) >> 1;
            o[3 * (oi + 2) + c] = S(si + 1, c);
        } else {
            for (; outPixels - oi > 4; si += 3, oi += 4) {
                const int prev = si == 0 ? S(0, c) : S(si - 1, c);
                o[3 * oi + c] = (7 * S(si, c) + prev) >> 3;
                o[3 * (oi + 1) + c] = (3 * S(si, c) + 5 * S(si + 1, c)) >> 3;
                o[3 * (oi + 2) + c] = (5 * S(si + 1, c) + 3 * S(si + 2, c)) >> 3;
                o[3 * (oi + 3) + c] = (7 * S(si + 2, c) + S(si + 3, c)) >> 3;
            }
            for (; oi < outPixels; ++oi)
                o[3 * oi + c] = oi == outPixels - 1 ? S(n - 1, c) : S(si++, c);
        }
    }
    return o;
}

// The coded-width planar picture as the block decoder writes it for the stretch pool.
std::vector<uint8_t> PlanarDecode(const std::vector<uint8_t>& frame, int format, int outWidth, int height,
                                  int bits) {
    // Rows use the output stride of the display width, as the widened decode's scratch rows do, so
    // the test can index both pictures with one stride.
    const int stride = DVOutputStride(outWidth, bits);
    std::vector<uint8_t> planar(size_t(stride) * height, 0);
    auto work = std::make_unique<HDBlockWork>();
    HDBlockJob job{};
    job.frame = frame.data();
    job.format = format;
    // The last target field is false here. The flat-macroblock test passes heightSign > 0 in the
    // same place.
    job.target = {planar.data(), planar.size(), outWidth, height, stride, bits, false};
    job.scale = 1;
    job.planar = true;
    job.maxQuality = true;
    job.colourSelector = ColourMatrixSelector;
    int channels[4];
    const int count = HDFrameChannels(frame.data(), format, channels);
    // Decodes every row of each channel the header names, one DecodeHDBlocks call per channel,
    // reusing one work area.
    for (int c = 0; c < count; ++c) {
        job.channel = channels[c];
        job.firstRow = 0;
        job.lastRow = DecodeRowsTable[format] - 1;
        DecodeHDBlocks(job, *work);
    }
    // Code 3's channel 0 carries one more decode row, index 11, which the loop above leaves out.
    if (format == 3) {
        job.channel = 0;
        job.firstRow = job.lastRow = 11;
        DecodeHDBlocks(job, *work);
    }
    return planar;
}

// The parameter is (FrameFormat, ColourMatrixSelector).
class HDWidenTest : public HDDecodeTest, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(HDWidenTest, WidenedOutputIsTheFormulasOverTheCodedDecode) {
    const auto [format, selector] = GetParam();
    const auto frames = LoadFixtureFrames(format);
    ASSERT_FALSE(frames.empty());
    // Changes the global for this test. SetUp puts it back even if an assertion below returns
    // early.
    ColourMatrixSelector = selector;
    const RefColour k =
        selector == 256 ? RefColour{64, 100, 118, -12, -29} : RefColour{74, 102, 129, -25, -52};
    const int display = DisplayWidthTable[format], coded = CodedWidthTable[format],
              h = FrameHeightTable[format];
    for (int bits : {24, 32}) {
        // The planar reference and the engine's widened output come from the same frame at full
        // scale, so any mismatch lies in widening or colour.
        const auto planar = PlanarDecode(frames[0], format, display, h, bits);
        const Decoded d = HdDecode(frames[0], format, bits, 1, display);
        ASSERT_EQ(d.result, EngineOk);
        const int bpp = bits / 8;
        long mismatches = 0;
        int fourth = 0;
        // For each line: planar to RGB over the coded width, sharpen, then widen to the display
        // width with format 1's 2-to-3 ratio.
        for (int l = 0; l < h; ++l) {
            const auto wide = RefWiden(
                RefSharpen(RefPlanarToRgb(planar.data() + size_t(l) * d.stride, display, coded, k), coded),
                coded, display, format == 1);
            const uint8_t* row = d.pixels.data() + size_t(l) * d.stride;
            for (int x = 0; x < display; ++x) {
                for (int c = 0; c < 3; ++c)
                    mismatches += row[x * bpp + c] != wide[3 * x + c];
                // At 32 bits the fourth byte of every pixel must be zero, and fourth collects them
                // all by OR.
                if (bpp == 4)
                    fourth |= row[x * bpp + 3];
            }
        }
        EXPECT_EQ(mismatches, 0) << "format " << format << " bits " << bits;
        EXPECT_EQ(fourth, 0);
    }
    ColourMatrixSelector = 0;
}

// Formats 1 to 3 times selectors 0 and 256 give six instances.
INSTANTIATE_TEST_SUITE_P(Formats, HDWidenTest,
                         ::testing::Combine(::testing::Values(1, 2, 3), ::testing::Values(0, 256)),
                         [](const auto& info) {
                             return "Format" + std::to_string(std::get<0>(info.param)) + "Selector" +
                                    std::to_string(std::get<1>(info.param));
                         });

// At scale 2 the decoded picture is in its final pixels and is only widened, without sharpening.
TEST_F(HDDecodeTest, HalfScaleWideningWidensTheReducedDecode) {
    // At scale 2 the widened output must equal the narrow 24-bit decode passed through RefWiden
    // alone, with no planar step and no sharpening.
    for (int format : {1, 2}) {
        const auto frames = LoadFixtureFrames(format);
        ASSERT_FALSE(frames.empty());
        const int coded = CodedWidthTable[format] / 2, display = DisplayWidthTable[format] / 2;
        const Decoded narrow = HdDecode(frames[0], format, 24, 2, coded);
        const Decoded wide = HdDecode(frames[0], format, 24, 2, display);
        ASSERT_EQ(narrow.result, EngineOk);
        ASSERT_EQ(wide.result, EngineOk);
        long mismatches = 0;
        for (int l = 0; l < narrow.height; ++l) {
            std::vector<int> row(size_t(coded) * 3);
            // The narrow row's BGR bytes feed RefWiden directly as its int triples.
            for (int i = 0; i < coded * 3; ++i)
                row[i] = narrow.pixels[size_t(l) * narrow.stride + i];
            const auto expected = RefWiden(row, coded, display, format == 1);
            for (int i = 0; i < display * 3; ++i)
                mismatches += wide.pixels[size_t(l) * wide.stride + i] != expected[i];
        }
        EXPECT_EQ(mismatches, 0) << "format " << format;
    }
}

// Rotate turns the picture: the flipped decode reverses the lines and the mirror pass the pixels.
// Without widening the mirrored rows must reach the output too.
TEST_F(HDDecodeTest, RotateWithoutWideningTurnsThePicture) {
    // Format 1 at 1280 pixels, its coded width, so no widening runs.
    const auto frames = LoadFixtureFrames(1);
    ASSERT_FALSE(frames.empty());
    for (int bits : {16, 24, 32})
        for (int sign : {-1, 1}) {
            const Decoded plain = HdDecode(frames[0], 1, bits, 1, 1280, 1, 0, sign);
            const Decoded turned = HdDecode(frames[0], 1, bits, 1, 1280, 1, 1, sign);
            ASSERT_EQ(turned.result, EngineOk);
            // The expected picture takes line h - 1 - l as line l, then mirrors each pixel within
            // the line. YUY2 pixels mirror as 2-byte units with the yuy2 flag set.
            std::vector<uint8_t> expected(plain.pixels);
            for (int l = 0; l < plain.height; ++l) {
                std::memcpy(expected.data() + size_t(l) * plain.stride,
                            plain.pixels.data() + size_t(plain.height - 1 - l) * plain.stride,
                            size_t(plain.stride));
                MirrorRowInPlace(expected.data() + size_t(l) * plain.stride, 1280, bits / 8, bits == 16);
            }
            EXPECT_EQ(turned.pixels, expected) << "bits " << bits << " sign " << sign;
        }
}

// Format 2 widened to 1280 pixels, checked against the plain decode turned end to end.
TEST_F(HDDecodeTest, RotateWithWideningTurnsTheWidenedPicture) {
    const auto frames = LoadFixtureFrames(2);
    ASSERT_FALSE(frames.empty());
    for (int bits : {16, 24}) {
        const Decoded plain = HdDecode(frames[0], 2, bits, 1, 1280);
        const Decoded turned = HdDecode(frames[0], 2, bits, 1, 1280, 1, 1);
        ASSERT_EQ(turned.result, EngineOk);
        // The filters run after the mirror, so the turn is close but not exact.
        const int bpp = bits / 8;
        // Only the first byte of each pixel is compared, against the pixel at the opposite corner,
        // and 30 dB is the floor.
        double e = 0;
        for (int l = 0; l < plain.height; ++l)
            for (int x = 0; x < 1280; ++x) {
                const uint8_t* a = plain.pixels.data() + size_t(l) * plain.stride + x * bpp;
                const uint8_t* b =
                    turned.pixels.data() + size_t(plain.height - 1 - l) * plain.stride + (1279 - x) * bpp;
                const double d = double(a[0]) - b[bits == 16 ? 0 : 0];
                e += d * d;
            }
        EXPECT_GE(Psnr(e, 1280.0 * plain.height), 30.0) << "bits " << bits;
    }
}

// Reduced scales average the full picture (without the spill passes, which reduced scales skip).
TEST_P(HDFormatTest, ReducedScalesAverageTheFullPicture) {
    // YUY2 decodes at scales 2, 4 and 8 over the coded width divided by the scale.
    const int format = GetParam();
    const auto frames = LoadFixtureFrames(format);
    ASSERT_FALSE(frames.empty());
    YuvPicture ref;
    std::string error;
    ASSERT_TRUE(LavDecode(frames[0], ref, error)) << error;
    const int coded = CodedWidthTable[format];
    for (int scale : {2, 4, 8}) {
        const Decoded d = HdDecode(frames[0], format, 16, scale, coded / scale);
        ASSERT_EQ(d.result, EngineOk);
        double e = 0;
        for (int l = 0; l < d.height; ++l)
            for (int x = 0; x < d.width; ++x) {
                // The reduced pixel averages samples of its own block row; compare with the mean
                // of the scale x scale square it stands for.
                double sum = 0;
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx)
                        sum += ref.Y(x * scale + dx, l * scale + dy);
                // The reference is the mean of the scale x scale luma square: 16 samples at scale
                // 4.
                const double diff = d.pixels[size_t(l) * d.stride + 2 * x] - sum / (scale * scale);
                e += diff * diff;
            }
        const double psnr = Psnr(e, double(d.width) * d.height);
        std::printf("format %d scale %d: Y %.2f dB against the area mean\n", format, scale, psnr);
        EXPECT_GE(psnr, 24.0) << "scale " << scale;
    }
}

// Macroblocks whose blocks all hold a DC alone: the quarter-size decode gives each the tile that
// the general writer gives blocks filled with their means, in both block modes, both row orders
// and both pixel sizes; the bottom strip (codes 1 and 3) is left to that writer.
TEST_F(HDDecodeTest, FlatMacroblocksAtQuarterSizeAreTheirMeans) {
    constexpr int areaStart[8] = {4, 14, 24, 34, 44, 54, 64, 72}; // Y0-Y3, Cr, Cr, Cb, Cb
    // A fixed seed makes the same random DCs, modes and classes on every run.
    std::mt19937 random(11);
    for (int format : {1, 2, 3}) {
        const auto frames = LoadFixtureFrames(format);
        ASSERT_FALSE(frames.empty());
        // A copy of the fixture, whose blocks are rewritten in place.
        std::vector<uint8_t> frame = frames[0];
        struct Flat {
            MacroblockPosition pos;
            int mode;
            int16_t means[8];
        };
        std::vector<Flat> flats;
        int channels[4];
        const int channelCount = HDFrameChannels(frame.data(), format, channels);
        for (int c = 0; c < channelCount; ++c) {
            // Code 3's channel 0 has one more decode row, as in the fuzz target's RowCount.
            const int rows =
                DecodeRowsTable[format] + (format == FormatHD1080_50 && channels[c] == 0 ? 1 : 0);
            for (int s = 0; s < rows; ++s)
                for (int k = 0; k < 27; ++k)
                    for (int p = 0; p < 5; ++p) {
                        uint8_t* dif =
                            frame.data() + DifPlaceTable[format][HDPlaceIndex(channels[c], s, p, k)].offset;
                        // Each macroblock gets one random mode bit shared by its eight blocks, and
                        // its picture position for the reference writer.
                        Flat f{PicturePositionTable[format][HDPositionIndex(channels[c], p, s, k)],
                               int(random() & 1),
                               {}};
                        for (int b = 0; b < 8; ++b) {
                            // DC (9 bits), mode, class, then the end-of-block code.
                            const int dc = int(random() % 512) - 256;
                            // 12 header bits: DC in bits 3-11, mode in bit 2 and class in bits
                            // 0-1. The top 8 go into the first byte, and the low 4 become the high
                            // nibble of the second, with 0x6 below them. DC -1, mode 1 and class 2
                            // give 0xFFE, so the bytes are 0xFF and 0xE6.
                            const int header = (dc & 0x1FF) << 3 | f.mode << 2 | int(random() % 4);
                            dif[areaStart[b]] = uint8_t(header >> 4);
                            dif[areaStart[b] + 1] = uint8_t((header & 15) << 4 | 0x6);
                            // The mean the decoder makes of that DC, rounding half up: DC 100
                            // gives (400 + 4) >> 3 = 50.
                            f.means[b] = int16_t((dc * 4 + 4) >> 3);
                        }
                        flats.push_back(f);
                    }
        }
        for (int bits : {24, 32})
            for (int heightSign : {-1, 1}) {
                // Quarter size with maxQuality 0, across both pixel sizes and both row orders.
                const Decoded d =
                    HdDecode(frame, format, bits, 4, CodedWidthTable[format] / 4, 0, 0, heightSign);
                ASSERT_EQ(d.result, EngineOk);
                // The expected picture starts from the same 0xCD fill as HdDecode's, so bytes
                // neither writer touches compare equal.
                std::vector<uint8_t> expected(d.pixels.size(), 0xCD);
                HDBlockJob job{};
                job.format = format;
                job.scale = 4;
                job.target = {expected.data(), expected.size(), d.width, d.height, d.stride, bits,
                              heightSign > 0};
                for (const Flat& f : flats) {
                    // Each block is filled with its mean and written through the general writer.
                    // Colour constants 0 match the selector SetUp set.
                    alignas(32) int16_t blk[8][64];
                    for (int b = 0; b < 8; ++b)
                        std::fill(blk[b], blk[b] + 64, f.means[b]);
                    WriteHDMacroblock(job, ColourConstantsFor(0), f.pos, blk, f.mode);
                }
                EXPECT_EQ(d.pixels, expected)
                    << "format " << format << " bits " << bits << " sign " << heightSign;
            }
    }
}

// The decode entry picks the format from the frame and the scale from the output height.
TEST_F(HDDecodeTest, QuenlithDecompressDecodesDvcproHd) {
    const auto frames = LoadFixtureFrames(1);
    ASSERT_FALSE(frames.empty());
    // The input header names a 1280 x 1080 24-bit frame.
    const Header in{1280, 1080, 24};
    std::vector<uint8_t> scratch(ScratchBufferBytes);
    struct Case {
        int32_t width, height;
        uint16_t bits;
    };
    // The entry picks the scale from the output height: -540 gives 1080 / 540 = 2, and 135 gives
    // 8. Widths 1920 and 960 ask for widened output, and both signs of height appear.
    for (const Case c : {Case{1920, -1080, 24}, Case{960, -540, 32}, Case{640, 540, 16}, Case{960, -540, 16},
                         Case{1920, 1080, 16}, Case{240, 135, 24}}) {
        const Header out{c.width, c.height, c.bits};
        std::vector<uint8_t> picture(size_t(DVOutputStride(c.width, c.bits)) * AbsValue(c.height), 0xCD);
        EXPECT_EQ(QuenlithDecompress(&out, picture.data(), picture.size(), &in, frames[0].data(),
                                     frames[0].size(), scratch.data(), c.bits == 16, 1, 0, 0),
                  EngineOk)
            << c.width;
        // Every byte of the picture is written.
        const long untouched = std::count(picture.begin(), picture.end(), uint8_t(0xCD));
        // A few bytes may decode to 0xCD by chance, so up to 0.5 percent of the picture is allowed
        // to stay at the fill value.
        EXPECT_LT(untouched, long(picture.size() / 200)) << c.width;
    }
}

TEST_F(HDDecodeTest, BadArgumentsAreRefused) {
    const auto frames = LoadFixtureFrames(1);
    ASSERT_FALSE(frames.empty());
    const auto& f = frames[0];
    // The output buffer is large enough for a full 1920 x 1080 24-bit picture, so only the cases
    // that pass a smaller outSize are short.
    std::vector<uint8_t> out(size_t(1920) * 3 * 1080), scratch(ScratchBufferBytes);
    struct Case {
        const char* name;
        size_t frameLength;
        int width, height, bits, yuy2, scale;
        size_t outSize;
        bool withScratch;
        int expected;
    };
    // Each case changes one thing from a valid 1280 x 1080 24-bit top-down decode and expects its
    // own error code.
    const Case cases[] = {
        {"short frame", f.size() - 1, 1280, -1080, 24, 0, 1, out.size(), true, EngineShortFrame},
        {"narrow output", f.size(), 1000, -1080, 24, 0, 1, out.size(), true, EngineOutputTooSmall},
        {"short output", f.size(), 1280, -1080, 24, 0, 1, size_t(1280) * 3 * 1079, true,
         EngineOutputTooSmall},
        {"low output", f.size(), 1280, -1000, 24, 0, 1, out.size(), true, EngineOutputTooSmall},
        {"widening without scratch", f.size(), 1920, -1080, 24, 0, 1, out.size(), false, EngineBadArgument},
        {"bit depth", f.size(), 1280, -1080, 8, 0, 1, out.size(), true, EngineBadArgument},
        {"yuy2 at 24 bits", f.size(), 1280, -1080, 24, 1, 1, out.size(), true, EngineBadArgument},
        {"scale 3", f.size(), 1280, -1080, 24, 0, 3, out.size(), true, EngineBadArgument},
        {"huge width", f.size(), 1 << 20, -1080, 24, 0, 1, out.size(), true, EngineBadArgument},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeHD({.out = out.data(),
                            .outSize = c.outSize,
                            .outWidth = c.width,
                            .outHeight = c.height,
                            .bitsPerPixel = c.bits,
                            .yuy2 = c.yuy2,
                            .frame = f.data(),
                            .frameLength = c.frameLength,
                            .frameFormat = 1,
                            .scratch = c.withScratch ? scratch.data() : nullptr,
                            .scratchSize = scratch.size(),
                            .scale = c.scale,
                            .maxQuality = 1}),
                  c.expected)
            << c.name;
    }
}

// The entry that is told the scratch picture's size refuses a decode that would go through more
// of it than there is, and leaves the output as it was; with room to the byte it decodes.
TEST_F(HDDecodeTest, QuenlithDecompressPictureRefusesAShortScratch) {
    const auto frames = LoadFixtureFrames(1);
    ASSERT_FALSE(frames.empty());
    struct Case {
        const char* name;
        int32_t width, height;
        int bits, rotate;
        bool throughScratch;
    };
    const Case cases[] = {
        {"widened", 1920, -1080, 24, 0, true},
        {"widened at half size, bottom-up", 960, 540, 32, 0, true},
        {"turned at the coded width", 1280, -1080, 32, 1, true},
        {"widened YUY2, turned", 1920, 1080, 16, 1, true},
        {"coded width, not turned", 1280, -1080, 24, 0, false},
    };
    for (const Case& c : cases) {
        // Stride times the absolute height, the bytes a picture of the output's rows takes.
        const size_t pictureBytes = size_t(DVOutputStride(c.width, c.bits)) * size_t(AbsValue(c.height));
        // Through scratch the decode needs a whole picture of the output's rows; directly none.
        const size_t needed = c.throughScratch ? pictureBytes : 0;
        // Through scratch, the exact size must decode and one byte less must be refused. The
        // direct path is tried with no scratch at all.
        const std::vector<size_t> sizes =
            c.throughScratch ? std::vector<size_t>{needed, needed - 1} : std::vector<size_t>{0};
        for (const size_t scratchBytes : sizes) {
            std::vector<uint8_t> picture(pictureBytes, 0xCD), scratch(scratchBytes, 0x5A);
            const int result = QuenlithDecompressPicture({.outWidth = c.width,
                                                          .outHeight = c.height,
                                                          .outBitCount = c.bits,
                                                          .out = picture.data(),
                                                          .outSize = picture.size(),
                                                          .inHeight = 1080,
                                                          .frame = frames[0].data(),
                                                          .frameLength = frames[0].size(),
                                                          .scratch = scratch.data(),
                                                          .scratchSize = scratch.size(),
                                                          .yuy2 = c.bits == 16,
                                                          .maxQuality = 1,
                                                          .reserved = 0,
                                                          .rotate = c.rotate});
            if (scratchBytes < needed) {
                EXPECT_EQ(result, EngineBadArgument) << c.name << ", scratch " << scratchBytes;
                // A refused decode must leave every byte at 0xCD.
                EXPECT_EQ(std::count(picture.begin(), picture.end(), uint8_t(0xCD)), long(picture.size()))
                    << c.name << ": a refused decode wrote to the output";
            } else {
                EXPECT_EQ(result, EngineOk) << c.name << ", scratch " << scratchBytes;
                EXPECT_LT(std::count(picture.begin(), picture.end(), uint8_t(0xCD)),
                          long(picture.size() / 200))
                    << c.name;
            }
        }
    }
}

// Damaged data gives a damaged picture, never a read or write outside the buffers.
TEST_F(HDDecodeTest, GarbledFramesStayInsideTheirBuffers) {
    for (int format : {1, 2, 3, 4}) {
        const auto frames = LoadFixtureFrames(format);
        ASSERT_FALSE(frames.empty());
        auto frame = frames[0];
        uint32_t seed = 12345u + uint32_t(format);
        // Every third byte is replaced by the top byte of a per-format seed stepped once per
        // write, so each format is damaged the same way on every run.
        for (size_t i = 0; i < frame.size(); i += 3) {
            seed = seed * 1664525u + 1013904223u;
            frame[i] = uint8_t(seed >> 24);
        }
        for (int scale : {1, 2, 16}) {
            const int width = DisplayWidthTable[format] / scale;
            // Damage runs through the rotated display-width path and the coded-width YUY2 path at
            // scales 1, 2 and 16. Only the result code is checked here.
            EXPECT_EQ(HdDecode(frame, format, 24, scale, width, 1, 1).result, EngineOk);
            EXPECT_EQ(HdDecode(frame, format, 16, scale, CodedWidthTable[format] / scale).result, EngineOk);
        }
    }
}

// Which worker decodes which rows changes nothing, down to pools with more workers than units:
// the runs of units that workers take as they come cut through rows and channels (and code 3's
// twelfth row) in a different way at every worker count, and from run to run.
// Both the widened, rotated output through scratch and the direct coded-width output; at full
// scale also the widened output either way up, whose planar rows each worker count keeps in its
// own order.
TEST_F(HDDecodeTest, OutputIsTheSameForAnyWorkerCount) {
    for (int format : {1, 2, 3}) {
        const auto frames = LoadFixtureFrames(format);
        ASSERT_FALSE(frames.empty());
        for (int scale : {1, 2, 4, 8}) {
            // The first worker count's pictures become the reference that each later count must
            // match.
            std::vector<uint8_t> widened, direct, upright[2];
            for (int workers : {1, 2, 3, 7, 8, 16, 40}) {
                // The engine is started again after each override, before the decodes that use the
                // new count.
                SetProcessorCountOverride(workers);
                StartHDEngine();
                const Decoded w =
                    HdDecode(frames[0], format, 32, scale, DisplayWidthTable[format] / scale, 1, 1);
                const Decoded d = HdDecode(frames[0], format, 24, scale, CodedWidthTable[format] / scale);
                ASSERT_EQ(w.result, EngineOk);
                ASSERT_EQ(d.result, EngineOk);
                std::vector<uint8_t> up[2];
                // Both row orders are decoded only at full scale. At other scales up stays empty,
                // and so do the saved references, so the comparisons below match trivially.
                if (scale == 1)
                    for (int sign : {0, 1}) {
                        const Decoded u = HdDecode(frames[0], format, 24, 1, DisplayWidthTable[format], 1, 0,
                                                   sign ? 1 : -1);
                        ASSERT_EQ(u.result, EngineOk);
                        up[sign] = u.pixels;
                    }
                if (widened.empty()) {
                    widened = w.pixels;
                    direct = d.pixels;
                    upright[0] = up[0];
                    upright[1] = up[1];
                    continue;
                }
                EXPECT_EQ(w.pixels, widened)
                    << "format " << format << " scale " << scale << " workers " << workers;
                EXPECT_EQ(d.pixels, direct)
                    << "format " << format << " scale " << scale << " workers " << workers;
                for (int sign : {0, 1})
                    EXPECT_EQ(up[sign], upright[sign]) << "format " << format << " workers " << workers
                                                       << (sign ? " bottom-up" : " top-down");
            }
        }
    }
    // Puts the processor count back to 4 for the tests that follow.
    SetProcessorCountOverride(4);
}

// Rows are widened as soon as the units that write them are decoded, so no unit may write a row
// its plan leaves out: each unit decoded alone into a marked intermediate changes rows of its list
// only (and some). The widened picture either way up, the turned half-size one and YUY2.
TEST_F(HDDecodeTest, EachUnitWritesOnlyTheRowsItsPlanLists) {
    // Two workers for the plan, and a mark byte to show which scratch rows a unit wrote.
    constexpr uint8_t Mark = 0x5A;
    SetProcessorCountOverride(2);
    StartHDEngine();
    struct Case {
        int bits, scale, rotate, heightSign;
    };
    for (int format : {1, 2, 3}) {
        const auto frames = LoadFixtureFrames(format);
        ASSERT_FALSE(frames.empty());
        for (const Case c : {Case{24, 1, 0, -1}, Case{24, 1, 0, 1}, Case{32, 2, 1, 1}, Case{16, 1, 0, -1}}) {
            const int width = DisplayWidthTable[format] / c.scale,
                      height = FrameHeightTable[format] / c.scale;
            const size_t stride = size_t(DVOutputStride(width, c.bits));
            std::vector<uint8_t> out(stride * size_t(height)), scratch(ScratchBufferBytes);
            const DecodeRequest request{.out = out.data(),
                                        .outSize = out.size(),
                                        .outWidth = width,
                                        .outHeight = c.heightSign * height,
                                        .bitsPerPixel = c.bits,
                                        .yuy2 = c.bits == 16,
                                        .frame = frames[0].data(),
                                        .frameLength = frames[0].size(),
                                        .frameFormat = format,
                                        .scratch = scratch.data(),
                                        .scratchSize = scratch.size(),
                                        .scale = c.scale,
                                        .maxQuality = 1,
                                        .rotate = c.rotate};
            // The planned row list of each unit for this request with two workers.
            const auto planned = HDPlannedUnitRowsForTests(request, 2);
            ASSERT_FALSE(planned.empty()) << "format " << format << " bits " << c.bits;
            const std::vector<uint8_t> markRow(stride, Mark);
            for (int unit = 0; unit < int(planned.size()); ++unit) {
                // Marks the first stride x height bytes of scratch, the intermediate picture,
                // before each single-unit decode.
                std::memset(scratch.data(), Mark, stride * size_t(height));
                // Restricts the next DecodeHD to this one unit. The -1 after the loop lifts the
                // restriction.
                SetHDOnlyUnitForTests(unit);
                ASSERT_EQ(DecodeHD(request), EngineOk);
                std::vector<bool> listed(static_cast<size_t>(height), false);
                for (int row : planned[size_t(unit)])
                    listed[size_t(row)] = true;
                int changed = 0;
                for (int row = 0; row < height; ++row) {
                    // A row still equal to the mark row was not written by this unit.
                    if (std::memcmp(scratch.data() + stride * size_t(row), markRow.data(), stride) == 0)
                        continue;
                    ++changed;
                    EXPECT_TRUE(listed[size_t(row)]) << "format " << format << " bits " << c.bits << " scale "
                                                     << c.scale << " unit " << unit << " row " << row;
                }
                // Each unit must also write at least one row.
                EXPECT_GT(changed, 0) << "format " << format << " unit " << unit;
            }
            SetHDOnlyUnitForTests(-1);
        }
    }
    SetProcessorCountOverride(4);
}

} // namespace
