// The encoders' output for fixed pictures, held by hash: work on their speed must not change a
// single byte they write. The hashes were taken from the encoders before that work began.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "DV50Encode.h"
#include "Engine.h"
#include "FrameFormat.h"
#include "HDEncode.h"

namespace {

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

uint32_t Mix(uint32_t x, uint32_t y) {
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0xC2B2AE3Du;
    return h ^ (h >> 13);
}

// Integer arithmetic only, so the picture is the same whatever the compiler does with floating
// point: gradients, edges, a ripple, and grain whose strength changes from region to region so that
// the segments take many different quantiser numbers, classes and overflows.
uint8_t Sample(int x, int y, int k) {
    int v = 40 + (x * (3 + k)) / 11 + (y * (5 - k)) / 9;
    if (((x / 64) + (y / 48) + k) % 5 == 0)
        v += 45;
    const int ripple = (x * (2 + k) + y * 3) % 24;
    v += (ripple < 12 ? ripple : 24 - ripple) * ((x / 200 + k) % 3);
    const int amp = ((x / 96) + (y / 80) * 3 + k) % 5 * 7;
    if (amp)
        v += int(Mix(uint32_t(x), uint32_t(y * 3 + k)) % uint32_t(2 * amp + 1)) - amp;
    return uint8_t(std::clamp(v % 256 < 0 ? 0 : v % 256, 0, 255));
}

// width x height pixels, packed rows, first row the picture's top unless bottomUp.
std::vector<uint8_t> MakeRgb(int width, int height, int bpp, bool bottomUp) {
    std::vector<uint8_t> p(size_t(width) * height * bpp);
    for (int y = 0; y < height; ++y) {
        const int row = bottomUp ? height - 1 - y : y;
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &p[(size_t(row) * width + x) * bpp];
            for (int k = 0; k < 3; ++k)
                px[k] = Sample(x, y, k);
            if (bpp == 4)
                px[3] = uint8_t(x ^ y);
        }
    }
    return p;
}

std::vector<uint8_t> MakeYuy2(int width, int height) {
    std::vector<uint8_t> p(size_t(width) * height * 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &p[(size_t(y) * width + x) * 2];
            px[0] = Sample(x, y, 0);
            px[1] = uint8_t(64 + Sample(x, y, (x & 1) ? 2 : 1) / 2);
        }
    return p;
}

struct Case {
    const char* name;
    int format;
    int width; // the input's
    int bpp;   // 2: YUY2
    int matrix;
    bool rotate;
    bool bottomUp;
    int workers;
    int maxQuality;
    uint64_t hash;
};

bool Encode(HDFrameEncoder& hd, const Case& c, const std::vector<uint8_t>& input,
            std::vector<uint8_t>& frame) {
    const int rows = FrameHeightTable[c.format];
    const int height = c.bottomUp ? rows : -rows;
    const int yuy2 = c.bpp == 2 ? 1 : 0;
    if (IsHDFormat(c.format)) {
        std::vector<uint8_t> scratch(size_t(CodedWidthTable[c.format]) * rows * c.bpp);
        return hd.Encode(frame.data(), frame.size(), scratch.data(), scratch.size(), input.data(),
                         input.size(), c.width, height, yuy2, c.format, c.bpp, c.rotate ? 1 : 0, c.maxQuality,
                         c.matrix);
    }
    return encodeDV50(frame.data(), frame.size(), nullptr, input.data(), input.size(), c.width, height, yuy2,
                      0, c.format, 0, c.bpp, c.rotate ? 1 : 0, c.maxQuality, c.matrix);
}

} // namespace

