/*
 * Turns decoded 10-bit planes into packed 8-bit YUY2 and rescales packed pictures, using a shared
 * clamp table, SSE2 and SSSE3 paths where the build allows them, and row bands spread over
 * threads. BuildClipTable must have run before any To8 call; PackRows and PackScaledYuv422 fetch
 * the table themselves. PackRows and ScaleYuv422 split their rows with ForRowBands, while
 * PackScaledYuv422 packs and narrows each row on the calling thread through PackRow or ScaleRow.
 * In each row routine, a scalar loop finishes whatever samples the vector loop left.
 */
#include "ProxyPictures.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "EngineSimd.h"
#include "FormatProfile.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
// Defined only for x86-64 GCC-compatible builds with SSE2, where the SSSE3 three-to-two row is
// compiled with a target attribute and chosen at run time.
#define PROXY_PICTURES_SHUFFLE 1
#endif
#endif

namespace {

// Filled once by BuildClipTable under g_clipTableBuilt and only read afterwards.
std::array<uint8_t, ClipTableEntries> g_clipTable;

// Runs work(first, last) over row bands on up to four threads (the calling one among them); the
// decoders and the encoder pool keep the other processors busy meanwhile.
template <class Work> void ForRowBands(int rows, Work work) {
    // For example, 8 hardware threads give 4 bands. hardware_concurrency may report 0, which
    // clamps to 1.
    const int bands = std::clamp(int(std::thread::hardware_concurrency()), 1, 4);
    // With one band or fewer than 64 rows, the whole range runs on the calling thread.
    if (bands == 1 || rows < 64) {
        work(0, rows);
        return;
    }
    std::vector<std::thread> threads;
    // Rows per band, rounded up: 1080 rows over 4 bands give 270 each. Band 0 is kept for the
    // calling thread.
    const int per = (rows + bands - 1) / bands;
    try {
        for (int b = 1; b < bands; ++b) {
            // A band that would start at or past the last row is skipped.
            const int first = b * per, last = std::min(rows, first + per);
            if (first < last)
                threads.emplace_back(work, first, last);
        }
    } catch (const std::system_error&) {
        // Fewer helpers: the calling thread does the rest.
        const int done = int(threads.size());
        for (auto& t : threads)
            t.join();
        work(0, per);
        work(std::min(rows, (done + 1) * per), rows);
        return;
    }
    // The calling thread's band runs while the helpers work. All helpers are joined before
    // returning, since they use the captured references.
    work(0, std::min(rows, per));
    for (auto& t : threads)
        t.join();
}
std::once_flag g_clipTableBuilt;

// 10-bit to 8-bit, rounded and clamped; a sample beyond 10 bits clamps to 255 as well.
inline uint8_t To8(const uint8_t* table, uint16_t sample) {
    // For example, 1023 gives (1025) >> 2 = 256, entry 768, which holds 255. A sample of 0x8000
    // clamps the index to 511, entry 1023, which is also 255.
    const unsigned index = std::min<unsigned>((unsigned(sample) + 2) >> 2, 511u);
    return table[512 + index];
}

// One row without mirror: samples 0..width-1 into YUY2 at the same width.
void PackRow(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint8_t* out, int width,
             const uint8_t* table) {
    const int pairs = width / 2;
    int k = 0;
#if defined(__SSE2__)
    // Eight pairs a step: To8 is a saturating add of the rounding 2, a shift and the byte packing's
    // saturation at 255.
    const __m128i two = _mm_set1_epi16(2);
    auto to8 = [&](const uint16_t* p) {
        return _mm_srli_epi16(_mm_adds_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), two), 2);
    };
    // Each step takes 16 luma, 8 U and 8 V samples and writes 32 bytes. Interleaving U with V
    // first gives U0 V0 U1 V1…, so interleaving luma with that yields Y0 U0 Y1 V0; the low half
    // makes pairs k to k + 3 and the high half pairs k + 4 to k + 7.
    for (; k + 8 <= pairs; k += 8) {
        const __m128i luma = _mm_packus_epi16(to8(y + 2 * k), to8(y + 2 * k + 8));
        const __m128i chroma = _mm_unpacklo_epi8(_mm_packus_epi16(to8(u + k), to8(u + k)),
                                                 _mm_packus_epi16(to8(v + k), to8(v + k)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k), _mm_unpacklo_epi8(luma, chroma));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k + 16), _mm_unpackhi_epi8(luma, chroma));
    }
