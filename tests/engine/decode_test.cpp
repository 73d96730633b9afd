// Whole-frame decodes against libavcodec's DV decoder on ffmpeg-made frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "DV50Decode.h"
#include "DV50Encode.h"
#include "decode_fixture.h"
#include "Engine.h"
#include "engine_test_support.h"
#include "FrameFormat.h"
#include "QuenlithDecompress.h"

using namespace enginetest;

namespace {

// Each test runs once for every frame format listed in INSTANTIATE_TEST_SUITE_P below, after SetUp
// restarts the DV50 pools with four workers.
class DecodeTest : public StartedEngineTest<StartDV50Engine, 4, ::testing::TestWithParam<int>> {};

// Decodes with DecodeDV50 into a top-down picture of the format's size.
std::vector<uint8_t> Dv50Decode(const std::vector<uint8_t>& frame, int format, int bits, int scale,
                                int maxQuality, int outHeightSign = -1, int rotate = 0) {
    // The output size is the format's size divided by the scale, e.g. 720 / 4 = 180 pixels across,
    // and the stride comes from DVOutputStride for that width and depth.
    const int w = CodedWidthTable[format] / scale, h = FrameHeightTable[format] / scale;
    // Filled with 0xCD first, so any byte the decoder leaves unwritten still shows up when
    // pictures are compared.
    std::vector<uint8_t> out(size_t(DVOutputStride(w, bits)) * h, 0xCD);
    // A negative height gives the top-down picture that callers get by default; bits == 16 selects
    // the two-bytes-per-pixel YUY2 output the first test reads.
    const int r = DecodeDV50(out.data(), out.size(), w, outHeightSign * h, frame.data(), frame.size(),
                             nullptr, maxQuality, bits == 16, 0, format, bits, scale, rotate);
    EXPECT_EQ(r, EngineOk);
    return out;
}

TEST_P(DecodeTest, Yuy2AtFullScaleMatchesLibavcodec) {
    const int format = GetParam();
    const auto frames = LoadFixtureFrames(format);
    ASSERT_FALSE(frames.empty());
    // Summed over all fixture frames, so the last check needs at least one 2-4-8 block somewhere
    // in the fixtures, not in each frame.
    int mode248 = 0;
    for (const auto& frame : frames) {
        mode248 += CountMode248Blocks(frame, format);
        YuvPicture ref;
        std::string error;
        ASSERT_TRUE(LavDecode(frame, ref, error)) << error;
        const int w = CodedWidthTable[format], h = FrameHeightTable[format];
        ASSERT_EQ(ref.width, w);
        ASSERT_EQ(ref.height, h);
        const auto out = Dv50Decode(frame, format, 16, 1, 1);
        const int stride = DVOutputStride(w, 16);
        // worstTile starts at 99, the value Psnr gives an error-free tile, and keeps the lowest
        // tile score seen.
        double ey = 0, ec = 0, worstTile = 99;
        // Tiles of 16 x 8 lie inside one macroblock of every DV layout.
        std::vector<double> tile(size_t(w / 16) * (h / 8), 0.0);
        for (int l = 0; l < h; ++l)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = out.data() + size_t(l) * stride + 2 * x;
                const double dy = double(p[0]) - ref.Y(x, l);
                // In YUY2 the second byte of an even pixel holds U and that of an odd pixel holds
                // V. Each is compared with libavcodec's chroma at that pixel, which the YuvPicture
                // accessors fetch from the subsampled plane.
                const double dc = double(p[1]) - ((x & 1) ? ref.V(x, l) : ref.U(x, l));
                ey += dy * dy;
                ec += dc * dc;
                // Tiles are 16 pixels across and 8 lines down. At width 720 a tile row holds 45
                // tiles, so pixel (100, 20) adds to tile 2 * 45 + 6 = 96.
                tile[size_t(l / 8) * (w / 16) + x / 16] += dy * dy + dc * dc;
            }
        for (double t : tile)
            worstTile = std::min(worstTile, Psnr(t, 2 * 16 * 8));
        std::printf("format %d: Y %.2f dB, chroma %.2f dB, worst tile %.2f dB, 2-4-8 blocks %d\n", format,
                    Psnr(ey, double(w) * h), Psnr(ec, double(w) * h), worstTile,
                    CountMode248Blocks(frame, format));
        // All three bars are checked for every frame, not just on average, so one poorly decoded
        // frame fails the test.
        EXPECT_GE(Psnr(ey, double(w) * h), 50.0) << "format " << format;
        EXPECT_GE(Psnr(ec, double(w) * h), 48.0) << "format " << format;
        EXPECT_GE(worstTile, 40.0) << "format " << format;
    }
    EXPECT_GT(mode248, 0) << "the fixtures should hold 2-4-8 blocks";
}

