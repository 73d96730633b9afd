#include "BlockDecode.h"

#include <algorithm>
#include <cstring>

#include "BlockBits.h"
#include "BlockPasses.h"
#include "DifVlc.h"
#include "DvTables.h"
#include "EngineResult.h"
#include "EngineSimd.h"
#include "Idct.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

const ColourConstants BT601Colour = {29, 3216, 74, 102, 129, -25, -52, 32, 128};
const ColourConstants BT709Colour = {32, 4096, 64, 100, 118, -12, -29, 32, 128};

using blockbits::DecodeBlockBits;

namespace {

using blockpass::AreaLayout;
using blockpass::Pixel8;
using blockpass::ScaleShift;

constexpr AreaLayout Areas411[6] = {{4, 14}, {18, 14}, {32, 14}, {46, 14}, {60, 10}, {70, 10}};
// Areas 1 and 3 carry no block of their own: they are spill space for the other blocks.
constexpr AreaLayout Areas422[6] = {{4, 14}, {20, 12}, {32, 14}, {48, 12}, {60, 10}, {70, 10}};
constexpr int OwnArea411[6] = {0, 1, 2, 3, 4, 5};
constexpr int OwnArea422[4] = {0, 2, 4, 5};

} // namespace

void DecodeBlockFrom(BlockState& b, AreaCursor& a) {
    DecodeBlockBits(b, a);
}

void BlockDecoderSettings::SetFrame(int flip, int scale, int fullSize, int, int bitsPerPixel,
                                    int maxQuality) {
    m_flip = flip;
    m_scale = scale;
    m_fullSize = fullSize;
    m_bitsPerPixel = bitsPerPixel;
    m_maxQuality = maxQuality;
}

void BlockDecoderSettings::SetSegments(int first, int last) {
    m_firstSegment = first;
    m_lastSegment = last;
}

