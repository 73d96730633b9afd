#include "Idct.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define IDCT_VECTOR_PATH 1
#endif

// Both transforms are out = V · F · Hᵀ: the same horizontal 8-point basis H, and a vertical basis V
// that is the 8-point one for the 8-8 transform and the two interleaved 4-point field halves for
// 2-4-8. Any order of the two passes gives the exact result; they differ in cost and in where the
// rounding errors fall, which single precision keeps far below the final rounding to integers.
//
// Whole blocks on the vector path (the decode at full size) start with an integer horizontal pass:
// the coefficient pair (2k, 2k + 1) of a row, broadcast to all eight lanes, times the 16-bit basis
// pairs of the eight samples is one 32-bit multiply-add, so four of them give a sample row with no
// transposition and no rounding. The vertical pass then runs in single precision across all eight
// columns at once, with the even/odd symmetry of the basis.
//
// No coefficient rows are skipped on that path: in camera footage about half the blocks that carry
// AC coefficients have nothing in rows 4-7, in no predictable order, and the mispredicted branches
// cost what the skipped rows save.
//
// Reduced-scale decodes need only some output rows: each is a combination of the coefficient rows
// (vertical pass first, for that row alone), followed by one horizontal 8-point transform. The
// portable version does every transform this way.

namespace {

// cos(mπ/16) for m = 0..8.
constexpr double Cos16Values[9] = {1.0,
                                   0.98078528040323044913,
                                   0.92387953251128675613,
                                   0.83146961230254523708,
                                   0.70710678118654752440,
                                   0.55557023301960222474,
                                   0.38268343236508977173,
                                   0.19509032201612826785,
                                   0.0};

constexpr double Cos16(int m) {
    m %= 32;
    if (m > 16)
        m = 32 - m;
    return m <= 8 ? Cos16Values[m] : -Cos16Values[16 - m];
}

// Frequency k of the 8-point basis at sample n: c(k)/2 cos((2n + 1)kπ/16), c(0) = √½.
constexpr double Basis8(int k, int n) {
    return (k == 0 ? Cos16Values[4] : 1.0) / 2 * Cos16((2 * n + 1) * k);
}
// Frequency k of the 4-point basis of the 2-4-8 fields at field line i: c(k)/2 cos((2i + 1)kπ/8).
constexpr double Basis4(int k, int i) {
    return (k == 0 ? Cos16Values[4] : 1.0) / 2 * Cos16(2 * (2 * i + 1) * k);
}
// The 2-4-8 vertical basis: line 2i is the sum half plus the difference half, line 2i + 1 the sum
// half minus the difference half.
constexpr double Basis248(int v, int line) {
    const double w = Basis4(v % 4, line / 2);
    return v >= 4 && (line & 1) ? -w : w;
}

constexpr double RoundToInteger(double v) {
    return v >= 0 ? double(int64_t(v + 0.5)) : -double(int64_t(-v + 0.5));
}

// The integer horizontal pass scales the basis to 16-bit integers, and the vertical pass takes the
// scale off again. Just under 2^16 the largest value, cos(π/16)/2, still fits; the scale is the one
// there at which the seven distinct basis magnitudes lie closest to integers (within 0.1 instead
// of 0.5), which makes that pass about five times as accurate as a plain 2^16.
constexpr double BestRowScale() {
    double magnitudes[7] = {Cos16Values[4] / 2};
    for (int k = 1; k < 7; ++k)
        magnitudes[k] = Cos16Values[k < 4 ? k : k + 1] / 2;
    double best = 65536.0, bestError = 1.0;
    for (int step = 0; step < 8192; ++step) {
        const double scale = 65536.0 - step / 8.0;
        double error = 0;
        for (double m : magnitudes) {
            const double off = RoundToInteger(m * scale) - m * scale;
            error = off > error ? off : -off > error ? -off : error;
        }
        if (error < bestError) {
            bestError = error;
            best = scale;
        }
    }
    return best;
}

constexpr double RowScale = BestRowScale();

struct Tables {
    float vertical88[8][8];              // [y][v]: weight of coefficient row v in output row y
    float vertical248[8][8];             // the same for 2-4-8
    alignas(32) float columns[8][8];     // [u][x]: weight of coefficient u in sample x
    alignas(32) int16_t rowPairs[4][16]; // [k][2x + j]: weight of coefficient 2k + j in sample x, scaled
    int rowPassLimit = 0; // largest coefficient magnitude for which the integer pass cannot overflow
};

constexpr Tables MakeTables() {
    Tables t{};
    for (int y = 0; y < 8; ++y)
        for (int v = 0; v < 8; ++v) {
            t.vertical88[y][v] = float(Basis8(v, y));
            t.vertical248[y][v] = float(Basis248(v, y));
            t.columns[v][y] = float(Basis8(v, y));
        }
    int largestSum = 0;
    for (int x = 0; x < 8; ++x) {
        int sum = 0;
        for (int u = 0; u < 8; ++u) {
            const int16_t w = int16_t(RoundToInteger(Basis8(u, x) * RowScale));
            t.rowPairs[u / 2][2 * x + u % 2] = w;
            sum += (w >= 0 ? w : -w);
        }
        largestSum = sum > largestSum ? sum : largestSum;
    }
    // A sample sums eight coefficient-weight products in 32 bits (each pair of them too).
    t.rowPassLimit = int(2147483647 / largestSum);
    return t;
}

constexpr Tables tables = MakeTables();
static_assert(tables.rowPassLimit > 4096 && tables.rowPassLimit < 32768);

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

inline bool OnlyDc(const int16_t* block, unsigned present) {
    if (present > 1)
        return false;
    int any = 0;
    for (int i = 1; i < 8; ++i)
        any |= block[i];
    return any == 0;
}

// A block with nothing but its DC (flat areas, the commonest case) is its mean everywhere.
inline void FillMean(int16_t dc, int16_t* out) {
    const int16_t mean = int16_t((dc + 4) >> 3);
    for (int i = 0; i < 64; ++i)
        out[i] = mean;
}

// ---- Portable version: four floats, the width of the baseline processor's registers (wider
// vector types fall apart into single elements there), so a row is two halves.

typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef int16_t Short4 __attribute__((vector_size(8)));

// Saturates to 16 bits and rounds to nearest, ties to even as the vector path's conversion does:
// within the 16-bit range, adding and taking away 1.5 · 2^23 leaves the float holding the rounded
// integer.
inline void StoreRounded(const Float4& sums, int16_t* out) {
    Float4 v = sums;
    const Float4 lo = Float4{} - 32768.0f, hi = Float4{} + 32767.0f;
    v = v < lo ? lo : v;
    v = v > hi ? hi : v;
    v = (v + 12582912.0f) - 12582912.0f;
    const Short4 r = __builtin_convertvector(__builtin_convertvector(v, Int4), Short4);
    std::memcpy(out, &r, sizeof(r));
}

// The output rows in rows, each as the combination of the coefficient rows that the vertical
// basis gives it, then transformed horizontally. Rows absent from present are zero and skipped.
// Every coefficient is read before any output is written, so out may be in.
void VerticalFirst(const int16_t* in, unsigned present, const float (&vertical)[8][8], unsigned rows,
                   int16_t* out) {
    Float4 f[8][2];
    for (int v = 0; v < 8; ++v)
        if (present & (1u << v))
            for (int h = 0; h < 2; ++h) {
                Short4 s;
                std::memcpy(&s, in + 8 * v + 4 * h, sizeof(s));
                f[v][h] = __builtin_convertvector(__builtin_convertvector(s, Int4), Float4);
            }
    for (int y = 0; y < 8; ++y) {
        if (!(rows & (1u << y)))
            continue;
        Float4 z[2] = {};
        for (int v = 0; v < 8; ++v)
            if (present & (1u << v))
                for (int h = 0; h < 2; ++h)
                    z[h] += vertical[y][v] * f[v][h];
        float zs[8];
        std::memcpy(zs, z, sizeof(zs));
        Float4 sum[2] = {};
        for (int u = 0; u < 8; ++u)
            for (int h = 0; h < 2; ++h) {
                Float4 column;
                std::memcpy(&column, tables.columns[u] + 4 * h, sizeof(column));
                sum[h] += zs[u] * column;
            }
        StoreRounded(sum[0], out + 8 * y);
        StoreRounded(sum[1], out + 8 * y + 4);
    }
}

inline void PortableRows(const int16_t* in, const float (&vertical)[8][8], unsigned rows, int16_t* out) {
    const unsigned present = PresentRows(in);
    if (OnlyDc(in, present))
        FillMean(in[0], out);
    else
        VerticalFirst(in, present, vertical, rows, out);
}

} // namespace

