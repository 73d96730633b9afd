#include "HDDecode.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "BlockBits.h"
#include "BlockPasses.h"
#include "DvTables.h"
#include "Engine.h"
#include "EngineSimd.h"
#include "FrameFormat.h"
#include "Idct.h"
#include "Stretch.h"
#include "WorkerPool.h"

namespace {

constexpr int16_t HDStepTable[16][4] = {
    {-1, -1, -1, -1}, {1, 2, 4, 8},     {2, 4, 8, -1},     {3, 6, 12, -1},
    {4, 8, -1, -1},   {5, 10, -1, -1},  {6, 12, -1, -1},   {7, 14, -1, -1},
    {8, -1, -1, -1},  {16, 32, 64, -1}, {18, 36, 72, -1},  {20, 40, 80, -1},
    {22, 44, 88, -1}, {24, 48, 96, -1}, {28, 56, 112, -1}, {52, 104, -1, -1},
};

constexpr uint16_t Luma1080[64] = {128, 16, 17, 18, 18, 19, 42,  44,  16, 17, 18, 18, 19,  38,  43,  45,
                                   17,  18, 19, 19, 40, 41, 45,  48,  18, 18, 19, 40, 41,  42,  45,  49,
                                   18,  19, 40, 41, 42, 43, 48,  101, 19, 38, 41, 42, 43,  44,  98,  104,
                                   42,  43, 45, 46, 48, 98, 109, 116, 44, 45, 48, 49, 101, 104, 116, 123};
constexpr uint16_t Chroma1080[64] = {
    128, 16,  17,  25,  26, 26, 42, 44, 16,  17,  25,  25,  26, 38, 43, 91,  17,  25,  26,  27, 40, 41,
    91,  96,  25,  25,  27, 40, 41, 84, 93,  197, 26,  26,  40, 41, 84, 86,  191, 203, 26,  38, 41, 84,
    86,  177, 197, 209, 42, 43, 91, 93, 191, 197, 219, 232, 44, 91, 96, 197, 203, 209, 232, 246};
constexpr uint16_t Luma720[64] = {128, 16, 17, 18, 18, 19,  42,  44,  16, 17, 18, 18, 19,  38,  43,  68,
                                  17,  18, 19, 19, 40, 41,  68,  96,  18, 18, 19, 40, 41,  63,  92,  98,
                                  18,  19, 40, 41, 63, 86,  96,  202, 19, 38, 41, 63, 86,  88,  196, 208,
                                  42,  43, 68, 92, 96, 196, 218, 232, 44, 68, 96, 98, 202, 208, 232, 246};
constexpr uint16_t Chroma720[64] = {
    128, 24,  26,  36,  36, 38, 84,  88,  24,  26,  36,  36,  38, 76,  86,  182, 26,  36,  38,  38, 80, 82,
    182, 192, 36,  36,  38, 80, 82,  168, 186, 394, 36,  38,  80, 82,  168, 192, 382, 406, 38,  76, 82, 168,
    172, 354, 394, 418, 84, 86, 182, 186, 382, 394, 438, 464, 88, 182, 192, 394, 406, 418, 464, 492};

// Every block's scaled scan (see BlockState::scaledScan), by weight table (1080 luma, 1080
// chroma, 720 luma, 720 chroma), quantiser number and class: the weight and the step multiply once
// here instead of at every amplitude.
struct ScaledScans {
    uint32_t entries[4][16][4][64];
};
constexpr ScaledScans BuildScaledScans() {
    ScaledScans t{};
    const uint16_t* const tables[4] = {Luma1080, Chroma1080, Luma720, Chroma720};
    for (int w = 0; w < 4; ++w)
        for (int qno = 0; qno < 16; ++qno)
            for (int blockClass = 0; blockClass < 4; ++blockClass) {
                const int step = HDStepTable[qno][blockClass] < 0 ? 255 : HDStepTable[qno][blockClass];
                for (int at = 0; at < 64; ++at) {
                    const int m = Zigzag88[at];
                    t.entries[w][qno][blockClass][at] = uint32_t(tables[w][m] * step) << 6 | uint32_t(m);
                }
            }
    return t;
}
constexpr ScaledScans HDScaledScans = BuildScaledScans();

// The scaled scans of a format's luminance blocks (chroma's follow at index 1).
inline const uint32_t (*ScaledScansOf(int format))[16][4][64] {
    return &HDScaledScans.entries[ProfileOf(format).lines720 ? 2 : 0];
}

using blockpass::AreaLayout;
using blockpass::Pixel8;
using blockpass::ScaleShift;

// Y0-Y3, Cr upper, Cr lower, Cb upper, Cb lower; every block has an area of its own.
constexpr AreaLayout AreasHD[8] = {{4, 10},  {14, 10}, {24, 10}, {34, 10},
                                   {44, 10}, {54, 10}, {64, 8},  {72, 8}};

using blockbits::BlockHeader;
using blockbits::ReadBlockHeader;

inline void FillRows(int16_t* samples, int16_t value, unsigned rows) {
    int16_t row[8];
    for (int j = 0; j < 8; ++j)
        row[j] = value;
    for (int r = 0; r < 8; ++r)
        if (rows & (1u << r))
            std::memcpy(samples + 8 * r, row, sizeof(row));
}

// The row of the planar intermediate that keeps picture line `line` (0 <= line < t.height).
inline int PlanarSlot(const TargetPicture& t, int line) {
    const int row = t.flip ? t.height - 1 - line : line;
    return t.rowSlots != nullptr ? t.rowSlots[row] : row;
}

// Planar intermediate of one block row: 8 luminance bytes at the pixel's address, the 4 Cr values
// at that address plus the width and the 4 Cb values at plus twice the width.
inline void WritePlanarRow(const TargetPicture& t, const ColourConstants& k, int line, int column,
                           const int16_t* luma, const int16_t* cr4, const int16_t* cb4) {
    if (line < 0 || line >= t.height || column < 0 || column + 8 > t.width)
        return;
    const size_t rowStart = size_t(PlanarSlot(t, line)) * size_t(t.stride);
    const size_t end = rowStart + 2 * size_t(t.width) + size_t(column) + 8;
    if (end > t.size || 2 * size_t(t.width) + size_t(column) + 8 > size_t(t.stride))
        return;
    uint8_t* p = t.pixels + rowStart + column;
    for (int j = 0; j < 8; ++j)
        p[j] = Pixel8((luma[j] * k.KY + k.KO) >> 5);
    std::memcpy(p + t.width, cr4, 8);
    std::memcpy(p + 2 * t.width, cb4, 8);
}

// 16 planar luminance bytes clamp((Yt x KY + KO) >> 5). The samples are first limited to
// -512..511, beyond which every result clamps to 0 or 255 anyway, so the 16-bit sums cannot
// overflow.
inline void WritePlanarLuma16(uint8_t* p, const int16_t* y0, const int16_t* y1, const ColourConstants& k) {
#if defined(__SSE2__)
    const __m128i lo = _mm_set1_epi16(-512), hi = _mm_set1_epi16(511);
    const __m128i gain = _mm_set1_epi16(k.KY), offset = _mm_set1_epi16(k.KO);
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y0));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y1));
    a = _mm_min_epi16(_mm_max_epi16(a, lo), hi);
    b = _mm_min_epi16(_mm_max_epi16(b, lo), hi);
    a = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(a, gain), offset), 5);
    b = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(b, gain), offset), 5);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(a, b));
#else
    for (int j = 0; j < 8; ++j) {
        p[j] = Pixel8((y0[j] * k.KY + k.KO) >> 5);
        p[8 + j] = Pixel8((y1[j] * k.KY + k.KO) >> 5);
    }
#endif
}

