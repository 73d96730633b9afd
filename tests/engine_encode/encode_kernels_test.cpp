// The encoders' vector kernels against the plain arithmetic they stand for: colour conversion,
// narrowing of display-width rows, DV weighting, the largest AC coefficient and the zigzag scan.
// Every buffer has exactly the size the kernel may touch, so the sanitizer build sees any stray
// read or write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "DV50Encode.h"
#include "DvTables.h"
#include "EncodeColour.h"
#include "EncodeScan.h"
#include "Engine.h"
#include "FrameFormat.h"
#include "Stretch.h"
#include "engine_test_support.h"

namespace {

// The conversion formulas written out directly (C++ division truncates toward zero).
int16_t RefLuma(int b, int g, int r, bool bt709) {
    if (!bt709)
        return int16_t((((16961 * r + 33271 * g + 6448 * b + 1024) >> 11) - 3216) / 29);
    return int16_t(((13656 * r + 47090 * g + 4788 * b + 32768) >> 16) - 128);
}
void RefChroma(int b, int g, int r, bool bt709, int& cb, int& cr) {
    if (!bt709) {
        cb = (-9730 * r - 19086 * g + 28815 * b + 65536) / 131072;
        cr = (28815 * r - 24138 * g - 4678 * b + 65536) / 131072;
    } else {
        cb = (-7407 * r - 25541 * g + 32947 * b + 65536) / 131072;
        cr = (33202 * r - 30139 * g - 3065 * b + 65536) / 131072;
    }
}

// Converts `pixels` (16 of bpp bytes) and checks every output against the formulas.
void CheckSixteen(const std::vector<uint8_t>& pixels, int bpp, bool bt709, std::string& firstError,
                  int& errors, bool oddPairs = false) {
    std::vector<uint8_t> exact(pixels.begin(), pixels.begin() + 16 * bpp); // no byte of room after it
    int16_t y0[8], y1[8], cb[8], cr[8];
    ConvertRgb16(exact.data(), bpp, bt709, y0, y1, cb, cr, oddPairs);
    auto px = [&](int i, int k) { return int(exact[size_t(i * bpp + k)]); };
    for (int i = 0; i < 16; ++i) {
        const int16_t want = RefLuma(px(i, 0), px(i, 1), px(i, 2), bt709);
        const int16_t got = i < 8 ? y0[i] : y1[i - 8];
        if (got != want && errors++ == 0)
            firstError = "Y of " + std::to_string(px(i, 2)) + "," + std::to_string(px(i, 1)) + "," +
                         std::to_string(px(i, 0)) + ": " + std::to_string(got) + " want " +
                         std::to_string(want);
    }
    for (int i = 0; i < (oddPairs ? 7 : 8); ++i) {
        const int a = 2 * i + (oddPairs ? 1 : 0), b = a + 1;
        int wcb, wcr;
        RefChroma(px(a, 0) + px(b, 0), px(a, 1) + px(b, 1), px(a, 2) + px(b, 2), bt709, wcb, wcr);
        if ((cb[i] != wcb || cr[i] != wcr) && errors++ == 0)
            firstError = "chroma of pair " + std::to_string(i) + ": " + std::to_string(cb[i]) + "/" +
                         std::to_string(cr[i]) + " want " + std::to_string(wcb) + "/" + std::to_string(wcr);
    }
}

} // namespace

// Every colour once for the luma formula (the division by 29 is done by multiplication), and pairs
// of random and extreme colours for the chroma formulas, both the 4:2:2 pairs and the 4:1:1 ones
// that start at odd pixels.
TEST(EncodeKernels, ColourConversionGivesTheFormulasIntegers) {
    for (bool bt709 : {false, true})
        for (int bpp : {3, 4}) {
            SCOPED_TRACE(std::string(bt709 ? "BT.709" : "BT.601") + " bpp " + std::to_string(bpp));
            std::string first;
            int errors = 0;
            std::vector<uint8_t> pixels(size_t(16 * bpp));
            // Luma: all 2^24 colours, 16 at a time (bpp 4 takes every 7th run, the same lanes).
            for (uint32_t c = 0; c < (1u << 24); c += 16) {
                if (bpp == 4 && (c / 16) % 7 != 0)
                    continue;
                for (int i = 0; i < 16; ++i) {
                    const uint32_t colour = c + uint32_t(i);
                    for (int k = 0; k < 3; ++k)
                        pixels[size_t(i * bpp + k)] = uint8_t(colour >> (8 * k));
                    if (bpp == 4)
                        pixels[size_t(i * bpp + 3)] = uint8_t(0xFF - i);
                }
                CheckSixteen(pixels, bpp, bt709, first, errors);
            }
            std::mt19937 rng(bt709 * 2 + bpp);
            for (int run = 0; run < 40000; ++run) {
                for (auto& b : pixels) {
                    const uint32_t r = rng();
                    b = (r & 0x300) == 0 ? ((r & 1) ? 255 : 0) : uint8_t(r); // extremes often
                }
                CheckSixteen(pixels, bpp, bt709, first, errors);
                CheckSixteen(pixels, bpp, bt709, first, errors, true); // the 4:1:1 pairs
            }
            EXPECT_EQ(errors, 0) << first;
        }
}

