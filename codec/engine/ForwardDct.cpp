/*
 * Computes the 8x8 forward DCT in two passes. The row pass multiplies each row by the
 * 1/2048-scaled basis in 32 bits and rounds back to saturated 16 bits. The column pass is an
 * even/odd butterfly of saturating 16-bit adds and fixed-point multiplies by the cosine constants.
 * The constructor builds the basis and its paired layout. The SSE2 Transform does the rows with
 * multiply-add on that layout and all eight columns at once, and TransformPortable repeats every
 * rounding and saturation so the two agree.
 */
#include "ForwardDct.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Column pass constants: cos(r pi/16)/2 in 1/65536 units (r = 4, 6, 2, 7, 1, 3, 5), the first also
// serving as cos(pi/4) / 2 for the odd half's rotation.
constexpr int16_t C4 = 23170;
constexpr int16_t C6 = 12539;
constexpr int16_t C2 = 30273;
constexpr int16_t C7 = 6392;
constexpr int16_t C1 = 32138;
constexpr int16_t C3 = 27245;
constexpr int16_t C5 = 18204;

// 16-bit lane arithmetic as the vector unit does it: saturating adds, wrapping shifts, signed high
// half of products.
inline int16_t Sat(int32_t v) {
    return int16_t(std::clamp(v, -32768, 32767));
}
inline int16_t Add(int16_t a, int16_t b) {
    return Sat(int32_t(a) + b);
}
inline int16_t Sub(int16_t a, int16_t b) {
    return Sat(int32_t(a) - b);
}
inline int16_t Shl3(int16_t a) {
    return int16_t(uint16_t(uint16_t(a) << 3));
}
inline int16_t MulHi(int16_t a, int16_t b) {
    return int16_t((int32_t(a) * b) >> 16);
}
// a x S / 65536, computed on a scaled up by 8 so the high half keeps three more bits, then rounded.
inline int16_t M(int16_t a, int16_t s) {
    // Example: a = 100, s = C4: 800 x 23170 >> 16 = 282, plus 4 is 286, >> 3 gives 35, against 100
    // x 23170 / 65536 = 35.4. The shift by 3 wraps once |a| reaches 4096.
    return int16_t(Add(MulHi(Shl3(a), s), 4) >> 3);
}
// a x cos(pi/4).
inline int16_t R(int16_t a) {
    // Shifting back by 2 rather than 3 doubles the result, turning C4's cos(pi/4)/2 into
    // cos(pi/4): a = 100 gives 286 >> 2 = 71.
    return int16_t(Add(MulHi(Shl3(a), C4), 4) >> 2);
}

} // namespace

ForwardDct::ForwardDct() {
    const double pi = std::acos(-1.0);
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j) {
            const double ck = k == 0 ? 1.0 / std::sqrt(2.0) : 1.0;
            // The basis is rounded to single precision before scaling, as the reference tables were.
            const float b = float(ck / 2 * std::cos((2 * j + 1) * k * pi / 16));
            // Truncation rounds toward zero, so negative entries lose magnitude just as positive
            // ones do.
            m_row[k][j] = int16_t(std::trunc(double(b) * 2048.0));
        }
    for (int p = 0; p < 4; ++p)
        for (int half = 0; half < 2; ++half)
            for (int o = 0; o < 4; ++o) {
                // m_rowPairs[p][half] interleaves, for each output k of that parity, B(k, 2p) and
                // B(k, 2p + 1), so one multiply-add of the broadcast pair (x2p, x2p+1) yields four
                // 32-bit partial sums.
                const int k = 2 * o + half;
                m_rowPairs[p][half][2 * o] = m_row[k][2 * p];
                m_rowPairs[p][half][2 * o + 1] = m_row[k][2 * p + 1];
            }
}

void ForwardDct::TransformPortable(int16_t* block) const {
    int16_t work[8][8];
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) {
            int32_t sum = 0;
            for (int j = 0; j < 8; ++j)
                sum += int32_t(block[8 * r + j]) * m_row[k][j];
            // Adding 1024 before the shift by 11 rounds to the nearest unit; Sat clamps as the
            // vector pack does.
            work[r][k] = Sat((sum + 1024) >> 11);
        }
    for (int c = 0; c < 8; ++c) {
        int16_t r[8];
        for (int i = 0; i < 8; ++i)
            r[i] = work[i][c];
        // Each column is folded: sums of mirrored samples feed the even frequencies, differences
        // the odd ones.
        const int16_t s0 = Add(r[0], r[7]), s1 = Add(r[1], r[6]), s2 = Add(r[2], r[5]), s3 = Add(r[3], r[4]);
        const int16_t d0 = Sub(r[0], r[7]), d1 = Sub(r[1], r[6]), d2 = Sub(r[2], r[5]), d3 = Sub(r[3], r[4]);
        const int16_t e0 = Add(s0, s3), e1 = Add(s1, s2), e2 = Sub(s1, s2), e3 = Sub(s0, s3);
        int16_t* out = block + c;
        // Offsets step by 8, so out[8v] receives F(v, c) for this column.
        out[0] = M(Add(e0, e1), C4);
        out[32] = M(Sub(e0, e1), C4);
        out[16] = Add(M(e2, C6), M(e3, C2));
        out[48] = Sub(M(e3, C6), M(e2, C2));
        const int16_t t0 = R(Sub(d1, d2)), t1 = R(Add(d1, d2));
        const int16_t u0 = Add(d3, t0), u1 = Add(d0, t1), u2 = Sub(d3, t0), u3 = Sub(d0, t1);
        out[8] = Add(M(u0, C7), M(u1, C1));
        out[56] = Sub(M(u1, C7), M(u0, C1));
        out[40] = Add(M(u2, C3), M(u3, C5));
        out[24] = Sub(M(u3, C3), M(u2, C5));
    }
}

