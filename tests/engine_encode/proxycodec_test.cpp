/*
 * Exercises the proxy codec end to end. encodeProxy and EncodeProxyWithWorkers turn a top-down
 * 32-bit picture into a frame: a header of 20 bytes (16 when the version byte is negative as a
 * signed byte), then per block three component codes, each padded to a multiple of 4 with zeros.
 * DecodeProxy writes the frame back as 24- or 32-bit pixels with rows rounded to 4 bytes. Other
 * tests check the header accessors, the quantiser choice, exact component bytes from ProxyEncoder,
 * DecodeVlcBlock and Idct8x8Sse2 on hand-worked values, refusal of bad input, worker-count
 * independence, concurrent decodes and fuzzed frames.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "oracle_skip.h"
#include "Engine.h"
#include "ProxyCodec.h"
#include "oracle.h"
#include "winapi/msgbox.h"

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels; // 32-bit, top-down, rows width x 4 apart
};

// The fourth byte is 0xEE; Psnr ignores it, and the decoder's own fourth byte is checked
// separately.
Picture Flat(int width, int height, uint8_t b, uint8_t g, uint8_t r) {
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 4)};
    for (size_t i = 0; i < p.pixels.size(); i += 4) {
        p.pixels[i] = b;
        p.pixels[i + 1] = g;
        p.pixels[i + 2] = r;
        p.pixels[i + 3] = 0xEE;
    }
    return p;
}

// Smooth gradients with some detail: a picture every block of which has AC content.
Picture Synthetic(int width, int height, unsigned seed) {
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 4)};
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &p.pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            px[0] = uint8_t(128 + 100 * std::sin(x / 7.0) * std::cos(y / 11.0));
            px[1] = uint8_t((x * 255) / std::max(width - 1, 1));
            // The red channel is a checkerboard of 8x8 squares aligned to the block grid, with a
            // little noise in the dark squares.
            px[2] = uint8_t(((x / 8 + y / 8) % 2) ? 200 : 40 + int(rng() % 16));
            px[3] = uint8_t(rng());
        }
    return p;
}

// With workers left at 0 this goes through encodeProxy. A positive count goes through
// EncodeProxyWithWorkers instead. The buffer starts at ProxyMaxFrameLength and is cut to the
// returned length; a zero length fails the expectation and leaves an empty vector.
std::vector<uint8_t> Encode(const Picture& p, int format = 1, uint32_t source = 480000, int workers = 0) {
    std::vector<uint8_t> out(ProxyMaxFrameLength(p.width, p.height));
    const uint32_t length =
        workers > 0
            ? EncodeProxyWithWorkers(out.data(), out.size(), p.pixels.data(), p.width, p.height, 4, format,
                                     source, workers)
            : encodeProxy(out.data(), out.size(), p.pixels.data(), p.width, p.height, 4, format, source);
    EXPECT_GT(length, 0u);
    out.resize(length);
    return out;
}

size_t Stride(int width, int bytesPerPixel) {
    // Rounds a row up to 4 bytes. For example, 23 pixels at 3 bytes is 69 bytes and rounds to 72;
    // 32-bit rows are already whole.
    return (size_t(width) * size_t(bytesPerPixel) + 3) & ~size_t(3);
}

// Compares the first three bytes of each source pixel with the decoded pixel. Identical pictures
// give mse 0, which is reported as 99 rather than infinity.
double Psnr(const Picture& a, const std::vector<uint8_t>& decoded, int bytesPerPixel) {
    double squares = 0;
    const size_t stride = Stride(a.width, bytesPerPixel);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = double(a.pixels[(size_t(y) * size_t(a.width) + size_t(x)) * 4 + size_t(c)]) -
                                 decoded[size_t(y) * stride + size_t(x) * size_t(bytesPerPixel) + size_t(c)];
                squares += d * d;
            }
    const double mse = squares / (double(a.width) * a.height * 3);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Lets two frames whose headers differ be compared on their coded blocks alone.
std::vector<uint8_t> Payload(const std::vector<uint8_t>& frame) {
    // Without the rounding to 4 bytes: the encoder's padding is zeros.
    std::vector<uint8_t> p(frame.begin() + ProxyHeaderBytes, frame.end());
    while (!p.empty() && p.back() == 0)
        p.pop_back();
    return p;
}

TEST(ProxyCodec, HeaderFields) {
    // 480 × 270 gives 60 blocks across (480/8) and 34 down, because 270 rounds up to 272 = 34 × 8.
    const Picture p = Synthetic(480, 270, 1);
    const std::vector<uint8_t> frame = Encode(p, 3, 576000);
    ASSERT_GE(frame.size(), 20u);
    const uint8_t head[12] = {19, 19, 19, 2, 0, 2, 60, 34, 0xE0, 0x01, 0x0E, 0x01};
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 12), std::vector<uint8_t>(head, head + 12));
    // The frame-length field must equal the bytes actually returned, which in turn must be a
    // multiple of 4.
    EXPECT_EQ(GetProxyFrameLength(frame.data(), frame.size()), frame.size());
    EXPECT_EQ(frame.size() % 4, 0u);
    EXPECT_EQ(GetProxySourceFrameSize(frame.data(), frame.size()), 576000u);
    EXPECT_EQ(GetProxyWidth(frame.data(), frame.size()), 480);
    EXPECT_EQ(GetProxyHeight(frame.data(), frame.size()), 270);
    EXPECT_EQ(GetProxyHeaderSize(frame.data(), frame.size()), 20);
}

// The header type reads and writes the fields where the accessors find them; a version byte that is
// negative as a signed byte means the short header without the source frame size.
TEST(ProxyCodec, FrameHeaderTypeOverTheBytes) {
    // clang-format off
    const uint8_t bytes[20] = {19, 19, 19, 2, 0, 2, 60, 34, 0xE0, 0x01, 0x0E, 0x01,
                               0x40, 0x12, 0x00, 0x00, 0x00, 0xCA, 0x08, 0x00};
    // clang-format on
    ProxyFrameHeader h;
    ASSERT_TRUE(ProxyFrameHeader::Read(bytes, sizeof bytes, h));
    EXPECT_EQ(h.formatMark[0], 19);
    EXPECT_EQ(h.formatMark[2], 19);
    EXPECT_EQ(h.version, 2);
    EXPECT_EQ(h.fixedBlockSize, 0);
    EXPECT_EQ(h.blockMode, 2);
    EXPECT_EQ(h.blocksAcross, 60);
    EXPECT_EQ(h.blocksDown, 34);
    EXPECT_EQ(h.width, 480);
    EXPECT_EQ(h.height, 270);
    // The frame length sits in bytes 12–15 little-endian: 0x40, 0x12 gives 0x1240 = 4672. The
    // source size sits in bytes 16–19: 0x08CA00 = 576000.
    EXPECT_EQ(h.frameLength, 0x1240u);
    EXPECT_EQ(h.sourceFrameSize, 576000u);
    EXPECT_EQ(h.Size(), 20);
    uint8_t written[20] = {};
    // Writing the fields back must reproduce all 20 bytes, so Read and Write agree on every
    // offset.
    h.Write(written);
    EXPECT_EQ(std::vector<uint8_t>(written, written + 20), std::vector<uint8_t>(bytes, bytes + 20));
    EXPECT_FALSE(ProxyFrameHeader::Read(bytes, 19, h)) << "version 2 needs 20 bytes";

    uint8_t shortHeader[16];
    std::memcpy(shortHeader, bytes, 16);
    // 0x80 is −128 as a signed byte, so Read takes the 16-byte form: it leaves sourceFrameSize at
    // 0 and needs only 16 bytes.
    shortHeader[3] = 0x80;
    ProxyFrameHeader s;
    ASSERT_TRUE(ProxyFrameHeader::Read(shortHeader, 16, s));
    EXPECT_EQ(s.Size(), 16);
    EXPECT_EQ(GetProxyHeaderSize(shortHeader, 16), 16);
    EXPECT_EQ(s.sourceFrameSize, 0u);
    EXPECT_EQ(s.width, 480);
    EXPECT_FALSE(ProxyFrameHeader::Read(shortHeader, 15, s));
    // A null buffer is refused even when its stated size would be enough.
    EXPECT_FALSE(ProxyFrameHeader::Read(nullptr, 20, s));
}

// The inverse transform worked by hand through its integer steps: a DC-only block 8m gives m; a
// half step (DC 8m + 4) rounds up except in rows 3 and 4, where the rounding terms of the row pass
// leave it down; one first-frequency coefficient of 64 gives the same eight values along its
// direction whether it is horizontal or vertical.
TEST(ProxyCodec, InverseTransformGivesTheHandWorkedValues) {
    // A DC of 8m gives m at every sample for m from −256 to 255, covering both signs and zero.
    for (const int m : {-256, -128, -1, 0, 1, 5, 127, 255}) {
        int16_t block[64] = {};
        block[0] = int16_t(8 * m);
        Idct8x8Sse2(block);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(block[i], m) << "m " << m << " at " << i;
    }
    // DC 8m + 4 lies halfway between two levels. For m = −1 it is −4: rows 3 and 4 come out −1 and
    // the rest 0.
    for (const int m : {-3, -1, 0, 2}) {
        int16_t block[64] = {};
        block[0] = int16_t(8 * m + 4);
        Idct8x8Sse2(block);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(block[i], (i / 8 == 3 || i / 8 == 4) ? m : m + 1) << "m " << m << " at " << i;
    }
    const int16_t along[8] = {11, 9, 6, 2, -2, -6, -9, -11};
    // Position 1 is the first horizontal frequency and position 8 the first vertical one. The
    // expected values run along x for the former and along y for the latter, and are the same
    // across the other direction.
    for (const int at : {1, 8}) {
        int16_t block[64] = {};
        block[at] = 64;
        Idct8x8Sse2(block);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(block[8 * y + x], along[at == 1 ? x : y]) << at << ": " << x << "," << y;
    }
}

// A hand-made frame of one block whose components hold DC steps of +1, 0 and -1 (half a grey level
// each way) decodes to exactly the values the transform gives: no rounding of its own.
TEST(ProxyCodec, DecodedPicturesAreExactlyTheTransformsValues) {
    // clang-format off
    const std::vector<uint8_t> frame = {
        17, 17, 17, 2, 0, 2, 1, 1, 8, 0, 8, 0, 32, 0, 0, 0, 0, 0, 0, 0,
        0x01, 0x00, 0x81, 0x60,  // D = 1
        0x00, 0x00, 0x81, 0x60,  // D = 0
        0xFF, 0x0F, 0x81, 0x60}; // D = -1
    // clang-format on
    for (const int bits : {24, 32}) {
        // With D = DC/4, D = 1 is DC 4, the half step of m = 0. The IDCT gives 0 in rows 3 and 4
        // and 1 elsewhere, which becomes 128/129 after the 128 offset. D = −1 is DC −4, m = −1,
        // giving 127/128.
        const int bytes = bits / 8;
        // The output is prefilled with 0xAA so that any pixel the decoder skipped would fail the
        // check.
        std::vector<uint8_t> out(Stride(8, bytes) * 8, 0xAA);
        ASSERT_TRUE(DecodeProxy(out.data(), out.size(), frame.data(), frame.size(), bits));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const uint8_t* px = &out[size_t(y) * Stride(8, bytes) + size_t(x * bytes)];
                const bool middle = y == 3 || y == 4;
                // The three components land in bytes 0, 1 and 2 of each pixel in the frame's
                // order.
                ASSERT_EQ(px[0], middle ? 128 : 129) << bits << ": " << x << "," << y;
                ASSERT_EQ(px[1], 128);
                ASSERT_EQ(px[2], middle ? 127 : 128) << bits << ": " << x << "," << y;
            }
    }
}

TEST(ProxyCodec, FlatMidGreyBlockIsDcAndEndOfBlock) {
    // A flat 128 becomes zero samples, so each component is D = 0 and index 0 (two bytes), a chunk
    // byte 0x81 (the last chunk, holding 1 byte) and the end-of-block code 0110 padded to 0x60.
    // That is 20 + 3 × 4 = 32 bytes, with no padding needed.
    const std::vector<uint8_t> frame = Encode(Flat(8, 8, 128, 128, 128));
    const std::vector<uint8_t> payload(frame.begin() + 20, frame.end());
    EXPECT_EQ(payload,
              (std::vector<uint8_t>{0x00, 0x00, 0x81, 0x60, 0x00, 0x00, 0x81, 0x60, 0x00, 0x00, 0x81, 0x60}));
    EXPECT_EQ(frame.size(), 32u);
}

TEST(ProxyCodec, FlatColourBlockCarriesItsDc) {
    // Blue 0 -> DC 8 x -128 = -1024, D = -256 (0xF00 in 12 bits); green 255 -> the fixed-point DC
    // of a flat 127 is 1015, D = 253; red 129 -> D = 2.
    const std::vector<uint8_t> frame = Encode(Flat(5, 3, 0, 255, 129));
    const std::vector<uint8_t> payload(frame.begin() + 20, frame.begin() + 32);
    EXPECT_EQ(payload,
              (std::vector<uint8_t>{0x00, 0x0F, 0x81, 0x60, 0xFD, 0x00, 0x81, 0x60, 0x02, 0x00, 0x81, 0x60}));
}

TEST(ProxyCodec, QuantiserIndexIsTheSmallestStepThatFits) {
    // Each pair is the largest AC magnitude and its expected index. Index 0 holds up to 255 and
    // index 1 (step 2) up to 511. Index 10 (step 32) tops out at 255 × 32 = 8160, and 30000 still
    // maps to 10, the largest index.
    const int cases[][2] = {{0, 0},   {255, 0},  {256, 1},   {300, 1},   {511, 1},
                            {512, 2}, {2000, 5}, {8160, 10}, {30000, 10}};
    for (const auto& c : cases)
        EXPECT_EQ(ProxyQuantiserIndex(c[0]), c[1]) << c[0];
}

// Coefficients in natural order (DC unweighted, AC weighted) and the exact bytes they code to.
struct ComponentCase {
    const char* name;
    // Each entry is the coefficient's position in scan order with its value. The test maps it to
    // natural order through the zigzag table.
    std::vector<std::pair<int, int>> zigzagValues; // (zigzag position, value); position 0 is the DC
    std::vector<uint8_t> bytes;
};

TEST(ProxyCodec, ComponentCodesByteForByte) {
    // Entry p is the natural index 8*row+col of scan position p.
    static const uint8_t zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                       12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                       35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                       58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    // Each expected output starts with two bytes holding the 12-bit D little-endian, with the
    // quantiser index in the top nibble of the second byte (0x1F for index 1, 0x50 for index 5).
    // Then come chunk length bytes and the variable-length codes.
    const ComponentCase cases[] = {
        // Seven zeros, then 40: zero-run code 8070 in 13 bits, amplitude escape 0xFE50 in 16, EOB.
        {"run 7 then 40", {{8, 40}}, {0x00, 0x00, 0x85, 0xFC, 0x37, 0xF2, 0x83, 0x00}},
        // Run 0, amplitude 1 and -1: 000 and 001, then EOB: 0000 0101 10 -> 0x05 0x80.
        {"two ones", {{1, 1}, {2, -1}}, {0x00, 0x00, 0x82, 0x05, 0x80}},
        // Joint code (run 1, amplitude 1) = 0111 + sign 1, EOB: 01111 0110 -> 0x7B 0x00.
        {"joint run 1", {{2, -1}}, {0x00, 0x00, 0x82, 0x7B, 0x00}},
        // DC -4 -> D = -1 (0xFFF), largest AC 300 -> index 1 (step 2): 300 / 2 = 150 -> escape
        // 1111111 10010110 0, EOB.
        {"index 1", {{0, -4}, {1, 300}}, {0xFF, 0x1F, 0x83, 0xFF, 0x2C, 0x60}},
        // Largest 2000 -> index 5 (step 9): 2000 / 9 = 222 (1111111 11011110 0); -17 / 9 = -1
        // (truncated toward zero: 001), EOB.
        {"index 5", {{1, 2000}, {2, -17}}, {0x00, 0x50, 0x83, 0xFF, 0xBC, 0x2C}},
    };
    ProxyEncoder encoder;
    for (const ComponentCase& c : cases) {
        alignas(16) int16_t coefficients[64] = {};
        int maxAbs = 0;
        for (const auto& [pos, value] : c.zigzagValues) {
            coefficients[zigzag[pos]] = int16_t(value);
            // EncodeComponent is given the largest AC magnitude, so the DC at position 0 is left
            // out of maxAbs.
            if (pos > 0)
                maxAbs = std::max(maxAbs, std::abs(value));
        }
        uint8_t out[ProxyMaxComponentBytes];
        const int n = encoder.EncodeComponent(out, coefficients, maxAbs);
        // A negative n is taken as no bytes, so the expectation compares against an empty vector
        // instead of reading a negative length.
        EXPECT_EQ(std::vector<uint8_t>(out, out + std::max(n, 0)), c.bytes) << c.name;
    }
}

TEST(ProxyCodec, StepTenClampsAmplitudesTo255) {
    ProxyEncoder encoder;
    alignas(16) int16_t coefficients[64] = {};
    coefficients[1] = 9000; // 9000 / 32 = 281 -> 255
    uint8_t out[ProxyMaxComponentBytes];
    const int n = encoder.EncodeComponent(out, coefficients, 9000);
    // Index 10; escape 1111111 11111111 0, EOB 0110.
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), (std::vector<uint8_t>{0x00, 0xA0, 0x83, 0xFF, 0xFE, 0x60}));
}

TEST(ProxyCodec, LongCodesSpreadOverChunksEachEndingInEndOfBlock) {
    // 63 escapes of 16 bits: five fit a 96-bit chunk with room for its end of block.
    ProxyEncoder encoder;
    alignas(16) int16_t coefficients[64] = {};
    for (int m = 1; m < 64; ++m)
        coefficients[m] = int16_t(m % 2 ? 200 : -200);
    uint8_t out[ProxyMaxComponentBytes];
    const int n = encoder.EncodeComponent(out, coefficients, 200);
    std::vector<int> lengths;
    // Chunks start after the two D/index bytes. Each is a length byte (count in the low 7 bits,
    // 0x80 marking the last chunk) followed by that many bytes.
    for (int at = 2; at < n;) {
        lengths.push_back(out[at]);
        at += 1 + (out[at] & 0x7F);
    }
    // 63 codes at 5 per chunk make 12 full chunks (60 codes) plus one chunk holding the last 3, 13
    // in all.
    ASSERT_EQ(lengths.size(), 13u);
    for (size_t i = 0; i + 1 < lengths.size(); ++i)
        EXPECT_EQ(lengths[i], 11) << i; // 5 x 16 + 4 = 84 bits
    EXPECT_EQ(lengths.back(), 0x80 | 7) << "3 codes and the EOB, flagged last";
    // Decoding every chunk in turn recovers all 63 values.
    alignas(16) int16_t decoded[64] = {};
    int position = 1;
    for (int at = 2; at < n;) {
        const int bytes = out[at] & 0x7F;
        // Each chunk is decoded over bytes × 8 bits. The position a chunk returns is where the
        // next chunk starts storing, so the 13 calls fill positions 1 to 63 in turn.
        position = DecodeVlcBlock(out + at + 1, 1, bytes * 8, decoded, 0, position);
        at += 1 + bytes;
    }
    EXPECT_EQ(position, 64);
    for (int m = 1; m < 64; ++m)
        EXPECT_EQ(decoded[m], coefficients[m] / 2) << m; // (a x 1) >> 1
}

TEST(ProxyCodec, DecoderStoresNothingPastPosition63) {
    // A zero run of 62 (1111110 111101) then amplitude 5 twice (101100 each, step 2 stores 5): the
    // second would land past 63. With the EOB: 11111101 11101101 10010110 00110.
    const uint8_t chunk[] = {0xFD, 0xED, 0x96, 0x30};
    alignas(16) int16_t block[64] = {};
    // Decoding starts at position 1, just after the DC, over 29 bits: the three full bytes plus
    // the 5 bits 00110 of the last.
    const int position = DecodeVlcBlock(chunk, 2, 29, block, 0, 1);
    // The run of 62 moves the position to 63, where the first 5 is stored. The second amplitude
    // moves the count on to 65 without storing anything past index 63.
    EXPECT_EQ(position, 65);
    EXPECT_EQ(block[63], 5);
    for (int m = 0; m < 63; ++m)
        EXPECT_EQ(block[m], 0) << m;
}

TEST(ProxyCodec, EdgesAreReplicatedOnRead) {
    // A 180-pixel-wide picture codes like a 184-wide one whose extra columns repeat column 179; a
    // 270-line one like a 272-line one whose extra rows repeat row 269.
    const Picture small = Synthetic(180, 270, 5);
    Picture wide{184, 272, std::vector<uint8_t>(184 * 272 * 4)};
    for (int y = 0; y < 272; ++y)
        for (int x = 0; x < 184; ++x)
            std::memcpy(&wide.pixels[(size_t(y) * 184 + size_t(x)) * 4],
                        &small.pixels[(size_t(std::min(y, 269)) * 180 + size_t(std::min(x, 179))) * 4], 4);
    const std::vector<uint8_t> a = Encode(small), b = Encode(wide);
    // 184/8 = 23 blocks across and 272/8 = 34 down, so the narrow picture's header counts the
    // replicated blocks. Only the width and height fields differ from the wider frame, hence the
    // Payload comparison.
    EXPECT_EQ(a[6], 23);
    EXPECT_EQ(a[7], 34);
    EXPECT_EQ(Payload(a), Payload(b));
}

TEST(ProxyCodec, OutputIsTheSameForAnyWorkerCount) {
    const Picture p = Synthetic(480, 270, 9);
    const std::vector<uint8_t> one = Encode(p, 1, 480000, 1);
    for (const int workers : {2, 3, 7, 16, 32})
        EXPECT_EQ(Encode(p, 1, 480000, workers), one) << workers;
    // Encode's default of 0 workers goes through encodeProxy. Its output must match the
    // single-worker frame byte for byte.
    EXPECT_EQ(Encode(p), one) << "one worker a processor";
    // More workers than block positions: some get nothing to do.
    const Picture tiny = Synthetic(16, 8, 2);
    // 16 × 8 is two blocks across and one down, so 32 workers leave most with nothing to do.
    EXPECT_EQ(Encode(tiny, 1, 0, 32), Encode(tiny, 1, 0, 1));
}

TEST(ProxyCodec, EncoderRefusesWhatTheHeaderCannotHold) {
    const Picture p = Synthetic(1017, 8, 3);
    std::vector<uint8_t> out(ProxyMaxFrameLength(1016, 1016) + 4096, 0x77);
    const std::vector<uint8_t> untouched = out;
    // 1017 rounds up to 128 blocks, which does not fit the signed byte holding blocks across. The
    // same limit applies to height.
    EXPECT_EQ(encodeProxy(out.data(), out.size(), p.pixels.data(), 1017, 8, 4, 1, 0), 0u);
    EXPECT_EQ(encodeProxy(out.data(), out.size(), p.pixels.data(), 8, 1017, 4, 1, 0), 0u);
    EXPECT_EQ(encodeProxy(out.data(), out.size(), p.pixels.data(), 0, 8, 4, 1, 0), 0u);
    EXPECT_EQ(encodeProxy(out.data(), out.size(), p.pixels.data(), 8, -8, 4, 1, 0), 0u);
    // Only 4 bytes per pixel are accepted as input here. 19 bytes of output cannot hold the
    // 20-byte header, and a null output is refused.
    EXPECT_EQ(encodeProxy(out.data(), out.size(), p.pixels.data(), 8, 8, 3, 1, 0), 0u);
    EXPECT_EQ(encodeProxy(out.data(), 19, p.pixels.data(), 8, 8, 4, 1, 0), 0u);
    EXPECT_EQ(encodeProxy(nullptr, out.size(), p.pixels.data(), 8, 8, 4, 1, 0), 0u);
    // None of the refused calls wrote a single byte to the buffer.
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(ProxyMaxFrameLength(1017, 8), 0u);

    // 1016 fits: 127 blocks, a positive signed byte.
    const Picture widest = Synthetic(1016, 16, 4);
    const std::vector<uint8_t> frame = Encode(widest);
    // 1016/8 = 127, the largest positive signed byte.
    EXPECT_EQ(int8_t(frame[6]), 127);
}

TEST(ProxyCodec, EncoderChecksItsCapacity) {
    const Picture p = Synthetic(64, 64, 8);
    const std::vector<uint8_t> full = Encode(p);
    // One byte less than the real frame must be refused.
    std::vector<uint8_t> out(full.size() - 1, 0x77);
    EXPECT_EQ(encodeProxy(out.data(), out.size(), p.pixels.data(), 64, 64, 4, 1, 480000), 0u);
    // The refused call may write the header, but its frame-length field then reads 0.
    EXPECT_EQ(GetProxyFrameLength(out.data(), out.size()), 0u) << "a refused frame says it is empty";
    for (size_t i = 20; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0x77) << "nothing past the header at " << i;
    out.resize(full.size());
    // With exactly the needed room, the frame is the same as the one made with spare room.
    EXPECT_EQ(encodeProxy(out.data(), out.size(), p.pixels.data(), 64, 64, 4, 1, 480000), full.size());
    EXPECT_EQ(out, full);
}

TEST(ProxyCodec, WorkerThatCannotStartFailsTheFrameCleanly) {
    const Picture p = Synthetic(64, 64, 12);
    const std::vector<uint8_t> expected = Encode(p, 1, 480000, 4);
    std::vector<std::string> boxes;
    // Captures message boxes instead of showing them, answering IDOK. The previous sink is kept so
    // it can be restored.
    auto previous = winapi::SetMessageBoxSink([&](const winapi::MessageBoxRequest& r) {
        boxes.push_back(r.caption + ": " + r.text);
        return IDOK;
    });
    // Lets only two worker starts succeed out of the four asked for. Both the limit (−1) and the
    // sink are reset before the checks, so later tests run normally.
    SetWorkerStartLimitForTests(2);
    std::vector<uint8_t> out(ProxyMaxFrameLength(64, 64));
    const uint32_t length =
        EncodeProxyWithWorkers(out.data(), out.size(), p.pixels.data(), 64, 64, 4, 1, 480000, 4);
    SetWorkerStartLimitForTests(-1);
    winapi::SetMessageBoxSink(previous);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(GetProxyFrameLength(out.data(), out.size()), 0u);
    // Exactly one box is expected, not one per failed worker.
    EXPECT_EQ(boxes, std::vector<std::string>{"Quenlith: Could not create Encode process"});
    // The workers that did start were joined: the next frame is whole and the same as ever.
    EXPECT_EQ(Encode(p, 1, 480000, 4), expected);
}

TEST(ProxyCodec, PaddingToFourBytesIsZero) {
    // Vary the content until the payload leaves 1, 2 and 3 bytes of padding.
    bool seen[4] = {};
    for (unsigned seed = 0; seed < 40; ++seed) {
        const Picture p = Synthetic(24, 8, seed);
        // The buffer has 8 extra bytes of 0xCC so that a write at out[length] would show.
        std::vector<uint8_t> out(ProxyMaxFrameLength(24, 8) + 8, 0xCC);
        const uint32_t length = encodeProxy(out.data(), out.size(), p.pixels.data(), 24, 8, 4, 1, 0);
        ASSERT_GT(length, 0u);
        size_t end = length;
        while (end > 20 && out[end - 1] == 0)
            --end;
        // Trailing zeros are counted back from the frame end. A run of 4 or more cannot be padding
        // alone (it includes payload zeros), so it is filed under slot 0, which the final check
        // ignores.
        seen[length - end < 4 ? length - end : 0] = true;
        EXPECT_EQ(out[length], 0xCC) << "nothing written past the frame length";
        for (size_t i = end; i < length; ++i)
            EXPECT_EQ(out[i], 0) << i;
    }
    EXPECT_TRUE(seen[1] || seen[2] || seen[3]);
}

TEST(ProxyCodec, HeaderAccessors) {
    // Width bytes 0xFF, 0xFF read as signed 16-bit −1. Height bytes 0x02, 0x80 are 0x8002, which
    // reads as −32766. Frame length 0x20 = 32.
    uint8_t h[20] = {17, 17, 17, 0x80, 0, 2, 1, 1, 0xFF, 0xFF, 0x02, 0x80, 0x20, 0, 0, 0, 9, 0, 0, 0};
    EXPECT_EQ(GetProxyHeaderSize(h, sizeof h), 16) << "version 0x80 is negative";
    EXPECT_EQ(GetProxySourceFrameSize(h, sizeof h), 0u);
    EXPECT_EQ(GetProxyWidth(h, sizeof h), -1);
    EXPECT_EQ(GetProxyHeight(h, sizeof h), -32766);
    EXPECT_EQ(GetProxyFrameLength(h, sizeof h), 32u);
    h[3] = 1;
    // Version 1 still gets the 16-byte header. Version 2 gets 20 bytes and the source size 9 from
    // bytes 16–19.
    EXPECT_EQ(GetProxyHeaderSize(h, sizeof h), 16);
    h[3] = 2;
    EXPECT_EQ(GetProxyHeaderSize(h, sizeof h), 20);
    EXPECT_EQ(GetProxySourceFrameSize(h, sizeof h), 9u);
    // Too short for the field: 0.
    EXPECT_EQ(GetProxyHeaderSize(h, 3), 0);
    EXPECT_EQ(GetProxyFrameLength(h, 15), 0u);
    EXPECT_EQ(GetProxySourceFrameSize(h, 19), 0u);
    EXPECT_EQ(GetProxyWidth(h, 9), 0);
    EXPECT_EQ(GetProxyHeight(h, 11), 0);
}

TEST(ProxyCodec, DecodeWritesOnlyThePicture) {
    for (const int bits : {24, 32}) {
        // 23 × 13 is not a whole number of blocks, so the right and bottom blocks run past the
        // picture.
        const Picture p = Synthetic(23, 13, 6);
        const std::vector<uint8_t> frame = Encode(p);
        const size_t stride = Stride(23, bits / 8);
        std::vector<uint8_t> out(stride * 13 + 64, 0xA5);
        // The size passed is exactly stride × 13, while the buffer has 64 more bytes of 0xA5
        // behind it to catch overruns.
        ASSERT_TRUE(DecodeProxy(out.data(), stride * 13, frame.data(), frame.size(), bits));
        for (int y = 0; y < 13; ++y) {
            // The bytes that round each row up to 4 must stay 0xA5: the decoder writes pixels
            // only.
            for (size_t i = size_t(23 * bits / 8); i < stride; ++i)
                EXPECT_EQ(out[size_t(y) * stride + i], 0xA5);
            if (bits == 32) {
                for (int x = 0; x < 23; ++x)
                    EXPECT_EQ(out[size_t(y) * stride + size_t(x) * 4 + 3], 0) << x << "," << y;
            }
        }
        for (size_t i = stride * 13; i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xA5) << "past the picture";
        EXPECT_GT(Psnr(p, out, bits / 8), 30.0);
    }
}

TEST(ProxyCodec, FlatPicturesComeBackExactly) {
    for (const uint8_t v : {0, 17, 128, 200, 255}) {
        const Picture p = Flat(40, 24, v, uint8_t(255 - v), uint8_t(v / 2));
        const std::vector<uint8_t> frame = Encode(p);
        std::vector<uint8_t> out(Stride(40, 3) * 24);
        ASSERT_TRUE(DecodeProxy(out.data(), out.size(), frame.data(), frame.size(), 24));
        // DC is kept to a multiple of 4 of 8 x the mean: within 1 of the value.
        EXPECT_GT(Psnr(p, out, 3), 48.0) << int(v);
    }
}

TEST(ProxyCodec, QuarterSizeTestPatternRoundTrip) {
    if (!oracle::HaveTool("ffmpeg"))
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    // ffmpeg's test pattern at full HD, reduced to a quarter as the codec driver does for proxies.
    int status = 0;
    // ffmpeg's area scaling to 480 × 270 in BGRA gives the same byte layout Picture uses, 4 bytes
    // a pixel and top-down.
    const std::string raw = oracle::Run(
        "ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080 -frames:v 1 -vf scale=480:270:flags=area "
        "-pix_fmt bgra -f rawvideo -",
        &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(raw.size(), size_t(480 * 270 * 4));
    Picture p{480, 270, std::vector<uint8_t>(raw.begin(), raw.end())};
    const std::vector<uint8_t> frame = Encode(p);
    for (const int bits : {24, 32}) {
        std::vector<uint8_t> out(Stride(480, bits / 8) * 270);
        ASSERT_TRUE(DecodeProxy(out.data(), out.size(), frame.data(), frame.size(), bits));
        const double psnr = Psnr(p, out, bits / 8);
        // RecordProperty saves the measured PSNR in the test report, alongside the pass or fail
        // against 34 dB.
        RecordProperty("psnr_" + std::to_string(bits), std::to_string(psnr));
        EXPECT_GE(psnr, 34.0) << bits;
    }
}

TEST(ProxyCodec, DecoderRefusesBadHeadersAndSizes) {
    const Picture p = Synthetic(40, 24, 7);
    const std::vector<uint8_t> good = Encode(p);
    const size_t outBytes = Stride(40, 3) * 24;
    std::vector<uint8_t> out(outBytes);
    ASSERT_TRUE(DecodeProxy(out.data(), out.size(), good.data(), good.size(), 24));

    struct Mutation {
        const char* name;
        size_t at;
        uint8_t value;
    };
    // 40 × 24 is 5 × 3 blocks, so 6 across and 2 down contradict the size. 0xFB is −5 as a signed
    // byte. 0x80 in byte 11 makes the 16-bit height negative. 0x10 in byte 14 adds 0x100000 to the
    // frame length.
    const Mutation mutations[] = {
        {"block mode 1", 5, 1},
        {"blocks across", 6, 6},
        {"blocks down", 7, 2},
        {"negative blocks", 6, 0xFB},
        {"width 0", 8, 0},
        {"height negative", 11, 0x80},
        {"length past frame", 14, 0x10},
        {"length below header", 12, 4},
    };
    for (const Mutation& m : mutations) {
        std::vector<uint8_t> bad = good;
        // Width spans bytes 8–9 and height bytes 10–11, so zeroing the width clears byte 9 too.
        // The short length becomes 4 in bytes 12–13, below any header.
        if (std::string(m.name) == "width 0")
            bad[9] = 0;
        if (std::string(m.name) == "length below header")
            bad[13] = 0;
        bad[m.at] = m.value;
        EXPECT_FALSE(DecodeProxy(out.data(), out.size(), bad.data(), bad.size(), 24)) << m.name;
    }
    // One byte short of stride × rows is refused. A 32-bit picture needs 160 × 24 bytes against
    // the 120 × 24 given.
    EXPECT_FALSE(DecodeProxy(out.data(), outBytes - 1, good.data(), good.size(), 24)) << "output too small";
    EXPECT_FALSE(DecodeProxy(out.data(), out.size(), good.data(), good.size(), 32))
        << "32-bit needs more room";
    // Only 24 and 32 bits are decoded.
    EXPECT_FALSE(DecodeProxy(out.data(), out.size(), good.data(), good.size(), 16));
    EXPECT_FALSE(DecodeProxy(out.data(), out.size(), good.data(), good.size() - 4, 24)) << "frame cut short";
    // 12 bytes cannot hold even the short header.
    EXPECT_FALSE(DecodeProxy(out.data(), out.size(), good.data(), 12, 24));
    EXPECT_FALSE(DecodeProxy(nullptr, out.size(), good.data(), good.size(), 24));

    // A quantiser index the codec does not have, and a chunk longer than 12 bytes.
    std::vector<uint8_t> bad = good;
    // Byte 21 carries the first component's index in its top nibble: 0xB is 11, above the largest
    // index 10.
    bad[21] = 0xB0;
    EXPECT_FALSE(DecodeProxy(out.data(), out.size(), bad.data(), bad.size(), 24));
    bad = good;
    // Byte 22 is the first chunk's length byte: 0x8D marks it last with 13 bytes.
    bad[22] = 0x8D;
    EXPECT_FALSE(DecodeProxy(out.data(), out.size(), bad.data(), bad.size(), 24));
    // The payload ends before the last block: the frame length is honoured, not the buffer.
    bad = good;
    // Only the length field shrinks by 8; the buffer stays whole, so the decoder must stop at the
    // stated length.
    const uint32_t shorter = uint32_t(good.size() - 8);
    std::memcpy(&bad[12], &shorter, 4);
    EXPECT_FALSE(DecodeProxy(out.data(), out.size(), bad.data(), bad.size(), 24));
}

TEST(ProxyCodec, ConcurrentDecodesTakeTurns) {
    const Picture p = Synthetic(96, 64, 11);
    const std::vector<uint8_t> frame = Encode(p);
    std::vector<uint8_t> expected(Stride(96, 4) * 64);
    ASSERT_TRUE(DecodeProxy(expected.data(), expected.size(), frame.data(), frame.size(), 32));
    std::vector<std::vector<uint8_t>> outs(6, std::vector<uint8_t>(expected.size()));
    std::vector<int> ok(outs.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < outs.size(); ++i)
        threads.emplace_back([&, i] {
            for (int r = 0; r < 20; ++r)
                ok[i] += DecodeProxy(outs[i].data(), outs[i].size(), frame.data(), frame.size(), 32) ? 1 : 0;
        });
    for (auto& t : threads)
        t.join();
    for (size_t i = 0; i < outs.size(); ++i) {
        EXPECT_EQ(ok[i], 20);
        EXPECT_EQ(outs[i], expected);
    }
}

// Mutated and truncated frames: the decoder may refuse them or decode rubbish, but must never read or
// write outside its buffers (the sanitizer build checks that) or hang.
TEST(ProxyCodec, FuzzedFramesNeverEscapeTheirBuffers) {
    std::mt19937 rng(20261214);
    const Picture sources[] = {Synthetic(40, 24, 1), Synthetic(13, 7, 2), Flat(8, 8, 128, 128, 128),
                               Synthetic(120, 68, 3)};
    int accepted = 0, refused = 0;
    for (const Picture& p : sources) {
        const std::vector<uint8_t> good = Encode(p);
        for (int trial = 0; trial < 1500; ++trial) {
            std::vector<uint8_t> bad = good;
            // Kind 0 flips bits. Kind 1 randomises the payload from some point past the header.
            // Kind 2 truncates. Kind 3 does flips, a truncation and a random blocks-across or
            // blocks-down byte (6 or 7).
            const int kind = trial % 4;
            if (kind == 0 || kind == 3) {
                const int flips = 1 + int(rng() % 12);
                for (int i = 0; i < flips; ++i)
                    bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
            }
            if (kind == 1) {
                // Every source frame is at least 32 bytes, so bad.size() − 20 is never zero here.
                for (size_t i = 20 + rng() % (bad.size() - 20); i < bad.size(); ++i)
                    bad[i] = uint8_t(rng());
            }
            if (kind == 2 || kind == 3)
                bad.resize(rng() % (bad.size() + 1));
            if (kind == 3 && bad.size() >= 8)
                bad[6 + rng() % 2] = uint8_t(rng());
            // Exactly sized copies, so any overrun is outside an allocation.
            std::vector<uint8_t> frame(bad);
            const int bits = trial % 2 ? 24 : 32;
            std::vector<uint8_t> out(Stride(p.width, bits / 8) * size_t(p.height));
            // An empty frame is passed as null with size 0, not as a pointer into an empty vector.
            const bool ok = DecodeProxy(out.data(), out.size(), frame.empty() ? nullptr : frame.data(),
                                        frame.size(), bits);
            (ok ? accepted : refused)++;
        }
    }
    // Both counts must be nonzero: some mutations get past the header checks and some are caught.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
