/*
 * Derives the DV dequantisation weights and scaled scans from the fixed step, area and scan
 * tables. BuildDvDequantisationTables computes a rounded weight and its 65536-based reciprocal for
 * each table row and raster index in both DCT modes, then packs each weight with its raster index
 * in scan order. Until it has run, the computed tables are all zero.
 */
#include "DvTables.h"

#include <cmath>

// clang-format off
const int32_t DvStepTable[DvTableRows][4] = {
    {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1},
    {1, 1, 1, 1}, {1, 1, 1, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}, {1, 2, 2, 4}, {1, 2, 2, 4},
    {2, 2, 4, 4}, {2, 2, 4, 4}, {2, 4, 4, 8}, {2, 4, 4, 8}, {4, 4, 8, 8}, {4, 4, 8, 8},
    {4, 8, 8, 16}, {4, 8, 8, 16}, {8, 8, 16, 16}, {8, 8, 16, 16}};
// clang-format on

// clang-format off
const uint8_t DvAreaTable88[64] = {
    0, 0, 0, 1, 1, 1, 2, 2, 0, 0, 1, 1, 1, 2, 2, 2, 0, 1, 1, 1, 2, 2, 2, 3, 1, 1, 1, 2, 2, 2, 3, 3,
    1, 1, 2, 2, 2, 3, 3, 3, 1, 2, 2, 2, 3, 3, 3, 3, 2, 2, 2, 3, 3, 3, 3, 3, 2, 2, 3, 3, 3, 3, 3, 3};
const uint8_t DvAreaTable248[64] = {
    0, 0, 1, 1, 1, 2, 2, 3, 0, 1, 1, 2, 2, 2, 3, 3, 1, 1, 2, 2, 2, 3, 3, 3, 1, 2, 2, 2, 3, 3, 3, 3,
    0, 0, 1, 1, 2, 2, 2, 3, 0, 1, 1, 2, 2, 2, 3, 3, 1, 1, 2, 2, 2, 3, 3, 3, 1, 2, 2, 3, 3, 3, 3, 3};
// clang-format on

int16_t DvWeightTable88[DvTableRows][64];
int16_t DvWeightTable248[DvTableRows][64];
int16_t DvReciprocal88[DvTableRows][64];
int16_t DvReciprocal248[DvTableRows][64];
uint32_t DvScaledScans[2][DvTableRows][2][64];

// clang-format off
const uint8_t Zigzag248[64] = {0,  32, 1,  33, 8,  40, 2,  34, 9,  41, 16, 48, 24, 56, 17, 49,
                               10, 42, 3,  35, 4,  36, 11, 43, 18, 50, 25, 57, 26, 58, 19, 51,
                               12, 44, 5,  37, 6,  38, 13, 45, 20, 52, 27, 59, 28, 60, 21, 53,
                               14, 46, 7,  39, 15, 47, 22, 54, 29, 61, 30, 62, 23, 55, 31, 63};
// clang-format on

void BuildDvDequantisationTables() {
    // The DV weighting factors, each cosine rounded to single precision first, as the format's
    // reference tables were made.
    auto c = [](double a) { return double(float(std::cos(a))); };
    // Weights by frequency index 0-7. Products of a horizontal and a vertical weight divide the
    // step below.
    float w[8];
    w[0] = 1.0f;
    w[1] = float(c(0.7854) / (4 * c(1.37445) * c(0.3927)));
    w[2] = float(c(0.7854) / (2 * c(1.1781)));
    w[3] = float(1 / (2 * c(0.98175)));
    w[4] = 0.875f;
    w[5] = float(c(0.7854) / c(0.58905));
    w[6] = float(c(0.7854) / c(0.3927));
    w[7] = float(c(0.7854) / c(0.19635));
    for (int q = 0; q < DvTableRows; ++q)
        for (int m = 0; m < 64; ++m) {
            // Adding 0.5 and truncating rounds the positive quotient. Row 0, m = 0: step 1, w[0] x
            // w[0] = 1, so 64.5 truncates to 64.
            const double f88 =
                DvStepTable[q][DvAreaTable88[m]] / (double(w[m % 8]) * double(w[m / 8])) * 64 + 0.5;
            // In 2-4-8 mode, the vertical weight comes from w[2 x ((m / 8) % 4)], so raster rows
            // 0-3 and 4-7 both use w[0], w[2], w[4] and w[6].
            const double f248 =
                DvStepTable[q][DvAreaTable248[m]] / (double(w[m % 8]) * double(w[2 * ((m / 8) % 4)])) * 64 +
                0.5;
            DvWeightTable88[q][m] = int16_t(std::trunc(f88));
            DvWeightTable248[q][m] = int16_t(std::trunc(f248));
            // Integer quotient: a weight of 64 gives 1024.
            DvReciprocal88[q][m] = int16_t(65536 / DvWeightTable88[q][m]);
            DvReciprocal248[q][m] = int16_t(65536 / DvWeightTable248[q][m]);
        }
    for (int q = 0; q < DvTableRows; ++q)
        for (int at = 0; at < 64; ++at)
            for (int class3 = 0; class3 < 2; ++class3) {
                // The scan position at selects a raster index in each mode's own order.
                const uint32_t m88 = Zigzag88[at], m248 = Zigzag248[at];
                // The weight, doubled for class 3, sits above the 6-bit raster index. Row 0,
                // position 0: 64 << 6 | 0 = 4096, or 8192 for class 3.
                DvScaledScans[0][q][class3][at] = uint32_t(DvWeightTable88[q][m88] << class3) << 6 | m88;
                DvScaledScans[1][q][class3][at] = uint32_t(DvWeightTable248[q][m248] << class3) << 6 | m248;
            }
}