// RGB output is the writers' colour formulas applied to the YUV picture.
TEST_P(DecodeTest, RgbAtFullScaleIsTheColourFormulasOfLibavcodecYuv) {
    const int format = GetParam();
    const auto frames = LoadFixtureFrames(format);
    ASSERT_FALSE(frames.empty());
    YuvPicture ref;
    std::string error;
    ASSERT_TRUE(LavDecode(frames[0], ref, error)) << error;
    const int w = CodedWidthTable[format], h = FrameHeightTable[format];
    // FormulaRgb uses its BT.709 constants exactly when the selector is 256. Both depths are
    // checked under both selectors.
    for (int selector : {0, 256})
        for (int bits : {24, 32}) {
            // ColourMatrixSelector is global state. It is put back to 0 straight after the decode,
            // before any check can fail, so later decodes and tests run with 0.
            ColourMatrixSelector = selector;
            const auto out = Dv50Decode(frames[0], format, bits, 1, 1);
            ColourMatrixSelector = 0;
            // bpp is 3 or 4, and pixels are packed at x * bpp within each stride-long row.
            const int stride = DVOutputStride(w, bits), bpp = bits / 8;
            double e[3] = {0, 0, 0};
            int fourth = 0;
            for (int l = 0; l < h; ++l)
                for (int x = 0; x < w; ++x) {
                    // Horizontal chroma pairs share one sample in the writers, as in YUY2 output.
                    uint8_t bgr[3];
                    FormulaRgb(ref.Y(x, l), ref.U(x & ~1, l), ref.V(x & ~1, l), selector == 256, bgr);
                    const uint8_t* p = out.data() + size_t(l) * stride + size_t(x) * bpp;
                    for (int c = 0; c < 3; ++c)
                        e[c] += (double(p[c]) - bgr[c]) * (p[c] - bgr[c]);
                    // In 32-bit output the fourth byte is ORed across every pixel, so a single
                    // non-zero byte anywhere fails the check.
                    if (bpp == 4)
                        fourth |= p[3];
                }
            for (int c = 0; c < 3; ++c)
                EXPECT_GE(Psnr(e[c], double(w) * h), 46.0) << "format " << format << " component " << c;
            EXPECT_EQ(fourth, 0);
        }
}

// At reduced scales a written row averages luminance pairs of every scale-th line, as the writers
// say. Reduced scales skip the spill passes, so the full-size reference is our own decode without
// MaxQuality; libavcodec's picture, averaged the same way, checks that it is still the same picture.
TEST_P(DecodeTest, ReducedScalesAverageTheFullPicture) {
    const int format = GetParam();
    const auto frames = LoadFixtureFrames(format);
    ASSERT_FALSE(frames.empty());
    YuvPicture ref;
    std::string error;
    ASSERT_TRUE(LavDecode(frames[0], ref, error)) << error;
    const int fullWidth = CodedWidthTable[format];
    const auto full = Dv50Decode(frames[0], format, 16, 1, 0);
    const int fullStride = DVOutputStride(fullWidth, 16);
    // Reads the luma byte of pixel x from the full-size YUY2 reference decode.
    auto ownY = [&](int x, int line) { return int(full[size_t(line) * fullStride + 2 * x]); };
    auto lavY = [&](int x, int line) { return int(ref.Y(x, line)); };
    for (int scale : {2, 4, 8}) {
        const int w = fullWidth / scale, h = FrameHeightTable[format] / scale;
        const auto out = Dv50Decode(frames[0], format, 16, scale, 1);
        const int stride = DVOutputStride(w, 16);
        double eOwn = 0, eLav = 0;
        for (int l = 0; l < h; ++l)
            for (int x = 0; x < w; ++x) {
                // Only the first source line of each group of scale lines is used, together with
                // the pixels starting at x * scale.
                const int line = l * scale, first = x * scale;
                // Scale 2 averages one pixel pair. Scales 4 and 8 average the two pair averages of
                // the first four pixels, truncating at each step. E.g. samples 10, 13, 20, 21 give
                // a = 23 >> 1 = 11, b = 41 >> 1 = 20, result 31 >> 1 = 15.
                auto expected = [&](auto sample) {
                    if (scale == 2)
                        return (sample(first, line) + sample(first + 1, line)) >> 1;
                    const int a = (sample(first, line) + sample(first + 1, line)) >> 1;
                    const int b = (sample(first + 2, line) + sample(first + 3, line)) >> 1;
                    return (a + b) >> 1;
                };
                const int got = out[size_t(l) * stride + 2 * x];
                eOwn += double(got - expected(ownY)) * (got - expected(ownY));
                eLav += double(got - expected(lavY)) * (got - expected(lavY));
            }
        EXPECT_GE(Psnr(eOwn, double(w) * h), 50.0) << "format " << format << " scale " << scale;
        // libavcodec's averaged picture only has to stay recognisably the same, so its bar is 35
        // dB rather than 50.
        EXPECT_GE(Psnr(eLav, double(w) * h), 35.0) << "format " << format << " scale " << scale;
    }
}

