#include "Idct.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "EngineSimd.h"

namespace {

// Eight floats or integers of one sample row, in the compiler's vector types: element-wise
// arithmetic with the same rounding as the scalar operations, one or two registers wide.
typedef float Row8 __attribute__((vector_size(32)));
typedef int32_t Int8 __attribute__((vector_size(32)));
typedef int16_t Short8 __attribute__((vector_size(16)));

// Both transforms are out = V · F · Hᵀ with the same horizontal 8-point basis H; they differ only
// in the vertical basis V. Single precision keeps the results within rounding of the exact ones.
// The 8-point bases are split into even and odd halves (sample n and 7 - n share the even sum and
// differ in the sign of the odd one), which halves the multiplications.
//
// The horizontal pass works on whole 8-sample rows: rowEven[k] holds the even basis of frequency
// 2k for samples 0-7 (mirrored), rowOdd[k] the odd one with its sign flipped for samples 4-7. A
// product with a negated basis value is the exact negation of the product, so sample 7 - n comes
// out as e - o exactly as in the split form, and the vector form gives the same bits.
//
// Rows, coefficients and terms that are zero are skipped: adding a zero product leaves a float sum
// unchanged (up to the sign of a zero, which the rounding to integers does not see), so the
// results stay the same bits while most of a DV block's work disappears.
struct Bases {
    float even[4][4]; // even[k][n]: frequency 2k to sample n (n = 0..3)
    float odd[4][4];  // odd[k][n]: frequency 2k + 1 to sample n
    float four[4][4]; // 4-point basis of the 2-4-8 fields: four[v][i]
    Row8 rowEven[4];
    Row8 rowOdd[4];
    Bases() {
        const double pi = std::acos(-1.0);
        auto cu = [](int u) { return u == 0 ? std::sqrt(0.5) : 1.0; };
        for (int k = 0; k < 4; ++k)
            for (int n = 0; n < 4; ++n) {
                even[k][n] = float(cu(2 * k) / 2 * std::cos((2 * n + 1) * (2 * k) * pi / 16));
                odd[k][n] = float(cu(2 * k + 1) / 2 * std::cos((2 * n + 1) * (2 * k + 1) * pi / 16));
                four[k][n] = float(cu(k) / 2 * std::cos((2 * n + 1) * k * pi / 8));
            }
        for (int k = 0; k < 4; ++k)
            for (int n = 0; n < 4; ++n) {
                rowEven[k][n] = rowEven[k][7 - n] = even[k][n];
                rowOdd[k][n] = odd[k][n];
                rowOdd[k][7 - n] = -odd[k][n];
            }
    }
};

const Bases bases;

// Which coefficient rows hold anything: bit v for row v.
inline unsigned PresentRows(const int16_t* block) {
    unsigned present = 0;
    for (int v = 0; v < 8; ++v) {
        int any = 0;
        for (int u = 0; u < 8; ++u)
            any |= block[8 * v + u];
        present |= any ? 1u << v : 0u;
    }
    return present;
}

// Horizontal pass: coefficient rows to sample rows; rows absent from present are left unset.
inline __attribute__((always_inline)) void HorizontalPass(const int16_t* block, unsigned present, Row8 (&tmp)[8]) {
    for (int v = 0; v < 8; ++v) {
        if (!(present & (1u << v)))
            continue;
        const int16_t* c = block + 8 * v;
        Row8 e = {}, o = {};
        for (int k = 0; k < 4; ++k) {
            e += float(c[2 * k]) * bases.rowEven[k];
            o += float(c[2 * k + 1]) * bases.rowOdd[k];
        }
        tmp[v] = e + o;
    }
}

// Round half up without a library call: shift into positive numbers, where truncation is floor.
inline int16_t Round16(float v) {
    v = std::min(std::max(v, -32768.0f), 32767.0f) + 32768.5f;
    return int16_t(int32_t(v) - 32768);
}

inline __attribute__((always_inline)) void Round16Row(const Row8& sums, int16_t* out) {
    Row8 v = sums;
    const Row8 lo = Row8{} - 32768.0f, hi = Row8{} + 32767.0f;
    v = v < lo ? lo : v;
    v = v > hi ? hi : v;
    v += 32768.5f;
    const Int8 i = __builtin_convertvector(v, Int8) - 32768;
    const Short8 r = __builtin_convertvector(i, Short8);
    std::memcpy(out, &r, sizeof(r));
}

// A block with nothing but its DC (flat areas, the commonest case) is its mean everywhere.
inline bool DcOnly(const int16_t* block, unsigned present, int16_t* out) {
    if (present > 1)
        return false;
    int any = 0;
    for (int i = 1; i < 8; ++i)
        any |= block[i];
    if (any)
        return false;
    const int16_t mean = Round16(block[0] * 0.125f);
    for (int i = 0; i < 64; ++i)
        out[i] = mean;
    return true;
}

// Vertical pass of the 8-8 transform for the output rows in rows, across all eight columns at once.
inline __attribute__((always_inline)) void VerticalPass88(const Row8 (&tmp)[8], unsigned present, unsigned rows,
                                                          int16_t* block) {
    for (int n = 0; n < 4; ++n) {
        const bool upper = rows & (1u << n), lower = rows & (1u << (7 - n));
        if (!upper && !lower)
            continue;
        Row8 e = {}, o = {};
        for (int k = 0; k < 4; ++k) {
            if (present & (1u << (2 * k)))
                e += tmp[2 * k] * bases.even[k][n];
            if (present & (1u << (2 * k + 1)))
                o += tmp[2 * k + 1] * bases.odd[k][n];
        }
        if (upper)
            Round16Row(e + o, block + 8 * n);
        if (lower)
            Round16Row(e - o, block + 8 * (7 - n));
    }
}

} // namespace

ENGINE_HOT_CLONES void InverseDct88Rows(int16_t* block, unsigned rows) {
    const unsigned present = PresentRows(block);
    if (DcOnly(block, present, block))
        return;
    Row8 tmp[8];
    HorizontalPass(block, present, tmp);
    VerticalPass88(tmp, present, rows, block);
}

ENGINE_HOT_CLONES void InverseDct88Into(int16_t* coefficients, int16_t* samples, unsigned rows) {
    const unsigned present = PresentRows(coefficients);
    if (!DcOnly(coefficients, present, samples)) {
        Row8 tmp[8];
        HorizontalPass(coefficients, present, tmp);
        VerticalPass88(tmp, present, rows, samples);
    }
    for (int v = 0; v < 8; ++v)
        if (present & (1u << v))
            std::memset(coefficients + 8 * v, 0, 16);
}

void InverseDct88(int16_t* block) {
    InverseDct88Rows(block, 0xFF);
}

ENGINE_HOT_CLONES void InverseDct248(int16_t* block) {
    const unsigned present = PresentRows(block);
    if (DcOnly(block, present, block))
        return;
    Row8 tmp[8] = {};
    HorizontalPass(block, present, tmp);
    // Rows 0-3 are the field sum, rows 4-7 the field difference; line 2i = sum + difference,
    // line 2i + 1 = sum - difference.
    Row8 sum[4] = {}, diff[4] = {};
    for (int v = 0; v < 4; ++v)
        for (int i = 0; i < 4; ++i) {
            const float b = bases.four[v][i];
            sum[i] += b * tmp[v];
            diff[i] += b * tmp[v + 4];
        }
    for (int i = 0; i < 4; ++i) {
        Round16Row(sum[i] + diff[i], block + 8 * (2 * i));
        Round16Row(sum[i] - diff[i], block + 8 * (2 * i + 1));
    }
}
