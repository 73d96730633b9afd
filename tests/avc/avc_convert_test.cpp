// The conversions of decoded 10-bit planes to YUY2 and BGR, on small hand-made pictures whose
// every sample is known, and on a full-size picture for the reduced sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <thread>
#include <vector>

#include "AvcIntraConvert.h"

namespace {

// A picture whose samples follow given functions of (x, y), in the glue's gapless layout.
struct TestPicture {
    std::vector<uint16_t> samples;
    AvcPicture picture;
    template <typename L, typename U, typename V>
    TestPicture(int width, int height, AvcChromaLayout layout, L luma, U cb, V cr) {
        picture.width = width;
        picture.height = height;
        picture.layout = layout;
        samples.resize(picture.Bytes() / 2);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                samples[size_t(y * width + x)] = uint16_t(luma(x, y));
        const size_t cw = size_t(picture.ChromaWidth());
        for (int y = 0; y < picture.ChromaHeight(); ++y)
            for (size_t x = 0; x < cw; ++x) {
                samples[picture.LumaSamples() + size_t(y) * cw + x] = uint16_t(cb(int(x), y));
                samples[picture.LumaSamples() + picture.ChromaSamples() + size_t(y) * cw + x] =
                    uint16_t(cr(int(x), y));
            }
        picture.SetPacked(samples.data());
    }
};

constexpr uint8_t Canary = 0xA5;

TEST(AvcToYuy2, SamplesBecomeEightBitsRoundedAndClamped) {
    // 10-bit value -> 8-bit value, from the edge cases of the conversion.
    const std::pair<int, int> cases[] = {{0, 0},      {1, 0},      {2, 1},     {5, 1},
                                         {6, 2},      {64, 16},    {512, 128}, {940, 235},
                                         {1021, 255}, {1022, 255}, {1023, 255}};
    for (auto [ten, eight] : cases) {
        const auto sample = [value = ten](int, int) { return value; };
        TestPicture p(2, 1, AvcChromaLayout::Yuv422, sample, sample, sample);
        std::vector<uint8_t> out(4, Canary);
        ASSERT_TRUE(AvcToYuy2_422(p.picture, out.data(), out.size(), 2, 1, false, false));
        EXPECT_EQ(out, std::vector<uint8_t>(4, uint8_t(eight))) << ten;
    }
}

// Luma x + 8y (x < 4), Cb 100 + 4(x + 2y), Cr 200 + 4(x + 2y) in 8-bit terms, so every output byte
// names the sample it came from.
TestPicture Numbered(AvcChromaLayout layout, int width = 4, int height = 4) {
    return TestPicture(
        width, height, layout, [](int x, int y) { return 4 * (x + 8 * y); },
        [](int x, int y) { return 4 * (100 + x + 2 * y); },
        [](int x, int y) { return 4 * (200 + x + 2 * y); });
}

TEST(AvcToYuy2, RowOrderAndRotation) {
    struct Case {
        const char* name;
        AvcChromaLayout layout;
        bool rotate, topDown;
        std::vector<uint8_t> expected; // 4 rows of 2 pairs, in memory order
    };
    const Case cases[] = {
        {"4:2:2 bottom-up", AvcChromaLayout::Yuv422, false, false, {24, 106, 25, 206, 26, 107, 27, 207,
                                                                    16, 104, 17, 204, 18, 105, 19, 205,
                                                                    8,  102, 9,  202, 10, 103, 11, 203,
                                                                    0,  100, 1,  200, 2,  101, 3,  201}},
        {"4:2:2 top-down", AvcChromaLayout::Yuv422, false, true, {0,  100, 1,  200, 2,  101, 3,  201,
                                                                  8,  102, 9,  202, 10, 103, 11, 203,
                                                                  16, 104, 17, 204, 18, 105, 19, 205,
                                                                  24, 106, 25, 206, 26, 107, 27, 207}},
        {"4:2:0 top-down", AvcChromaLayout::Yuv420, false, true, {0,  100, 1,  200, 2,  101, 3,  201,
                                                                  8,  100, 9,  200, 10, 101, 11, 201,
                                                                  16, 102, 17, 202, 18, 103, 19, 203,
                                                                  24, 102, 25, 202, 26, 103, 27, 203}},
        // Rotated and bottom-up: the top row comes first, mirrored, each pair Y1 U Y0 V.
        {"4:2:2 rotated", AvcChromaLayout::Yuv422, true, false, {3,  101, 2,  201, 1,  100, 0,  200,
                                                                 11, 103, 10, 203, 9,  102, 8,  202,
                                                                 19, 105, 18, 205, 17, 104, 16, 204,
                                                                 27, 107, 26, 207, 25, 106, 24, 206}},
        {"4:2:2 rotated top-down", AvcChromaLayout::Yuv422, true, true, {27, 107, 26, 207, 25, 106, 24, 206,
                                                                         19, 105, 18, 205, 17, 104, 16, 204,
                                                                         11, 103, 10, 203, 9,  102, 8,  202,
                                                                         3,  101, 2,  201, 1,  100, 0,  200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPicture p = Numbered(c.layout);
        std::vector<uint8_t> out(32, Canary);
        const bool ok = c.layout == AvcChromaLayout::Yuv422
                            ? AvcToYuy2_422(p.picture, out.data(), out.size(), 4, 4, c.rotate, c.topDown)
                            : AvcToYuy2_420(p.picture, out.data(), out.size(), 4, 4, c.rotate, c.topDown);
        ASSERT_TRUE(ok);
        EXPECT_EQ(out, c.expected);
    }
}

// Half and quarter outputs take every step-th sample and stay inside their buffer, which the
// sanitizer build checks with buffers of exactly the output size.
TEST(AvcToYuy2, ReducedOutputsAreDecimatedWithinTheirBuffer) {
    for (AvcChromaLayout layout : {AvcChromaLayout::Yuv422, AvcChromaLayout::Yuv420}) {
        TestPicture p(
            1920, 1080, layout, [](int x, int y) { return (x + y) % 1024; },
            [](int x, int) { return 4 * (x % 256); }, [](int, int y) { return 4 * (y % 256); });
        for (int step : {1, 2, 4}) {
            SCOPED_TRACE(step);
            const int w = 1920 / step, h = 1080 / step;
            std::vector<uint8_t> out(size_t(w) * 2 * size_t(h));
            auto convert = layout == AvcChromaLayout::Yuv422 ? AvcToYuy2_422 : AvcToYuy2_420;
            ASSERT_TRUE(convert(p.picture, out.data(), out.size(), w, h, false, true, 1));
            for (int i : {0, 1, h / 2, h - 1})
                for (int j : {0, 1, w / 2 - 1}) {
                    const uint8_t* pair = out.data() + size_t(i) * size_t(w) * 2 + size_t(j) * 4;
                    const int ly = i * step, cy = layout == AvcChromaLayout::Yuv420 ? ly / 2 : ly;
                    EXPECT_EQ(pair[0], ((2 * j * step + ly) % 1024 + 2) >> 2);
                    EXPECT_EQ(pair[2], (((2 * j + 1) * step + ly) % 1024 + 2) >> 2);
                    EXPECT_EQ(pair[1], (j * step) % 256);
                    EXPECT_EQ(pair[3], cy % 256);
                }
            // One byte short of the rows is refused without a write.
            std::vector<uint8_t> shortOut(out.size() - 1, Canary);
            EXPECT_FALSE(convert(p.picture, shortOut.data(), shortOut.size(), w, h, false, true, 1));
            EXPECT_TRUE(std::all_of(shortOut.begin(), shortOut.end(), [](uint8_t b) { return b == Canary; }));
        }
    }
}

// A picture smaller than the output (a header claiming 1920 for a 1440-wide picture) is written
// where it fits; the rest of the output is black, never read from beyond the planes.
TEST(AvcToYuy2, APictureNarrowerThanTheOutputIsPaddedWithBlack) {
    TestPicture p = Numbered(AvcChromaLayout::Yuv422);
    std::vector<uint8_t> out(8 * 2 * 4, Canary);
    ASSERT_TRUE(AvcToYuy2_422(p.picture, out.data(), out.size(), 8, 4, false, true));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8),
              (std::vector<uint8_t>{0, 100, 1, 200, 2, 101, 3, 201}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 8, out.begin() + 16),
              (std::vector<uint8_t>{16, 128, 16, 128, 16, 128, 16, 128}));
}

TEST(AvcToYuy2, UnusableArgumentsAreRefused) {
    TestPicture p422 = Numbered(AvcChromaLayout::Yuv422);
    TestPicture p420 = Numbered(AvcChromaLayout::Yuv420);
    std::vector<uint8_t> out(32);
    // The chroma layout of the picture decides which conversion may read its planes.
    EXPECT_FALSE(AvcToYuy2_420(p422.picture, out.data(), out.size(), 4, 4, false, false));
    EXPECT_FALSE(AvcToYuy2_422(p420.picture, out.data(), out.size(), 4, 4, false, false));
    EXPECT_FALSE(AvcToYuy2_422(p422.picture, nullptr, out.size(), 4, 4, false, false));
    EXPECT_FALSE(AvcToYuy2_422(p422.picture, out.data(), out.size(), 0, 4, false, false));
    EXPECT_FALSE(AvcToYuy2_422(p422.picture, out.data(), out.size(), 4, -4, false, false));
    AvcPicture empty;
    EXPECT_FALSE(AvcToYuy2_422(empty, out.data(), out.size(), 4, 4, false, false));
}

// Reference values of the two colour conversions.
struct Rgb {
    int b, g, r;
};
int Clamp(int v) {
    return std::clamp(v, 0, 255);
}
Rgb Exact(int y, int cb, int cr, bool bt709) {
    const int c = cb - 512, d = cr - 512;
    const int g = bt709 ? 64 * y : 74 * (((29 * y + 16) >> 5) - 64);
    if (bt709)
        return {Clamp((g + 118 * c + 128) >> 8), Clamp((g - 12 * c - 29 * d + 128) >> 8),
                Clamp((g + 100 * d + 128) >> 8)};
    return {Clamp((g + 129 * c + 128) >> 8), Clamp((g - 25 * c - 52 * d + 128) >> 8),
            Clamp((g + 102 * d + 128) >> 8)};
}

TEST(AvcToRgb24, KnownColours) {
    struct Case {
        const char* name;
        int y, cb, cr;
        bool bt709;
        Rgb expected;
    };
    const Case cases[] = {
        {"709 black", 64, 512, 512, true, {16, 16, 16}},
        {"709 white", 940, 512, 512, true, {235, 235, 235}},
        {"709 full blue", 127, 960, 471, true, {238, 15, 16}},
        {"601 black", 64, 512, 512, false, {0, 0, 0}},
        {"601 mid grey", 512, 512, 512, false, {116, 116, 116}},
        {"601 saturated red clamps", 1023, 0, 1023, false, {0, 196, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rgb e = Exact(c.y, c.cb, c.cr, c.bt709);
        EXPECT_EQ(e.b, c.expected.b);
        EXPECT_EQ(e.g, c.expected.g);
        EXPECT_EQ(e.r, c.expected.r);
        TestPicture p(
            2, 2, AvcChromaLayout::Yuv422, [&](int, int) { return c.y; }, [&](int, int) { return c.cb; },
            [&](int, int) { return c.cr; });
        // Rotated: the exact path; not rotated: the 8-bit path, within rounding.
        for (bool rotate : {true, false}) {
            std::vector<uint8_t> out(2 * 4 * 2, Canary);
            ASSERT_TRUE(AvcToRgb24(p.picture, out.data(), out.size(), 2, 2, 4, rotate, false, c.bt709));
            const int tolerance = rotate ? 0 : 2;
            EXPECT_NEAR(out[0], c.expected.b, tolerance);
            EXPECT_NEAR(out[1], c.expected.g, tolerance);
            EXPECT_NEAR(out[2], c.expected.r, tolerance);
            // The fourth byte: 0 from the 8-bit path, untouched by the exact one.
            EXPECT_EQ(out[3], rotate ? Canary : 0);
        }
    }
}

// Over a picture with every luma and chroma value, the fast path stays within rounding of the
// exact conversion.
TEST(AvcToRgb24, TheEightBitPathIsTheExactOneWithinRounding) {
    for (bool bt709 : {false, true}) {
        TestPicture p(
            1024, 64, AvcChromaLayout::Yuv422, [](int x, int) { return x; },
            [](int x, int y) { return (x * 2 + y * 37) % 1024; },
            [](int x, int y) { return (x * 7 + y * 16) % 1024; });
        std::vector<uint8_t> fast(1024 * 3 * 64), exact(1024 * 3 * 64);
        ASSERT_TRUE(AvcToRgb24(p.picture, fast.data(), fast.size(), 1024, 64, 3, false, true, bt709));
        ASSERT_TRUE(AvcToRgb24(p.picture, exact.data(), exact.size(), 1024, 64, 3, true, false, bt709));
        int worst = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 1024; ++x)
                for (int k = 0; k < 3; ++k) {
                    // exact was rotated 180 degrees and bottom-up: the same memory row order, mirrored.
                    const int a = fast[size_t(y * 1024 + x) * 3 + size_t(k)];
                    const int b = exact[size_t(y * 1024 + (1023 - x)) * 3 + size_t(k)];
                    worst = std::max(worst, std::abs(a - b));
                }
        EXPECT_LE(worst, 3) << (bt709 ? "709" : "601");
        EXPECT_GE(worst, 1) << "the two paths should differ by rounding somewhere";
    }
}

// The 8-bit formulas, pixel by pixel, as every path of the conversion must give them.
void FastReference(uint8_t* out, int y10, int cb10, int cr10, bool bt709) {
    const int y = y10 >> 2, c = (cb10 - 512) >> 2, d = (cr10 - 512) >> 2;
    const int g = bt709 ? 64 * y : 74 * (((29 * y + 16) >> 5) - 16);
    auto clamp = [](int v) { return uint8_t(std::clamp(v, 0, 255)); };
    out[0] = clamp(bt709 ? (g + 118 * c + 32) >> 6 : (g + 129 * c + 32) >> 6);
    out[1] = clamp(bt709 ? (g - 12 * c - 29 * d + 32) >> 6 : (g - 25 * c - 52 * d + 32) >> 6);
    out[2] = clamp(bt709 ? (g + 100 * d + 32) >> 6 : (g + 102 * d + 32) >> 6);
}

// Compares a full-size conversion (top-down, so memory rows are picture rows) with the reference.
void ExpectFullSizeIsTheReference(const TestPicture& p, int bytesPerPixel, bool bt709, const char* what) {
    const int w = p.picture.width, h = p.picture.height;
    const size_t stride = AvcOutputStride(w, bytesPerPixel);
    std::vector<uint8_t> out(stride * size_t(h), Canary);
    ASSERT_TRUE(AvcToRgb24(p.picture, out.data(), out.size(), w, h, bytesPerPixel, false, true, bt709));
    const size_t cw = size_t(p.picture.ChromaWidth());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t expected[3];
            const size_t chroma = size_t(y) * cw + size_t(x / 2);
            FastReference(expected, p.samples[size_t(y) * size_t(w) + size_t(x)],
                          p.samples[p.picture.LumaSamples() + chroma],
                          p.samples[p.picture.LumaSamples() + p.picture.ChromaSamples() + chroma], bt709);
            const uint8_t* got = out.data() + size_t(y) * stride + size_t(x) * size_t(bytesPerPixel);
            if (got[0] != expected[0] || got[1] != expected[1] || got[2] != expected[2] ||
                (bytesPerPixel == 4 && got[3] != 0)) {
                ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") of a " << w << "-wide picture, "
                              << (bt709 ? "709" : "601") << ", " << bytesPerPixel << " bytes";
                return;
            }
        }
}

// Every combination of the 8-bit luma and chroma values the formulas see (each 10-bit sample with
// assorted low bits): the full-size rows are worked out in lanes of their own, and must equal the
// scalar formulas everywhere.
TEST(AvcToRgb24, FullSizeRowsEqualTheFormulasForEverySampleValue) {
    for (bool bt709 : {false, true}) {
        for (int k = 0; k < 256; ++k) {
            // Pixel pair q = y x 256 + x / 2 carries chroma (q & 255, q >> 8); over the 256 pictures
            // each pixel meets every luma value.
            TestPicture p(
                512, 256, AvcChromaLayout::Yuv422,
                [k](int x, int) { return 4 * ((x + k) & 255) + ((x * 5 + k) & 3); },
                [k](int x, int y) { return 4 * ((y * 256 + x) & 255) + ((x + y + k) & 3); },
                [k](int x, int y) { return 4 * (((y * 256 + x) >> 8) & 255) + ((x * 3 + k) & 3); });
            ExpectFullSizeIsTheReference(p, 3, bt709, "every value");
            if (k % 32 == 0)
                ExpectFullSizeIsTheReference(p, 4, bt709, "every value");
            if (HasFailure())
                return;
        }
    }
}

// Samples beyond 10 bits (no decoder makes them, but the planes are the caller's), odd widths and
// rows that end inside a block and inside a pair.
TEST(AvcToRgb24, FullSizeRowsOfAnySamplesAndWidths) {
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 16);
    };
    for (int width : {1, 2, 3, 5, 127, 128, 129, 517, 1920}) {
        TestPicture wild(
            width, 8, AvcChromaLayout::Yuv422, [&](int, int) { return next() & 0xFFFF; },
            [&](int, int) { return next() & 0xFFFF; }, [&](int, int) { return next() & 0xFFFF; });
        TestPicture tame(
            width, 8, AvcChromaLayout::Yuv422, [&](int, int) { return next() & 1023; },
            [&](int, int) { return next() & 1023; }, [&](int, int) { return next() & 1023; });
        for (bool bt709 : {false, true})
            for (int bytes : {3, 4}) {
                ExpectFullSizeIsTheReference(wild, bytes, bt709, "16-bit samples");
                ExpectFullSizeIsTheReference(tame, bytes, bt709, "10-bit samples");
            }
    }
}