#endif
    // Finishes the pairs the vector loop left, or does all of them without SSE2.
    for (; k < pairs; ++k) {
        out[4 * k] = To8(table, y[2 * k]);
        out[4 * k + 1] = To8(table, u[k]);
        out[4 * k + 2] = To8(table, y[2 * k + 1]);
        out[4 * k + 3] = To8(table, v[k]);
    }
}

// Each row reads its own chroma row, i / 2 when halfChromaRows is set. Without mirror, source row
// i goes to packed row height - 1 - i, so the picture is stored bottom-up.
void PackRows(const YuvPlanes& planes, uint8_t* packed, int width, int height, bool mirror,
              bool halfChromaRows) {
    const uint8_t* table = BuildClipTable();
    const int pairs = width / 2;
    ForRowBands(height, [&](int firstRow, int lastRow) {
        for (int i = firstRow; i < lastRow; ++i) {
            const uint16_t* y = planes.luma + i * planes.lumaStride;
            const int chromaRow = halfChromaRows ? i / 2 : i;
            const uint16_t* u = planes.cb + chromaRow * planes.chromaStride;
            const uint16_t* v = planes.cr + chromaRow * planes.chromaStride;
            if (!mirror) {
                PackRow(y, u, v, packed + size_t(height - 1 - i) * size_t(width) * 2, width, table);
            } else {
                uint8_t* out = packed + size_t(i) * size_t(width) * 2;
                // Output pair k takes source pair pairs - 1 - k, with its two luma samples swapped
                // and U and V trading places. For example, at width 4, pair 0 becomes Y3 V1 Y2 U1.
                for (int k = 0; k < pairs; ++k) {
                    const int from = pairs - 1 - k;
                    out[4 * k] = To8(table, y[2 * from + 1]);
                    out[4 * k + 1] = To8(table, v[from]);
                    out[4 * k + 2] = To8(table, y[2 * from]);
                    out[4 * k + 3] = To8(table, u[from]);
                }
            }
        }
    });
}

// Weights a by 65536 - fraction and b by fraction, then truncates: fraction 0x8000 gives (a + b)
// >> 1. With bytes and a fraction below 65536, the sum stays under 2^24.
inline uint8_t Lerp(uint8_t a, uint8_t b, uint32_t fraction) {
    return uint8_t((uint32_t(a) * (65536 - fraction) + uint32_t(b) * fraction) >> 16);
}

// The horizontal step of the rescaling: target sample x lies at x x step in 16.16 fixed point.
uint32_t ScaleStep(int sourceWidth, int targetWidth) {
    // For example, 1920 to 1280 gives 98304, that is 1.5 source samples per target sample. A
    // widening scale gives a step below 65536.
    return uint32_t((uint64_t(sourceWidth) << 16) / uint64_t(targetWidth));
}