// Full-scale rows of a macroblock away from the bottom strip: 16 samples a line with one chroma
// sample every two, straight into the output. In mode 0 the upper blocks hold lines 0-7; in mode 1
// blocks 0, 1 and the upper chroma hold the even lines, the others the odd lines.
template <int Bpp, bool Yuy2, bool Planar>
inline __attribute__((always_inline)) void WriteFullRows(const TargetPicture& t, const ColourConstants& k,
                                                         MacroblockPosition pos, int16_t (*blk)[64],
                                                         int mode) {
    if (pos.x < 0 || pos.x + 16 > t.width)
        return;
    const size_t rowBytes = Planar ? 2 * size_t(t.width) + size_t(pos.x) + 16 : size_t(pos.x + 16) * Bpp;
    if (Planar && rowBytes > size_t(t.stride))
        return;
    for (int line16 = 0; line16 < 16; ++line16) {
        const int line = pos.y + line16;
        if (line < 0 || line >= t.height)
            continue;
        const size_t rowStart = size_t(Planar   ? PlanarSlot(t, line)
                                       : t.flip ? t.height - 1 - line
                                                : line) *
                                size_t(t.stride);
        if (rowStart + rowBytes > t.size)
            continue;
        const int half = mode ? (line16 & 1) : (line16 >> 3);
        const int r = mode ? (line16 >> 1) : (line16 & 7);
        const int16_t* y0 = blk[2 * half] + 8 * r;
        const int16_t* y1 = blk[2 * half + 1] + 8 * r;
        const int16_t* cr = blk[4 + half] + 8 * r;
        const int16_t* cb = blk[6 + half] + 8 * r;
        if constexpr (Planar) {
            uint8_t* p = t.pixels + rowStart + pos.x;
            WritePlanarLuma16(p, y0, y1, k);
            // The 8 chroma values of the line serve its 16 samples.
            std::memcpy(p + t.width, cr, 16);
            std::memcpy(p + 2 * t.width, cb, 16);
            continue;
        }
        int32_t y[16];
        for (int j = 0; j < 8; ++j) {
            y[j] = y0[j];
            y[8 + j] = y1[j];
        }
        uint8_t* p = t.pixels + rowStart + size_t(pos.x) * Bpp;
        if constexpr (Yuy2) {
            for (int c = 0; c < 8; ++c) {
                p[4 * c] = Pixel8(y[2 * c] + k.yuy2Offset);
                p[4 * c + 1] = Pixel8(cb[c] + k.yuy2Offset);
                p[4 * c + 2] = Pixel8(y[2 * c + 1] + k.yuy2Offset);
                p[4 * c + 3] = Pixel8(cr[c] + k.yuy2Offset);
            }
        } else {
            uint32_t packed[16];
            for (int j = 0; j < 16; ++j) {
                const int c = j >> 1;
                const int32_t ys = ((y[j] * k.KY + k.KO) >> 5) * k.KL;
                const int32_t rr = std::clamp((cr[c] * k.KRV + ys + k.rounding) >> 6, 0, 255);
                const int32_t gg = std::clamp((cr[c] * k.KGV + cb[c] * k.KGU + ys + k.rounding) >> 6, 0, 255);
                const int32_t bb = std::clamp((cb[c] * k.KBU + ys + k.rounding) >> 6, 0, 255);
                packed[j] = uint32_t(bb | gg << 8 | rr << 16);
            }
            if constexpr (Bpp == 4) {
                std::memcpy(p, packed, sizeof(packed));
            } else {
                for (int j = 0; j < 16; j += 4) {
                    StoreFourPixels24(p + 3 * j, packed + j);
                }
            }
        }
    }
}

typedef int32_t Lanes8 __attribute__((vector_size(32)));
typedef int16_t Short8 __attribute__((vector_size(16)));

// (Vectors go in and out by reference: these are inlined, and a 32-byte vector passed by value
// would have a different calling convention in the AVX2 clones.)
inline __attribute__((always_inline)) void LoadLanes8(const int16_t* p, Lanes8& out) {
    Short8 s;
    std::memcpy(&s, p, sizeof(s));
    out = __builtin_convertvector(s, Lanes8);
}

inline __attribute__((always_inline)) void ClampPixel(Lanes8& v) {
    const Lanes8 zero = {}, top = zero + 255;
    v = v < zero ? zero : v;
    v = v > top ? top : v;
}

// The levels of one block row at a reduced scale: each pixel averages the levels of neighbouring
// samples in pairs, then (from scale 4 on) the pair averages again, the first four samples giving
// pixel 0 at scale 8. The whole row at once, in vector lanes: after the first step lanes 0, 2, 4
// and 6 hold the pair averages, after the second lanes 0 and 4 the averages of four.
template <int Steps>
inline __attribute__((always_inline)) void RowLevelLanes(const int16_t* y, const ColourConstants& k,
                                                         Lanes8& out) {
    Lanes8 v;
    LoadLanes8(y, v);
    v = (v * k.KY + k.KO) >> 5;
    out = (v + __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6)) >> 1;
    if constexpr (Steps == 2)
        out = (out + __builtin_shufflevector(out, out, 2, 3, 0, 1, 6, 7, 4, 5)) >> 1;
}

template <int Scale>
inline __attribute__((always_inline)) void RowLevels(const int16_t* y, const ColourConstants& k,
                                                     int32_t* out) {
    constexpr int Steps = Scale == 2 ? 1 : 2;
    Lanes8 a;
    RowLevelLanes<Steps>(y, k, a);
    if constexpr (Scale == 2) {
        out[0] = a[0], out[1] = a[2], out[2] = a[4], out[3] = a[6];
    } else {
        out[0] = a[0];
        if constexpr (Scale == 4)
            out[1] = a[4];
    }
}

// Eight pixels of levels and chroma to 0x00RRGGBB words, by the colour sums of the block writers.
inline __attribute__((always_inline)) void PackEight(const Lanes8& lv, const Short8& cr, const Short8& cb,
                                                     const ColourConstants& k, uint32_t* out) {
    const Lanes8 r = __builtin_convertvector(cr, Lanes8), b = __builtin_convertvector(cb, Lanes8);
    const Lanes8 ys = lv * k.KL + k.rounding;
    Lanes8 bb = (b * k.KBU + ys) >> 6, gg = (r * k.KGV + b * k.KGU + ys) >> 6, rr = (r * k.KRV + ys) >> 6;
    ClampPixel(bb);
    ClampPixel(gg);
    ClampPixel(rr);
    const Lanes8 packed = bb | gg << 8 | rr << 16;
    std::memcpy(out, &packed, sizeof(packed));
}

// Two lines of four pixels, from their levels and chroma in lanes 0-3 and 4-7; a null row is below
// the picture.
template <int Bpp>
inline __attribute__((always_inline)) void WriteTwoTileLines(uint8_t* const* rows, const Lanes8& level,
                                                             const Short8& cr, const Short8& cb,
                                                             const ColourConstants& k) {
    uint32_t packed[8];
    PackEight(level, cr, cb, k, packed);
    for (int i = 0; i < 2; ++i) {
        uint8_t* p = rows[i];
        if (p == nullptr)
            continue;
        if constexpr (Bpp == 4)
            std::memcpy(p, packed + 4 * i, 16);
        else
            StoreFourPixels24(p, packed + 4 * i);
    }
}