// MaxQuality counts only at scale 1: there the spill passes recover coefficients that the first
// pass loses.
TEST_P(DecodeTest, MaxQualityRecoversSpilledCoefficientsAtScaleOneOnly) {
    const int format = GetParam();
    const auto frames = LoadFixtureFrames(format);
    ASSERT_FALSE(frames.empty());
    // Whole 24-bit pictures are compared: one differing byte satisfies the first check, while the
    // second needs every byte equal.
    EXPECT_NE(Dv50Decode(frames[0], format, 24, 1, 1), Dv50Decode(frames[0], format, 24, 1, 0));
    EXPECT_EQ(Dv50Decode(frames[0], format, 24, 2, 1), Dv50Decode(frames[0], format, 24, 2, 0));
}

// The name generator labels each instance Format5, Format7 and so on after its parameter.
INSTANTIATE_TEST_SUITE_P(Formats, DecodeTest, ::testing::Values(5, 7, 8, 9, 10),
                         [](const auto& info) { return "Format" + std::to_string(info.param); });

// Every format, scale, depth and orientation: the output is written completely and only inside
// the buffer (an exact-size buffer lets the sanitizer see any stray write). Flip and Rotate turn
// the picture.
TEST(DecodeMatrix, EveryFormatScaleDepthAndOrientation) {
    // Not a fixture test, so it starts the pools itself, here with three workers.
    SetProcessorCountOverride(3);
    StartDV50Engine();
    for (int format : {5, 7, 8, 9, 10}) {
        const auto frames = LoadFixtureFrames(format);
        ASSERT_FALSE(frames.empty());
        const auto& frame = frames[0];
        for (int scale : {1, 2, 4, 8, 16})
            for (int bits : {16, 24, 32}) {
                const int w = CodedWidthTable[format] / scale, h = FrameHeightTable[format] / scale;
                const int stride = DVOutputStride(w, bits), rowBytes = w * bits / 8;
                // Exact size: every row but the last takes a full stride, and the last takes only
                // its pixel bytes, e.g. with stride s at 720 pixels and 24 bits, s * (h - 1) +
                // 2160. A write past the last pixel therefore leaves the vector.
                const size_t size = size_t(stride) * (h - 1) + rowBytes;
                std::vector<uint8_t> pictures[4];
                int n = 0;
                for (int rotate : {0, 1})
                    for (int sign : {-1, 1}) {
                        // The same frame is decoded into a buffer of zeros and one of 0xFF. A byte
                        // equal in both was written by the decoder, since an unwritten byte keeps
                        // its differing fill.
                        std::vector<uint8_t> a(size, 0x00), b(size, 0xFF);
                        for (auto* out : {&a, &b})
                            ASSERT_EQ(DecodeDV50(out->data(), out->size(), w, sign * h, frame.data(),
                                                 frame.size(), nullptr, 1, bits == 16, 0, format, bits, scale,
                                                 rotate),
                                      EngineOk);
                        // At scale 16 only the return value and the bounds are checked, not
                        // completeness or orientation.
                        if (scale < 16) {
                            // Both fills overwritten: every byte of every row's pixels was written.
                            for (int l = 0; l < h; ++l)
                                ASSERT_TRUE(std::equal(a.begin() + long(l) * stride,
                                                       a.begin() + long(l) * stride + rowBytes,
                                                       b.begin() + long(l) * stride))
                                    << format << " scale " << scale << " bits " << bits << " line " << l;
                        }
                        // Only the zero-filled decode is kept. Rotate is the outer loop and the
                        // sign the inner one, which gives the order listed below.
                        pictures[n++] = std::move(a);
                    }
                if (scale == 16)
                    continue;
                // pictures: [0] top-down, [1] bottom-up, [2] top-down rotated, [3] bottom-up rotated.
                const int bpp = bits / 8;
                for (int l = 0; l < h; ++l) {
                    const uint8_t* down = pictures[0].data() + size_t(l) * stride;
                    // Flip: line l of the top-down picture is line h - 1 - l of the bottom-up one.
                    const uint8_t* up = pictures[1].data() + size_t(h - 1 - l) * stride;
                    ASSERT_TRUE(std::equal(down, down + rowBytes, up)) << "flip, format " << format;
                    // Top-down with Rotate: line l reappears as line h - 1 - l with its pixels
                    // mirrored, a half turn.
                    const uint8_t* turned = pictures[2].data() + size_t(h - 1 - l) * stride;
                    std::vector<uint8_t> mirrored(down, down + rowBytes);
                    // MirrorRows is given one row of w pixels, the bytes per pixel and whether
                    // they are YUY2.
                    MirrorRows(mirrored.data(), rowBytes, 1, w, bpp, bits == 16);
                    ASSERT_TRUE(std::equal(mirrored.begin(), mirrored.end(), turned))
                        << "rotate, format " << format;
                }
                for (int l = 0; l < h; ++l) {
                    const uint8_t* down = pictures[0].data() + size_t(l) * stride;
                    std::vector<uint8_t> mirrored(down, down + rowBytes);
                    MirrorRows(mirrored.data(), rowBytes, 1, w, bpp, bits == 16);
                    // Bottom-up with Rotate: the vertical flip and the half turn cancel out
                    // vertically, so line l equals line l of the top-down picture, mirrored.
                    const uint8_t* turned = pictures[3].data() + size_t(l) * stride;
                    ASSERT_TRUE(std::equal(mirrored.begin(), mirrored.end(), turned))
                        << "rotate, format " << format;
                }
            }
    }
}