// Target luma samples and chroma pairs from `first` on, each interpolated between the two 8-bit
// samples around its place, as the rescaling of a packed row does it.
void ScaleRowFrom(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint8_t* out, int sourceWidth,
                  int targetWidth, int first, const uint8_t* table) {
    const uint32_t step = ScaleStep(sourceWidth, targetWidth);
    const int sourcePairs = sourceWidth / 2;
    for (int x = first; x < targetWidth; ++x) {
        const uint64_t at = uint64_t(x) * step;
        // At 1920 to 1280, x = 3 lies at 4.5, so it blends samples 4 and 5 with fraction 0x8000.
        // Indices past the row's end clamp to the last sample.
        const int i = std::min(int(at >> 16), sourceWidth - 1);
        const int j = std::min(i + 1, sourceWidth - 1);
        out[2 * x] = Lerp(To8(table, y[i]), To8(table, y[j]), uint32_t(at & 0xFFFF));
    }
    // Chroma pair k lies at k x step in source pairs and starts at first / 2. Since first is even,
    // it resumes right after the pairs the caller already filled.
    for (int k = first / 2; k < targetWidth / 2; ++k) {
        const uint64_t at = uint64_t(k) * step;
        const int i = std::min(int(at >> 16), sourcePairs - 1);
        const int j = std::min(i + 1, sourcePairs - 1);
        const uint32_t f = uint32_t(at & 0xFFFF);
        out[4 * k + 1] = Lerp(To8(table, u[i]), To8(table, u[j]), f);
        out[4 * k + 3] = Lerp(To8(table, v[i]), To8(table, v[j]), f);
    }
}

#if defined(PROXY_PICTURES_SHUFFLE)
// Three to two (1920 to 1280): target sample 2m lies on source sample 3m and 2m + 1 halfway
// between 3m + 1 and 3m + 2, where the interpolation is the average rounded down; chroma pairs
// likewise. Eight target pixels a step from twelve source samples and six of each chroma; answers
// the target pixels done, the rest being left to ScaleRowFrom.
__attribute__((target("ssse3"))) int ScaleRowThreeToTwo(const uint16_t* y, const uint16_t* u,
                                                        const uint16_t* v, uint8_t* out, int sourceWidth,
                                                        int targetWidth) {
    // A shuffle control byte with its top bit set writes zero to that lane; the upper eight lanes
    // are never stored.
    constexpr int8_t Z = -128; // a zero lane
    const __m128i two = _mm_set1_epi16(2), one = _mm_set1_epi8(1);
    auto to8 = [&](const uint16_t* p) {
        return _mm_srli_epi16(_mm_adds_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), two), 2);
    };
    // (a + b) >> 1: the rounding-up average less the bit it rounded up.
    auto average = [&](__m128i a, __m128i b) {
        // avg_epu8 gives (a + b + 1) >> 1, and subtracting the low bit of a xor b drops that
        // rounding. For example, 3 and 4 give 4 - 1 = 3.
        return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    };
    // In each group of three samples, lumaA picks 3m and 3m + 1 and lumaB picks 3m and 3m + 2.
    // Their averages give source 3m unchanged and the value halfway between 3m + 1 and 3m + 2.
    const __m128i lumaA = _mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, Z, Z, Z, Z, Z, Z, Z, Z);
    const __m128i lumaB = _mm_setr_epi8(0, 2, 3, 5, 6, 8, 9, 11, Z, Z, Z, Z, Z, Z, Z, Z);
    // U in bytes 0-7, V in 8-15: the pairs' U and V side by side.
    const __m128i chromaA = _mm_setr_epi8(0, 8, 1, 9, 3, 11, 4, 12, Z, Z, Z, Z, Z, Z, Z, Z);
    // The masks yield U0 V0 and the average of U1, U2 beside that of V1, V2, for each group of
    // three pairs, ready to interleave with luma.
    const __m128i chromaB = _mm_setr_epi8(0, 8, 2, 10, 3, 11, 5, 13, Z, Z, Z, Z, Z, Z, Z, Z);
    int x = 0;
    // Each step loads 16 luma and 8 of each chroma but uses only 12 and 6, so the bounds require
    // all the loaded samples to lie inside the row. Any remaining target pixels go to
    // ScaleRowFrom.
    for (int m = 0; 12 * m + 16 <= sourceWidth && 6 * m + 8 <= sourceWidth / 2 && x + 8 <= targetWidth;
         ++m, x += 8) {
        const __m128i luma = _mm_packus_epi16(to8(y + 12 * m), to8(y + 12 * m + 8));
        const __m128i chroma = _mm_packus_epi16(to8(u + 6 * m), to8(v + 6 * m));
        const __m128i scaledLuma = average(_mm_shuffle_epi8(luma, lumaA), _mm_shuffle_epi8(luma, lumaB));
        const __m128i scaledChroma =
            average(_mm_shuffle_epi8(chroma, chromaA), _mm_shuffle_epi8(chroma, chromaB));
        // Only the low unpack is stored: 8 luma bytes with 4 U/V pairs make the 16 bytes of 8
        // target pixels.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x),
                         _mm_unpacklo_epi8(scaledLuma, scaledChroma));
    }
    return x;
}
#endif

