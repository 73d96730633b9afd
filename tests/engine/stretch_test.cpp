// The stretch pool's row passes, on small hand-made rows, and the pool's bands.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "BlockDecode.h"
#include "Engine.h"
#include "FrameFormat.h"
#include "Stretch.h"
#include "engine_test_support.h"

namespace {

using enginetest::RowJob;

TEST(StretchTest, MirroredYuy2RowSwapsPairsAndTheirLuminance) {
    std::vector<uint8_t> row = {10, 1, 20, 2, 30, 3, 40, 4};
    MirrorRowInPlace(row.data(), 4, 2, true);
    EXPECT_EQ(row, (std::vector<uint8_t>{40, 3, 30, 4, 20, 1, 10, 2}));
}

TEST(StretchTest, BT709PlanarGreyStaysGrey) {
    ColourMatrixSelector = 256;
    // Planar row of a 1280-coded picture widened to 1920: luminance 128, chroma 0.
    std::vector<uint8_t> source(size_t(1920) * 3, 0), out(size_t(1920) * 3, 0xCD);
    std::memset(source.data(), 128, 1280);
    RowJob r(source, out, 1920, 3, false, FormatHD1080_5994, 1, true, 1, false, true);
    StretchRow(r.job, 0);
    ColourMatrixSelector = 0;
    for (uint8_t v : out)
        ASSERT_EQ(v, 128);
}

// Decode widening at scale 2 (no planar conversion, no sharpening) from hand-made rows, against
// the group formulas.
TEST(StretchTest, WideningFollowsTheGroupFormulas) {
    // 2 to 3: 6 source pixels of one component give 9 outputs.
    {
        const int src[6] = {0, 64, 128, 192, 255, 10};
        std::vector<uint8_t> source(size_t(1920) * 3, 0), out(size_t(960) * 3, 0xCD);
        for (int i = 0; i < 6; ++i)
            source[3 * i] = uint8_t(src[i]);
        RowJob r(source, out, 960, 3, false, FormatHD1080_5994, 2, true, 1, false, false);
        StretchRow(r.job, 0);
        EXPECT_EQ(out[0], (53 * 0 + 11 * 0) >> 6);
        EXPECT_EQ(out[3], (0 + 64 + 1) >> 1);
        EXPECT_EQ(out[6], (53 * 64 + 11 * 128) >> 6);
        EXPECT_EQ(out[9], (53 * 128 + 11 * 64) >> 6);
        EXPECT_EQ(out[12], (128 + 192 + 1) >> 1);
        EXPECT_EQ(out[15], (53 * 192 + 11 * 255) >> 6);
    }
    // 3 to 4, and the row's end: source pixels copied one by one, the last repeated.
    {
        std::vector<uint8_t> source(size_t(1280) * 4, 0), out(size_t(640) * 4, 0xCD);
        for (int i = 0; i < 480; ++i)
            source[4 * i + 1] = uint8_t(i * 7);
        RowJob r(source, out, 640, 4, false, FormatHD720_5994, 2, true, 1, false, false);
        StretchRow(r.job, 0);
        auto s = [&](int i) { return int(uint8_t(i * 7)); };
        EXPECT_EQ(out[4 * 0 + 1], (7 * s(0) + s(0)) >> 3);
        EXPECT_EQ(out[4 * 1 + 1], (3 * s(0) + 5 * s(1)) >> 3);
        EXPECT_EQ(out[4 * 2 + 1], (5 * s(1) + 3 * s(2)) >> 3);
        EXPECT_EQ(out[4 * 3 + 1], (7 * s(2) + s(3)) >> 3);
        EXPECT_EQ(out[4 * 4 + 1], (7 * s(3) + s(2)) >> 3);
        EXPECT_EQ(out[4 * 636 + 1], s(477));
        EXPECT_EQ(out[4 * 637 + 1], s(478));
        EXPECT_EQ(out[4 * 638 + 1], s(479));
        EXPECT_EQ(out[4 * 639 + 1], s(479));
    }
}

TEST(StretchTest, Yuy2WideningMakesSixFromFourAndEightFromSix) {
    std::vector<uint8_t> source(size_t(1920) * 2, 0), out(size_t(1920) * 2, 0xCD);
    const uint8_t pairs[12] = {10, 100, 20, 200, 31, 110, 41, 210, 50, 120, 61, 220};
    std::memcpy(source.data(), pairs, 12);
    {
        RowJob r(source, out, 1920, 2, true, FormatHD1080_5994, 1, true, 1, false, true);
        StretchRow(r.job, 0);
        const uint8_t expected[12] = {10, 100, 15, 200, 20, 100, 31, 210, 36, 110, 41, 210};
        EXPECT_EQ(0, std::memcmp(out.data(), expected, 12));
    }
    {
        std::vector<uint8_t> out720(size_t(1280) * 2, 0xCD);
        RowJob r(source, out720, 1280, 2, true, FormatHD720_5994, 1, true, 1, false, true);
        StretchRow(r.job, 0);
        const uint8_t expected[16] = {10, 100, 15, 200, 26, 105, 31, 205, 41, 115, 46, 215, 56, 120, 61, 220};
        EXPECT_EQ(0, std::memcmp(out720.data(), expected, 16));
    }
}

// The encode direction narrows display-width rows to the coded width.
TEST(StretchTest, NarrowingFollowsTheGroupFormulas) {
    std::vector<uint8_t> source(size_t(1920) * 3), out(size_t(1280) * 3, 0xCD);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i * 13 + i / 7);
    RowJob r(source, out, 1920, 3, false, FormatHD1080_5994, 1, true, 0, false, false);
    StretchRow(r.job, 0);
    auto s = [&](int pixel) { return int(source[3 * pixel + 2]); };
    for (int g = 0; g < 639; ++g) {
        ASSERT_EQ(out[3 * (2 * g) + 2], (3 * s(3 * g) + s(3 * g + 1)) >> 2) << g;
        ASSERT_EQ(out[3 * (2 * g + 1) + 2], (3 * s(3 * g + 2) + s(3 * g + 1)) >> 2) << g;
    }
    EXPECT_EQ(out[3 * 1278 + 2], s(1917));
    EXPECT_EQ(out[3 * 1279 + 2], s(1919));