// Which worker decodes which half rows changes nothing, down to pools with more workers than
// units: the runs that workers take as they come cut the rows differently at every worker count.
TEST(DecodeMatrix, OutputIsTheSameForAnyWorkerCount) {
    for (int format : {5, 7, 8, 9, 10}) {
        const auto frames = LoadFixtureFrames(format);
        ASSERT_FALSE(frames.empty());
        for (int scale : {1, 4})
            for (int maxQuality : {0, 1}) {
                std::vector<uint8_t> first;
                // Worker counts run from one, where a single worker decodes everything, up to 40.
                // Each count restarts the pools before its decode.
                for (int workers : {1, 3, 7, 8, 16, 40}) {
                    SetProcessorCountOverride(workers);
                    StartDV50Engine();
                    const auto picture = Dv50Decode(frames[0], format, 24, scale, maxQuality, -1, 1);
                    // The first count's picture is the reference that every later count must match
                    // byte for byte.
                    if (first.empty())
                        first = picture;
                    else
                        EXPECT_EQ(picture, first)
                            << "format " << format << " scale " << scale << " workers " << workers;
                }
            }
    }
    // Leaves the pools started with four workers, the count DecodeTest's fixture uses.
    SetProcessorCountOverride(4);
    StartDV50Engine();
}

