// The pieces of the DV block decoder: variable-length decoding across areas, the transforms, the
// pixel writers and the mirror.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "BlockDecode.h"
#include "engine_test_support.h"
#include "DV50Decode.h"
#include "DifVlc.h"
#include "DvTables.h"
#include "Idct.h"

namespace {

// Writes a string of '0'/'1' into a DIF block buffer from a bit offset; answers the end offset.
uint32_t PutBits(std::vector<uint8_t>& dif, uint32_t at, const std::string& bits) {
    for (char c : bits) {
        if (c == '1')
            dif[at >> 3] |= uint8_t(0x80 >> (at & 7));
        if (c == '0' || c == '1')
            ++at;
    }
    return at;
}

class VlcTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(BuildDvVlcTable());
        block.coefficients = coefficients;
        block.zigzag = Zigzag88;
        block.savedBits = 0;
        block.savedCount = 0;
        block.next = 1;
    }
    std::vector<uint8_t> dif = std::vector<uint8_t>(80, 0);
    int16_t coefficients[64] = {};
    BlockState block{};
};

TEST_F(VlcTest, ZeroRunThenEscapedAmplitudeThenEndOfBlock) {
    // Seven zeros (13-bit zero-run code 8070), amplitude 40 (16-bit code), end of block.
    const uint32_t end = PutBits(dif, 0, "1111110000110 1111111001010000 0110");
    AreaCursor area{dif.data(), 0, end};
    DecodeBlockFrom(block, area);
    EXPECT_EQ(block.next, 0);
    EXPECT_EQ(coefficients[Zigzag88[8]], 40);
    for (int i = 1; i < 64; ++i) {
        if (i != 8) {
            EXPECT_EQ(coefficients[Zigzag88[i]], 0) << i;
        }
    }
    EXPECT_EQ(area.position, end);
}

TEST_F(VlcTest, CodeCutAtAreaEndResumesInTheNextArea) {
    // Area A: run 1 amplitude 1 (01110) and the first three bits of run 0 amplitude -3 (10001).
    // Area B: the last two bits of that code, then end of block, then bits for someone else.
    PutBits(dif, 0, "01110100");
    const uint32_t bStart = 16;
    PutBits(dif, bStart, "01 0110 00");
    AreaCursor a{dif.data(), 0, 8};
    AreaCursor b{dif.data(), bStart, bStart + 8};
    DecodeBlockFrom(block, a);
    EXPECT_EQ(block.next, 3);
    EXPECT_EQ(block.savedCount, 3);
    EXPECT_EQ(a.position, a.end);
    DecodeBlockFrom(block, b);
    EXPECT_EQ(block.next, 0);
    EXPECT_EQ(coefficients[Zigzag88[2]], 1);
    EXPECT_EQ(coefficients[Zigzag88[3]], -3);
    EXPECT_EQ(b.position, bStart + 6); // the two spare bits stay for other blocks
}

TEST_F(VlcTest, ARunPastTheLastCoefficientEndsTheBlock) {
    // 62 zeros take the index to 63; a further run-0 amplitude goes to 63; one more overruns.
    const uint32_t end = PutBits(dif, 0, "1111110111101 000 000 000");
    AreaCursor area{dif.data(), 0, end};
    DecodeBlockFrom(block, area);
    EXPECT_EQ(block.next, 0);
    EXPECT_EQ(coefficients[Zigzag88[63]], 1);
}

// The transforms written from their definitions in double precision: out = V · F · Hᵀ, with the
// 8-point basis for H and for V of the 8-8 transform, and for V of 2-4-8 the 4-point basis of each
// field half (rows 0-3 the field sum, rows 4-7 the difference), line 2i the sum half plus the
// difference half and line 2i + 1 the sum half minus it.
double Basis(int k, int n, int points) {
    const double pi = std::acos(-1.0);
    return (k == 0 ? std::sqrt(0.5) : 1.0) / 2 * std::cos((2 * n + 1) * k * pi / (2 * points));
}

double Vertical(bool twoFourEight, int y, int v) {
    if (!twoFourEight)
        return Basis(v, y, 8);
    const double w = Basis(v % 4, y / 2, 4);
    return v >= 4 && (y & 1) ? -w : w;
}

// The bases as matrices, [k][n] or [y][v]: the accuracy table goes through many blocks.
struct ExactBases {
    double basis8[8][8], vertical[2][8][8];
    ExactBases() {
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                basis8[i][j] = Basis(i, j, 8);
                vertical[0][i][j] = Vertical(false, i, j);
                vertical[1][i][j] = Vertical(true, i, j);
            }
    }
};
const ExactBases exactBases;