void ScaleRow(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint8_t* out, int sourceWidth,
              int targetWidth, const uint8_t* table) {
    int done = 0;
#if defined(PROXY_PICTURES_SHUFFLE)
    // Only an exact 3:2 width ratio on a processor with byte shuffle takes the SSSE3 path.
    // ScaleRowFrom then fills from the first pixel that path left, or the whole row.
    if (2 * sourceWidth == 3 * targetWidth && HaveByteShuffle())
        done = ScaleRowThreeToTwo(y, u, v, out, sourceWidth, targetWidth);
#endif
    ScaleRowFrom(y, u, v, out, sourceWidth, targetWidth, done, table);
}

} // namespace

// call_once makes concurrent first callers wait for a single build. For example, entry 600 holds
// 88, entry 100 holds 0 and entry 900 holds 255.
const uint8_t* BuildClipTable() {
    std::call_once(g_clipTableBuilt, [] {
        for (size_t i = 0; i < ClipTableEntries; ++i)
            g_clipTable[i] = i < 512 ? 0 : i <= 767 ? uint8_t(i - 512) : 255;
    });
    return g_clipTable.data();
}

// The planes lie back to back in decoded: Y of width x height, then U and V, each width / 2 x
// height.
void PackYuv422Frame(const uint16_t* decoded, uint8_t* packed, int width, int height, bool mirror) {
    const size_t luma = size_t(width) * size_t(height);
    const size_t chroma = size_t(width / 2) * size_t(height);
    PackRows({decoded, decoded + luma, decoded + luma + chroma, width, width / 2}, packed, width, height,
             mirror, false);
}

void PackYuv422FrameNative(const uint16_t* decoded, uint8_t* packed, int width, int height, bool mirror) {
    const size_t luma = size_t(width) * size_t(height);
    // 4:2:0 chroma planes have (height + 1) / 2 rows (1080 lines give 540), so V starts after that
    // many U rows.
    const size_t chroma = size_t(width / 2) * size_t((height + 1) / 2);
    PackRows({decoded, decoded + luma, decoded + luma + chroma, width, width / 2}, packed, width, height,
             mirror, true);
}

void PackYuv422Planes(const YuvPlanes& planes, uint8_t* packed, int width, int height, bool mirror,
                      bool halfChromaRows) {
    PackRows(planes, packed, width, height, mirror, halfChromaRows);
}