namespace {

// The colour sums are kept in 32 bits and only the final value is clamped to 0-255. For the
// samples real pictures reach no 16-bit sum of the formulas overflows, so the results are the
// formulas' own; only garbled data could push a 16-bit sum past its range, where it would saturate
// or wrap instead. Luminance as the RGB sums take it: YL = (Yt x KY + KO) >> 5.
inline int32_t GainedLuma(int32_t yt, const ColourConstants& k) {
    return (yt * k.KY + k.KO) >> 5;
}

template <int Bpp>
inline void StoreRgb(uint8_t* p, const int32_t* yl, const int16_t* cr, const int16_t* cb, int n,
                     const ColourConstants& k) {
    uint8_t r[8], g[8], b[8];
    for (int j = 0; j < 8; ++j) {
        const int32_t ys = yl[j] * k.KL;
        r[j] = Pixel8((cr[j] * k.KRV + ys + k.rounding) >> 6);
        b[j] = Pixel8((cb[j] * k.KBU + ys + k.rounding) >> 6);
        g[j] = Pixel8((cr[j] * k.KGV + ys + cb[j] * k.KGU + k.rounding) >> 6);
    }
    if (n == 8 && Bpp == 4) {
        uint32_t packed[8];
        for (int j = 0; j < 8; ++j)
            packed[j] = uint32_t(b[j]) | uint32_t(g[j]) << 8 | uint32_t(r[j]) << 16;
        std::memcpy(p, packed, sizeof(packed));
        return;
    }
    for (int j = 0; j < n; ++j) {
        p[j * Bpp + 0] = b[j];
        p[j * Bpp + 1] = g[j];
        p[j * Bpp + 2] = r[j];
        if constexpr (Bpp == 4)
            p[j * Bpp + 3] = 0;
    }
}

// One block row: 8 luminance samples with the chroma each takes, to 8 / scale pixels at column
// outColumn (whose parity places U and V in YUY2).
template <int Bpp, bool Yuy2>
inline void WriteRow(uint8_t* row, int outColumn, int scale, const int16_t* luma, const int16_t* cr,
                     const int16_t* cb, const ColourConstants& k) {
    int32_t level[8];
    for (int j = 0; j < 8; ++j)
        level[j] = Yuy2 ? luma[j] + k.yuy2Offset : GainedLuma(luma[j], k);
    uint8_t* p = row + outColumn * Bpp;
    if (scale == 1) {
        if constexpr (Yuy2) {
            for (int j = 0; j < 8; ++j) {
                p[2 * j] = Pixel8(level[j]);
                p[2 * j + 1] = Pixel8((((outColumn + j) & 1) ? cr[j] : cb[j]) + k.yuy2Offset);
            }
        } else {
            StoreRgb<Bpp>(p, level, cr, cb, 8, k);
        }
        return;
    }
    const int pixels = scale >= 8 ? 1 : 8 / scale;
    int32_t reduced[8] = {};
    int16_t rcr[8] = {}, rcb[8] = {};
    for (int j = 0; j < pixels; ++j) {
        if (scale == 2) {
            reduced[j] = (level[2 * j] + level[2 * j + 1]) >> 1;
        } else {
            const int first = scale == 4 ? 4 * j : 0;
            reduced[j] =
                (((level[first] + level[first + 1]) >> 1) + ((level[first + 2] + level[first + 3]) >> 1)) >>
                1;
        }
        // A reduced pixel takes the chroma of full-scale pixel 2j of the block row.
        rcr[j] = cr[2 * j];
        rcb[j] = cb[2 * j];
    }
    if constexpr (Yuy2) {
        for (int j = 0; j < pixels; ++j) {
            p[2 * j] = Pixel8(reduced[j]);
            p[2 * j + 1] = Pixel8((((outColumn + j) & 1) ? rcr[j] : rcb[j]) + k.yuy2Offset);
        }
    } else {
        StoreRgb<Bpp>(p, reduced, rcr, rcb, pixels, k);
    }
}

// Where a block row goes: the output row, or null when it falls outside the picture (or, at scale
// 16, off the 16-pixel grid, so that no two blocks share an output pixel).
inline uint8_t* RowFor(const TargetPicture& t, int shift, int scale, int line, int column) {
    if (scale == 16 && ((column & 15) != 0 || (line & 15) != 0))
        return nullptr;
    const int pixels = scale >= 8 ? 1 : 8 / scale;
    const int outLine = line >> shift;
    const int outColumn = column >> shift;
    if (outLine < 0 || outLine >= t.height || outColumn < 0 || outColumn + pixels > t.width)
        return nullptr;
    const int rowIndex = t.flip ? t.height - 1 - outLine : outLine;
    const size_t rowStart = size_t(rowIndex) * size_t(t.stride);
    if (rowStart + size_t(outColumn + pixels) * size_t(t.bitsPerPixel / 8) > t.size)
        return nullptr;
    return t.pixels + rowStart;
}

// The row writer of the output's bit depth; other depths were refused before any row.
void WriteRowAtDepth(int bitsPerPixel, uint8_t* row, int outColumn, int scale, const int16_t* luma,
                     const int16_t* cr, const int16_t* cb, const ColourConstants& k) {
    switch (bitsPerPixel) {
    case 16:
        WriteRow<2, true>(row, outColumn, scale, luma, cr, cb, k);
        break;
    case 24:
        WriteRow<3, false>(row, outColumn, scale, luma, cr, cb, k);
        break;
    case 32:
        WriteRow<4, false>(row, outColumn, scale, luma, cr, cb, k);
        break;
    default:
        break;
    }
}

} // namespace

void WriteBlockRow(const TargetPicture& t, const ColourConstants& k, int scale, int line, int column,
                   const int16_t* luma, const int16_t* cr, const int16_t* cb) {
    const int shift = ScaleShift(scale);
    uint8_t* row = RowFor(t, shift, scale, line, column);
    if (row == nullptr)
        return;
    const int outColumn = column >> shift;
    WriteRowAtDepth(t.bitsPerPixel, row, outColumn, scale, luma, cr, cb, k);
}

void WriteBlockRowAt(const TargetPicture& t, const ColourConstants& k, int scale, int outLine, int outColumn,
                     const int16_t* luma, const int16_t* cr, const int16_t* cb) {
    const int pixels = scale >= 8 ? 1 : 8 / scale;
    if (outLine < 0 || outLine >= t.height || outColumn < 0 || outColumn + pixels > t.width)
        return;
    const size_t rowStart = size_t(t.flip ? t.height - 1 - outLine : outLine) * size_t(t.stride);
    if (rowStart + size_t(outColumn + pixels) * size_t(t.bitsPerPixel / 8) > t.size)
        return;
    uint8_t* row = t.pixels + rowStart;
    WriteRowAtDepth(t.bitsPerPixel, row, outColumn, scale, luma, cr, cb, k);
}