namespace idct_portable {

void InverseDct88Rows(int16_t* block, unsigned rows) {
    PortableRows(block, tables.vertical88, rows, block);
}

void InverseDct88Into(int16_t* coefficients, int16_t* samples, unsigned rows) {
    PortableRows(coefficients, tables.vertical88, rows, samples);
    std::memset(coefficients, 0, 64 * sizeof(int16_t));
}

void InverseDct248(int16_t* block) {
    PortableRows(block, tables.vertical248, 0xFF, block);
}

} // namespace idct_portable

#ifdef IDCT_VECTOR_PATH

#define IDCT_AVX2 __attribute__((target("avx2,fma")))
#define IDCT_AVX2_INLINE __attribute__((target("avx2,fma"), always_inline)) inline

namespace {

struct BlockFacts {
    bool onlyDc;
    bool large; // some coefficient too large for the integer horizontal pass
};

IDCT_AVX2_INLINE BlockFacts Inspect(const int16_t* block) {
    const __m256i q0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    const __m256i q1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16));
    const __m256i q2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
    const __m256i q3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 48));
    const __m256i notDc = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i ac =
        _mm256_or_si256(_mm256_and_si256(q0, notDc), _mm256_or_si256(q1, _mm256_or_si256(q2, q3)));
    // |-32768| stays 0x8000, which the unsigned maximum reads as 32768.
    const __m256i magnitude = _mm256_max_epu16(_mm256_max_epu16(_mm256_abs_epi16(q0), _mm256_abs_epi16(q1)),
                                               _mm256_max_epu16(_mm256_abs_epi16(q2), _mm256_abs_epi16(q3)));
    const __m256i over = _mm256_subs_epu16(magnitude, _mm256_set1_epi16(int16_t(tables.rowPassLimit)));
    return {_mm256_testz_si256(ac, ac) != 0, _mm256_testz_si256(over, over) == 0};
}

