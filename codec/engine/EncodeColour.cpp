#include "EncodeColour.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The weights of R, G and B in each formula.
struct Weights {
    int r, g, b;
};
constexpr Weights Luma601{16961, 33271, 6448};
constexpr Weights Luma709{13656, 47090, 4788};
constexpr Weights Cb601{-9730, -19086, 28815};
constexpr Weights Cr601{28815, -24138, -4678};
constexpr Weights Cb709{-7407, -25541, 32947};
constexpr Weights Cr709{33202, -30139, -3065};

// t / 29 truncated toward zero, for the t that 8-bit pixels give (-3216..3842): the multiplication
// by 2260 / 65536 gives the same quotient and has a vector form.
inline int DivideBy29(int t) {
    const int a = ((t < 0 ? -t : t) * 2260) >> 16;
    return t < 0 ? -a : a;
}

// x / 131072 truncated toward zero.
inline int DivideBy131072(int x) {
    return (x + ((x >> 31) & 131071)) >> 17;
}

} // namespace

int16_t EncodeLuma(int b, int g, int r, bool bt709) {
    if (!bt709) {
        const Weights& w = Luma601;
        return int16_t(DivideBy29(((w.r * r + w.g * g + w.b * b + 1024) >> 11) - 3216));
    }
    const Weights& w = Luma709;
    return int16_t(((w.r * r + w.g * g + w.b * b + 32768) >> 16) - 128);
}

void EncodeChroma(int sumB, int sumG, int sumR, bool bt709, int16_t& cb, int16_t& cr) {
    const Weights& u = bt709 ? Cb709 : Cb601;
    const Weights& v = bt709 ? Cr709 : Cr601;
    cb = int16_t(DivideBy131072(u.r * sumR + u.g * sumG + u.b * sumB + 65536));
    cr = int16_t(DivideBy131072(v.r * sumR + v.g * sumG + v.b * sumB + 65536));
}

#if defined(__SSE2__)

namespace {

// Two 16-bit weights side by side, for a multiply-add over interleaved components.
inline __m128i PairOf(int first, int second) {
    return _mm_set1_epi32(int32_t(uint32_t(uint16_t(first)) | uint32_t(uint16_t(second)) << 16));
}

// A formula split over (R, G), (B, G) and (R, B) pairs so that every 16-bit weight fits: each
// weight is shared between the two pairs that hold its component.
struct SplitWeights {
    __m128i rg, bg, rb;
    explicit SplitWeights(const Weights& w)
        : rg(PairOf(w.r / 2, w.g / 2)), bg(PairOf(w.b / 2, w.g - w.g / 2)),
          rb(PairOf(w.r - w.r / 2, w.b - w.b / 2)) {}
};

struct Interleaved {
    __m128i rg, bg, rb;
};
inline Interleaved Low(__m128i r, __m128i g, __m128i b) {
    return {_mm_unpacklo_epi16(r, g), _mm_unpacklo_epi16(b, g), _mm_unpacklo_epi16(r, b)};
}
inline Interleaved High(__m128i r, __m128i g, __m128i b) {
    return {_mm_unpackhi_epi16(r, g), _mm_unpackhi_epi16(b, g), _mm_unpackhi_epi16(r, b)};
}
// The full 32-bit weighted sums of four samples.
inline __m128i Sum(const Interleaved& x, const SplitWeights& w) {
    return _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(x.rg, w.rg), _mm_madd_epi16(x.bg, w.bg)),
                         _mm_madd_epi16(x.rb, w.rb));
}

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Four pixels as 32-bit lanes holding B, G, R in their low three bytes. The last pixel of a run of
// 3-byte pixels is read from one byte earlier, so nothing past the run is touched.
template <int bpp> inline __m128i FourPixels(const uint8_t* p, bool lastOfRun) {
    if (bpp == 4)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const uint32_t last = lastOfRun ? Load32(p + 8) >> 8 : Load32(p + 9);
    return _mm_setr_epi32(int32_t(Load32(p)), int32_t(Load32(p + 3)), int32_t(Load32(p + 6)), int32_t(last));
}

// Eight pixels' components as 16-bit lanes.
template <int bpp>
inline void EightPixels(const uint8_t* p, bool lastOfRun, __m128i& b, __m128i& g, __m128i& r) {
    const __m128i a = FourPixels<bpp>(p, false), c = FourPixels<bpp>(p + 4 * bpp, lastOfRun);
    const __m128i byte = _mm_set1_epi32(0xFF);
    b = _mm_packs_epi32(_mm_and_si128(a, byte), _mm_and_si128(c, byte));
    g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 8), byte), _mm_and_si128(_mm_srli_epi32(c, 8), byte));
    r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 16), byte),
                        _mm_and_si128(_mm_srli_epi32(c, 16), byte));
}

const SplitWeights SplitLuma601(Luma601), SplitLuma709(Luma709);
const SplitWeights SplitCb601(Cb601), SplitCr601(Cr601), SplitCb709(Cb709), SplitCr709(Cr709);