// Damaged compressed data gives a damaged picture, never a read or write outside the buffers
// (checked by the sanitizer build) and never a hang.
TEST(DecodeDamaged, GarbageFramesDecodeInsideTheirBuffers) {
    SetProcessorCountOverride(2);
    StartDV50Engine();
    // A fixed seed makes the damage the same on every run.
    std::mt19937 rng(11);
    for (int format : {5, 7, 8, 9}) {
        const auto frames = LoadFixtureFrames(format);
        ASSERT_FALSE(frames.empty());
        std::vector<std::vector<uint8_t>> damaged;
        // The first damaged frame is a copy of a real frame with 20000 bytes overwritten at random
        // positions, so much of its structure survives. All-0xFF and all-zero frames follow.
        damaged.push_back(frames[0]);
        for (int i = 0; i < 20000; ++i)
            damaged.back()[rng() % damaged.back().size()] = uint8_t(rng());
        damaged.emplace_back(frames[0].size(), 0xFF);
        damaged.emplace_back(frames[0].size(), 0x00);
        for (const auto& frame : damaged)
            for (int scale : {1, 2, 16})
                for (int bits : {16, 24}) {
                    const int w = 720 / scale, h = FrameHeightTable[format] / scale;
                    // Exact size, as in the matrix test, so the sanitizer catches a write past the
                    // last pixel.
                    std::vector<uint8_t> out(size_t(DVOutputStride(w, bits)) * (h - 1) +
                                             size_t(w) * bits / 8);
                    // Positive height with Rotate set. The test only asks that each decode
                    // completes and returns EngineOk.
                    EXPECT_EQ(DecodeDV50(out.data(), out.size(), w, h, frame.data(), frame.size(), nullptr, 1,
                                         bits == 16, 0, format, bits, scale, 1),
                              EngineOk);
                }
    }
}

// A textured picture our own encoder makes: gradients and pseudo-random noise, the same everywhere.
inline std::vector<uint8_t> TexturedDifFrame(int format) {
    const int w = 720, h = FrameHeightTable[format];
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // A linear congruential step. The top five bits, seed >> 27, give noise from 0 to
                // 31, which is scaled by 3 and lowered by 48 to span -48 to 45.
                seed = seed * 1664525u + 1013904223u;
                const int level = (x * (c + 1) + y * (3 - c)) / 4 + int(seed >> 27) * 3 - 48;
                // level % 320 turns the gradient into a sawtooth, and the clamp holds 256 to 319
                // at 255 and negative levels at 0. E.g. x = 0, y = 1000, c = 0 with noise 16: 3000
                // / 4 + 48 - 48 = 750, and 750 % 320 = 110.
                rgb[(size_t(y) * w + x) * 3 + c] = uint8_t(std::clamp(level % 320, 0, 255));
            }
    std::vector<uint8_t> frame(static_cast<size_t>(FrameBytesTable[format]));
    // An encoder failure returns an empty frame, which the pinned test asserts against.
    if (!encodeDV50(frame.data(), frame.size(), nullptr, rgb.data(), rgb.size(), w, -h, 0, 0, format, 0, 3, 0,
                    1, 0))
        return {};
    return frame;
}

// Pseudo-random bytes everywhere: blocks of damaged codes, wild coefficients and spills.
inline std::vector<uint8_t> NoiseDifFrame(int format) {
    std::vector<uint8_t> frame(static_cast<size_t>(FrameBytesTable[format]));
    // The seed comes from the format, so each format gets its own noise. Each byte is the top
    // eight bits of the state.
    uint32_t seed = uint32_t(format) * 7919u;
    for (uint8_t& b : frame) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return frame;
}

// FNV-1a of a frame's decodes at every depth, scale, quality and orientation.
inline uint64_t DecodeDigest(const std::vector<uint8_t>& frame, int format) {
    // FNV-1a offset basis and prime. The return code is hashed before each picture's bytes, so a
    // changed status changes the digest. Outputs start as 0xCD, so unwritten bytes count too. That
    // makes 3 depths x 5 scales x 2 qualities x 2 signs = 60 decodes, all without Rotate.
    uint64_t hash = 14695981039346656037ull;
    for (int bits : {16, 24, 32})
        for (int scale : {1, 2, 4, 8, 16})
            for (int maxQuality : {0, 1})
                for (int sign : {-1, 1}) {
                    const int w = CodedWidthTable[format] / scale, h = FrameHeightTable[format] / scale;
                    std::vector<uint8_t> out(size_t(DVOutputStride(w, bits)) * size_t(h), 0xCD);
                    const int r = DecodeDV50(out.data(), out.size(), w, sign * h, frame.data(), frame.size(),
                                             nullptr, maxQuality, bits == 16, 0, format, bits, scale, 0);
                    hash = (hash ^ uint64_t(r)) * 1099511628211ull;
                    for (uint8_t b : out)
                        hash = (hash ^ b) * 1099511628211ull;
                }
    return hash;
}