TEST(AvcToRgb24, PixelPlacementAndOrientation) {
    // Luma distinct per pixel, neutral chroma: with BT.709 each pixel's grey level is (64 y + 128) >> 8.
    TestPicture p(
        4, 2, AvcChromaLayout::Yuv422, [](int x, int y) { return 64 + 40 * (x + 4 * y); },
        [](int, int) { return 512; }, [](int, int) { return 512; });
    auto grey = [](int x, int y) { return (64 * (64 + 40 * (x + 4 * y)) + 128) >> 8; };
    struct Case {
        const char* name;
        bool rotate, topDown;
        int bpp;
    };
    const Case cases[] = {{"bottom-up 24", false, false, 3},
                          {"top-down 32", false, true, 4},
                          {"rotated 24", true, false, 3},
                          {"rotated top-down 32", true, true, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t stride = AvcOutputStride(4, c.bpp);
        std::vector<uint8_t> out(stride * 2, Canary);
        ASSERT_TRUE(AvcToRgb24(p.picture, out.data(), out.size(), 4, 2, c.bpp, c.rotate, c.topDown, true));
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 4; ++col) {
                const int y = (c.topDown != c.rotate) ? row : 1 - row;
                const int x = c.rotate ? 3 - col : col;
                EXPECT_EQ(out[size_t(row) * stride + size_t(col * c.bpp)], grey(x, y)) << row << "," << col;
            }
    }
}