    std::vector<uint8_t> out720(size_t(960) * 4, 0xCD), source720(size_t(1280) * 4);
    for (size_t i = 0; i < source720.size(); ++i)
        source720[i] = uint8_t(i * 29 + 3);
    RowJob r2(source720, out720, 1280, 4, false, FormatHD720_50, 1, true, 0, false, false);
    StretchRow(r2.job, 0);
    auto t = [&](int pixel) { return int(source720[4 * pixel]); };
    EXPECT_EQ(out720[0], (53 * t(0) + 11 * t(1)) >> 6);
    EXPECT_EQ(out720[4], (t(1) + t(2) + 1) >> 1);
    EXPECT_EQ(out720[8], (53 * t(3) + 11 * t(2)) >> 6);
    EXPECT_EQ(out720[4 * 959], t(1279));
}

TEST(StretchTest, EncodeSharpeningKeepsTwoEndPixels) {
    std::vector<uint8_t> source(size_t(1280) * 3, 100), out(size_t(960) * 3, 0);
    source[3 * 1] = 200; // the second pixel is copied, not sharpened
    source[3 * 9] = 200; // an inner pixel is sharpened against its neighbours
    RowJob sharp(source, out, 1280, 3, false, FormatHD720_5994, 1, true, 0, false, true);
    StretchRow(sharp.job, 0);
    std::vector<uint8_t> plainOut(out.size(), 0);
    RowJob plain(source, plainOut, 1280, 3, false, FormatHD720_5994, 1, true, 0, false, false);
    StretchRow(plain.job, 0);
    // Output pixels 0-2 come from source 0-3: equal with and without sharpening (0-1 copied,
    // 2 and 3 see only a change at 1 that sharpening turns the other way).
    EXPECT_EQ(out[0], plainOut[0]);
    EXPECT_NE(out[3 * 7], plainOut[3 * 7]); // source 9 and 10 feed output 7
}

TEST(StretchTest, Yuy2NarrowingResamplesInFixedPoint) {
    std::vector<uint8_t> source(size_t(1920) * 2), out(size_t(1280) * 2, 0);
    for (int i = 0; i < 1920; ++i)
        source[2 * i] = uint8_t(i & 255), source[2 * i + 1] = uint8_t((i * 3) & 255);
    RowJob r(source, out, 1920, 2, true, FormatHD1080_5994, 1, true, 0, true, false);
    StretchRow(r.job, 0);
    // Output luminance 3 sits at source 4.5; the row is not mirrored although Rotate is set.
    EXPECT_EQ(out[2 * 3], 4 + (((5 - 4) * 0x8000) >> 16));
    EXPECT_EQ(out[2 * 2], 3);
    // Chroma pair 1 sits at source pair 1.5: U between 6 and 12.
    EXPECT_EQ(out[4 * 1 + 1], 6 + (((12 - 6) * 0x8000) >> 16));
}