void ExactInverse(const int16_t* in, bool twoFourEight, double* out) {
    double rows[64] = {}; // horizontal pass
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u)
                rows[8 * v + x] += in[8 * v + u] * exactBases.basis8[u][x];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v)
                s += exactBases.vertical[twoFourEight][y][v] * rows[8 * v + x];
            out[8 * y + x] = s;
        }
}

// The 8-8 forward transform (the inverse of the above), rounded to integers in [-2048, 2047].
void ForwardRounded(const double* samples, int16_t* out) {
    double rows[64] = {}; // horizontal pass
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                rows[8 * y + u] += exactBases.basis8[u][x] * samples[8 * y + x];
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y)
                s += exactBases.basis8[v][y] * rows[8 * y + u];
            out[8 * v + u] = int16_t(std::clamp(std::lround(s), -2048L, 2047L));
        }
}

// An output is right when it is the exact value rounded to the nearest integer and saturated.
double Saturated(double exact) {
    return std::clamp(exact, -32768.0, 32767.0);
}

// The dispatched transforms (the vector version on this machine if it has AVX2) and the portable
// ones must keep the same contract.
struct Version {
    const char* name;
    void (*rows88)(int16_t*, unsigned);
    void (*into88)(int16_t*, int16_t*, unsigned);
    void (*dct248)(int16_t*);
};
const Version Versions[] = {
    {"dispatched", InverseDct88Rows, InverseDct88Into, InverseDct248},
    {"portable", idct_portable::InverseDct88Rows, idct_portable::InverseDct88Into,
     idct_portable::InverseDct248},
};

// One way of calling a version: the whole 8-8 transform in place or into a sample block, the row
// sets of the reduced-scale decodes, and 2-4-8.
struct Form {
    const char* name;
    bool twoFourEight;
    unsigned rows;
    bool into;
};
const Form Forms[] = {
    {"8-8", false, 0xFF, false},       {"8-8 into", false, 0xFF, true},   {"rows 0x55", false, 0x55, false},
    {"into 0x55", false, 0x55, true},  {"rows 0x11", false, 0x11, false}, {"into 0x11", false, 0x11, true},
    {"rows 0x01", false, 0x01, false}, {"into 0x01", false, 0x01, true},  {"2-4-8", true, 0xFF, false},
};

// Runs a form on a copy of in; answers false if an out-of-place form left a coefficient set.
bool Apply(const Version& version, const Form& form, const int16_t* in, int16_t* out) {
    if (!form.into) {
        std::copy(in, in + 64, out);
        form.twoFourEight ? version.dct248(out) : version.rows88(out, form.rows);
        return true;
    }
    int16_t coefficients[64];
    std::copy(in, in + 64, coefficients);
    version.into88(coefficients, out, form.rows);
    return std::all_of(coefficients, coefficients + 64, [](int16_t c) { return c == 0; });
}

TEST(InverseDct, DcOnlyGivesItsMeanEverywhere) {
    for (int m : {-128, -3, 0, 5, 127}) {
        int16_t a[64] = {}, b[64] = {};
        a[0] = int16_t(8 * m);
        b[0] = int16_t(8 * m);
        InverseDct88(a);
        InverseDct248(b);
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(a[i], m);
            EXPECT_EQ(b[i], m);
        }
    }
    // Every DC in every form: the whole block, whichever rows were asked for, within rounding of
    // its mean.
    for (const Version& version : Versions)
        for (const Form& form : Forms)
            for (int dc = -32768; dc <= 32767; dc += 7) {
                int16_t in[64] = {}, out[64];
                in[0] = int16_t(dc);
                ASSERT_TRUE(Apply(version, form, in, out)) << version.name << " " << form.name;
                for (int i = 0; i < 64; ++i)
                    ASSERT_LE(std::abs(out[i] - dc / 8.0), 0.5)
                        << version.name << " " << form.name << " " << dc;
            }
}

