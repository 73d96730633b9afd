// The pass-through cache: the fingerprint worked out by hand, a match only for the very picture the
// frame decoded to, the newest of equal pictures, the ring of three, the destination's capacity and
// stores racing lookups.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <thread>
#include <vector>

#include "PassThroughCache.h"
#include "PluginGlobals.h"

namespace {

// A 24-bit picture whose only sampled pixel (row 8, pixel 8) holds the 24-bit value, so its
// fingerprint is that value; every other byte is 0xFF, which the fingerprint must not read.
std::vector<uint8_t> PictureWithFingerprint(uint32_t value, int width = 21, int height = 21) {
    const size_t stride = PassThroughCache::PictureStride(width, 24, false);
    std::vector<uint8_t> picture(stride * size_t(height), 0xFF);
    for (int y = 8; y < height; y += 8)
        for (int x = 8; x < width; x += 8)
            std::fill_n(picture.begin() + long(size_t(y) * stride + size_t(x) * 3), 3, uint8_t(0));
    uint8_t* p = picture.data() + 8 * stride + 8 * 3;
    p[0] = uint8_t(value >> 16);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value);
    return picture;
}

std::vector<uint8_t> Frame(uint8_t fill, size_t length = 1000) {
    return std::vector<uint8_t>(length, fill);
}

class PassThroughCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearPassThroughCacheForTests();
        Yuv10BitOutput = false;
    }
    void TearDown() override { Yuv10BitOutput = false; }
    static void Store(uint32_t fingerprint, uint8_t fill, int frameFormat = 1, size_t length = 1000) {
        const auto picture = PictureWithFingerprint(fingerprint);
        const auto frame = Frame(fill, length);
        StorePassThroughFrame(picture.data(), frame.data(), uint32_t(frame.size()), frameFormat, 21, 21, 24);
    }
    // The fill byte of the frame found (0 for none).
    static int Find(uint32_t fingerprint, int frameFormat = 1) {
        const auto picture = PictureWithFingerprint(fingerprint);
        std::vector<uint8_t> destination(2000, 0);
        const uint32_t got = FindPassThroughFrame(picture.data(), destination.data(), destination.size(),
                                                  frameFormat, 21, 21, 24);
        return got == 0 ? 0 : destination[0];
    }
};

TEST_F(PassThroughCacheTest, FingerprintSamplesEveryEighthRowAndPixelAlternatingByteOrder) {
    // 29 x 29: rows 8 and 16, pixels 8 and 16 of each.
    const int width = 29, height = 29;
    const size_t stride = PassThroughCache::PictureStride(width, 24, false);
    EXPECT_EQ(stride, 88u);
    std::vector<uint8_t> picture(stride * height, 0xFF);
    auto pixel = [&](int y, int x, uint8_t b0, uint8_t b1, uint8_t b2) {
        uint8_t* p = picture.data() + size_t(y) * stride + size_t(x) * 3;
        p[0] = b0;
        p[1] = b1;
        p[2] = b2;
    };
    pixel(8, 8, 1, 2, 3);   // even row: 1 x 65536 + 2 x 256 + 3
    pixel(8, 16, 0, 0, 1);  // 1
    pixel(16, 8, 1, 2, 3);  // odd row: 3 x 65536 + 2 x 256 + 1
    pixel(16, 16, 4, 0, 0); // 4
    EXPECT_EQ(PassThroughCache::Fingerprint(picture.data(), width, stride, height, 24, false),
              66051 + 1 + 197121 + 4);
    // 32-bit pixels: the fourth byte is not read.
    const size_t stride32 = PassThroughCache::PictureStride(width, 32, false);
    std::vector<uint8_t> picture32(stride32 * height, 0);
    picture32[8 * stride32 + 8 * 4 + 0] = 1;
    picture32[8 * stride32 + 8 * 4 + 3] = 0xFF;
    EXPECT_EQ(PassThroughCache::Fingerprint(picture32.data(), width, stride32, height, 32, false), 65536);
}