#if defined(__SSE2__)

namespace {

inline __m128i MV(__m128i a, __m128i s) {
    return _mm_srai_epi16(_mm_adds_epi16(_mm_mulhi_epi16(_mm_slli_epi16(a, 3), s), _mm_set1_epi16(4)), 3);
}
inline __m128i RV(__m128i a) {
    return _mm_srai_epi16(
        _mm_adds_epi16(_mm_mulhi_epi16(_mm_slli_epi16(a, 3), _mm_set1_epi16(C4)), _mm_set1_epi16(4)), 2);
}

} // namespace

void ForwardDct::Transform(int16_t* block) const {
    __m128i* b = reinterpret_cast<__m128i*>(block);
    const __m128i* pairs = reinterpret_cast<const __m128i*>(m_rowPairs);
    const __m128i round = _mm_set1_epi32(1024);
    __m128i r[8];
    for (int i = 0; i < 8; ++i) {
        const __m128i x = _mm_load_si128(b + i);
        // Each 32-bit shuffle broadcasts one input pair across the register, to be multiplied by
        // pairs[2p + half], the flattened [p][half] of m_rowPairs.
        const __m128i x01 = _mm_shuffle_epi32(x, 0x00), x23 = _mm_shuffle_epi32(x, 0x55);
        const __m128i x45 = _mm_shuffle_epi32(x, 0xAA), x67 = _mm_shuffle_epi32(x, 0xFF);
        __m128i even = _mm_add_epi32(_mm_madd_epi16(x01, pairs[0]), _mm_madd_epi16(x23, pairs[2]));
        even =
            _mm_add_epi32(even, _mm_add_epi32(_mm_madd_epi16(x45, pairs[4]), _mm_madd_epi16(x67, pairs[6])));
        __m128i odd = _mm_add_epi32(_mm_madd_epi16(x01, pairs[1]), _mm_madd_epi16(x23, pairs[3]));
        odd = _mm_add_epi32(odd, _mm_add_epi32(_mm_madd_epi16(x45, pairs[5]), _mm_madd_epi16(x67, pairs[7])));
        even = _mm_srai_epi32(_mm_add_epi32(even, round), 11);
        odd = _mm_srai_epi32(_mm_add_epi32(odd, round), 11);
        const __m128i packed = _mm_packs_epi32(even, odd); // y0 y2 y4 y6 y1 y3 y5 y7
        // Interleaving the even half with the odd half restores y0 to y7 in order, so r[i] holds
        // row i with one column per lane.
        r[i] = _mm_unpacklo_epi16(packed, _mm_srli_si128(packed, 8));
    }
    // The column butterfly of TransformPortable, done on all eight columns at once; store b + v
    // writes row v.
    const __m128i s0 = _mm_adds_epi16(r[0], r[7]), s1 = _mm_adds_epi16(r[1], r[6]);
    const __m128i s2 = _mm_adds_epi16(r[2], r[5]), s3 = _mm_adds_epi16(r[3], r[4]);
    const __m128i d0 = _mm_subs_epi16(r[0], r[7]), d1 = _mm_subs_epi16(r[1], r[6]);
    const __m128i d2 = _mm_subs_epi16(r[2], r[5]), d3 = _mm_subs_epi16(r[3], r[4]);
    const __m128i e0 = _mm_adds_epi16(s0, s3), e1 = _mm_adds_epi16(s1, s2);
    const __m128i e2 = _mm_subs_epi16(s1, s2), e3 = _mm_subs_epi16(s0, s3);
    const __m128i c4 = _mm_set1_epi16(C4), c6 = _mm_set1_epi16(C6), c2 = _mm_set1_epi16(C2);
    const __m128i c7 = _mm_set1_epi16(C7), c1 = _mm_set1_epi16(C1), c3 = _mm_set1_epi16(C3);
    const __m128i c5 = _mm_set1_epi16(C5);
    _mm_store_si128(b + 0, MV(_mm_adds_epi16(e0, e1), c4));
    _mm_store_si128(b + 4, MV(_mm_subs_epi16(e0, e1), c4));
    _mm_store_si128(b + 2, _mm_adds_epi16(MV(e2, c6), MV(e3, c2)));
    _mm_store_si128(b + 6, _mm_subs_epi16(MV(e3, c6), MV(e2, c2)));
    const __m128i t0 = RV(_mm_subs_epi16(d1, d2)), t1 = RV(_mm_adds_epi16(d1, d2));
    const __m128i u0 = _mm_adds_epi16(d3, t0), u1 = _mm_adds_epi16(d0, t1);
    const __m128i u2 = _mm_subs_epi16(d3, t0), u3 = _mm_subs_epi16(d0, t1);
    _mm_store_si128(b + 1, _mm_adds_epi16(MV(u0, c7), MV(u1, c1)));
    _mm_store_si128(b + 7, _mm_subs_epi16(MV(u1, c7), MV(u0, c1)));
    _mm_store_si128(b + 5, _mm_adds_epi16(MV(u2, c3), MV(u3, c5)));
    _mm_store_si128(b + 3, _mm_subs_epi16(MV(u3, c3), MV(u2, c5)));
}

#else

void ForwardDct::Transform(int16_t* block) const {
    TransformPortable(block);
}

#endif