namespace {

// Where line i of a macroblock's n pixels a line at pos starts in the output; null when the line
// lies outside the picture or its pixels would pass the bytes given.
template <int Bpp>
inline __attribute__((always_inline)) uint8_t* MacroblockLine(const TargetPicture& t, MacroblockPosition pos,
                                                              int i, int n) {
    const int line = pos.y + i;
    if (line < 0 || line >= t.height)
        return nullptr;
    const size_t rowStart = size_t(t.flip ? t.height - 1 - line : line) * size_t(t.stride);
    if (rowStart + size_t(pos.x + n) * Bpp > t.size)
        return nullptr;
    return t.pixels + rowStart + size_t(pos.x) * Bpp;
}

// Full-size rows of a macroblock whose luminance blocks lie side by side: n = 8 x blocks samples
// a line, each chroma sample serving n / 8 of them.
template <int Bpp, bool Yuy2, int Blocks>
inline __attribute__((always_inline)) void
WriteMacroblockRows(const TargetPicture& t, const ColourConstants& k, MacroblockPosition pos,
                    int16_t (*blocks)[64]) {
    constexpr int n = 8 * Blocks, share = Blocks; // a chroma sample serves Blocks luminance samples
    const int16_t* cr = blocks[Blocks];
    const int16_t* cb = blocks[Blocks + 1];
    if (pos.x < 0 || pos.x + n > t.width)
        return;
    // The chroma parts of the three sums, for the whole macroblock at once.
    int32_t rv[64], gv[64], bu[64];
    if constexpr (!Yuy2) {
        for (int c = 0; c < 64; ++c) {
            rv[c] = cr[c] * k.KRV + k.rounding;
            bu[c] = cb[c] * k.KBU + k.rounding;
            gv[c] = cr[c] * k.KGV + cb[c] * k.KGU + k.rounding;
        }
    }
    for (int i = 0; i < 8; ++i) {
        uint8_t* p = MacroblockLine<Bpp>(t, pos, i, n);
        if (p == nullptr)
            continue;
        int32_t y[n];
        for (int b = 0; b < Blocks; ++b)
            for (int j = 0; j < 8; ++j)
                y[8 * b + j] = blocks[b][8 * i + j];
        if constexpr (Yuy2) {
            for (int j = 0; j < n; j += 2) {
                const int c = 8 * i + j / share;
                p[2 * j] = Pixel8(y[j] + k.yuy2Offset);
                p[2 * j + 1] = Pixel8(cb[c] + k.yuy2Offset);
                p[2 * j + 2] = Pixel8(y[j + 1] + k.yuy2Offset);
                p[2 * j + 3] = Pixel8(cr[c] + k.yuy2Offset);
            }
        } else {
            uint32_t packed[n];
            for (int c = 0; c < 8; ++c)
                for (int s = 0; s < share; ++s) {
                    const int j = c * share + s;
                    const int32_t ys = GainedLuma(y[j], k) * k.KL;
                    const int32_t r = std::clamp((rv[8 * i + c] + ys) >> 6, 0, 255);
                    const int32_t g = std::clamp((gv[8 * i + c] + ys) >> 6, 0, 255);
                    const int32_t bl = std::clamp((bu[8 * i + c] + ys) >> 6, 0, 255);
                    packed[j] = uint32_t(bl | g << 8 | r << 16);
                }
            if constexpr (Bpp == 4) {
                std::memcpy(p, packed, sizeof(packed));
            } else {
                // Four pixels of three bytes make three 32-bit words.
                for (int j = 0; j < n; j += 4) {
                    StoreFourPixels24(p + 3 * j, packed + j);
                }
            }
        }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define DV_ROWS_AVX2 __attribute__((target("avx2"), always_inline)) inline

const bool haveAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// The same rows as WriteMacroblockRows at 24 and 32 bits, eight pixels a register with the same
// 32-bit sums; at 24 bits the byte shuffle drops each pixel's fourth byte in the register instead
// of the three scalar word stores a four-pixel group otherwise takes.
struct ColourVectors {
    __m256i ky, ko, kl, krv, kbu, kgu, kgv, rounding;
};

DV_ROWS_AVX2 __m256i Widen16(const int16_t* eight) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(eight)));
}