namespace {

// The narrowing groups and the tail written out directly: 3 to 2 for code 1, 4 to 3 otherwise;
// once the groups end, each remaining output takes the next source pixel, the last the last one.
std::vector<uint8_t> RefNarrow(const std::vector<uint8_t>& s, int n, int bpp, bool threeToTwo) {
    const int outPixels = threeToTwo ? n * 2 / 3 : n * 3 / 4;
    std::vector<uint8_t> o(size_t(outPixels) * bpp);
    auto S = [&](int pixel, int c) { return int(s[size_t(pixel * bpp + c)]); };
    int si = 0, oi = 0;
    if (threeToTwo) {
        for (; outPixels - oi > 3 && si + 2 < n; si += 3, oi += 2)
            for (int c = 0; c < bpp; ++c) {
                o[size_t(oi * bpp + c)] = uint8_t((3 * S(si, c) + S(si + 1, c)) >> 2);
                o[size_t((oi + 1) * bpp + c)] = uint8_t((3 * S(si + 2, c) + S(si + 1, c)) >> 2);
            }
    } else {
        for (; outPixels - oi > 4 && si + 3 < n; si += 4, oi += 3)
            for (int c = 0; c < bpp; ++c) {
                o[size_t(oi * bpp + c)] = uint8_t((53 * S(si, c) + 11 * S(si + 1, c)) >> 6);
                o[size_t((oi + 1) * bpp + c)] = uint8_t((S(si + 1, c) + S(si + 2, c) + 1) >> 1);
                o[size_t((oi + 2) * bpp + c)] = uint8_t((53 * S(si + 3, c) + 11 * S(si + 2, c)) >> 6);
            }
    }
    for (; oi < outPixels; ++oi) {
        const int from = oi == outPixels - 1 ? n - 1 : std::min(si++, n - 1);
        for (int c = 0; c < bpp; ++c)
            o[size_t(oi * bpp + c)] = uint8_t(S(from, c));
    }
    return o;
}

} // namespace

// Rows of the display widths and of awkward small ones, in buffers of exactly one row.
TEST(EncodeKernels, NarrowingRowsMatchTheGroupFormulas) {
    std::mt19937 rng(7);
    for (int format : {FormatHD1080_5994, FormatHD720_5994, FormatHD1080_50})
        for (int bpp : {3, 4})
            for (int width : {1920, 1280, 1440, 7, 8, 9, 10, 12, 13, 16, 17, 23, 24, 25, 31, 33, 100, 1918}) {
                const bool threeToTwo = format == FormatHD1080_5994;
                const int outPixels = threeToTwo ? width * 2 / 3 : width * 3 / 4;
                SCOPED_TRACE("format " + std::to_string(format) + " bpp " + std::to_string(bpp) + " width " +
                             std::to_string(width));
                std::vector<uint8_t> source(size_t(width) * bpp);
                for (auto& b : source)
                    b = uint8_t(rng());
                std::vector<uint8_t> out(size_t(outPixels) * bpp, 0xCD);
                enginetest::RowJob row(source, out, width, bpp, false, format, 1, true, 0, false, false);
                StretchRow(row.job, 0);
                EXPECT_EQ(out, RefNarrow(source, width, bpp, threeToTwo));
            }
}