// The quarter-size tile in RGB, two tile lines (eight pixels) at a time, gathered in registers: the
// levels of pixel j of a block row are lanes 0 and 4 of its row levels, the chroma are columns
// 0, 1, 4 and 5 of the chroma row (full-scale pixels 0, 2, 8 and 10).
template <int Bpp>
inline __attribute__((always_inline)) void WriteQuarterTileRgb(uint8_t* const* rows, const ColourConstants& k,
                                                               int16_t (*blk)[64], int mode) {
    for (int lp = 0; lp < 4; lp += 2) {
        Lanes8 lv[4];
        Short8 crRows[2], cbRows[2];
        for (int i = 0; i < 2; ++i) {
            const int line = lp + i;
            const int pair = mode ? (line & 1) : (line >> 1);
            const int r = (mode ? (line >> 1) : (line & 1)) * 4;
            RowLevelLanes<2>(blk[2 * pair] + 8 * r, k, lv[2 * i]);
            RowLevelLanes<2>(blk[2 * pair + 1] + 8 * r, k, lv[2 * i + 1]);
            std::memcpy(&crRows[i], blk[4 + pair] + 8 * r, sizeof(Short8));
            std::memcpy(&cbRows[i], blk[6 + pair] + 8 * r, sizeof(Short8));
        }
        const Lanes8 top = __builtin_shufflevector(lv[0], lv[1], 0, 4, 8, 12, 0, 4, 8, 12);
        const Lanes8 bottom = __builtin_shufflevector(lv[2], lv[3], 0, 4, 8, 12, 0, 4, 8, 12);
        const Lanes8 level = __builtin_shufflevector(top, bottom, 0, 1, 2, 3, 8, 9, 10, 11);
        const Short8 cr = __builtin_shufflevector(crRows[0], crRows[1], 0, 1, 4, 5, 8, 9, 12, 13);
        const Short8 cb = __builtin_shufflevector(cbRows[0], cbRows[1], 0, 1, 4, 5, 8, 9, 12, 13);
        WriteTwoTileLines<Bpp>(rows + lp, level, cr, cb, k);
    }
}

// The output rows of a T x T tile at (outX, outY), null for rows below the picture. Answers false
// when some row would not fit whole in the picture; the block-row writer then takes the tile.
template <int Bpp, int T>
inline __attribute__((always_inline)) bool TileRows(const TargetPicture& t, int outX, int outY,
                                                    uint8_t** rows) {
    if (outX < 0 || outX + T > t.width || outY < 0)
        return false;
    for (int line = 0; line < T; ++line) {
        const int y = outY + line;
        if (y >= t.height) {
            rows[line] = nullptr;
            continue;
        }
        const size_t rowStart = size_t(t.flip ? t.height - 1 - y : y) * size_t(t.stride);
        if (rowStart + size_t(outX + T) * Bpp > t.size)
            return false;
        rows[line] = t.pixels + rowStart + size_t(outX) * Bpp;
    }
    return true;
}

// Two lines of a flat quarter tile, the first from block pair P0 and the second from pair P1:
// levels lanes 0-3 are those of Y0-Y3, means lanes 4-7 the chroma means (Cr upper, Cr lower, Cb
// upper, Cb lower). The pairs are template arguments so that every pick is a constant shuffle.
template <int Bpp, int P0, int P1>
inline __attribute__((always_inline)) void WriteFlatTileLines(uint8_t* const* rows, const Lanes8& levels,
                                                              const Short8& means, const ColourConstants& k) {
    const Lanes8 level = __builtin_shufflevector(levels, levels, 2 * P0, 2 * P0, 2 * P0 + 1, 2 * P0 + 1,
                                                 2 * P1, 2 * P1, 2 * P1 + 1, 2 * P1 + 1);
    const Short8 cr =
        __builtin_shufflevector(means, means, 4 + P0, 4 + P0, 4 + P0, 4 + P0, 4 + P1, 4 + P1, 4 + P1, 4 + P1);
    const Short8 cb =
        __builtin_shufflevector(means, means, 6 + P0, 6 + P0, 6 + P0, 6 + P0, 6 + P1, 6 + P1, 6 + P1, 6 + P1);
    WriteTwoTileLines<Bpp>(rows, level, cr, cb, k);
}

// The quarter-size tile of a macroblock whose eight blocks all hold a DC alone, from the blocks'
// means (Y0-Y3, Cr upper, Cr lower, Cb upper, Cb lower): each block's 2 x 2 pixels take one colour,
// the one the general writer gives such a block. Flat areas of a picture skip the block headers'
// branches, the sample rows and the row averages.
template <int Bpp>
inline __attribute__((always_inline)) bool
WriteFlatQuarterTileAs(const TargetPicture& t, const ColourConstants& k, MacroblockPosition pos,
                       const int16_t* means, int mode) {
    uint8_t* rows[4];
    if (!TileRows<Bpp, 4>(t, pos.x >> 2, pos.y >> 2, rows))
        return false;
    Short8 m;
    std::memcpy(&m, means, sizeof(m));
    // A row of equal samples averages to the level of any one of them: lanes 0-3 hold the levels
    // of the four luminance blocks.
    const Lanes8 levels = (__builtin_convertvector(m, Lanes8) * k.KY + k.KO) >> 5;
    // The block pairs of each two tile lines, as the general writer picks them.
    if (mode) {
        WriteFlatTileLines<Bpp, 0, 1>(rows, levels, m, k);
        WriteFlatTileLines<Bpp, 0, 1>(rows + 2, levels, m, k);
    } else {
        WriteFlatTileLines<Bpp, 0, 0>(rows, levels, m, k);
        WriteFlatTileLines<Bpp, 1, 1>(rows + 2, levels, m, k);
    }
    return true;
}

// Reduced-scale pixels of a macroblock away from the bottom strip: its 16 x 16 samples become a
// T x T tile (T = 16 / Scale), written a tile line at a time. Each block gives P x P pixels
// (P = 8 / Scale) from its rows 0, Scale, 2 x Scale...: a pixel averages the levels of Scale
// neighbouring samples of its row (the first four from scale 8 on) and takes the chroma of
// full-scale pixel 2j of that block row. In mode 0 the upper blocks give the upper tile lines; in
// mode 1 the two block pairs give alternate lines. Answers false, having written nothing, when some
// line of the tile would not fit whole in the picture; the block-row writer then takes it.
template <int Bpp, bool Yuy2, int Scale>
inline __attribute__((always_inline)) bool WriteReducedTile(const TargetPicture& t, const ColourConstants& k,
                                                            MacroblockPosition pos, int16_t (*blk)[64],
                                                            int mode) {
    constexpr int Shift = Scale == 2 ? 1 : Scale == 4 ? 2 : 3;
    constexpr int T = 16 / Scale, P = 8 / Scale;
    const int outX = pos.x >> Shift;
    uint8_t* rows[T];
    if (!TileRows<Bpp, T>(t, outX, pos.y >> Shift, rows))
        return false;
    if constexpr (Scale == 4 && !Yuy2) {
        WriteQuarterTileRgb<Bpp>(rows, k, blk, mode);
        return true;
    }
    // Levels and chroma of the whole tile first, then the colour sums over it as one flat array.
    int32_t level[T * T];
    int16_t pcr[T * T], pcb[T * T];
    for (int line = 0; line < T; ++line) {
        const int pair = mode ? (line & 1) : (line / P); // upper (0) or lower (1) block pair
        const int r = (mode ? (line >> 1) : (line % P)) * Scale;
        const int16_t* cr = blk[4 + pair] + 8 * r;
        const int16_t* cb = blk[6 + pair] + 8 * r;
        for (int half = 0; half < 2; ++half) {
            const int16_t* y = blk[2 * pair + half] + 8 * r;
            if constexpr (!Yuy2) {
                RowLevels<Scale>(y, k, level + line * T + half * P);
                for (int j = 0; j < P; ++j) {
                    pcr[line * T + half * P + j] = cr[4 * half + j];
                    pcb[line * T + half * P + j] = cb[4 * half + j];
                }
                continue;
            }
            int32_t v[8];
            for (int m = 0; m < 8; ++m)
                v[m] = Yuy2 ? y[m] + k.yuy2Offset : (y[m] * k.KY + k.KO) >> 5;
            for (int j = 0; j < P; ++j) {
                const int c = line * T + half * P + j;
                if constexpr (Scale == 2)
                    level[c] = (v[2 * j] + v[2 * j + 1]) >> 1;
                else
                    level[c] = (((v[4 * j] + v[4 * j + 1]) >> 1) + ((v[4 * j + 2] + v[4 * j + 3]) >> 1)) >> 1;
                pcr[c] = cr[4 * half + j];
                pcb[c] = cb[4 * half + j];
            }
        }
    }
    if constexpr (Yuy2) {
        for (int line = 0; line < T; ++line) {
            uint8_t* p = rows[line];
            if (p == nullptr)
                continue;
            for (int c = 0; c < T; ++c) {
                const int at = line * T + c;
                p[2 * c] = Pixel8(level[at]);
                p[2 * c + 1] = Pixel8((((outX + c) & 1) ? pcr[at] : pcb[at]) + k.yuy2Offset);
            }
        }
    } else {
        uint32_t packed[T * T];
        for (int at = 0; at < T * T; ++at) {
            const int32_t ys = level[at] * k.KL + k.rounding;
            const int32_t bb = std::clamp((pcb[at] * k.KBU + ys) >> 6, 0, 255);
            const int32_t gg = std::clamp((pcr[at] * k.KGV + pcb[at] * k.KGU + ys) >> 6, 0, 255);
            const int32_t rr = std::clamp((pcr[at] * k.KRV + ys) >> 6, 0, 255);
            packed[at] = uint32_t(bb | gg << 8 | rr << 16);
        }
        for (int line = 0; line < T; ++line) {
            uint8_t* p = rows[line];
            if (p == nullptr)
                continue;
            const uint32_t* q = packed + line * T;
            if constexpr (Bpp == 4) {
                std::memcpy(p, q, sizeof(uint32_t) * T);
            } else if constexpr (T >= 4) {
                for (int c = 0; c < T; c += 4) {
                    StoreFourPixels24(p + 3 * c, q + c);
                }
            } else {
                for (int c = 0; c < T; ++c)
                    std::memcpy(p + 3 * c, q + c, 3);
            }
        }
    }
    return true;
}

