#include "EncodeNarrow.h"

#include <cstring>

#include "EngineSimd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#endif

namespace {

// A pixel as a 32-bit word, its components in the low bytes. A 3-byte pixel's word also holds the
// first byte of the next pixel, so callers keep one pixel of room after the last one they read.
template <int bpp> inline int32_t PixelWord(const uint8_t* s, int i) {
    int32_t v;
    std::memcpy(&v, s + i * bpp, 4);
    return v;
}

// Writes `count` pixels held one per 32-bit lane. 3-byte pixels are written as overlapping words,
// each spilling one byte into the pixel after it, which the row loop writes later.
template <int bpp> inline void StorePixels(uint8_t* o, __m128i v, int count) {
    if (bpp == 4 && count == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        return;
    }
    for (int k = 0; k < count; ++k) {
        const int32_t word = _mm_cvtsi128_si32(v);
        std::memcpy(o + k * bpp, &word, 4);
        v = _mm_srli_si128(v, 4);
    }
}

template <int bpp> void Groups32(const uint8_t* s, int n, uint8_t* o, int outPixels, int& si, int& oi) {
    const __m128i zero = _mm_setzero_si128();
    // Two groups a step; the step reads source pixel si + 5 and writes output pixel oi + 3 as whole
    // words, so one more pixel must follow on each side.
    while (outPixels - oi > 5 && si + 6 < n) {
        const __m128i a = _mm_setr_epi32(PixelWord<bpp>(s, si), PixelWord<bpp>(s, si + 2),
                                         PixelWord<bpp>(s, si + 3), PixelWord<bpp>(s, si + 5));
        const __m128i b = _mm_setr_epi32(PixelWord<bpp>(s, si + 1), PixelWord<bpp>(s, si + 1),
                                         PixelWord<bpp>(s, si + 4), PixelWord<bpp>(s, si + 4));
        auto half = [&](__m128i x, __m128i y) {
            return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(x, x), x), y), 2);
        };
        const __m128i lo = half(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i hi = half(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        StorePixels<bpp>(o + oi * bpp, _mm_packus_epi16(lo, hi), 4);
        si += 6;
        oi += 4;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define ENCODE_NARROW_SHUFFLE 1

// 3-byte pixels by byte shuffles, two groups a step: the step's six source pixels are read as
// bytes 0-15 and 2-17 of the step, the three components of each output pixel laid out in 16-bit
// lanes in output order, so the packed result is the four output pixels back to back.
__attribute__((target("ssse3"))) void Groups32Shuffled(const uint8_t* s, int n, uint8_t* o, int outPixels,
                                                       int& si, int& oi) {
    constexpr int8_t Z = -128; // a zero lane
    // Output pixels 0-3 take A = source 0, 2, 3, 5 and B = source 1, 1, 4, 4 (byte offsets 3p).
    const __m128i a0 = _mm_setr_epi8(0, Z, 1, Z, 2, Z, 6, Z, 7, Z, 8, Z, 9, Z, 10, Z);
    const __m128i a1Low = _mm_setr_epi8(11, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z);
    const __m128i a1High = _mm_setr_epi8(Z, Z, 13, Z, 14, Z, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z); // bytes 15-17
    const __m128i b0 = _mm_setr_epi8(3, Z, 4, Z, 5, Z, 3, Z, 4, Z, 5, Z, 12, Z, 13, Z);
    const __m128i b1 = _mm_setr_epi8(14, Z, 12, Z, 13, Z, 14, Z, Z, Z, Z, Z, Z, Z, Z, Z);
    while (outPixels - oi > 5 && si + 5 < n) {
        const uint8_t* p = s + 3 * si;
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
        const __m128i x0 = _mm_shuffle_epi8(low, a0);
        const __m128i x1 = _mm_or_si128(_mm_shuffle_epi8(low, a1Low), _mm_shuffle_epi8(high, a1High));
        const __m128i y0 = _mm_shuffle_epi8(low, b0), y1 = _mm_shuffle_epi8(low, b1);
        const __m128i r0 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(x0, x0), x0), y0), 2);
        const __m128i r1 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(x1, x1), x1), y1), 2);
        const __m128i packed = _mm_packus_epi16(r0, r1);
        uint8_t* q = o + 3 * oi;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(q), packed);
        const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
        std::memcpy(q + 8, &last, 4);
        si += 6;
        oi += 4;
    }
}

#endif

template <int bpp> void Groups43(const uint8_t* s, int n, uint8_t* o, int outPixels, int& si, int& oi) {
    const __m128i zero = _mm_setzero_si128();
    // Per lane of 16 bits: outputs 0 and 1 (low half), output 2 and an unused one (high half).
    const __m128i wa0 = _mm_setr_epi16(53, 53, 53, 53, 32, 32, 32, 32);
    const __m128i wb0 = _mm_setr_epi16(11, 11, 11, 11, 32, 32, 32, 32);
    const __m128i round0 = _mm_setr_epi16(0, 0, 0, 0, 32, 32, 32, 32);
    const __m128i wa1 = _mm_set1_epi16(53), wb1 = _mm_set1_epi16(11);
    // One group a step; it reads source pixel si + 3 and writes output pixel oi + 3 (unused) as
    // whole words, so one more pixel must follow on each side.
    while (outPixels - oi > 4 && si + 4 < n) {
        const __m128i a =
            _mm_setr_epi32(PixelWord<bpp>(s, si), PixelWord<bpp>(s, si + 1), PixelWord<bpp>(s, si + 3), 0);
        const __m128i b = _mm_setr_epi32(PixelWord<bpp>(s, si + 1), PixelWord<bpp>(s, si + 2),
                                         PixelWord<bpp>(s, si + 2), 0);
        const __m128i lo =
            _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), wa0),
                                                       _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wb0)),
                                         round0),
                           6);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), wa1),
                                                        _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wb1)),
                                          6);
        StorePixels<bpp>(o + oi * bpp, _mm_packus_epi16(lo, hi), bpp == 4 ? 4 : 3);
        si += 4;
        oi += 3;
    }
}

} // namespace

void NarrowGroups32(const uint8_t* source, int sourcePixels, uint8_t* out, int outPixels, int bytesPerPixel,
                    int& si, int& oi) {
#if defined(ENCODE_NARROW_SHUFFLE)
    if (bytesPerPixel == 3 && HaveByteShuffle()) {
        Groups32Shuffled(source, sourcePixels, out, outPixels, si, oi);
        return;
    }
#endif
    if (bytesPerPixel == 3)
        Groups32<3>(source, sourcePixels, out, outPixels, si, oi);
    else if (bytesPerPixel == 4)
        Groups32<4>(source, sourcePixels, out, outPixels, si, oi);
}

void NarrowGroups43(const uint8_t* source, int sourcePixels, uint8_t* out, int outPixels, int bytesPerPixel,
                    int& si, int& oi) {
    if (bytesPerPixel == 3)
        Groups43<3>(source, sourcePixels, out, outPixels, si, oi);
    else if (bytesPerPixel == 4)
        Groups43<4>(source, sourcePixels, out, outPixels, si, oi);
}

#else

// Without vector lanes the row loops do all the groups.
void NarrowGroups32(const uint8_t*, int, uint8_t*, int, int, int&, int&) {}
void NarrowGroups43(const uint8_t*, int, uint8_t*, int, int, int&, int&) {}

#endif