DV_ROWS_AVX2 __m256i Channel8(__m256i chroma, __m256i ys) {
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(chroma, ys), 6);
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Eight pixels of one luminance block row, their chroma sums picked out by spread, as 0x00RRGGBB.
DV_ROWS_AVX2 __m256i PixelWords(const ColourVectors& k, const int16_t* luma, __m256i rv, __m256i gv,
                                __m256i bu, __m256i spread) {
    const __m256i gained =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(Widen16(luma), k.ky), k.ko), 5);
    const __m256i ys = _mm256_mullo_epi32(gained, k.kl);
    const __m256i r = Channel8(_mm256_permutevar8x32_epi32(rv, spread), ys);
    const __m256i g = Channel8(_mm256_permutevar8x32_epi32(gv, spread), ys);
    const __m256i b = Channel8(_mm256_permutevar8x32_epi32(bu, spread), ys);
    return _mm256_or_si256(b, _mm256_or_si256(_mm256_slli_epi32(g, 8), _mm256_slli_epi32(r, 16)));
}

template <int Bpp, int Blocks>
__attribute__((target("avx2"))) void WriteMacroblockRowsAvx2(const TargetPicture& t, const ColourConstants& c,
                                                             MacroblockPosition pos, int16_t (*blocks)[64]) {
    constexpr int n = 8 * Blocks, share = Blocks;
    const int16_t* cr = blocks[Blocks];
    const int16_t* cb = blocks[Blocks + 1];
    if (pos.x < 0 || pos.x + n > t.width)
        return;
    const ColourVectors k = {_mm256_set1_epi32(c.KY),  _mm256_set1_epi32(c.KO),      _mm256_set1_epi32(c.KL),
                             _mm256_set1_epi32(c.KRV), _mm256_set1_epi32(c.KBU),     _mm256_set1_epi32(c.KGU),
                             _mm256_set1_epi32(c.KGV), _mm256_set1_epi32(c.rounding)};
    // Block b's pixel j takes chroma sample (8b + j) / share of the line.
    __m256i spread[Blocks];
    for (int b = 0; b < Blocks; ++b) {
        alignas(32) int32_t index[8];
        for (int j = 0; j < 8; ++j)
            index[j] = (8 * b + j) / share;
        spread[b] = _mm256_load_si256(reinterpret_cast<const __m256i*>(index));
    }
    // Within each half, pixels 0-3's first three bytes to bytes 0-11; then the halves' twelve
    // bytes side by side.
    const __m256i drop = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                          5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    for (int i = 0; i < 8; ++i) {
        uint8_t* p = MacroblockLine<Bpp>(t, pos, i, n);
        if (p == nullptr)
            continue;
        const __m256i crv = Widen16(cr + 8 * i), cbv = Widen16(cb + 8 * i);
        const __m256i rv = _mm256_add_epi32(_mm256_mullo_epi32(crv, k.krv), k.rounding);
        const __m256i bu = _mm256_add_epi32(_mm256_mullo_epi32(cbv, k.kbu), k.rounding);
        const __m256i gv = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(crv, k.kgv), _mm256_mullo_epi32(cbv, k.kgu)), k.rounding);
        for (int b = 0; b < Blocks; ++b) {
            const __m256i words = PixelWords(k, blocks[b] + 8 * i, rv, gv, bu, spread[b]);
            if constexpr (Bpp == 4) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32 * b), words);
            } else {
                const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, drop), join);
                uint8_t* at = p + 24 * b;
                if (b + 1 < Blocks) {
                    // Its last 8 bytes are garbage that the next block's store covers.
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), bytes);
                } else {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(bytes));
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 16), _mm256_extracti128_si256(bytes, 1));
                }
            }
        }
    }
}

// YUY2 rows, eight pixels a store: samples offset and saturated to bytes as Pixel8 does them (a
// saturating 16-bit addition and an unsigned pack clamp alike), each pixel pair beside the chroma
// pair of its column. The baseline processor has all of it.
inline __m128i OffsetEight(const int16_t* eight, __m128i offset) {
    return _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(eight)), offset);
}