template <int Scale>
inline __attribute__((always_inline)) bool
WriteReducedTileAs(const TargetPicture& t, const ColourConstants& k, MacroblockPosition pos,
                   int16_t (*blk)[64], int mode) {
    switch (t.bitsPerPixel) {
    case 16:
        return WriteReducedTile<2, true, Scale>(t, k, pos, blk, mode);
    case 24:
        return WriteReducedTile<3, false, Scale>(t, k, pos, blk, mode);
    case 32:
        return WriteReducedTile<4, false, Scale>(t, k, pos, blk, mode);
    default:
        return true;
    }
}

} // namespace

ENGINE_HOT_CLONES void WriteHDMacroblock(const HDBlockJob& job, const ColourConstants& k,
                                         MacroblockPosition pos, int16_t (*blk)[64], int mode) {
    const TargetPicture& t = job.target;
    const int scale = job.scale;
    const bool strip = pos.y == 1072;
    if (scale == 1 && !strip) {
        if (job.planar) {
            WriteFullRows<1, false, true>(t, k, pos, blk, mode);
            return;
        }
        switch (t.bitsPerPixel) {
        case 16:
            WriteFullRows<2, true, false>(t, k, pos, blk, mode);
            return;
        case 24:
            WriteFullRows<3, false, false>(t, k, pos, blk, mode);
            return;
        case 32:
            WriteFullRows<4, false, false>(t, k, pos, blk, mode);
            return;
        default:
            return;
        }
    }
    if (scale >= 16) {
        // Reduced to one pixel a 16 x 16 macroblock: its top-left block row only, so no two
        // macroblocks share an output pixel.
        if (strip)
            return;
        int16_t crRow[8], cbRow[8];
        for (int j = 0; j < 8; ++j)
            crRow[j] = blk[4][j / 2], cbRow[j] = blk[6][j / 2];
        WriteBlockRowAt(t, k, scale, pos.y >> 4, pos.x >> 4, blk[0], crRow, cbRow);
        return;
    }
    if (strip && mode == 1 && scale >= 4)
        return;
    if (!strip && !job.planar) {
        const bool done = scale == 2   ? WriteReducedTileAs<2>(t, k, pos, blk, mode)
                          : scale == 4 ? WriteReducedTileAs<4>(t, k, pos, blk, mode)
                                       : WriteReducedTileAs<8>(t, k, pos, blk, mode);
        if (done)
            return;
    }
    const int h = ScaleShift(scale);
    const int rowStep = scale >= 8 ? 8 : scale;
    for (int b = 0; b < 4; ++b) {
        const int16_t* cr = blk[4 + b / 2];
        const int16_t* cb = blk[6 + b / 2];
        const int chromaColumn = 4 * (b & 1);
        for (int r = 0, i = 0; r < 8; r += rowStep, ++i) {
            int line, column;
            if (!strip) {
                column = ((b & 1) * 8 + pos.x) >> h;
                line = mode == 0 ? (((b / 2) * 8 + pos.y) >> h) + i : (pos.y >> h) + (b / 2) + 2 * i;
            } else if (mode == 0) {
                // The strip's macroblock is 32 x 8: the four blocks side by side.
                column = (8 * b + 2 * pos.x) >> h;
                line = (1072 >> h) + i;
            } else {
                // Block rows 0-3 and 4-7 are the two halves of the strip, 16 pixels apart.
                column = ((8 * (b & 1) + 2 * pos.x) >> h) + (r >= 4 ? 16 >> h : 0);
                line = (1072 >> h) + (b / 2) + 2 * ((r & 3) / rowStep);
            }
            const int16_t* luma = blk[b] + 8 * r;
            const int16_t* crRow4 = cr + 8 * r + chromaColumn;
            const int16_t* cbRow4 = cb + 8 * r + chromaColumn;
            if (job.planar) {
                WritePlanarRow(t, k, line, column, luma, crRow4, cbRow4);
                continue;
            }
            int16_t crRow[8], cbRow[8];
            for (int j = 0; j < 8; ++j)
                crRow[j] = crRow4[j / 2], cbRow[j] = cbRow4[j / 2];
            WriteBlockRowAt(t, k, scale, line, column, luma, crRow, cbRow);
        }
    }
}

namespace {

// Whether a job's macroblocks of flat blocks alone may go to WriteFlatQuarterTile.
bool QuarterTilesForFlat(const HDBlockJob& job) {
    return job.scale == 4 && !job.planar && (job.target.bitsPerPixel == 24 || job.target.bitsPerPixel == 32);
}

// Answers false, having written nothing, where the general writer must take the macroblock.
inline __attribute__((always_inline)) bool WriteFlatQuarterTile(const HDBlockJob& job,
                                                                const ColourConstants& k,
                                                                MacroblockPosition pos, const int16_t* means,
                                                                int mode) {
    if (pos.y == 1072)
        return false;
    return job.target.bitsPerPixel == 24 ? WriteFlatQuarterTileAs<3>(job.target, k, pos, means, mode)
                                         : WriteFlatQuarterTileAs<4>(job.target, k, pos, means, mode);
}

// Whether every block of the macroblock has its end-of-block code first.
inline bool AllBlocksFlat(const uint8_t* dif) {
    bool flat = true;
    for (const AreaLayout& a : AreasHD)
        flat &= (dif[a.firstByte + 1] & 0x0F) == 0x06;
    return flat;
}

} // namespace