TEST(AvcToRgb24, StepTwoOn1080WritesHalfSizeWithinItsBuffer) {
    TestPicture p(
        1920, 1080, AvcChromaLayout::Yuv420, [](int x, int y) { return 64 + (x + y) % 800; },
        [](int, int) { return 512; }, [](int, int) { return 512; });
    for (int bpp : {3, 4})
        for (int step : {2, 4, 8}) {
            SCOPED_TRACE(step);
            const int w = 1920 / step, h = 1080 / step;
            std::vector<uint8_t> out(AvcOutputStride(w, bpp) * size_t(h));
            for (bool rotate : {false, true})
                ASSERT_TRUE(AvcToRgb24(p.picture, out.data(), out.size(), w, h, bpp, rotate, true, true));
            // Rotated, top-down: output (0, 0) is picture (1919 - (step - 1) ..., ...): check one corner.
            ASSERT_TRUE(AvcToRgb24(p.picture, out.data(), out.size(), w, h, bpp, false, true, true));
            const int y = 64 + ((w - 1) * step + (h - 1) * step) % 800;
            const size_t last = AvcOutputStride(w, bpp) * size_t(h - 1) + size_t((w - 1) * bpp);
            EXPECT_NEAR(out[last], (64 * y + 128) >> 8, 1);
        }
    // Beyond step 8 nothing is written.
    std::vector<uint8_t> tiny(AvcOutputStride(192, 3) * 108, Canary);
    EXPECT_FALSE(AvcToRgb24(p.picture, tiny.data(), tiny.size(), 192, 108, 3, false, false, true));
    EXPECT_TRUE(std::all_of(tiny.begin(), tiny.end(), [](uint8_t b) { return b == Canary; }));
}