IDCT_AVX2_INLINE __m256 Splat(double v) {
    return _mm256_set1_ps(float(v));
}

// Two rows of eight floats to sixteen saturated 16-bit samples, rounded to nearest (ties to even).
IDCT_AVX2_INLINE void StoreTwoRows(__m256 a, __m256 b, int16_t* out) {
    const __m256i packed = _mm256_packs_epi32(_mm256_cvtps_epi32(a), _mm256_cvtps_epi32(b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(packed, 0xD8));
}

IDCT_AVX2_INLINE void StoreOneRow(__m256 a, int16_t* out) {
    const __m256i i = _mm256_cvtps_epi32(a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1)));
}

// Integer horizontal pass of one coefficient row: its eight samples, in units of 1 / RowScale.
IDCT_AVX2_INLINE __m256 HorizontalPass(const int16_t* row) {
    __m256i sum = _mm256_setzero_si256();
    for (int k = 0; k < 4; ++k) {
        int32_t pair;
        std::memcpy(&pair, row + 2 * k, sizeof(pair));
        const __m256i weights = _mm256_load_si256(reinterpret_cast<const __m256i*>(tables.rowPairs[k]));
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_set1_epi32(pair), weights));
    }
    return _mm256_cvtepi32_ps(sum);
}

// The 8-8 transform: integer rows, then the 8-point vertical pass split into its even part (rows
// 0 and 4 share one weight, rows 2 and 6 swap two) and its odd part. Only the rows asked for are
// stored; every output row needs all of that work but its last addition.
IDCT_AVX2_INLINE void Whole88(const int16_t* in, int16_t* out, unsigned rows) {
    __m256 x[8];
    for (int v = 0; v < 8; ++v)
        x[v] = HorizontalPass(in + 8 * v);
    const double s = 1.0 / RowScale;
    const __m256 a = Splat(Basis8(0, 0) * s), b = Splat(Basis8(2, 0) * s), d = Splat(Basis8(6, 0) * s);
    const __m256 t0 = _mm256_mul_ps(_mm256_add_ps(x[0], x[4]), a);
    const __m256 t1 = _mm256_mul_ps(_mm256_sub_ps(x[0], x[4]), a);
    const __m256 u0 = _mm256_fmadd_ps(x[2], b, _mm256_mul_ps(x[6], d));
    const __m256 u1 = _mm256_fmsub_ps(x[2], d, _mm256_mul_ps(x[6], b));
    const __m256 even[4] = {_mm256_add_ps(t0, u0), _mm256_add_ps(t1, u1), _mm256_sub_ps(t1, u1),
                            _mm256_sub_ps(t0, u0)};
    __m256 y[8];
    for (int n = 0; n < 4; ++n) {
        __m256 odd = _mm256_mul_ps(x[1], Splat(Basis8(1, n) * s));
        odd = _mm256_fmadd_ps(x[3], Splat(Basis8(3, n) * s), odd);
        odd = _mm256_fmadd_ps(x[5], Splat(Basis8(5, n) * s), odd);
        odd = _mm256_fmadd_ps(x[7], Splat(Basis8(7, n) * s), odd);
        y[n] = _mm256_add_ps(even[n], odd);
        y[7 - n] = _mm256_sub_ps(even[n], odd);
    }
    if (rows == 0xFF) {
        for (int r = 0; r < 8; r += 2)
            StoreTwoRows(y[r], y[r + 1], out + 8 * r);
        return;
    }
    for (int r = 0; r < 8; ++r)
        if (rows & (1u << r))
            StoreOneRow(y[r], out + 8 * r);
}