TEST_F(PassThroughCacheTest, SmallPicturesHaveFingerprintZero) {
    struct Case {
        int width, height;
        int64_t expected;
    };
    // clang-format off
    const Case cases[] = {
        {21, 20, 0},     // 20 rows or fewer: nothing sampled
        {20, 21, 0},     // 20 pixels or fewer: nothing sampled
        {21, 21, 0xFFFFFF},
        {28, 28, 0xFFFFFF}, // still one row and one pixel
    };
    // clang-format on
    for (const Case& c : cases) {
        const size_t stride = PassThroughCache::PictureStride(c.width, 24, false);
        std::vector<uint8_t> picture(stride * size_t(c.height), 0);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                std::fill_n(picture.begin() + long(size_t(y) * stride + size_t(x) * 3), 3, uint8_t(0xFF));
        EXPECT_EQ(PassThroughCache::Fingerprint(picture.data(), c.width, stride, c.height, 24, false),
                  c.expected)
            << c.width << "x" << c.height;
    }
}

TEST_F(PassThroughCacheTest, TenBitFingerprintSumsTheFirstLumaOfInnerGroupsRoundedToEven) {
    // 48 pixels: groups 1 to 5 of each sampled row; rows 8 and 16 of 29.
    const int width = 48, height = 29;
    const size_t stride = PassThroughCache::PictureStride(width, 20, true);
    EXPECT_EQ(stride, 128u);
    std::vector<uint8_t> picture(stride * height, 0);
    auto y0 = [&](int row, int group, uint32_t luma) {
        const uint32_t word = (luma << 10) | 0x3FF | (0x3FFu << 20); // chroma around it is not read
        uint8_t* w = picture.data() + size_t(row) * stride + size_t(group) * 16;
        w[0] = uint8_t(word);
        w[1] = uint8_t(word >> 8);
        w[2] = uint8_t(word >> 16);
        w[3] = uint8_t(word >> 24);
    };
    y0(8, 0, 1000);  // group 0 is not sampled
    y0(8, 1, 3);     // 4
    y0(8, 5, 4);     // 4
    y0(8, 6, 500);   // past width / 6 - 3
    y0(16, 2, 1023); // 1024
    y0(12, 2, 77);   // not a sampled row
    EXPECT_EQ(PassThroughCache::Fingerprint(picture.data(), width, stride, height, 20, true),
              (4 + 4 + 1024) * 65536);
}

TEST_F(PassThroughCacheTest, OnlyTheDecodedPictureItselfMatches) {
    Store(500000, 0xA1);
    EXPECT_EQ(Find(500000), 0xA1);
    // Fingerprints a little apart are other pictures.
    EXPECT_EQ(Find(500000 + 1), 0);
    EXPECT_EQ(Find(500000 - 1023), 0);
    // The same picture of another FrameFormat is not the frame.
    EXPECT_EQ(Find(500000, 2), 0);
    // One byte the fingerprint does not sample (row 3), and the fingerprint the same: not the frame.
    auto picture = PictureWithFingerprint(500000);
    picture[3 * PassThroughCache::PictureStride(21, 24, false) + 5] ^= 1;
    std::vector<uint8_t> destination(2000, 0);
    EXPECT_EQ(FindPassThroughFrame(picture.data(), destination.data(), destination.size(), 1, 21, 21, 24),
              0u);
    // Nor is a picture of another size.
    const auto wider = PictureWithFingerprint(500000, 22, 21);
    EXPECT_EQ(FindPassThroughFrame(wider.data(), destination.data(), destination.size(), 1, 21, 22, 24), 0u);
}

// The host hands 32-bit pixels back: the picture kept in 24 bits matches it whatever the fourth byte,
// and no longer when one colour byte differs.
TEST_F(PassThroughCacheTest, AThirtyTwoBitPictureMatchesItsTwentyFourBitDecode) {
    const int width = 37, height = 29;
    const size_t stride24 = PassThroughCache::PictureStride(width, 24, false);
    std::vector<uint8_t> decoded(stride24 * height);
    for (size_t i = 0; i < decoded.size(); ++i)
        decoded[i] = uint8_t(i * 7 + i / 13);
    const auto frame = Frame(0x5A);
    StorePassThroughFrame(decoded.data(), frame.data(), uint32_t(frame.size()), 7, height, width, 24);
    std::vector<uint8_t> host(size_t(width) * 4 * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::memcpy(&host[(size_t(y) * width + size_t(x)) * 4],
                        &decoded[size_t(y) * stride24 + size_t(x) * 3], 3);
            host[(size_t(y) * width + size_t(x)) * 4 + 3] = uint8_t(x);
        }
    std::vector<uint8_t> destination(2000, 0);
    EXPECT_EQ(FindPassThroughFrame(host.data(), destination.data(), destination.size(), 7, height, width, 32),
              1000u);
    EXPECT_EQ(destination[0], 0x5A);
    host[(size_t(height - 1) * width + size_t(width - 1)) * 4 + 2] ^= 0x80; // the last pixel's red
    EXPECT_EQ(FindPassThroughFrame(host.data(), destination.data(), destination.size(), 7, height, width, 32),
              0u);
}