// The weighting formula for every table row, class and a spread of coefficients, extremes included.
TEST(EncodeKernels, DvWeightingFollowsTheFormula) {
    StartDV50Engine();
    std::mt19937 rng(11);
    alignas(16) int16_t in[64], out[64];
    for (int round = 0; round < 200; ++round) {
        for (int m = 0; m < 64; ++m) {
            const uint32_t r = rng();
            in[m] = round < 2    ? int16_t(round == 0 ? 32767 - m : -32768 + m)
                    : (r & 0x10) ? int16_t(int(r % 4096) - 2048)
                                 : int16_t(r >> 16);
        }
        for (int q = 0; q < 16; ++q)
            for (int c = 0; c < 4; ++c) {
                Encoder50::applyweights(out, in, q, c);
                const int16_t* R = DvReciprocal88[DvTableRow(q, c)];
                for (int m = 0; m < 64; ++m) {
                    const int16_t v = int16_t(uint16_t(uint16_t(in[m]) << (c == 3 ? 4 : 5)));
                    const int32_t want = std::clamp((int32_t(v) * R[m] + 32768) >> 16, -32768, 32767);
                    ASSERT_EQ(out[m], want) << "q " << q << " class " << c << " m " << m << " in " << in[m];
                }
            }
    }
}

TEST(EncodeKernels, LargestACLeavesTheDCOut) {
    struct Case {
        int position;
        int16_t value;
        int want;
    };
    const Case cases[] = {{0, 1000, 5}, {1, -32768, 32768}, {63, 32767, 32767}, {8, -6, 6}, {9, 5, 5}};
    for (const Case& c : cases) {
        alignas(16) int16_t block[64];
        for (int m = 0; m < 64; ++m)
            block[m] = int16_t((m % 11) - 5); // largest magnitude 5
        block[c.position] = c.value;
        int macroblock = 3;
        EXPECT_EQ(Encoder50::MaxAbsAC(block, macroblock), c.want) << c.position;
        EXPECT_EQ(macroblock, std::max(3, c.want));
    }
}

TEST(EncodeKernels, ZigzagScanFollowsTheTable) {
    std::mt19937 rng(3);
    for (int round = 0; round < 100; ++round) {
        alignas(16) int16_t block[64], scan[64];
        for (auto& v : block)
            v = int16_t(rng());
        ZigzagScan(block, scan);
        for (int p = 0; p < 64; ++p)
            ASSERT_EQ(scan[p], block[Zigzag88[p]]) << p;
    }
}

// The count of a weighted block in natural order walks it in scan order: the code lengths of its
// (run, amplitude) pairs, the DC and the trailing zeros free.
TEST(EncodeKernels, VlcCountWalksTheScanOrder) {
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        alignas(16) int16_t block[64] = {};
        for (int m = 0; m < 64; ++m) {
            const uint32_t r = rng();
            if (r % 5 == 0)
                block[m] = int16_t((r & 0x100) ? -int(r >> 20) % 300 : int(r >> 20) % 40);
        }
        if (round == 0)
            block[Zigzag88[63]] = -32768; // the largest magnitude there is
        int want = 0, previous = 0;
        for (int p = 1; p < 64; ++p) {
            const int v = block[Zigzag88[p]];
            if (v == 0)
                continue;
            want += DvCodeLength(p - previous - 1, std::min(v < 0 ? -v : v, 32767));
            previous = p;
        }
        ASSERT_EQ(Encoder50::CountVlcBits(block), want) << round;
    }
}

// Counting quantised amplitudes without making them gives the count of the amplitudes made.
TEST(EncodeKernels, QuantisedCountEqualsTheCountOfTheAmplitudes) {
    std::mt19937 rng(9);
    for (int multiplier : {1, 2, 4, 5, 7, 9, 10, 12, 16, 18, 21, 25, 32, 42, 64, 128})
        for (int round = 0; round < 100; ++round) {
            alignas(16) int16_t magnitudes[64], amplitudes[64];
            for (int p = 0; p < 64; ++p) {
                const uint32_t r = rng();
                magnitudes[p] = int16_t(r % 3 == 0 ? 0 : (r & 0x400) ? (r >> 16) % 32768 : (r >> 16) % 200);
                amplitudes[p] = int16_t((int32_t(magnitudes[p]) * multiplier + 64) >> 7);
            }
            ASSERT_EQ(CountQuantisedBits(magnitudes, multiplier), CountScanBits(amplitudes)) << multiplier;
        }
}