// A flat grey frame first brings the case encoder's carried quantiser numbers to 1 (nothing to code,
// so the search goes all the way down), which makes each case's output independent of what ran
// before it. 720-line cases start on channels 0-1 and encode a second frame for channels 2-3.
TEST(EncodeIdentity, FramesKeepTheirBytes) {
    const Case cases[] = {
        {"1080/59.94 RGB24 coded width", 1, 1280, 3, 0, false, false, 1, 1, 0xfa20b6be74dcc67cull},
        {"1080/59.94 RGB24 display width", 1, 1920, 3, 0, false, true, 3, 1, 0xc6eb997144d63956ull},
        {"1080/59.94 RGB32 709 rotate", 1, 1280, 4, 256, true, true, 2, 1, 0x2f1b7775d77e110eull},
        {"1080/59.94 YUY2 rotate", 1, 1280, 2, 0, true, false, 2, 1, 0x1adf0aa3e527e5edull},
        {"1080/59.94 YUY2 display width", 1, 1920, 2, 0, false, false, 1, 1, 0xddd98754756848cbull},
        {"1080/50 RGB32 709 rotate", 3, 1440, 4, 256, true, false, 4, 1, 0x70bde347e9a1bad6ull},
        {"1080/50 RGB24 display width", 3, 1920, 3, 0, true, true, 2, 1, 0x9dbbbb50a6b4caa1ull},
        {"720/59.94 RGB24 709", 2, 960, 3, 256, false, true, 1, 1, 0x7b9a79d81274d7dcull},
        {"720/59.94 RGB24 display width", 2, 1280, 3, 0, false, false, 3, 1, 0xc9f37e198c8e0177ull},
        {"720/50 YUY2 MaxQuality 0", 4, 960, 2, 0, false, false, 2, 0, 0x0307aced8a25bf7cull},
        {"DVCPRO50 625 RGB24", 7, 720, 3, 0, false, true, 1, 1, 0x5073361ce4767af2ull},
        {"DVCPRO50 625 RGB32 709 rotate", 7, 720, 4, 256, true, false, 3, 1, 0xcb0bf60aba4948fbull},
        {"DVCPRO50 525 YUY2", 8, 720, 2, 0, false, false, 2, 1, 0x3cf83c933f50e4c3ull},
        {"DV 525 RGB24", 5, 720, 3, 0, false, true, 1, 1, 0x4263d03039e4d353ull},
        {"DVCPRO 625 RGB24 709 rotate", 9, 720, 3, 256, true, false, 2, 1, 0xd7e69086cf2cefeaull},
        {"DVCPRO 525 RGB32", 10, 720, 4, 0, false, false, 3, 1, 0x36031c5eed41017bull},
        {"DVCPRO 525 YUY2 rotate", 10, 720, 2, 0, true, true, 1, 1, 0x7f50b8a97fe516a0ull},
        {"DVCPRO 625 RGB24 709", 9, 720, 3, 256, false, false, 2, 1, 0x4cfc1d77dd5e9fffull},
        {"DV 525 RGB32 709", 5, 720, 4, 256, false, true, 1, 1, 0xa0fa2c371e32ae85ull},
    };
    const bool print = std::getenv("ORV_PRINT_ENCODE_HASHES") != nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetProcessorCountOverride(c.workers);
        StartHDEngine();
        StartDV50Engine();
        // Each case's own encoder, as each job has.
        HDFrameEncoder hd;
        const int rows = FrameHeightTable[c.format];
        std::vector<uint8_t> frame(size_t(FrameBytesTable[c.format]), 0x5A);
        const bool is720 = c.format == 2 || c.format == 4;
        if (IsHDFormat(c.format)) {
            const std::vector<uint8_t> grey(size_t(c.width) * rows * c.bpp, 128);
            const Case flat{c.name, c.format, c.width, c.bpp, c.matrix, false, false, c.workers, 1, 0};
            // 128 everywhere is grey in YUY2; in RGB it is a flat grey too.
            ASSERT_TRUE(Encode(hd, flat, grey, frame));
            // Both channel pairs, so that the case's frame starts on the first again.
            if (is720) {
                ASSERT_TRUE(Encode(hd, flat, grey, frame));
            }
        }
        const std::vector<uint8_t> input =
            c.bpp == 2 ? MakeYuy2(c.width, rows) : MakeRgb(c.width, rows, c.bpp, c.bottomUp);
        std::fill(frame.begin(), frame.end(), 0x5A);
        ASSERT_TRUE(Encode(hd, c, input, frame));
        uint64_t hash = Fnv1a(frame);
        if (is720) {
            // The second frame carries channels 2-3 over the same bytes.
            ASSERT_TRUE(Encode(hd, c, input, frame));
            hash = hash * 31 + Fnv1a(frame);
        }
        if (print)
            std::printf("        {\"%s\", ..., 0x%016llxull},\n", c.name, (unsigned long long)hash);
        EXPECT_EQ(hash, c.hash) << std::hex << "0x" << hash;
    }
    SetProcessorCountOverride(0);
    StartHDEngine();
    StartDV50Engine();
}