ENGINE_HOT_CLONES void DecodeHDBlocks(const HDBlockJob& job, HDBlockWork& work) {
    if (!IsHDFormat(job.format) || job.channel < 0 || job.channel > 3)
        return;
    const MacroblockPlace* places = DifPlaceTable[job.format];
    const MacroblockPosition* positions = PicturePositionTable[job.format];
    if (places == nullptr || positions == nullptr)
        return;
    const int rows = DecodeRowsTable[job.format];
    // Code 3's channel 0 has a twelfth row: the top picture row and the bottom strip.
    const int lastValid = job.channel == 0 ? ProfileOf(job.format).pictureSequences - 1 : rows - 1;
    const uint32_t(*scans)[16][4][64] = ScaledScansOf(job.format);
    const bool spill = job.maxQuality && job.scale == 1;
    const ColourConstants& colour = ColourConstantsFor(job.colourSelector);
    // The writers read only some block rows at reduced scales; the others need no transform.
    const unsigned idctRows = IdctRowsForScale(job.scale);
    const bool flatTiles = QuarterTilesForFlat(job);
    const int firstSegment = std::max(job.firstSegment, 0), lastSegment = std::min(job.lastSegment, 26);
    // The work memory may come from anywhere; from here on each macroblock's transform leaves its
    // coefficients zero for the next.
    blockbits::ClearBlocks(&work.coefficients[0][0], 5 * 8);

    // Without the spill passes every macroblock stands alone: its blocks are read from their own
    // areas, dequantised as each coefficient is read, then transformed and written at once.
    // Inlined so that it takes the vector clone of this function along.
    const auto decodeAlone = [&](int s, int k, int p) __attribute__((always_inline)) {
        int16_t(*coefficients)[64] = work.coefficients[0];
        int16_t(*samples)[64] = work.samples[0];
        const uint8_t* dif = job.frame + places[HDPlaceIndex(job.channel, s, p, k)].offset;
        const int qno = dif[3] & 15;
        const int mode = ReadBlockHeader(dif + AreasHD[0].firstByte).mode;
        const MacroblockPosition pos = positions[HDPositionIndex(job.channel, p, s, k)];
        if (flatTiles && AllBlocksFlat(dif)) {
            int16_t means[8];
            for (int bi = 0; bi < 8; ++bi)
                means[bi] = int16_t((ReadBlockHeader(dif + AreasHD[bi].firstByte).dc * 4 + 4) >> 3);
            if (WriteFlatQuarterTile(job, colour, pos, means, mode))
                return;
        }
        // Blocks go in pairs, read side by side; a block whose codes begin with the end of block
        // is flat and needs no reading: its mean, in the rows the writer reads.
        for (int pair = 0; pair < 8; pair += 2) {
            blockbits::OwnAreaWindow windows[2];
            const uint32_t* scaled[2];
            bool read[2];
            for (int h = 0; h < 2; ++h) {
                const int bi = pair + h;
                const uint8_t* area = dif + AreasHD[bi].firstByte;
                const BlockHeader header = ReadBlockHeader(area);
                read[h] = (area[1] & 0x0F) != 0x06;
                coefficients[bi][0] = int16_t(header.dc * 4);
                scaled[h] = scans[pair < 4 ? 0 : 1][qno][header.blockClass];
                const uint32_t first = 8u * AreasHD[bi].firstByte;
                if (read[h])
                    blockbits::OpenOwnArea(windows[h], dif, first + 12, first + 8u * AreasHD[bi].bytes);
            }
            int16_t* c0 = coefficients[pair];
            int16_t* c1 = coefficients[pair + 1];
            const auto store0 = [&](int at, int amplitude) {
                const uint32_t entry = scaled[0][at];
                c0[entry & 63] = blockbits::ScaledAmplitude(amplitude, entry);
            };
            const auto store1 = [&](int at, int amplitude) {
                const uint32_t entry = scaled[1][at];
                c1[entry & 63] = blockbits::ScaledAmplitude(amplitude, entry);
            };
            if (read[0] && read[1]) {
                blockbits::ReadOwnAreaPair(windows[0], store0, windows[1], store1);
            } else if (read[0]) {
                blockbits::FinishOwnArea(windows[0], store0);
            } else if (read[1]) {
                blockbits::FinishOwnArea(windows[1], store1);
            }
            for (int h = 0; h < 2; ++h) {
                int16_t* c = coefficients[pair + h];
                // (A read block that stored nothing is its mean through the transform as well.)
                if (!read[h]) {
                    FillRows(samples[pair + h], int16_t((c[0] + 4) >> 3), idctRows);
                    c[0] = 0;
                } else {
                    InverseDct88Into(c, samples[pair + h], idctRows);
                }
            }
        }
        WriteHDMacroblock(job, colour, pos, samples, mode);
    };

    for (int s = std::max(job.firstRow, 0); s <= job.lastRow && s <= lastValid; ++s) {
        for (int k = firstSegment; k <= lastSegment; ++k) {
            if (!spill) {
                for (int p = 0; p < 5; ++p)
                    decodeAlone(s, k, p);
                continue;
            }
            // Phase 1: the bits of the segment's five macroblocks, then the spill passes.
            const auto open = [&](int p) __attribute__((always_inline)) {
                return job.frame + places[HDPlaceIndex(job.channel, s, p, k)].offset;
            };
            const auto setup = [&](int, int bi, int qno, BlockState& b) __attribute__((always_inline)) {
                b.row = 0;
                b.scaledScan = scans[bi < 4 ? 0 : 1][qno][b.blockClass & 3];
                b.zigzag = Zigzag88;
            };
            const auto ownArea = [](int bi) __attribute__((always_inline)) {
                return bi;
            };
            blockpass::ReadSegment<8, true>(work, AreasHD, ownArea, 8, true, open, setup);
            // Phase 2: transform and write the five macroblocks (dequantised as they were read).
            for (int p = 0; p < 5; ++p) {
                for (int bi = 0; bi < 8; ++bi) {
                    BlockState& b = work.blocks[p][bi];
                    int16_t* samples = work.samples[p][bi];
                    if (b.acStored == 0) {
                        FillRows(samples, int16_t((b.coefficients[0] + 4) >> 3), idctRows);
                        b.coefficients[0] = 0;
                        continue;
                    }
                    InverseDct88Into(b.coefficients, samples, idctRows);
                }
                WriteHDMacroblock(job, colour, positions[HDPositionIndex(job.channel, p, s, k)],
                                  work.samples[p], work.blocks[p][0].mode);
            }
        }
    }
}

