#include "Idct.h"

#include <algorithm>
#include <cmath>

#include "EngineSimd.h"

namespace {

// Both transforms are out = V · F · Hᵀ with the same horizontal 8-point basis H; they differ only
// in the vertical basis V. Single precision keeps the results within rounding of the exact ones.
// The 8-point bases are split into even and odd halves (sample n and 7 - n share the even sum and
// differ in the sign of the odd one), which halves the multiplications.
struct Bases {
    float even[4][4]; // even[k][n]: frequency 2k to sample n (n = 0..3)
    float odd[4][4];  // odd[k][n]: frequency 2k + 1 to sample n
    float four[4][4]; // 4-point basis of the 2-4-8 fields: four[v][i]
    Bases() {
        const double pi = std::acos(-1.0);
        auto cu = [](int u) { return u == 0 ? std::sqrt(0.5) : 1.0; };
        for (int k = 0; k < 4; ++k)
            for (int n = 0; n < 4; ++n) {
                even[k][n] = float(cu(2 * k) / 2 * std::cos((2 * n + 1) * (2 * k) * pi / 16));
                odd[k][n] = float(cu(2 * k + 1) / 2 * std::cos((2 * n + 1) * (2 * k + 1) * pi / 16));
                four[k][n] = float(cu(k) / 2 * std::cos((2 * n + 1) * k * pi / 8));
            }
    }
};

const Bases bases;

// Horizontal pass: coefficient rows to sample rows, skipping empty rows (most rows of a DV block
// are empty). Answers which rows were non-empty.
inline unsigned HorizontalPass(const int16_t* block, float (&tmp)[8][8]) {
    unsigned present = 0;
    for (int v = 0; v < 8; ++v) {
        const int16_t* row = block + 8 * v;
        float c[8];
        int any = 0;
        for (int u = 0; u < 8; ++u) {
            c[u] = row[u];
            any |= row[u];
        }
        present |= any ? 1u << v : 0u;
        // Even part from frequencies 0, 2, 4, 6 and odd part from 1, 3, 5, 7, for samples 0-3;
        // samples 7-n mirror them.
        float e[4], o[4];
        for (int n = 0; n < 4; ++n) {
            e[n] = c[0] * bases.even[0][n] + c[2] * bases.even[1][n] + c[4] * bases.even[2][n] +
                   c[6] * bases.even[3][n];
            o[n] = c[1] * bases.odd[0][n] + c[3] * bases.odd[1][n] + c[5] * bases.odd[2][n] +
                   c[7] * bases.odd[3][n];
        }
        for (int n = 0; n < 4; ++n) {
            tmp[v][n] = e[n] + o[n];
            tmp[v][7 - n] = e[n] - o[n];
        }
    }
    return present;
}

// Round half up without a library call: shift into positive numbers, where truncation is floor.
inline int16_t Round16(float v) {
    v = std::min(std::max(v, -32768.0f), 32767.0f) + 32768.5f;
    return int16_t(int32_t(v) - 32768);
}

// A block with nothing but its DC (flat areas, the commonest case) is its mean everywhere.
inline bool DcOnly(int16_t* block) {
    int any = 0;
    for (int i = 1; i < 64; ++i) any |= block[i];
    if (any) return false;
    const int16_t mean = Round16(block[0] * 0.125f);
    for (int i = 0; i < 64; ++i) block[i] = mean;
    return true;
}

} // namespace

ENGINE_HOT_CLONES void InverseDct88(int16_t* block) {
    if (DcOnly(block)) return;
    float tmp[8][8];
    HorizontalPass(block, tmp);
    // Vertical pass across all eight columns at once.
    for (int n = 0; n < 4; ++n) {
        float e[8], o[8];
        for (int x = 0; x < 8; ++x) {
            e[x] = tmp[0][x] * bases.even[0][n] + tmp[2][x] * bases.even[1][n] + tmp[4][x] * bases.even[2][n] +
                   tmp[6][x] * bases.even[3][n];
            o[x] = tmp[1][x] * bases.odd[0][n] + tmp[3][x] * bases.odd[1][n] + tmp[5][x] * bases.odd[2][n] +
                   tmp[7][x] * bases.odd[3][n];
        }
        for (int x = 0; x < 8; ++x) {
            block[8 * n + x] = Round16(e[x] + o[x]);
            block[8 * (7 - n) + x] = Round16(e[x] - o[x]);
        }
    }
}

ENGINE_HOT_CLONES void InverseDct248(int16_t* block) {
    if (DcOnly(block)) return;
    float tmp[8][8];
    if (HorizontalPass(block, tmp) == 0) return;
    // Rows 0-3 are the field sum, rows 4-7 the field difference; line 2i = sum + difference,
    // line 2i + 1 = sum - difference.
    float sum[4][8] = {}, diff[4][8] = {};
    for (int v = 0; v < 4; ++v)
        for (int i = 0; i < 4; ++i) {
            const float b = bases.four[v][i];
            for (int x = 0; x < 8; ++x) {
                sum[i][x] += b * tmp[v][x];
                diff[i][x] += b * tmp[v + 4][x];
            }
        }
    for (int i = 0; i < 4; ++i)
        for (int x = 0; x < 8; ++x) {
            block[8 * (2 * i) + x] = Round16(sum[i][x] + diff[i][x]);
            block[8 * (2 * i + 1) + x] = Round16(sum[i][x] - diff[i][x]);
        }
}
