/*
 * Checks the fixed-point ForwardDct against a double-precision orthonormal DCT-II computed here.
 * The checks cover the stored row basis, flat blocks that must come out DC only, random and ramp
 * blocks within a rounding bound, a single cosine landing in its own coefficient, and Transform
 * matching TransformPortable bit for bit. Every block is 64 int16 samples, row-major at 8*y+x,
 * aligned to 16 bytes, and is transformed in place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "ForwardDct.h"

namespace {

// Orthonormal 2-D DCT-II in double precision: the independent reference.
void ReferenceDct(const int16_t* in, double* out) {
    const double pi = std::acos(-1.0);
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += in[8 * y + x] * std::cos((2 * x + 1) * u * pi / 16) *
                           std::cos((2 * y + 1) * v * pi / 16);
            // The scale factors are 1/√8 for frequency 0 and 1/2 otherwise, which makes the
            // transform orthonormal. A flat block of value v therefore has DC (1/8)·64·v = 8v, the
            // figure the flat-block tests expect.
            const double cu = u == 0 ? std::sqrt(0.125) : 0.5, cv = v == 0 ? std::sqrt(0.125) : 0.5;
            out[8 * v + u] = cu * cv * sum;
        }
}

// RowBasis(k, n) matches cos((2n+1)kπ/16) scaled by 1024 and truncated, with k = 0 at 1024/√2. For
// example, k = 1 gives 1004.3 → 1004 and k = 5 gives 568.9 → 568.
TEST(ForwardDct, RowBasisIsTheTruncatedScaledCosines) {
    const ForwardDct dct;
    const int16_t firstColumn[8] = {724, 1004, 946, 851, 724, 568, 391, 199};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(dct.RowBasis(k, 0), firstColumn[k]) << "k=" << k;
    // n = 7 gives cos(15π/16) = −cos(π/16), so 1004 comes back negated. For k = 4, n = 1,
    // cos(3π/4)·1024 = −724.
    EXPECT_EQ(dct.RowBasis(1, 7), -1004);
    EXPECT_EQ(dct.RowBasis(4, 1), -724);
}

TEST(ForwardDct, FlatBlocksGiveOnlyTheDc) {
    const ForwardDct dct;
    // Exact for these; the fixed-point roundings leave others up to 2 off (next test).
    for (const int value : {100, -128, 0, 64, -64}) {
        alignas(16) int16_t block[64];
        for (auto& s : block)
            s = int16_t(value);
        dct.Transform(block);
        EXPECT_EQ(block[0], 8 * value) << value;
        for (int m = 1; m < 64; ++m)
            EXPECT_EQ(block[m], 0) << "value " << value << " m " << m;
    }
}

TEST(ForwardDct, EveryFlatBlockIsDcOnly) {
    const ForwardDct dct;
    for (int value = -128; value <= 127; ++value) {
        alignas(16) int16_t block[64];
        for (auto& s : block)
            s = int16_t(value);
        dct.Transform(block);
        // The DC may drift by up to 2 across the whole signed 8-bit range, but every AC
        // coefficient must be exactly zero.
        EXPECT_LE(std::abs(block[0] - 8 * value), 2) << value;
        for (int m = 1; m < 64; ++m)
            ASSERT_EQ(block[m], 0) << "value " << value << " m " << m;
    }
}

TEST(ForwardDct, AgreesWithFloatingPointWithinRounding) {
    const ForwardDct dct;
    std::mt19937 rng(42);
    double squares = 0;
    int count = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        alignas(16) int16_t block[64];
        // Half the blocks random noise, half smooth ramps with noise, as pictures have.
        const int slopeX = int(rng() % 33) - 16, slopeY = int(rng() % 33) - 16;
        for (int i = 0; i < 64; ++i) {
            int s = trial % 2 ? int(rng() % 256) - 128
                              : (i % 8 - 4) * slopeX + (i / 8 - 4) * slopeY + int(rng() % 9) - 4;
            block[i] = int16_t(std::clamp(s, -128, 127));
        }
        double expected[64];
        ReferenceDct(block, expected);
        dct.Transform(block);
        for (int m = 0; m < 64; ++m) {
            // Three roundings in 16-bit lanes stay below 3 on any coefficient.
            ASSERT_LT(std::fabs(block[m] - expected[m]), 3.0) << "trial " << trial << " m " << m;
            squares += (block[m] - expected[m]) * (block[m] - expected[m]);
            ++count;
        }
    }
    // The RMS error over all 128000 coefficients catches a systematic bias that the
    // per-coefficient bound of 3 would let through.
    EXPECT_LT(std::sqrt(squares / count), 0.6);
}

TEST(ForwardDct, VectorPathMatchesPortablePathBitForBit) {
    const ForwardDct dct;
    std::mt19937 rng(7);
    for (int trial = 0; trial < 5000; ++trial) {
        alignas(16) int16_t a[64];
        alignas(16) int16_t b[64];
        // Include samples far outside 8-bit range so that saturation and wrapping are exercised.
        const int range = trial % 3 == 0 ? 65536 : trial % 3 == 1 ? 4096 : 256;
        for (int i = 0; i < 64; ++i)
            a[i] = b[i] = int16_t(int(rng() % unsigned(range)) - range / 2);
        dct.Transform(a);
        dct.TransformPortable(b);
        for (int m = 0; m < 64; ++m)
            ASSERT_EQ(a[m], b[m]) << "trial " << trial << " m " << m;
    }
}

TEST(ForwardDct, SingleCosinePatternLandsInItsCoefficient) {
    const ForwardDct dct;
    const double pi = std::acos(-1.0);
    for (int u = 1; u < 8; ++u) {
        alignas(16) int16_t block[64];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                block[8 * y + x] = int16_t(std::lround(100 * std::cos((2 * x + 1) * u * pi / 16)));
        double expected[64];
        ReferenceDct(block, expected);
        dct.Transform(block);
        // 100 cos over 8 columns and 8 rows gives F(0, u) = 400 sqrt(2); rounding the samples moves a
        // little of it elsewhere, which the reference sees too.
        EXPECT_NEAR(expected[u], 400 * std::sqrt(2.0), 3) << u;
        for (int m = 0; m < 64; ++m)
            EXPECT_NEAR(block[m], expected[m], 2.5) << "u " << u << " m " << m;
    }
}

} // namespace