// Against a double-precision transform written from the definitions.
TEST(InverseDct, MatchesTheDefinitionWithinRounding) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(-300, 300), pick(0, 63);
    for (int trial = 0; trial < 200; ++trial) {
        int16_t in[64] = {};
        for (int n = 0; n < 10; ++n)
            in[pick(rng)] = int16_t(value(rng));
        int16_t a[64], b[64];
        std::copy(in, in + 64, a);
        std::copy(in, in + 64, b);
        InverseDct88(a);
        InverseDct248(b);
        double s88[64], s248[64];
        ExactInverse(in, false, s88);
        ExactInverse(in, true, s248);
        for (int i = 0; i < 64; ++i) {
            EXPECT_NEAR(a[i], s88[i], 0.51);
            EXPECT_NEAR(b[i], s248[i], 0.51);
        }
    }
}

// Blocks for the accuracy table: coefficients of random sample blocks (the IEEE 1180 procedure:
// samples in [-low, high], forward-transformed exactly and rounded), a few random coefficients
// anywhere, or every coefficient random.
struct AccuracyCase {
    const char* name;
    enum Kind { Samples, Sparse, Dense } kind;
    int low, high; // the sample range, or the coefficient range
    int blocks;
};

// How far past half a unit from the exact value an output may lie: the rounding errors inside the
// transform, far below what the contract allows.
constexpr double Slack = 0.01;

class InverseDctAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

std::vector<std::array<int16_t, 64>> MakeBlocks(const AccuracyCase& c) {
    std::mt19937 rng(uint32_t(c.low * 7919 + c.high + int(c.kind)));
    std::uniform_int_distribution<int> value(-c.low, c.high), pick(0, 63), count(1, 10);
    std::vector<std::array<int16_t, 64>> blocks(size_t(c.blocks));
    for (auto& b : blocks) {
        b.fill(0);
        if (c.kind == AccuracyCase::Samples) {
            double samples[64];
            for (double& s : samples)
                s = value(rng);
            ForwardRounded(samples, b.data());
        } else if (c.kind == AccuracyCase::Sparse) {
            for (int n = count(rng); n > 0; --n)
                b[size_t(pick(rng))] = int16_t(value(rng));
        } else {
            for (int16_t& v : b)
                v = int16_t(value(rng));
        }
    }
    return blocks;
}