TEST_F(PassThroughCacheTest, NothingStoredFindsNothing) {
    EXPECT_EQ(Find(0), 0);
    // A frame too long for a slot is not kept.
    Store(700, 0xB1, 1, PassThroughCache::FrameCapacity + 1);
    EXPECT_EQ(Find(700), 0);
    Store(700, 0xB2, 1, PassThroughCache::FrameCapacity);
    const auto picture = PictureWithFingerprint(700);
    std::vector<uint8_t> destination(PassThroughCache::FrameCapacity);
    EXPECT_EQ(FindPassThroughFrame(picture.data(), destination.data(), destination.size(), 1, 21, 21, 24),
              PassThroughCache::FrameCapacity);
}

TEST_F(PassThroughCacheTest, OfEqualPicturesTheNewestFrameIsFound) {
    Store(5000, 0x01);    // slot 0
    Store(9000000, 0x02); // slot 1
    Store(5000, 0x03);    // slot 2
    EXPECT_EQ(Find(5000), 0x03);
    Store(5000, 0x04); // slot 0 again, and the newest
    EXPECT_EQ(Find(5000), 0x04);
    EXPECT_EQ(Find(9000000), 0x02);
}

TEST_F(PassThroughCacheTest, TheFourthStoreDropsTheFirst) {
    Store(100000, 0x11);
    Store(200000, 0x12);
    Store(300000, 0x13);
    EXPECT_EQ(Find(100000), 0x11);
    Store(400000, 0x14);
    EXPECT_EQ(Find(100000), 0);
    EXPECT_EQ(Find(200000), 0x12);
    EXPECT_EQ(Find(300000), 0x13);
    EXPECT_EQ(Find(400000), 0x14);
}

TEST_F(PassThroughCacheTest, ATwentyRowPictureMatchesOnlyItself) {
    // 20 rows: fingerprint 0 for every picture, so the pictures alone decide.
    const size_t stride = PassThroughCache::PictureStride(64, 24, false);
    std::vector<uint8_t> flat(stride * 20, 0x80), other(stride * 20, 0x81);
    const auto frame = Frame(0x21);
    StorePassThroughFrame(flat.data(), frame.data(), uint32_t(frame.size()), 1, 20, 64, 24);
    std::vector<uint8_t> destination(2000);
    EXPECT_EQ(FindPassThroughFrame(flat.data(), destination.data(), destination.size(), 1, 20, 64, 24),
              1000u);
    EXPECT_EQ(destination[0], 0x21);
    EXPECT_EQ(FindPassThroughFrame(flat.data(), destination.data(), destination.size(), 3, 20, 64, 24), 0u);
    EXPECT_EQ(FindPassThroughFrame(other.data(), destination.data(), destination.size(), 1, 20, 64, 24), 0u);
}

TEST_F(PassThroughCacheTest, TheDestinationsCapacityBoundsTheCopy) {
    Store(42000, 0x31, 1, 1500);
    const auto picture = PictureWithFingerprint(42000);
    std::vector<uint8_t> destination(1600, 0x00);
    EXPECT_EQ(FindPassThroughFrame(picture.data(), destination.data(), 1499, 1, 21, 21, 24), 0u);
    EXPECT_EQ(destination[0], 0x00);
    EXPECT_EQ(FindPassThroughFrame(picture.data(), destination.data(), 1500, 1, 21, 21, 24), 1500u);
    EXPECT_EQ(destination[1499], 0x31);
    EXPECT_EQ(destination[1500], 0x00);
    EXPECT_EQ(FindPassThroughFrame(picture.data(), nullptr, 1500, 1, 21, 21, 24), 0u);
}