TEST(AvcToRgb24, UnusableArgumentsAreRefused) {
    TestPicture p = Numbered(AvcChromaLayout::Yuv422);
    std::vector<uint8_t> out(4 * 4 * 4, Canary);
    EXPECT_FALSE(AvcToRgb24(p.picture, out.data(), out.size(), 4, 4, 2, false, false, true));
    EXPECT_FALSE(AvcToRgb24(p.picture, out.data(), 4 * 3 * 4 - 1, 4, 4, 3, false, false, true));
    EXPECT_FALSE(AvcToRgb24(p.picture, nullptr, out.size(), 4, 4, 3, false, false, true));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == Canary; }));
}

// The decoder's planes are read in place: rows further apart than their width, with samples in the
// gaps that no conversion may touch, and for a grey picture one chroma row serving every row.
TEST(AvcConvert, StridedPlanesConvertAsGaplessOnes) {
    struct Case {
        AvcChromaLayout layout;
        int width, height, lumaPad, chromaPad;
        bool greyChroma;
    };
    // clang-format off
    const Case cases[] = {
        {AvcChromaLayout::Yuv422, 300, 40, 20, 13, false},
        {AvcChromaLayout::Yuv420, 301, 41, 7, 64, false},
        {AvcChromaLayout::Yuv422, 130, 24, 62, 0, true},
        {AvcChromaLayout::Yuv420, 130, 24, 62, 0, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " grey " << c.greyChroma);
        const TestPicture gapless(
            c.width, c.height, c.layout, [](int x, int y) { return (x * 37 + y * 101) % 1024; },
            [&](int x, int y) { return c.greyChroma ? 512 : (x * 53 + y * 7 + 300) % 1024; },
            [&](int x, int y) { return c.greyChroma ? 512 : (x * 11 + y * 89 + 700) % 1024; });
        const AvcPicture& g = gapless.picture;
        // Gaps hold 0xFFFF, which would change any pixel it reached.
        const ptrdiff_t lumaStride = c.width + c.lumaPad;
        const ptrdiff_t chromaStride = c.greyChroma ? 0 : g.ChromaWidth() + c.chromaPad;
        const int chromaRows = c.greyChroma ? 1 : g.ChromaHeight();
        std::vector<uint16_t> luma(size_t(lumaStride) * size_t(c.height), 0xFFFF);
        std::vector<uint16_t> cb(size_t(g.ChromaWidth() + c.chromaPad) * size_t(chromaRows), 0xFFFF), cr = cb;
        for (int y = 0; y < c.height; ++y)
            std::copy(g.LumaRow(y), g.LumaRow(y) + c.width, luma.begin() + y * lumaStride);
        for (int y = 0; y < chromaRows; ++y) {
            std::copy(g.CbRow(y), g.CbRow(y) + g.ChromaWidth(), cb.begin() + y * chromaStride);
            std::copy(g.CrRow(y), g.CrRow(y) + g.ChromaWidth(), cr.begin() + y * chromaStride);
        }
        AvcPicture strided = g;
        strided.luma = luma.data();
        strided.cb = cb.data();
        strided.cr = cr.data();
        strided.lumaStride = lumaStride;
        strided.chromaStride = chromaStride;
        strided.grey = c.greyChroma;

        // Full size, reduced by two and three, turned and not, in every output form.
        for (int step : {1, 2, 3})
            for (bool rotate : {false, true})
                for (int bytesPerPixel : {2, 3, 4}) {
                    SCOPED_TRACE(testing::Message()
                                 << "step " << step << " rotate " << rotate << " bpp " << bytesPerPixel);
                    const int w = c.width / step, h = c.height / step;
                    const size_t bytes = AvcOutputStride(w, bytesPerPixel) * size_t(h);
                    std::vector<uint8_t> want(bytes, Canary), got(bytes, Canary);
                    auto convert = [&](const AvcPicture& p, uint8_t* out) {
                        if (bytesPerPixel != 2)
                            return AvcToRgb24(p, out, bytes, w, h, bytesPerPixel, rotate, false, step == 2);
                        return c.layout == AvcChromaLayout::Yuv422
                                   ? AvcToYuy2_422(p, out, bytes, w, h, rotate, true)
                                   : AvcToYuy2_420(p, out, bytes, w, h, rotate, true);
                    };
                    ASSERT_TRUE(convert(g, want.data()));
                    ASSERT_TRUE(convert(strided, got.data()));
                    EXPECT_TRUE(want == got);
                }
    }
}