// Every output within one of the exact value rounded (and equal to it unless the exact value lies
// within Slack of a rounding boundary), the mean error at each position at most 0.015
// and the mean squared error at most 0.02 (the IEEE 1180 bounds); reduced rows within one of the
// whole transform.
TEST_P(InverseDctAccuracy, EveryFormIsAnAccurateInverse) {
    const AccuracyCase& c = GetParam();
    const auto blocks = MakeBlocks(c);
    struct Errors {
        double sum[64] = {};
        double squares = 0;
        long outputs = 0;
        double worst = 0; // largest |output - exact|
    };
    for (const Version& version : Versions) {
        Errors errors[std::size(Forms)];
        for (const auto& block : blocks) {
            double exact88[64], exact248[64];
            ExactInverse(block.data(), false, exact88);
            ExactInverse(block.data(), true, exact248);
            int16_t whole[64];
            Apply(version, Forms[0], block.data(), whole);
            for (size_t f = 0; f < std::size(Forms); ++f) {
                const Form& form = Forms[f];
                int16_t out[64];
                std::fill(out, out + 64, int16_t(0x5A5A));
                ASSERT_TRUE(Apply(version, form, block.data(), out))
                    << version.name << " " << form.name << ": a coefficient was left set";
                const double* exact = form.twoFourEight ? exact248 : exact88;
                for (int i = 0; i < 64; ++i) {
                    if (!(form.rows & (1u << (i / 8))))
                        continue;
                    const double target = Saturated(exact[i]);
                    const double error = out[i] - std::round(target);
                    ASSERT_LE(std::abs(error), 1) << version.name << " " << form.name << " at " << i;
                    if (!form.twoFourEight) {
                        ASSERT_LE(std::abs(out[i] - whole[i]), 1)
                            << version.name << " " << form.name << " at " << i;
                    }
                    Errors& e = errors[f];
                    e.sum[i] += error;
                    e.squares += error * error;
                    ++e.outputs;
                    e.worst = std::max(e.worst, std::abs(out[i] - target));
                }
            }
        }
        for (size_t f = 0; f < std::size(Forms); ++f) {
            const Errors& e = errors[f];
            const double perPosition = double(c.blocks);
            SCOPED_TRACE(std::string(version.name) + " " + Forms[f].name);
            EXPECT_LE(e.worst, 0.5 + Slack);
            EXPECT_LE(e.squares / double(e.outputs), 0.02);
            for (int i = 0; i < 64; ++i)
                EXPECT_LE(std::abs(e.sum[i] / perPosition), 0.015) << "at " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, InverseDctAccuracy,
    ::testing::Values(AccuracyCase{"SamplesOf256", AccuracyCase::Samples, 256, 255, 10000},
                      AccuracyCase{"SamplesOf256Negated", AccuracyCase::Samples, 255, 256, 10000},
                      AccuracyCase{"SamplesOf5", AccuracyCase::Samples, 5, 5, 10000},
                      AccuracyCase{"SamplesOf300", AccuracyCase::Samples, 300, 300, 10000},
                      AccuracyCase{"SparseSmall", AccuracyCase::Sparse, 300, 300, 10000},
                      AccuracyCase{"SparseWide", AccuracyCase::Sparse, 2048, 2047, 10000},
                      AccuracyCase{"SparseExtreme", AccuracyCase::Sparse, 32768, 32767, 5000},
                      AccuracyCase{"DenseExtreme", AccuracyCase::Dense, 32768, 32767, 5000}),
    [](const ::testing::TestParamInfo<AccuracyCase>& info) { return std::string(info.param.name); });

// Coefficients at the ends of the 16-bit range, where both the outputs and the sums inside the
// transform go far past 16 bits: every form still within one of the exact value saturated.
TEST(InverseDct, ExtremeBlocksSaturate) {
    std::vector<std::array<int16_t, 64>> blocks;
    for (int16_t v : {int16_t(-32768), int16_t(32767)}) {
        std::array<int16_t, 64> b;
        b.fill(v); // everything alike
        blocks.push_back(b);
        for (int i = 0; i < 64; ++i)
            b[size_t(i)] = (i & 1) ? v : int16_t(-1 - v); // alternating
        blocks.push_back(b);
        for (int i = 0; i < 64; ++i) // the sign of the basis of sample (0, 0): the largest sum
            b[size_t(i)] = Basis(i % 8, 0, 8) * Basis(i / 8, 0, 8) >= 0 ? v : int16_t(-1 - v);
        blocks.push_back(b);
        b.fill(0); // one large coefficient and the DC
        b[0] = v;
        b[9] = v;
        blocks.push_back(b);
    }
    for (const Version& version : Versions)
        for (const Form& form : Forms)
            for (size_t n = 0; n < blocks.size(); ++n) {
                double expected[64];
                ExactInverse(blocks[n].data(), form.twoFourEight, expected);
                int16_t out[64];
                ASSERT_TRUE(Apply(version, form, blocks[n].data(), out));
                for (int i = 0; i < 64; ++i) {
                    if (form.rows & (1u << (i / 8))) {
                        ASSERT_LE(std::abs(out[i] - std::round(Saturated(expected[i]))), 1)
                            << version.name << " " << form.name << " block " << n << " at " << i;
                    }
                }
            }
}

struct ColourCase {
    int selector;
    int expected;
};

TEST(PixelWriter, DvRowsArePaddedToFourBytes) {
    EXPECT_EQ(DVOutputStride(90, 24), 272); // a 24-bit picture at scale 8
    EXPECT_EQ(DVOutputStride(720, 24), 2160);
    EXPECT_EQ(DVOutputStride(45, 16), 92);
}

TEST(PixelWriter, ZeroSamplesGiveTheMatrixGrey) {
    for (const ColourCase& c : {ColourCase{0, 116}, ColourCase{256, 128}}) {
        std::vector<uint8_t> row(40, 0xEE);
        const TargetPicture t{row.data(), 24, 8, 1, 24, 24, false};
        const int16_t zero[8] = {};
        WriteBlockRow(t, ColourConstantsFor(c.selector), 1, 0, 0, zero, zero, zero);
        for (int i = 0; i < 24; ++i)
            EXPECT_EQ(row[i], c.expected) << i;
        // A 24-bit row of 8 pixels ends exactly 24 bytes after its start.
        for (int i = 24; i < 40; ++i)
            EXPECT_EQ(row[i], 0xEE);
    }
}

// Pixels worked out by hand from the colour formulas, step by step for the third row (BT.601):
// YL = (0 x 29 + 3216) >> 5 = 100, YS = 100 x 74 = 7400; R = (50 x 102 + 7400 + 32) >> 6 = 195,
// G = (50 x -52 + 7400 + -30 x -25 + 32) >> 6 = 87, B = (-30 x 129 + 7400 + 32) >> 6 = 55. The
// test-side formula the whole-frame checks use must give the same.
TEST(PixelWriter, RgbPixelsAreTheColourFormulasWorkedByHand) {
    struct Case {
        int selector;
        int16_t y, cb, cr;
        uint8_t r, g, b;
    };
    // clang-format off
    const Case cases[] = {
        {0,   -112,  0,    0,  0,   0,   0},   // black: YL = -1, every sum (-74 + 32) >> 6 = -1
        {0,   107,   0,    0,  228, 228, 228}, // white: YL = 197, YS = 14578
        {0,   0,     -30,  50, 195, 87,  55},
        {0,   -50,   40,  -20, 32,  64,  144}, // YL = 55, YS = 4070
        {0,   107,   0,  100,  255, 147, 228}, // red clamped from 387
        {0,   -128,  0, -128,  0,   86,  0},   // YL = -16, YS = -1184: G = (6656 - 1184 + 32) >> 6
        {256, 0,     -30,  50, 206, 111, 73},  // BT.709: YL = 128, YS = 8192
        {256, 0,     0,    0,  128, 128, 128},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.selector << " " << c.y << " " << c.cb << " " << c.cr);
        std::vector<uint8_t> row(24, 0xEE);
        const TargetPicture t{row.data(), row.size(), 8, 1, 24, 24, false};
        int16_t luma[8], cr[8], cb[8];
        std::fill(std::begin(luma), std::end(luma), c.y);
        std::fill(std::begin(cr), std::end(cr), c.cr);
        std::fill(std::begin(cb), std::end(cb), c.cb);
        WriteBlockRow(t, ColourConstantsFor(c.selector), 1, 0, 0, luma, cr, cb);
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(row[size_t(x) * 3], c.b) << x;
            EXPECT_EQ(row[size_t(x) * 3 + 1], c.g) << x;
            EXPECT_EQ(row[size_t(x) * 3 + 2], c.r) << x;
        }
        uint8_t bgr[3];
        enginetest::FormulaRgb(c.y + 128, c.cb + 128, c.cr + 128, c.selector == 256, bgr);
        EXPECT_EQ(bgr[0], c.b);
        EXPECT_EQ(bgr[1], c.g);
        EXPECT_EQ(bgr[2], c.r);
    }
}