namespace {

// A frame's work is a list of units running through the channels in order, each channel's rows top
// to bottom (channel 0 of code 3 with its twelfth row), each row as two half-row units. Every unit
// writes macroblocks of its own and every stretch band rows of its own, so the participants take
// runs of units and then bands as they come.
struct HDDecodeJob {
    DecodeJob frame;
    int channels[4];
    int channelCount;
    SharedRuns* units;
    // When the picture is widened or turned: the stretch rows, taken once every unit is decoded,
    // each participant doing its rows with the stretch band of its own number. The threads are
    // awake already and the rows they read are spread over all of them, which costs less than
    // waking the stretch pool and having its workers fetch every row; and rows rather than whole
    // bands, so that a participant held up at the end of a frame holds up few of them.
    SharedRuns* rows;
    // The units and the rows in the order they are handed out (see FramePlan); null: in their own.
    const int* unitOrder;
    const int* rowOrder;
    int participant;
    // With a plan whose units are handed out in its order: the units decoded, by position handed
    // out, and the rows claimed for widening, by position in the plan's rows. A participant out of
    // units then widens the rows whose units are all decoded, rather than waiting for the last
    // runs of the others; null otherwise.
    const struct FramePlan* plan;
    std::atomic<uint8_t>* unitDecoded;
    std::atomic<uint8_t>* rowClaimed;
    // Test hook: only the unit at this position is decoded (-1: every unit).
    int onlyUnit;
};

int ChannelUnits(int frameFormat, int channel) {
    return UnitsPerRow *
           (channel == 0 ? ProfileOf(frameFormat).pictureSequences : DecodeRowsTable[frameFormat]);
}

// Calls f(first, last) for each stretch of positions first..last whose entries in order run on
// one by one (first and last are the entries).
template <typename F> void ForEachConsecutive(const int* order, int first, int last, F&& f) {
    for (int u = first; u <= last;) {
        int v = u;
        while (v < last && order[v + 1] == order[v] + 1)
            ++v;
        f(order[u], order[v]);
        u = v + 1;
    }
}

// Units first..last of the frame's list, in the list's own order.
void DecodeListedUnits(HDDecoder* decoder, const HDDecodeJob& job, int firstUnit, int lastUnit) {
    const DecodeJob& f = job.frame;
    for (int c = 0, start = 0; c < job.channelCount && c < 4 && start <= lastUnit; ++c) {
        const int units = ChannelUnits(f.frameFormat, job.channels[c]);
        const int first = std::max(firstUnit, start) - start;
        const int last = std::min(lastUnit, start + units - 1) - start;
        start += units;
        if (first > last)
            continue;
        ForEachHalfRowRun(first, last, [&](int firstRow, int lastRow, int firstSegment, int lastSegment) {
            decoder->SetSegments(firstSegment, lastSegment);
            DecodeJob rows = f;
            rows.channel = job.channels[c];
            rows.firstRow = firstRow;
            rows.lastRow = lastRow;
            decoder->DecodeRows(rows);
        });
    }
}

// Units at positions first..last of the order they are handed out in.
void DecodeUnits(HDDecoder* decoder, const HDDecodeJob& job, int first, int last) {
    if (job.unitOrder == nullptr)
        return DecodeListedUnits(decoder, job, first, last);
    ForEachConsecutive(job.unitOrder, first, last,
                       [&](int from, int to) { DecodeListedUnits(decoder, job, from, to); });
}

void WidenDecodedRows(const HDDecodeJob& job);
void WidenUnclaimedRows(const HDDecodeJob& job, int first, int last);

// One participant's part of a frame: runs of units while any are left, then stretch rows while
// any are left: with a plan, first those whose units are all decoded while others finish their
// last runs, else once every unit is decoded. A participant whose stretch band cannot do rows
// leaves them to the others.
void TakeShares(HDDecoder* decoder, const HDDecodeJob& job) {
    const DecodeJob& f = job.frame;
    decoder->SetFrame(f.flip, f.scale, f.fullSize, 0, f.bitsPerPixel, f.maxQuality);
    job.units->TakeEach(job.participant, [&](int first, int last) {
        if (job.onlyUnit < 0)
            DecodeUnits(decoder, job, first, last);
        else if (job.onlyUnit >= first && job.onlyUnit <= last)
            DecodeUnits(decoder, job, job.onlyUnit, job.onlyUnit);
        if (job.unitDecoded != nullptr)
            for (int at = first; at <= last; ++at)
                job.unitDecoded[at].store(1, std::memory_order_release);
    });
    if (job.rows == nullptr || job.onlyUnit >= 0 || !StretchBandCanDoRows(job.participant))
        return;
    if (job.rowClaimed != nullptr) {
        WidenDecodedRows(job);
        job.units->WaitAllFinished();
        job.rows->TakeEach(job.participant,
                           [&](int first, int last) { WidenUnclaimedRows(job, first, last); });
        return;
    }
    job.units->WaitAllFinished();
    job.rows->TakeEach(job.participant, [&](int first, int last) {
        if (job.rowOrder == nullptr)
            return RunStretchRows(job.participant, first, last);
        ForEachConsecutive(job.rowOrder, first, last,
                           [&](int from, int to) { RunStretchRows(job.participant, from, to); });
    });
}

// How a frame decoded by more than one participant and then widened or turned is shared out. Each
// participant starts on a home region of the units and then on a home region of the stretch rows;
// the units are put in an order whose home regions write rows apart from one another (the
// macroblocks of a unit lie all over the picture, and in their own order the units of one
// participant would write parts of every row), and each participant's rows are the ones its home
// units write most of. What a participant widens is then mostly what it decoded itself, still in
// its own caches rather than another processor's.
struct FramePlan {
    int frameFormat, firstChannel, channelCount, participants, flip, scale, height;
    std::vector<int> units;     // every unit of the frame's list once, in the order handed out
    std::vector<int> rows;      // every row once, each home region's rows together, top to bottom
    std::vector<int> rowStarts; // where each participant's home region begins in rows
    // Where the planar intermediate keeps each row: in the order of rows, so that each
    // participant's rows lie together in memory as well, apart from the others' (interleaved with
    // them, the processors' caches would still pass lines of one participant's rows to another's).
    std::vector<int> slots;
    // For each position q of rows, the positions in units of the units whose macroblocks reach row
    // rows[q]: writers[writerStarts[q]] to writers[writerStarts[q + 1] - 1].
    std::vector<int> writerStarts;
    std::vector<uint16_t> writers;
};

std::unique_ptr<FramePlan> MakeFramePlan(int frameFormat, const int* channels, int channelCount,
                                         int participants, int flip, int scale, int height) {
    auto plan = std::make_unique<FramePlan>(FramePlan{
        frameFormat, channels[0], channelCount, participants, flip, scale, height, {}, {}, {}, {}, {}, {}});
    const MacroblockPosition* positions = PicturePositionTable[frameFormat];
    // Each unit of the list: what an order may be chosen by, and the rows its macroblocks write (as
    // row, lines pairs).
    struct Unit {
        int features[4]; // channel pair, row parity, channel within the pair, half
        std::vector<std::pair<int, int>> rows;
    };
    std::vector<Unit> units;
    std::vector<int> linesOfRow(static_cast<size_t>(height), 0);
    for (int c = 0; c < channelCount; ++c)
        for (int u = 0; u < ChannelUnits(frameFormat, channels[c]); ++u)
            ForEachHalfRowRun(u, u, [&](int row, int, int firstSegment, int lastSegment) {
                Unit unit{{c / 2, row % 2, c % 2, u % UnitsPerRow}, {}};
                for (int k = firstSegment; k <= lastSegment; ++k)
                    for (int p = 0; p < 5; ++p) {
                        const MacroblockPosition pos = positions[HDPositionIndex(channels[c], p, row, k)];
                        for (int line = pos.y / scale; line < (pos.y + 16) / scale; ++line) {
                            const int r = flip ? height - 1 - line : line;
                            if (r >= 0 && r < height)
                                ++linesOfRow[size_t(r)];
                        }
                    }
                for (int r = 0; r < height; ++r)
                    if (linesOfRow[size_t(r)] > 0) {
                        unit.rows.emplace_back(r, linesOfRow[size_t(r)]);
                        linesOfRow[size_t(r)] = 0;
                    }
                units.push_back(std::move(unit));
            });
    const int count = int(units.size());
    // Macroblock lines each participant's home units write, row by row, with the units in a
    // given order.
    std::vector<int> lines(static_cast<size_t>(height) * size_t(participants));
    const auto countLines = [&](const std::vector<int>& order) {
        std::fill(lines.begin(), lines.end(), 0);
        for (int owner = 0; owner < participants; ++owner) {
            const UnitRange home = WorkerUnits(owner, participants, count);
            for (int at = home.first; at <= home.last; ++at)
                for (const auto& [r, n] : units[size_t(order[size_t(at)])].rows)
                    lines[size_t(r) * size_t(participants) + size_t(owner)] += n;
        }
    };
    // The lines that land in the row's home participant's, summed over the rows.
    const auto kept = [&] {
        long long sum = 0;
        for (int r = 0; r < height; ++r) {
            const int* counts = &lines[size_t(r) * size_t(participants)];
            sum += *std::max_element(counts, counts + participants);
        }
        return sum;
    };
    // The orders tried: the list's own, then the list sorted by one or two of the features.
    long long best = -1;
    for (int first = -1; first < 4; ++first)
        for (int second = -1; second < 4; ++second) {
            if ((first < 0 && second >= 0) || (second >= 0 && second == first))
                continue;
            std::vector<int> order(static_cast<size_t>(count));
            for (int u = 0; u < count; ++u)
                order[size_t(u)] = u;
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
                for (int feature : {first, second})
                    if (feature >= 0 &&
                        units[size_t(a)].features[feature] != units[size_t(b)].features[feature])
                        return units[size_t(a)].features[feature] < units[size_t(b)].features[feature];
                return false;
            });
            countLines(order);
            if (const long long k = kept(); k > best) {
                best = k;
                plan->units = std::move(order);
            }
        }
    countLines(plan->units);
    // Each row goes to the participant that writes most of it; rows no macroblock reaches, to the
    // participant whose even share of rows they fall in.
    std::vector<std::vector<int>> homes(static_cast<size_t>(participants));
    for (int r = 0; r < height; ++r) {
        const int* counts = &lines[size_t(r) * size_t(participants)];
        const int most = int(std::max_element(counts, counts + participants) - counts);
        homes[size_t(counts[most] > 0 ? most : int(int64_t(r) * participants / height))].push_back(r);
    }
    plan->rows.reserve(size_t(height));
    for (const auto& rows : homes) {
        plan->rowStarts.push_back(int(plan->rows.size()));
        plan->rows.insert(plan->rows.end(), rows.begin(), rows.end());
    }
    plan->slots.resize(size_t(height));
    for (int k = 0; k < height; ++k)
        plan->slots[size_t(plan->rows[size_t(k)])] = k;
    std::vector<std::vector<uint16_t>> writersOfRow(static_cast<size_t>(height));
    for (int at = 0; at < count; ++at)
        for (const auto& [r, n] : units[size_t(plan->units[size_t(at)])].rows)
            writersOfRow[size_t(r)].push_back(uint16_t(at));
    plan->writerStarts.reserve(size_t(height) + 1);
    for (int q = 0; q < height; ++q) {
        plan->writerStarts.push_back(int(plan->writers.size()));
        const auto& writers = writersOfRow[size_t(plan->rows[size_t(q)])];
        plan->writers.insert(plan->writers.end(), writers.begin(), writers.end());
    }
    plan->writerStarts.push_back(int(plan->writers.size()));
    return plan;
}