// The whole 2-4-8 transform: integer rows, then the 4-point vertical pass of each field half
// (even part: rows 0 and 2; odd part: rows 1 and 3), interleaved.
IDCT_AVX2_INLINE void Whole248(const int16_t* in, int16_t* out) {
    __m256 x[8];
    for (int v = 0; v < 8; ++v)
        x[v] = HorizontalPass(in + 8 * v);
    const double s = 1.0 / RowScale;
    const __m256 a = Splat(Basis4(0, 0) * s), p = Splat(Basis4(1, 0) * s), q = Splat(Basis4(3, 0) * s);
    __m256 half[2][4];
    for (int h = 0; h < 2; ++h) {
        const __m256* r = x + 4 * h;
        const __m256 t0 = _mm256_mul_ps(_mm256_add_ps(r[0], r[2]), a);
        const __m256 t1 = _mm256_mul_ps(_mm256_sub_ps(r[0], r[2]), a);
        const __m256 u0 = _mm256_fmadd_ps(r[1], p, _mm256_mul_ps(r[3], q));
        const __m256 u1 = _mm256_fmsub_ps(r[1], q, _mm256_mul_ps(r[3], p));
        half[h][0] = _mm256_add_ps(t0, u0);
        half[h][1] = _mm256_add_ps(t1, u1);
        half[h][2] = _mm256_sub_ps(t1, u1);
        half[h][3] = _mm256_sub_ps(t0, u0);
    }
    for (int i = 0; i < 4; ++i)
        StoreTwoRows(_mm256_add_ps(half[0][i], half[1][i]), _mm256_sub_ps(half[0][i], half[1][i]),
                     out + 16 * i);
}