// Decoded pictures pinned by digest, on frames made in the test itself (our encoder's textured
// picture, and noise), so that a change made for speed shows any byte it changes: every depth,
// scale, quality and orientation of both chroma layouts, damaged blocks and spills included.
TEST(DecodePinned, EveryDepthScaleQualityAndOrientationKeepsItsBytes) {
#if defined(__clang__)
    // The transforms' single-precision sums round as the compiler contracts their multiplies and
    // adds, so a sample next to a rounding boundary can come out one apart: the digests are the
    // g++ build's.
    GTEST_SKIP() << "digests of the g++ build";
#endif
    // The digests must not depend on the worker count, which the worker-count test checks.
    SetProcessorCountOverride(2);
    StartDV50Engine();
    struct Pinned {
        int format;
        uint64_t textured, noise;
    };
    const Pinned pinned[] = {{5, 0x0a612fa4834e6559ull, 0x2ecedbdbb2671afbull},
                             {7, 0x9c61dbb5e9f9ce15ull, 0x5c8c66369ba66d3bull},
                             {8, 0x57165c728316f50dull, 0xf6b3b3beb9b80bcbull},
                             {9, 0x7e92e0923e140f5dull, 0xd34ae47a48020e29ull},
                             {10, 0x0a612fa4834e6559ull, 0x84a40bb151daec25ull}};
    for (const Pinned& p : pinned) {
        const auto textured = TexturedDifFrame(p.format);
        ASSERT_FALSE(textured.empty()) << p.format;
        EXPECT_EQ(DecodeDigest(textured, p.format), p.textured) << "textured, format " << p.format;
        EXPECT_EQ(DecodeDigest(NoiseDifFrame(p.format), p.format), p.noise) << "noise, format " << p.format;
    }
}

// Entry tests get the DV50 pools started with two workers before each test.
class DecompressTest : public StartedEngineTest<StartDV50Engine, 2> {};

TEST(DecompressChoice, DecodeScaleFollowsTheOutputHeight) {
    struct Case {
        int in, out, scale;
    };
    // The cases pin the rule: the scale is the smallest of 1, 2, 4, 8 and 16 whose reduced input
    // height fits the output height, with signs ignored and an output height of 0 giving 1. E.g.
    // 480 to 239 gives 4, because 480 / 2 = 240 is one line too many.
    for (const Case& c : {Case{1080, -540, 2}, Case{1080, 100, 16}, Case{576, 0, 1}, Case{480, 480, 1},
                          Case{480, 240, 2}, Case{480, 239, 4}, Case{576, -72, 8}, Case{-576, 144, 4}})
        EXPECT_EQ(DecodeScale(c.in, c.out), c.scale) << c.in << " to " << c.out;
}

TEST(DecompressChoice, FrameFormatFromTheSourcePackOrTheHeight) {
    struct Case {
        uint8_t pack, pc3, apt;
        int height, format;
    };
    // Each case puts a pack byte at 448, another byte at 451 and apt in the low bit of byte 4. A
    // pack of 0x00 leaves the height to decide: 576 gives 1, 720 gives 2 and 480 gives 8. With
    // 0xE0, apt 1 gives 9 and apt 0 gives 6.
    const Case cases[] = {{0x60, 0x38, 1, 720, 4},  {0x60, 0x18, 1, 1080, 2}, {0x60, 0xE4, 1, 576, 7},
                          {0x60, 0xC4, 1, 480, 8},  {0x60, 0xE0, 1, 576, 9},  {0x60, 0xC0, 0, 480, 10},
                          {0x60, 0xC0, 1, 480, 10}, {0x60, 0xE0, 0, 576, 6},  {0x60, 0xD4, 1, 1080, 1},
                          {0x60, 0xF4, 1, 1080, 3}, {0x00, 0, 1, 576, 1},     {0x00, 0, 1, 720, 2},
                          {0x00, 0, 1, 480, 8}};
    for (const Case& c : cases) {
        std::vector<uint8_t> frame(500, 0);
        frame[4] = uint8_t(0xF8 | c.apt);
        frame[448] = c.pack;
        frame[451] = c.pc3;
        EXPECT_EQ(DetectFrameFormat(frame.data(), frame.size(), c.height), c.format)
            << std::hex << int(c.pc3) << " apt " << int(c.apt);
    }
    // Too short to hold a source pack: the height decides.
    EXPECT_EQ(DetectFrameFormat(nullptr, 0, 720), 2);
}