template <int Blocks>
void WriteMacroblockRowsYuy2(const TargetPicture& t, const ColourConstants& c, MacroblockPosition pos,
                             int16_t (*blocks)[64]) {
    constexpr int n = 8 * Blocks;
    const int16_t* cr = blocks[Blocks];
    const int16_t* cb = blocks[Blocks + 1];
    if (pos.x < 0 || pos.x + n > t.width)
        return;
    const __m128i offset = _mm_set1_epi16(c.yuy2Offset);
    for (int i = 0; i < 8; ++i) {
        uint8_t* p = MacroblockLine<2>(t, pos, i, n);
        if (p == nullptr)
            continue;
        const __m128i u = OffsetEight(cb + 8 * i, offset), v = OffsetEight(cr + 8 * i, offset);
        // Cb, Cr of chroma samples 0-3 and 4-7.
        const __m128i low = _mm_unpacklo_epi16(u, v), high = _mm_unpackhi_epi16(u, v);
        __m128i chroma[Blocks];
        if constexpr (Blocks == 2) {
            chroma[0] = low;
            chroma[1] = high;
        } else {
            // 4:1:1: a chroma pair serves two pixel pairs.
            chroma[0] = _mm_unpacklo_epi32(low, low);
            chroma[1] = _mm_unpackhi_epi32(low, low);
            chroma[2] = _mm_unpacklo_epi32(high, high);
            chroma[3] = _mm_unpackhi_epi32(high, high);
        }
        for (int b = 0; b < Blocks; ++b) {
            const __m128i y = OffsetEight(blocks[b] + 8 * i, offset);
            const __m128i bytes =
                _mm_packus_epi16(_mm_unpacklo_epi16(y, chroma[b]), _mm_unpackhi_epi16(y, chroma[b]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * b), bytes);
        }
    }
}
#else
constexpr bool haveAvx2 = false;
template <int Bpp, int Blocks>
void WriteMacroblockRowsAvx2(const TargetPicture&, const ColourConstants&, MacroblockPosition,
                             int16_t (*)[64]) {}
template <int Blocks>
void WriteMacroblockRowsYuy2(const TargetPicture&, const ColourConstants&, MacroblockPosition,
                             int16_t (*)[64]) {}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
constexpr bool haveVectorYuy2 = true;
#else
constexpr bool haveVectorYuy2 = false;
#endif
bool avx2Rows = haveAvx2;
bool vectorYuy2Rows = haveVectorYuy2;

} // namespace

void SetDVPlainRowsForTests(bool plain) {
    avx2Rows = haveAvx2 && !plain;
    vectorYuy2Rows = haveVectorYuy2 && !plain;
}

namespace {

// Writes one decoded macroblock: luminance blocks, then Cr and Cb.
template <int Bpp, bool Yuy2>
inline __attribute__((always_inline)) void WriteMacroblockAs(const DVBlockJob& job, const ColourConstants& k,
                                                             bool dv50, MacroblockPosition pos,
                                                             int16_t (*blocks)[64]) {
    const int lumaBlocks = dv50 ? 2 : 4;
    const int16_t* cr = blocks[lumaBlocks];
    const int16_t* cb = blocks[lumaBlocks + 1];
    const int scale = job.scale;
    if (scale == 1 && (dv50 || pos.x != 704)) {
        if constexpr (Yuy2) {
            if (vectorYuy2Rows) {
                if (dv50)
                    WriteMacroblockRowsYuy2<2>(job.target, k, pos, blocks);
                else
                    WriteMacroblockRowsYuy2<4>(job.target, k, pos, blocks);
                return;
            }
        } else if (avx2Rows) {
            if (dv50)
                WriteMacroblockRowsAvx2<Bpp, 2>(job.target, k, pos, blocks);
            else
                WriteMacroblockRowsAvx2<Bpp, 4>(job.target, k, pos, blocks);
            return;
        }
        if (dv50)
            WriteMacroblockRows<Bpp, Yuy2, 2>(job.target, k, pos, blocks);
        else
            WriteMacroblockRows<Bpp, Yuy2, 4>(job.target, k, pos, blocks);
        return;
    }
    const int shift = ScaleShift(scale);
    const int rowStep = scale >= 8 ? 8 : scale;
    for (int b = 0; b < lumaBlocks; ++b) {
        int column = pos.x + 8 * b, line = pos.y;
        if (!dv50 && pos.x == 704) {
            // The right-edge macroblocks of 4:1:1 are 16 x 16, two blocks over two.
            column = pos.x + 8 * (b & 1);
            line = pos.y + 8 * (b >> 1);
        }
        for (int i = 0; i < 8; i += rowStep) {
            uint8_t* row = RowFor(job.target, shift, scale, line + i, column);
            if (row == nullptr)
                continue;
            int16_t crRow[8], cbRow[8];
            for (int j = 0; j < 8; ++j) {
                // 4:1:1: a chroma sample serves four luminance samples, block b using columns 2b and
                // 2b + 1; DVCPRO50: it serves two, block b using columns 4b to 4b + 3.
                const int cc = dv50 ? 4 * b + j / 2 : 2 * b + j / 4;
                crRow[j] = cr[8 * i + cc];
                cbRow[j] = cb[8 * i + cc];
            }
            WriteRow<Bpp, Yuy2>(row, column >> shift, scale, blocks[b] + 8 * i, crRow, cbRow, k);
        }
    }
}

ENGINE_HOT_CLONES void WriteMacroblock(const DVBlockJob& job, const ColourConstants& k, bool dv50,
                                       MacroblockPosition pos, int16_t (*blocks)[64]) {
    switch (job.target.bitsPerPixel) {
    case 16:
        WriteMacroblockAs<2, true>(job, k, dv50, pos, blocks);
        break;
    case 24:
        WriteMacroblockAs<3, false>(job, k, dv50, pos, blocks);
        break;
    case 32:
        WriteMacroblockAs<4, false>(job, k, dv50, pos, blocks);
        break;
    default:
        break;
    }
}

} // namespace