// The plan for a frame, made once for each kind of frame and kept; null when it cannot be had (the
// units and rows are then handed out in their own order).
std::shared_ptr<const FramePlan> FramePlanFor(int frameFormat, const int* channels, int channelCount,
                                              int participants, int flip, int scale, int height) {
    static std::mutex mutex;
    static std::vector<std::shared_ptr<const FramePlan>> plans;
    // Few kinds of frame come to one process; a bound keeps a strange caller from growing this.
    constexpr size_t MostPlans = 16;
    try {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& plan : plans)
            if (plan->frameFormat == frameFormat && plan->firstChannel == channels[0] &&
                plan->channelCount == channelCount && plan->participants == participants &&
                plan->flip == flip && plan->scale == scale && plan->height == height)
                return plan;
        std::shared_ptr<const FramePlan> plan =
            MakeFramePlan(frameFormat, channels, channelCount, participants, flip, scale, height);
        if (plans.size() >= MostPlans)
            plans.erase(plans.begin());
        plans.push_back(plan);
        return plan;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Whether every unit that writes the row at position q of the plan's rows is decoded.
bool RowDecoded(const HDDecodeJob& job, int q) {
    const FramePlan& plan = *job.plan;
    for (int w = plan.writerStarts[size_t(q)]; w < plan.writerStarts[size_t(q) + 1]; ++w)
        if (job.unitDecoded[plan.writers[size_t(w)]].load(std::memory_order_acquire) == 0)
            return false;
    return true;
}

bool ClaimRow(const HDDecodeJob& job, int q) {
    return job.rowClaimed[q].load(std::memory_order_relaxed) == 0 &&
           job.rowClaimed[q].exchange(1, std::memory_order_relaxed) == 0;
}

// While others are still decoding their last runs, widens the rows whose units are all decoded,
// the participant's own rows first; passes over the rows again while units keep finishing. The
// others' runs are short, but a thread the system stops in the middle of one holds its rows for
// as long as it is stopped.
void WidenDecodedRows(const HDDecodeJob& job) {
    const FramePlan& plan = *job.plan;
    const int height = int(plan.rows.size());
    const int own = plan.rowStarts[size_t(std::clamp(job.participant, 0, int(plan.rowStarts.size()) - 1))];
    for (int seen = job.units->Finished(); !job.units->AllFinished();) {
        for (int k = 0; k < height; ++k) {
            const int q = (own + k) % height;
            if (job.rowClaimed[q].load(std::memory_order_relaxed) == 0 && RowDecoded(job, q) &&
                ClaimRow(job, q))
                RunStretchRows(job.participant, plan.rows[size_t(q)], plan.rows[size_t(q)]);
        }
        const int now = job.units->Finished();
        if (now == seen)
            return;
        seen = now;
    }
}

// Widens the rows at positions first..last of the plan's rows that no one has claimed, those
// that follow one another in the picture together.
void WidenUnclaimedRows(const HDDecodeJob& job, int first, int last) {
    const FramePlan& plan = *job.plan;
    int from = -1, to = -1;
    for (int q = first; q <= last; ++q) {
        if (!ClaimRow(job, q))
            continue;
        const int row = plan.rows[size_t(q)];
        if (from >= 0 && row == to + 1) {
            to = row;
            continue;
        }
        if (from >= 0)
            RunStretchRows(job.participant, from, to);
        from = to = row;
    }
    if (from >= 0)
        RunStretchRows(job.participant, from, to);
}

std::atomic<int> onlyUnitForTests{-1};

// Whether a decode is written upside down into its target: a bottom-up output, or one turned.
int FlipOf(int outHeight, int rotate) {
    return (outHeight > 0) != (rotate != 0) ? 1 : 0;
}

// Whether a decode writes the planar intermediate, whose rows may lie in a plan's order: a picture
// widened from full scale, in RGB.
bool WritesPlanar(bool fullSize, int scale, int yuy2) {
    return fullSize && scale == 1 && yuy2 == 0;
}

void RunDecodeJob(HDDecoder* decoder, const HDDecodeJob& job) {
    TakeShares(decoder, job);
}

WorkerPool<HDDecoder, HDDecodeJob, RunDecodeJob>& Pool() {
    static WorkerPool<HDDecoder, HDDecodeJob, RunDecodeJob> pool("Could not create Decode thread");
    return pool;
}

} // namespace

void HDDecoder::DecodeRows(const DecodeJob& rows) {
    try {
        HDBlockJob job;
        job.frame = rows.frame;
        job.format = rows.frameFormat;
        job.channel = rows.channel;
        job.firstRow = rows.firstRow;
        job.lastRow = rows.lastRow;
        job.firstSegment = m_firstSegment;
        job.lastSegment = m_lastSegment;
        m_firstSegment = 0;
        m_lastSegment = 26;
        job.target = {rows.output,
                      rows.outputSize,
                      rows.outWidth,
                      rows.outHeight,
                      DVOutputStride(rows.outWidth, rows.bitsPerPixel),
                      rows.bitsPerPixel,
                      rows.flip != 0,
                      rows.rowSlots};
        job.scale = m_scale;
        job.planar = WritesPlanar(m_fullSize != 0, m_scale, rows.yuy2);
        job.maxQuality = m_maxQuality != 0;
        job.colourSelector = ColourMatrixSelector;
        DecodeHDBlocks(job, m_work);
    } catch (const std::exception& e) {
        // A worker's failure leaves its rows as they were; the frame still completes.
        Pool().NoteFailure("decoding DVCPRO HD rows", e.what());
    } catch (...) {
        Pool().NoteFailure("decoding DVCPRO HD rows", nullptr);
    }
}

void CreateHDDecodePool(int count) {
    Pool().Create(count);
}
void StopHDDecodePool() {
    Pool().Stop();
}
int HDDecodeWorkers() {
    return Pool().Live();
}
long long HDDecodeFailures() {
    return Pool().Failures();
}