TEST(StretchTest, EncodeMirrorOfCodedRowsReachesTheDestination) {
    std::vector<uint8_t> source = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}, out(12, 0);
    RowJob r(source, out, 3, 3, false, FormatHD1080_5994, 1, false, 0, true, false);
    StretchRow(r.job, 0);
    EXPECT_EQ(out, (std::vector<uint8_t>{7, 8, 9, 4, 5, 6, 1, 2, 3, 0, 0, 0}));
}

// A row that would reach past the pictures is left alone.
TEST(StretchTest, RowsPastThePicturesAreNotTouched) {
    std::vector<uint8_t> source(100, 7), out(100, 0xCD);
    RowJob r(source, out, 1920, 3, false, FormatHD1080_5994, 1, true, 1, true, true);
    StretchRow(r.job, 0);
    for (uint8_t v : out)
        ASSERT_EQ(v, 0xCD);
}

// Through the pool: every band mirrors its own rows, whatever the worker count.
TEST(StretchTest, PoolBandsCoverEveryRow) {
    for (int workers : {1, 3, 16}) {
        SetProcessorCountOverride(workers);
        StartHDEngine();
        const int width = 5, height = 7, stride = StretchRowStride(width, 3, false);
        std::vector<uint8_t> picture(size_t(stride) * height);
        for (size_t i = 0; i < picture.size(); ++i)
            picture[i] = uint8_t(i);
        auto expected = picture;
        for (int l = 0; l < height; ++l)
            MirrorRowInPlace(expected.data() + size_t(l) * stride, width, 3, false);
        {
            std::lock_guard<std::mutex> lock(StretchMutex);
            const int bands = BeginStretchPass();
            for (int k = 0; k < bands; ++k)
                SetupStretchJob(k, picture.data(), picture.data(), height, width, 3, 0, FormatDV525, 1, 0, 1,
                                1, 1, picture.size(), picture.size());
            EXPECT_TRUE(RunStretchPool());
        }
        EXPECT_EQ(picture, expected) << workers;
    }
    SetProcessorCountOverride(0);
}

// A pass runs the bands it set up, even when another job's start changes the processor count
// between its set-up and its run: no band runs with the job of an earlier pass.
TEST(StretchTest, APassRunsTheBandsItSetUp) {
    SetProcessorCountOverride(4);
    StartHDEngine();
    ASSERT_EQ(StretchBandCount(), 4);
    const int width = 5, height = 16, stride = StretchRowStride(width, 3, false);
    auto picture = [&](int seed) {
        std::vector<uint8_t> p(size_t(stride) * height);
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = uint8_t(i * 7 + size_t(seed));
        return p;
    };
    auto mirrored = [&](std::vector<uint8_t> p) {
        for (int l = 0; l < height; ++l)
            MirrorRowInPlace(p.data() + size_t(l) * stride, width, 3, false);
        return p;
    };
    auto setUp = [&](std::vector<uint8_t>& p, int bands) {
        for (int k = 0; k < bands; ++k)
            SetupStretchJob(k, p.data(), p.data(), height, width, 3, 0, FormatDV525, 1, 0, 1, 1, 1, p.size(),
                            p.size());
    };
    std::vector<uint8_t> earlier = picture(1), later = picture(2);
    {
        std::lock_guard<std::mutex> lock(StretchMutex);
        setUp(earlier, BeginStretchPass());
        EXPECT_TRUE(RunStretchPool());
    }
    const std::vector<uint8_t> earlierAfter = earlier, laterExpected = mirrored(later);
    ASSERT_EQ(earlierAfter, mirrored(picture(1)));
    {
        std::lock_guard<std::mutex> lock(StretchMutex);
        ProcessorCount = 2;
        setUp(later, BeginStretchPass());
        ProcessorCount = 4; // another job starts
        EXPECT_TRUE(RunStretchPool());
    }
    EXPECT_EQ(later, laterExpected);
    EXPECT_EQ(earlier, earlierAfter);
    SetProcessorCountOverride(0);
}

} // namespace