inline __m128i Luma8(__m128i b, __m128i g, __m128i r, bool bt709) {
    const SplitWeights& w = bt709 ? SplitLuma709 : SplitLuma601;
    const Interleaved lo = Low(r, g, b), hi = High(r, g, b);
    __m128i sl = Sum(lo, w), sh = Sum(hi, w);
    if (bt709) {
        const __m128i round = _mm_set1_epi32(32768);
        sl = _mm_srai_epi32(_mm_add_epi32(sl, round), 16);
        sh = _mm_srai_epi32(_mm_add_epi32(sh, round), 16);
        return _mm_sub_epi16(_mm_packs_epi32(sl, sh), _mm_set1_epi16(128));
    }
    const __m128i round = _mm_set1_epi32(1024);
    sl = _mm_srai_epi32(_mm_add_epi32(sl, round), 11);
    sh = _mm_srai_epi32(_mm_add_epi32(sh, round), 11);
    const __m128i t = _mm_sub_epi16(_mm_packs_epi32(sl, sh), _mm_set1_epi16(3216));
    const __m128i magnitude = _mm_max_epi16(t, _mm_sub_epi16(_mm_setzero_si128(), t));
    const __m128i q = _mm_mulhi_epu16(magnitude, _mm_set1_epi16(2260));
    const __m128i sign = _mm_srai_epi16(t, 15);
    return _mm_sub_epi16(_mm_xor_si128(q, sign), sign);
}

inline __m128i Divide131072(__m128i x) {
    x = _mm_add_epi32(x, _mm_set1_epi32(65536));
    const __m128i bias = _mm_and_si128(_mm_srai_epi32(x, 31), _mm_set1_epi32(131071));
    return _mm_srai_epi32(_mm_add_epi32(x, bias), 17);
}

inline __m128i Chroma8(const Interleaved& lo, const Interleaved& hi, const SplitWeights& w) {
    return _mm_packs_epi32(Divide131072(Sum(lo, w)), Divide131072(Sum(hi, w)));
}

// Sums of the pixel pairs of two runs of eight: pairs (0,1) ... (6,7) of a, then of c. With
// oddPairs each pair starts one pixel later, (1,2) ... (7,8) with c's first pixel, then (9,10) ...
// (15, nothing).
inline __m128i PairSums(__m128i a, __m128i c, bool oddPairs) {
    const __m128i ones = _mm_set1_epi16(1);
    if (oddPairs) {
        a = _mm_or_si128(_mm_srli_si128(a, 2), _mm_slli_si128(c, 14));
        c = _mm_srli_si128(c, 2);
    }
    return _mm_packs_epi32(_mm_madd_epi16(a, ones), _mm_madd_epi16(c, ones));
}

template <int bpp>
void Convert16(const uint8_t* p, bool bt709, int16_t* y0, int16_t* y1, int16_t* cb, int16_t* cr,
               bool oddPairs) {
    __m128i b0, g0, r0, b1, g1, r1;
    EightPixels<bpp>(p, false, b0, g0, r0);
    EightPixels<bpp>(p + 8 * bpp, true, b1, g1, r1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0), Luma8(b0, g0, r0, bt709));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1), Luma8(b1, g1, r1, bt709));
    const __m128i sb = PairSums(b0, b1, oddPairs), sg = PairSums(g0, g1, oddPairs),
                  sr = PairSums(r0, r1, oddPairs);
    const Interleaved lo = Low(sr, sg, sb), hi = High(sr, sg, sb);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb), Chroma8(lo, hi, bt709 ? SplitCb709 : SplitCb601));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr), Chroma8(lo, hi, bt709 ? SplitCr709 : SplitCr601));
}

} // namespace

void ConvertRgb16(const uint8_t* pixels, int bytesPerPixel, bool bt709, int16_t* y0, int16_t* y1, int16_t* cb,
                  int16_t* cr, bool oddPairs) {
    if (bytesPerPixel == 4)
        Convert16<4>(pixels, bt709, y0, y1, cb, cr, oddPairs);
    else
        Convert16<3>(pixels, bt709, y0, y1, cb, cr, oddPairs);
}

#else

void ConvertRgb16(const uint8_t* pixels, int bytesPerPixel, bool bt709, int16_t* y0, int16_t* y1, int16_t* cb,
                  int16_t* cr, bool oddPairs) {
    for (int i = 0; i < 16; ++i) {
        const uint8_t* p = pixels + i * bytesPerPixel;
        (i < 8 ? y0 : y1)[i % 8] = EncodeLuma(p[0], p[1], p[2], bt709);
    }
    const int pairs = oddPairs ? 7 : 8;
    for (int i = 0; i < pairs; ++i) {
        const uint8_t* a = pixels + (2 * i + (oddPairs ? 1 : 0)) * bytesPerPixel;
        const uint8_t* b = a + bytesPerPixel;
        EncodeChroma(a[0] + b[0], a[1] + b[1], a[2] + b[2], bt709, cb[i], cr[i]);
    }
    if (oddPairs)
        cb[7] = cr[7] = 0;
}

#endif
