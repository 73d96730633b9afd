// The proxy job's one-pass picture step against the two steps it stands for (packing, then
// rescaling the packed picture), on pictures of every AVC-Intra size the job meets.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FormatProfile.h"
#include "ProxyPictures.h"

namespace {

// Planes with rows further apart than their width; the gaps hold values that would show if read.
struct Planes {
    std::vector<uint16_t> luma, cb, cr;
    int lumaStride = 0, chromaStride = 0;
    YuvPlanes View() const { return {luma.data(), cb.data(), cr.data(), lumaStride, chromaStride}; }
};

Planes MakePlanes(int width, int height, bool halfChromaRows, uint32_t seed) {
    Planes p;
    p.lumaStride = width + 24;
    p.chromaStride = width / 2 + 12;
    const int chromaRows = halfChromaRows ? (height + 1) / 2 : height;
    p.luma.assign(size_t(p.lumaStride) * size_t(height), 0xFFFF);
    p.cb.assign(size_t(p.chromaStride) * size_t(chromaRows), 0xFFFF);
    p.cr = p.cb;
    // Mostly 10-bit samples, now and then one beyond 10 bits, which clamps.
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 24) < 4 ? uint16_t(1024 + (seed >> 8) % 64512) : uint16_t((seed >> 12) % 1024);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.luma[size_t(y * p.lumaStride + x)] = next();
    for (int y = 0; y < chromaRows; ++y)
        for (int x = 0; x < width / 2; ++x) {
            p.cb[size_t(y * p.chromaStride + x)] = next();
            p.cr[size_t(y * p.chromaStride + x)] = next();
        }
    return p;
}

TEST(ProxyPictures, OnePassEqualsPackingThenScaling) {
    struct Case {
        int sourceCode, proxyCode;
    };
    // AVC-Intra 100 1080 and 720 are narrowed (3 to 2, 4 to 3); AVC-Intra 50 keeps its width.
    for (const Case c : {Case{38, 1}, Case{43, 2}, Case{32, 3}, Case{36, 2}}) {
        SCOPED_TRACE(testing::Message() << "code " << c.sourceCode << " -> " << c.proxyCode);
        const FormatProfile& from = ProfileOf(c.sourceCode);
        const int width = from.codedWidth, height = from.height, target = ProfileOf(c.proxyCode).codedWidth;
        const bool half = from.family == FormatFamily::AvcIntra50;
        const Planes planes = MakePlanes(width, height, half, uint32_t(c.sourceCode));
        std::vector<uint8_t> want(size_t(width) * size_t(height) * 2);
        PackYuv422Planes(planes.View(), want.data(), width, height, false, half);
        if (target != width) {
            ASSERT_TRUE(ScaleYuv422(want.data(), want.size(), c.sourceCode, c.proxyCode));
        }
        want.resize(size_t(target) * size_t(height) * 2);
        std::vector<uint8_t> got(want.size(), 0xA5);
        ASSERT_TRUE(PackScaledYuv422(planes.View(), got.data(), got.size(), width, height, half, target));
        for (int row = 0; row < height; ++row) {
            const size_t at = size_t(row) * size_t(target) * 2;
            ASSERT_TRUE(std::equal(got.begin() + long(at), got.begin() + long(at + size_t(target) * 2),
                                   want.begin() + long(at)))
                << "packed row " << row;
        }
    }
}

TEST(ProxyPictures, OnePassOnSmallRows) {
    // One row of six samples to four: 0, 4, 8, 1023, 400, 65535 are 0, 1, 2, 255, 100, 255 in
    // eight bits; target 1 lies halfway between 1 and 2, target 3 halfway between 100 and 255.
    const std::vector<uint16_t> y = {0, 4, 8, 1023, 400, 65535}, u = {100, 200, 300}, v = {500, 600, 700};
    std::vector<uint8_t> got(8, 0xA5);
    ASSERT_TRUE(
        PackScaledYuv422({y.data(), u.data(), v.data(), 6, 3}, got.data(), got.size(), 6, 1, false, 4));
    EXPECT_EQ(got, (std::vector<uint8_t>{0, 25, 1, 125, 255, 62, 177, 162}));
    // The same width packs: two rows from one 4:2:0 chroma row, bottom-up.
    const std::vector<uint16_t> luma = {0, 4, 8, 12, 16, 20, 24, 28}, cb = {100, 200}, cr = {500, 600};
    got.assign(16, 0xA5);
    ASSERT_TRUE(
        PackScaledYuv422({luma.data(), cb.data(), cr.data(), 4, 2}, got.data(), got.size(), 4, 2, true, 4));
    EXPECT_EQ(got, (std::vector<uint8_t>{4, 25, 5, 125, 6, 50, 7, 150, 0, 25, 1, 125, 2, 50, 3, 150}));
    EXPECT_FALSE(PackScaledYuv422({y.data(), u.data(), v.data(), 6, 3}, got.data(), 7, 6, 1, false, 4))
        << "a buffer too small is refused";
    EXPECT_FALSE(
        PackScaledYuv422({y.data(), u.data(), v.data(), 6, 3}, got.data(), got.size(), 6, 0, false, 4));
}

} // namespace