// Rows shared among threads come out as on one thread, also while two pictures are converted at
// once (one of them then converts on its own thread).
TEST(AvcConvert, RowsSharedAmongThreadsConvertAsOnOne) {
    const TestPicture source(
        1920, 1080, AvcChromaLayout::Yuv422, [](int x, int y) { return (x * 7 + y * 3) % 1024; },
        [](int x, int y) { return (x * 5 + y * 11 + 200) % 1024; },
        [](int x, int y) { return (x * 13 + y + 600) % 1024; });
    const AvcPicture& p = source.picture;
    for (int bytesPerPixel : {2, 3, 4})
        for (bool rotate : {false, true}) {
            SCOPED_TRACE(testing::Message() << "bpp " << bytesPerPixel << " rotate " << rotate);
            const size_t bytes = AvcOutputStride(1920, bytesPerPixel) * 1080;
            auto convert = [&](int threads) {
                std::vector<uint8_t> out(bytes, Canary);
                const bool ok = bytesPerPixel == 2
                                    ? AvcToYuy2_422(p, out.data(), bytes, 1920, 1080, rotate, false, threads)
                                    : AvcToRgb24(p, out.data(), bytes, 1920, 1080, bytesPerPixel, rotate,
                                                 false, true, threads);
                EXPECT_TRUE(ok);
                return out;
            };
            const std::vector<uint8_t> alone = convert(1);
            for (int threads : {2, 8}) {
                std::vector<uint8_t> other;
                std::thread second([&] { other = convert(threads); });
                EXPECT_TRUE(convert(threads) == alone) << threads << " threads";
                second.join();
                EXPECT_TRUE(other == alone) << threads << " threads, the second picture";
            }
        }
}

} // namespace