ENGINE_HOT_CLONES void DecodeDV50Blocks(const DVBlockJob& job, DVBlockWork& work) {
    const bool dv50 = IsDV50Format(job.format);
    const int rows = DecodeRowsTable[job.format];
    const MacroblockPlace* places = DifPlaceTable[job.format];
    const MacroblockPosition* positions = PicturePositionTable[job.format];
    if (rows == 0 || places == nullptr || positions == nullptr)
        return;
    const AreaLayout* layout = dv50 ? Areas422 : Areas411;
    const int* ownArea = dv50 ? OwnArea422 : OwnArea411;
    const int blockCount = dv50 ? 4 : 6;
    const int* rowOffset = dv50 ? DV50RowOffset : DVRowOffset;
    const bool spill = job.maxQuality && job.scale == 1;
    const ColourConstants& colour = ColourConstantsFor(job.colourSelector);
    // The writers read only some block rows at reduced scales; the others need no transform.
    const unsigned idctRows = IdctRowsForScale(job.scale);

    const int firstSegment = std::max(job.firstSegment, 0), lastSegment = std::min(job.lastSegment, 26);
    for (int s = std::max(job.firstRow, 0); s <= job.lastRow && s < rows; ++s) {
        for (int k = firstSegment; k <= lastSegment; ++k) {
            // Phase 1: the bits of the segment's five macroblocks.
            const auto open = [&](int p) __attribute__((always_inline)) {
                const int r = (s + rowOffset[p]) % rows;
                blockbits::ClearBlocks(work.coefficients[p], size_t(blockCount));
                return job.frame + places[DVPlaceIndex(SuperblockColumn[p], r, k)].offset;
            };
            const auto own = [ownArea](int bi) __attribute__((always_inline)) {
                return ownArea[bi];
            };
            const auto setup = [](int, int, int qno, BlockState& b) __attribute__((always_inline)) {
                b.row = DvTableRow(qno, b.blockClass);
                b.zigzag = b.mode ? Zigzag248 : Zigzag88;
                b.scaledScan = DvScaledScans[b.mode][b.row][b.blockClass == 3 ? 1 : 0];
            };
            // The amplitudes are dequantised as they are read (DV's scans keep them inside 16 bits);
            // flat blocks are passed by.
            blockpass::ReadSegment<6, true, true, true>(work, layout, own, blockCount, spill, open, setup);
            // Phase 2: transform and write the five macroblocks.
            for (int p = 0; p < 5; ++p) {
                for (int bi = 0; bi < blockCount; ++bi) {
                    BlockState& b = work.blocks[p][bi];
                    if (b.acStored == 0) {
                        // Only the DC: the block is its mean everywhere, in either transform.
                        const int16_t mean = int16_t((b.coefficients[0] + 4) >> 3);
                        for (int m = 0; m < 64; ++m)
                            b.coefficients[m] = mean;
                        continue;
                    }
                    if (b.mode)
                        InverseDct248(b.coefficients);
                    else
                        InverseDct88Rows(b.coefficients, idctRows);
                }
                WriteMacroblock(job, colour, dv50, positions[DVPositionIndex(p, s, k)], work.coefficients[p]);
            }
        }
    }
}

int CheckDecodeArguments(const uint8_t* out, const uint8_t* frame, int bitsPerPixel, int yuy2, int scale) {
    if (out == nullptr || frame == nullptr)
        return EngineBadArgument;
    if (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32)
        return EngineBadArgument;
    if ((bitsPerPixel == 16) != (yuy2 != 0))
        return EngineBadArgument;
    if (scale != 1 && scale != 2 && scale != 4 && scale != 8 && scale != 16)
        return EngineBadArgument;
    return EngineOk;
}