// A horizontal pass writes a work picture of target width and source height, then a vertical pass
// writes the target rows back into packed. Each pass reads from a different picture than the one
// it writes.
bool ScaleYuv422(uint8_t* packed, size_t packedBytes, int sourceFormat, int targetFormat) {
    const FormatProfile& from = ProfileOf(sourceFormat);
    const FormatProfile& to = ProfileOf(targetFormat);
    const int sw = from.codedWidth, sh = from.height, tw = to.codedWidth, th = to.height;
    if (!packed || sw < 2 || sh < 1 || tw < 2 || th < 1)
        return false;
    const size_t sourceBytes = size_t(sw) * size_t(sh) * 2, targetBytes = size_t(tw) * size_t(th) * 2;
    // The buffer must hold the larger picture, since the source is read from it and the target is
    // written into it.
    if (packedBytes < std::max(sourceBytes, targetBytes))
        return false;
    // The process-wide work picture: one job at a time uses it.
    static std::mutex workLock;
    // Kept between calls so its memory is reused. The lock serialises every caller across the
    // resize and both passes.
    static std::vector<uint8_t> work;
    std::lock_guard guard(workLock);
    work.resize(size_t(tw) * size_t(sh) * 2);

    // Horizontally, row by row, into the work picture.
    const uint32_t step = ScaleStep(sw, tw);
    const int sourcePairs = sw / 2, targetPairs = tw / 2;
    ForRowBands(sh, [&](int firstRow, int lastRow) {
        for (int row = firstRow; row < lastRow; ++row) {
            const uint8_t* in = packed + size_t(row) * size_t(sw) * 2;
            uint8_t* out = work.data() + size_t(row) * size_t(tw) * 2;
            for (int x = 0; x < tw; ++x) {
                const uint64_t at = uint64_t(x) * step;
                const int i = std::min(int(at >> 16), sw - 1);
                const int j = std::min(i + 1, sw - 1);
                out[2 * x] = Lerp(in[2 * i], in[2 * j], uint32_t(at & 0xFFFF));
            }
            for (int k = 0; k < targetPairs; ++k) {
                const uint64_t at = uint64_t(k) * step;
                const int i = std::min(int(at >> 16), sourcePairs - 1);
                const int j = std::min(i + 1, sourcePairs - 1);
                const uint32_t f = uint32_t(at & 0xFFFF);
                out[4 * k + 1] = Lerp(in[4 * i + 1], in[4 * j + 1], f);
                out[4 * k + 3] = Lerp(in[4 * i + 3], in[4 * j + 3], f);
            }
        }
    });
    // Vertically, back into the caller's picture.
    const uint32_t vstep = uint32_t((uint64_t(sh) << 16) / uint64_t(th));
    const size_t rowBytes = size_t(tw) * 2;
    ForRowBands(th, [&](int firstRow, int lastRow) {
        for (int y = firstRow; y < lastRow; ++y) {
            const uint64_t at = uint64_t(y) * vstep;
            const int h0 = std::min(int(at >> 16), sh - 1);
            const int h1 = std::min(h0 + 1, sh - 1);
            const uint32_t f = uint32_t(at & 0xFFFF);
            const uint8_t* a = work.data() + size_t(h0) * rowBytes;
            const uint8_t* b = work.data() + size_t(h1) * rowBytes;
            uint8_t* out = packed + size_t(y) * rowBytes;
            if (f == 0)
                std::memcpy(out, a, rowBytes);
            else
                for (size_t n = 0; n < rowBytes; ++n)
                    out[n] = Lerp(a[n], b[n], f);
        }
    });
    return true;
}

// Works row by row on the calling thread, with source row i going to packed row height - 1 - i.
// Equal widths use PackRow; any other width uses ScaleRow.
bool PackScaledYuv422(const YuvPlanes& planes, uint8_t* packed, size_t packedBytes, int width, int height,
                      bool halfChromaRows, int targetWidth) {
    if (!packed || width < 2 || height < 1 || targetWidth < 2 ||
        packedBytes < size_t(targetWidth) * size_t(height) * 2)
        return false;
    const uint8_t* table = BuildClipTable();
    for (int i = 0; i < height; ++i) {
        const uint16_t* y = planes.luma + i * planes.lumaStride;
        const int chromaRow = halfChromaRows ? i / 2 : i;
        const uint16_t* u = planes.cb + chromaRow * planes.chromaStride;
        const uint16_t* v = planes.cr + chromaRow * planes.chromaStride;
        uint8_t* out = packed + size_t(height - 1 - i) * size_t(targetWidth) * 2;
        if (targetWidth == width)
            PackRow(y, u, v, out, width, table);
        else
            ScaleRow(y, u, v, out, width, targetWidth, table);
    }
    return true;
}