TEST_F(DecompressTest, DecodesThroughTheEntryAtTheChosenScale) {
    const auto frames = LoadFixtureFrames(7);
    ASSERT_FALSE(frames.empty());
    // The output is half the input size with a negative height. The comparison below shows the
    // entry chose scale 2 and a top-down picture.
    const Header in{720, 576, 24};
    const Header out{360, -288, 24};
    std::vector<uint8_t> picture(size_t(DVOutputStride(360, 24)) * 288);
    ASSERT_EQ(QuenlithDecompress(&out, picture.data(), picture.size(), &in, frames[0].data(),
                                 frames[0].size(), nullptr, 0, 1, 0, 0),
              EngineOk);
    EXPECT_EQ(picture, Dv50Decode(frames[0], 7, 24, 2, 1));
}

TEST_F(DecompressTest, RefusesWhatItCannotDecodeSafely) {
    const auto dv625 = LoadFixtureFrames(6);
    const auto dv50 = LoadFixtureFrames(8);
    const auto hd = LoadFixtureFrames(1);
    ASSERT_FALSE(dv625.empty());
    ASSERT_FALSE(dv50.empty());
    ASSERT_FALSE(hd.empty());
    struct Case {
        const char* what;
        const std::vector<uint8_t>* frame;
        size_t length;
        int inHeight, width, height, bits;
        size_t outSize;
        int result;
    };
    // 720 pixels x 3 bytes x 480 lines = 1,036,800 bytes, an exact 24-bit picture of a 480-line
    // frame.
    const size_t full480 = size_t(720 * 3) * 480;
    // A 452-byte frame still holds bytes 448 to 451, which DetectFrameFormat reads, yet the frame
    // itself is short.
    const Case cases[] = {
        {"IEC DV 625/50 (4:2:0)", &dv625[0], dv625[0].size(), 576, 720, 576, 24, size_t(720 * 3) * 576,
         EngineBadFormat},
        {"truncated frame", &dv50[0], dv50[0].size() - 1, 480, 720, 480, 24, full480, EngineShortFrame},
        {"frame with only its header", &dv50[0], 452, 480, 720, 480, 24, full480, EngineShortFrame},
        {"output buffer one byte short", &dv50[0], dv50[0].size(), 480, 720, 480, 24, full480 - 1,
         EngineOutputTooSmall},
        {"output narrower than the picture", &dv50[0], dv50[0].size(), 480, 700, 480, 24, full480,
         EngineOutputTooSmall},
        {"output shorter than the frame's picture", &dv50[0], dv50[0].size(), 240, 720, 240, 24, full480 / 2,
         EngineOutputTooSmall},
        {"unsupported depth", &dv50[0], dv50[0].size(), 480, 720, 480, 8, full480, EngineBadArgument},
        {"DVCPRO HD widened without a scratch picture", &hd[0], hd[0].size(), 1080, 1920, 1080, 24,
         size_t(1920 * 3) * 1080, EngineBadArgument},
        {"DVCPRO HD truncated", &hd[0], hd[0].size() - 1, 1080, 1280, 1080, 24, size_t(1280 * 3) * 1080,
         EngineShortFrame},
    };
    for (const Case& c : cases) {
        const Header in{720, c.inHeight, 24};
        const Header out{c.width, c.height, uint16_t(c.bits)};
        // Filled with 0x5A: every refusal must leave the output untouched, which the all_of check
        // confirms.
        std::vector<uint8_t> picture(c.outSize, 0x5A);
        EXPECT_EQ(QuenlithDecompress(&out, picture.data(), picture.size(), &in, c.frame->data(), c.length,
                                     nullptr, 0, 1, 0, 0),
                  c.result)
            << c.what;
        EXPECT_TRUE(std::all_of(picture.begin(), picture.end(), [](uint8_t v) { return v == 0x5A; }))
            << c.what;
    }
}

} // namespace