TEST_F(PassThroughCacheTest, TenBitModeTakesTheV210Stride) {
    Yuv10BitOutput = true;
    const int width = 48, height = 21;
    std::vector<uint8_t> picture(PassThroughCache::PictureStride(width, 20, true) * height, 0);
    const uint32_t word = 600u << 10;
    uint8_t* w = picture.data() + 8 * 128 + 16;
    w[0] = uint8_t(word);
    w[1] = uint8_t(word >> 8);
    w[2] = uint8_t(word >> 16);
    const auto frame = Frame(0x41);
    StorePassThroughFrame(picture.data(), frame.data(), uint32_t(frame.size()), 33, height, width, 20);
    std::vector<uint8_t> destination(2000);
    EXPECT_EQ(
        FindPassThroughFrame(picture.data(), destination.data(), destination.size(), 33, height, width, 20),
        1000u);
    // 600 x 65536 away from an empty picture.
    std::vector<uint8_t> empty(picture.size(), 0);
    EXPECT_EQ(
        FindPassThroughFrame(empty.data(), destination.data(), destination.size(), 33, height, width, 20),
        0u);
}

// v210 rows compare every sample of the width and nothing beyond it: a 40-pixel row ends in a group
// of four pixels (eight samples: two words and two samples of the third).
TEST_F(PassThroughCacheTest, TenBitPicturesCompareTheSamplesOfTheWidthOnly) {
    Yuv10BitOutput = true;
    const int width = 40, height = 21;
    const size_t stride = PassThroughCache::PictureStride(width, 20, true);
    std::vector<uint8_t> picture(stride * height);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t(i * 5 + 1);
    const auto frame = Frame(0x42);
    StorePassThroughFrame(picture.data(), frame.data(), uint32_t(frame.size()), 33, height, width, 20);
    std::vector<uint8_t> destination(2000);
    const size_t lastGroup = 6 * 16; // pixels 36 to 39 of row 0
    struct Case {
        size_t byte;
        uint8_t flip;
        bool matches;
    };
    const Case cases[] = {
        {lastGroup + 8, 0x01, false}, // word 2, first sample (Cr2)
        {lastGroup + 9, 0x04, false}, // word 2, second sample (Y3): bit 10
        {lastGroup + 10, 0x10, true}, // word 2, third sample (Cb4): beyond the width
        {lastGroup + 12, 0x01, true}, // word 3: beyond the width
        {stride - 1, 0xFF, true},     // the row's padding
        {lastGroup - 1, 0x01, false}, // the last whole group
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> host = picture;
        host[c.byte] ^= c.flip;
        EXPECT_EQ(
            FindPassThroughFrame(host.data(), destination.data(), destination.size(), 33, height, width, 20),
            c.matches ? 1000u : 0u)
            << "byte " << c.byte;
    }
}

TEST_F(PassThroughCacheTest, LookupsNeverSeeAHalfStoredFrame) {
    // Each stored frame is one byte value throughout, found by the fingerprint that names the value.
    constexpr size_t Length = 600000;
    std::atomic<bool> stop{false};
    std::thread storer([&] {
        uint8_t value = 1;
        std::vector<uint8_t> frame(Length);
        while (!stop) {
            std::fill(frame.begin(), frame.end(), value);
            const auto picture = PictureWithFingerprint(uint32_t(value % 2) * 1000000);
            StorePassThroughFrame(picture.data(), frame.data(), uint32_t(Length), 1, 21, 21, 24);
            value = uint8_t(value % 250 + 1);
        }
    });
    std::vector<uint8_t> destination(Length);
    int torn = 0, found = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) {
        const auto picture = PictureWithFingerprint(1000000);
        if (FindPassThroughFrame(picture.data(), destination.data(), Length, 1, 21, 21, 24) != Length)
            continue;
        ++found;
        if (destination.front() != destination.back() || destination[Length / 2] != destination.front())
            ++torn;
    }
    stop = true;
    storer.join();
    EXPECT_GT(found, 0);
    EXPECT_EQ(torn, 0);
}

} // namespace