TEST(PixelWriter, ReducedRowsAverageLuminancePairs) {
    std::vector<uint8_t> row(16, 0);
    const TargetPicture t{row.data(), row.size(), 4, 1, 8, 16, false};
    const int16_t luma[8] = {-128, -126, 0, 2, 10, 10, 127, 125};
    const int16_t zero[8] = {};
    WriteBlockRow(t, BT601Colour, 2, 0, 0, luma, zero, zero);
    // YUY2 samples + 128, averaged in pairs.
    EXPECT_EQ(row[0], 1);
    EXPECT_EQ(row[2], 129);
    EXPECT_EQ(row[4], 138);
    EXPECT_EQ(row[6], 254);
    EXPECT_EQ(row[1], 128);
}

TEST(PixelWriter, WritesNothingOutsideThePicture) {
    std::vector<uint8_t> pic(8 * 3 * 2, 0x55);
    const TargetPicture t{pic.data(), pic.size(), 8, 2, 24, 24, true};
    const int16_t zero[8] = {};
    WriteBlockRow(t, BT601Colour, 1, 2, 0, zero, zero, zero); // line 2 of a 2-line picture
    WriteBlockRow(t, BT601Colour, 1, 0, 8, zero, zero, zero); // right of the picture
    for (uint8_t v : pic)
        EXPECT_EQ(v, 0x55);
    WriteBlockRow(t, BT601Colour, 1, 0, 0, zero, zero, zero); // line 0 goes to the last row when flipped
    EXPECT_EQ(pic[24], 116);
    EXPECT_EQ(pic[0], 0x55);
}

TEST(Mirror, Yuy2PairsReverseAndSwapTheirLuminance) {
    std::vector<uint8_t> row = {10, 1, 20, 2, 30, 3, 40, 4};
    MirrorRows(row.data(), 8, 1, 4, 2, true);
    EXPECT_EQ(row, (std::vector<uint8_t>{40, 3, 30, 4, 20, 1, 10, 2}));
}

TEST(Mirror, RgbPixelsReverseWhole) {
    std::vector<uint8_t> row = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xAA};
    MirrorRows(row.data(), 12, 1, 3, 3, false);
    EXPECT_EQ(row, (std::vector<uint8_t>{7, 8, 9, 4, 5, 6, 1, 2, 3, 0xAA}));
}

} // namespace