// The vertical-first form on the vector path: the coefficient rows in single precision, one
// combination of them per output row asked for, and its horizontal transform with each of its
// eight values broadcast across the register (in-register shuffles: a store and eight reloads
// proved slower). Even and odd terms go to separate sums, which halves the chains of dependent
// multiply-adds. Every coefficient is read before any output is written.
IDCT_AVX2_INLINE void VerticalFirstAvx2(const int16_t* in, const float (&vertical)[8][8], unsigned rows,
                                        int16_t* out) {
    __m256 f[8];
    for (int v = 0; v < 8; ++v)
        f[v] = _mm256_cvtepi32_ps(
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * v))));
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) {
        if (!(rows & (1u << y)))
            continue;
        __m256 even = _mm256_mul_ps(f[0], _mm256_set1_ps(vertical[y][0]));
        __m256 odd = _mm256_mul_ps(f[1], _mm256_set1_ps(vertical[y][1]));
        for (int v = 2; v < 8; v += 2) {
            even = _mm256_fmadd_ps(f[v], _mm256_set1_ps(vertical[y][v]), even);
            odd = _mm256_fmadd_ps(f[v + 1], _mm256_set1_ps(vertical[y][v + 1]), odd);
        }
        const __m256 zz = _mm256_add_ps(even, odd);
        const __m256 lo = _mm256_permute2f128_ps(zz, zz, 0x00), hi = _mm256_permute2f128_ps(zz, zz, 0x11);
        even = _mm256_mul_ps(_mm256_permute_ps(lo, 0x00), _mm256_load_ps(tables.columns[0]));
        odd = _mm256_mul_ps(_mm256_permute_ps(lo, 0x55), _mm256_load_ps(tables.columns[1]));
        even = _mm256_fmadd_ps(_mm256_permute_ps(lo, 0xAA), _mm256_load_ps(tables.columns[2]), even);
        odd = _mm256_fmadd_ps(_mm256_permute_ps(lo, 0xFF), _mm256_load_ps(tables.columns[3]), odd);
        even = _mm256_fmadd_ps(_mm256_permute_ps(hi, 0x00), _mm256_load_ps(tables.columns[4]), even);
        odd = _mm256_fmadd_ps(_mm256_permute_ps(hi, 0x55), _mm256_load_ps(tables.columns[5]), odd);
        even = _mm256_fmadd_ps(_mm256_permute_ps(hi, 0xAA), _mm256_load_ps(tables.columns[6]), even);
        odd = _mm256_fmadd_ps(_mm256_permute_ps(hi, 0xFF), _mm256_load_ps(tables.columns[7]), odd);
        StoreOneRow(_mm256_add_ps(even, odd), out + 8 * y);
    }
}

IDCT_AVX2 void Rows88Avx2(const int16_t* in, int16_t* out, unsigned rows) {
    const BlockFacts facts = Inspect(in);
    if (facts.onlyDc)
        return FillMean(in[0], out);
    // The row sets of the reduced-scale decodes get their own unrolled copies. Four rows (scale 2)
    // take the whole transform's way, which costs hardly more; one or two rows the vertical-first
    // way, which needs no integer check: single precision holds any 16-bit coefficients.
    switch (rows) {
    case 0xFF:
        if (!facts.large)
            return Whole88(in, out, 0xFF);
        return VerticalFirstAvx2(in, tables.vertical88, 0xFF, out);
    case 0x55:
        if (!facts.large)
            return Whole88(in, out, 0x55);
        return VerticalFirstAvx2(in, tables.vertical88, 0x55, out);
    case 0x11:
        return VerticalFirstAvx2(in, tables.vertical88, 0x11, out);
    case 0x01:
        return VerticalFirstAvx2(in, tables.vertical88, 0x01, out);
    default:
        return VerticalFirstAvx2(in, tables.vertical88, rows, out);
    }
}

IDCT_AVX2 void Whole248Avx2(int16_t* block) {
    const BlockFacts facts = Inspect(block);
    if (facts.onlyDc)
        return FillMean(block[0], block);
    if (!facts.large)
        return Whole248(block, block);
    VerticalFirstAvx2(block, tables.vertical248, 0xFF, block);
}

IDCT_AVX2 void ClearBlockAvx2(int16_t* block) {
    const __m256i zero = _mm256_setzero_si256();
    for (int i = 0; i < 64; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + i), zero);
}

bool HasVectorPath() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return has;
}

} // namespace

void InverseDct88Rows(int16_t* block, unsigned rows) {
    if (HasVectorPath())
        return Rows88Avx2(block, block, rows);
    idct_portable::InverseDct88Rows(block, rows);
}

void InverseDct88Into(int16_t* coefficients, int16_t* samples, unsigned rows) {
    if (!HasVectorPath())
        return idct_portable::InverseDct88Into(coefficients, samples, rows);
    Rows88Avx2(coefficients, samples, rows);
    ClearBlockAvx2(coefficients);
}

void InverseDct248(int16_t* block) {
    if (HasVectorPath())
        return Whole248Avx2(block);
    idct_portable::InverseDct248(block);
}

#else

void InverseDct88Rows(int16_t* block, unsigned rows) {
    idct_portable::InverseDct88Rows(block, rows);
}

void InverseDct88Into(int16_t* coefficients, int16_t* samples, unsigned rows) {
    idct_portable::InverseDct88Into(coefficients, samples, rows);
}

void InverseDct248(int16_t* block) {
    idct_portable::InverseDct248(block);
}

#endif

void InverseDct88(int16_t* block) {
    InverseDct88Rows(block, 0xFF);
}