int HDFrameChannels(const uint8_t* frame, int frameFormat, int channels[4]) {
    if (ProfileOf(frameFormat).channels == 4) {
        for (int c = 0; c < 4; ++c)
            channels[c] = c;
        return 4;
    }
    // Whatever the header byte holds, only one of the two pairs is chosen, and both lie at the
    // same bytes of the frame.
    const int first = (frame[1] & 4) != 0 ? 0 : 2;
    channels[0] = first;
    channels[1] = first + 1;
    return 2;
}

int DecodeHD(const DecodeRequest& request) {
    uint8_t* const out = request.out;
    const size_t outSize = request.outSize;
    const int outWidth = request.outWidth, outHeight = request.outHeight;
    const int bitsPerPixel = request.bitsPerPixel, yuy2 = request.yuy2;
    const uint8_t* const frame = request.frame;
    const size_t frameLength = request.frameLength;
    const int frameFormat = request.frameFormat;
    uint8_t* const scratch = request.scratch;
    const size_t scratchSize = request.scratchSize;
    const int scale = request.scale, maxQuality = request.maxQuality, rotate = request.rotate;
    if (const int refused = CheckDecodeArguments(out, frame, bitsPerPixel, yuy2, scale); refused != EngineOk)
        return refused;
    if (!IsHDFormat(frameFormat))
        return EngineBadFormat;
    if (frameLength < size_t(FrameBytesTable[frameFormat]))
        return EngineShortFrame;
    const int height = AbsValue(outHeight);
    if (outWidth <= 0 || outWidth > 4096 || height > 4096)
        return EngineBadArgument;
    const bool fullSize = outWidth * scale == DisplayWidthTable[frameFormat];
    const int codedColumns = CodedWidthTable[frameFormat] / scale;
    if (outWidth < codedColumns || height < FrameHeightTable[frameFormat] / scale)
        return EngineOutputTooSmall;
    const int stride = DVOutputStride(outWidth, bitsPerPixel);
    if (outSize < DecodeOutputBytes(stride, height, outWidth, bitsPerPixel))
        return EngineOutputTooSmall;
    const bool viaScratch = fullSize || rotate != 0;
    const size_t targetSize = viaScratch ? size_t(stride) * size_t(height) : outSize;
    if (viaScratch && (scratch == nullptr || scratchSize < targetSize))
        return EngineBadArgument;
    uint8_t* target = viaScratch ? scratch : out;

    auto& pool = Pool();
    // One frame at a time on the pool: its job records and the stretch bands are this frame's.
    const auto dispatching = pool.TakeDispatch();
    const int n = std::min(ProcessorCount.load(), pool.Live());
    if (n <= 0)
        return EngineNotStarted;
    const int flip = FlipOf(outHeight, rotate);
    int channels[4];
    const int channelCount = HDFrameChannels(frame, frameFormat, channels);
    HDDecodeJob job{};
    job.frame = {.output = target,
                 .outWidth = outWidth,
                 .outHeight = height,
                 .frame = frame,
                 .yuy2 = yuy2,
                 .frameFormat = frameFormat,
                 .maxQuality = maxQuality,
                 .flip = flip,
                 .scale = scale,
                 .fullSize = fullSize ? 1 : 0,
                 .bitsPerPixel = bitsPerPixel,
                 .outputSize = targetSize};
    std::copy(channels, channels + channelCount, job.channels);
    job.channelCount = channelCount;
    // The stretch pass needs its bands set up, under StretchMutex, before the shares begin.
    std::unique_lock<std::mutex> stretchLock(StretchMutex, std::defer_lock);
    int units = 0;
    for (int c = 0; c < channelCount; ++c)
        units += ChannelUnits(frameFormat, channels[c]);
    SharedRuns unitRuns(units, n, RunOrder::HomeRegions);
    const std::shared_ptr<const FramePlan> plan =
        viaScratch && n > 1 ? FramePlanFor(frameFormat, channels, channelCount, n, flip, scale, height)
                            : nullptr;
    // Only the planar intermediate keeps its rows in the plan's order; the stretch pass's other
    // sources are rows of the output's own layout.
    const int* slots = plan && WritesPlanar(fullSize, scale, yuy2) ? plan->slots.data() : nullptr;
    job.frame.rowSlots = slots;
    if (viaScratch) {
        stretchLock.lock();
        // One band a participant: the stretch pool has as many workers as this pool.
        const int bands = BeginStretchPass();
        for (int k = 0; k < bands; ++k)
            SetupStretchJob(k, out, scratch, height, outWidth, bitsPerPixel / 8, yuy2, frameFormat, scale,
                            fullSize ? 1 : 0, 1, rotate, maxQuality, outSize, targetSize, slots);
    }
    SharedRuns rowRuns(viaScratch ? height : 0,
                       plan ? std::span<const int>(plan->rowStarts) : std::span<const int>());
    job.units = &unitRuns;
    job.rows = viaScratch ? &rowRuns : nullptr;
    job.unitOrder = plan && int(plan->units.size()) == units ? plan->units.data() : nullptr;
    job.rowOrder = plan ? plan->rows.data() : nullptr;
    // This frame's marks of decoded units and claimed rows, all clear; without them (no plan, or no
    // memory) the rows wait for every unit.
    std::unique_ptr<std::atomic<uint8_t>[]> marks;
    if (job.unitOrder != nullptr)
        marks.reset(new (std::nothrow) std::atomic<uint8_t>[size_t(units) + size_t(height)]());
    if (marks) {
        job.plan = plan.get();
        job.unitDecoded = marks.get();
        job.rowClaimed = marks.get() + units;
    }
    job.onlyUnit = onlyUnitForTests.load(std::memory_order_relaxed);
    // One round over every channel; this thread takes part as well, as participant 0. Without a
    // decoder of its own it leaves every unit and row to the workers and waits for all of them.
    HDDecoder* own = CallerWorker<HDDecoder>();
    const int first = own != nullptr ? 1 : 0;
    for (int k = 0; k < n - first; ++k) {
        pool.JobRecord(k) = job;
        pool.JobRecord(k).participant = k + first;
    }
    job.participant = 0;
    // A worker not yet awake is only let off once nothing is left to take: the caller's stretch
    // band may not do rows, and then they are all still there.
    const bool ran = own != nullptr ? pool.DispatchShares(
                                          n - 1, [&] { TakeShares(own, job); },
                                          [&] { return unitRuns.AllTaken() && rowRuns.AllTaken(); })
                                    : pool.Dispatch(n);
    if (job.onlyUnit >= 0)
        return EngineOk;
    if (!ran || !unitRuns.AllFinished() || unitRuns.Failures() != 0 ||
        (viaScratch && (!rowRuns.AllFinished() || rowRuns.Failures() != 0)))
        return EngineIncomplete;
    return EngineOk;
}

void SetHDOnlyUnitForTests(int position) {
    onlyUnitForTests.store(position, std::memory_order_relaxed);
}

std::vector<std::vector<int>> HDPlannedUnitRowsForTests(const DecodeRequest& request, int participants) {
    std::vector<std::vector<int>> rowsOf;
    if (!IsHDFormat(request.frameFormat) || request.frame == nullptr || participants < 2)
        return rowsOf;
    const int height = AbsValue(request.outHeight);
    const int flip = FlipOf(request.outHeight, request.rotate);
    const bool planar =
        WritesPlanar(request.outWidth * request.scale == DisplayWidthTable[request.frameFormat],
                     request.scale, request.yuy2);
    int channels[4];
    const int channelCount = HDFrameChannels(request.frame, request.frameFormat, channels);
    const auto plan =
        FramePlanFor(request.frameFormat, channels, channelCount, participants, flip, request.scale, height);
    if (!plan)
        return rowsOf;
    rowsOf.resize(plan->units.size());
    for (int q = 0; q < int(plan->rows.size()); ++q)
        for (int w = plan->writerStarts[size_t(q)]; w < plan->writerStarts[size_t(q) + 1]; ++w)
            rowsOf[plan->writers[size_t(w)]].push_back(planar ? q : plan->rows[size_t(q)]);
    return rowsOf;
}
