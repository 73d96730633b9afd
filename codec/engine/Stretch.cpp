#include "Stretch.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "BlockDecode.h"
#include "EncodeNarrow.h"
#include "Engine.h"
#include "EngineSimd.h"
#include "FrameFormat.h"
#include "WorkerPool.h"

namespace {

struct StretchWorker {};

// Rows first..last of a job; StretchRow passes over rows outside its picture.
void RunRows(const StretchJob& job, int first, int last) {
    for (int r = first; r <= last; ++r)
        StretchRow(job, r);
}

// Whether a band's job can do rows at all: SetupStretchJob leaves a job without row buffers, or
// with pixels the pass does not know, without rows.
bool CanDoRows(const StretchJob& job) {
    return job.rowBuffer[0] && job.rowBuffer[1] && job.rowBuffer[2] && job.width > 0 &&
           (job.yuy2 || job.bytesPerPixel == 3 || job.bytesPerPixel == 4);
}

// A run of the pool: the rows of the picture, which depend on no other row, handed out as the
// participants come for them; each does its rows with its own band's job, whose row buffers are
// its own. A participant whose job cannot do rows takes none and leaves them to the others.
struct StretchPoolJob {
    StretchJob band;
    SharedRuns* rows;
    int participant; // the band's number
};

// band is the participant's number among the run's participants.
void TakeRows(const StretchJob& own, int band, SharedRuns& rows) {
    if (!CanDoRows(own))
        return;
    rows.TakeEach(band, [&](int first, int last) { RunRows(own, first, last); });
}

void RunStretchJob(StretchWorker*, const StretchPoolJob& job) {
    TakeRows(job.band, job.participant, *job.rows);
}

WorkerPool<StretchWorker, StretchPoolJob, RunStretchJob>& Pool() {
    static WorkerPool<StretchWorker, StretchPoolJob, RunStretchJob> pool("Could not create Stretch thread");
    return pool;
}

// The row buffers outlive the pool's workers: they are made once per slot and kept.
struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
std::unique_ptr<uint8_t, FreeDeleter> rowBuffers[MaxPoolWorkers][3];
// Jobs on the calling thread when the pool has no live worker.
StretchJob callerJobs[MaxPoolWorkers];
// Test hook: the band whose row buffers cannot be had (-1: none).
std::atomic<int> bandWithoutBuffers{-1};
// The band count of the pass begun last (under StretchMutex).
std::atomic<int> passBands{1};

// Band k's job record: the pool's while it has workers, else the calling thread's.
StretchJob& BandJob(int k) {
    return Pool().Live() > 0 ? Pool().JobRecord(k).band : callerJobs[k];
}

inline uint8_t Clamp8(int v) {
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

#if defined(__x86_64__) && defined(__GNUC__)
const bool haveSsse3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();

// B, G, R, 0 words to three-byte pixels, four a step with one byte shuffle. Each 16-byte store
// reaches 4 bytes into the next step's pixels, so the steps stop 4 pixels early; answers the
// pixels done.
__attribute__((target("ssse3"))) int PackThreeBytePixels(const uint32_t* packed, int n, uint8_t* out) {
    const __m128i drop = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    for (; x + 8 <= n; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(v, drop));
    }
    return x;
}
#else
int PackThreeBytePixels(const uint32_t*, int, uint8_t*) {
    return 0;
}
const bool haveSsse3 = false;
#endif

// Planar intermediate (luminance bytes, then Cr and Cb as 16-bit values one a pixel pair at
// width and twice width bytes) to B, G, R (and 0) pixels. Pixel x takes the chroma of pair x / 2,
// odd pixels the mean of that pair and the next (the last pair's odd pixel that pair alone).
constexpr int PlanarMaxPixels = StretchRowBufferBytes / 3 + 1;

// Chroma a row of 16-bit sums can take exactly: every product of a colour constant with such a
// value and the sums of the green term fit in 16 bits, and a luminance term added with
// saturation only saturates where the formula's result clamps to 255 anyway.
constexpr int PlanarChromaLimit = 254;

inline int16_t Chroma(const uint8_t* row, int i) {
    int16_t v;
    std::memcpy(&v, row + 2 * i, 2);
    return v;
}

// The colour sums of pixels from .. n - 1 in 32 bits: the formulas as written.
inline void PlanarSums32(const uint8_t* src, const uint8_t* crRow, const uint8_t* cbRow, int pairs, int from,
                         uint32_t* packed, const ColourConstants& k) {
    const int KL = k.KL, KRV = k.KRV, KBU = k.KBU, KGU = k.KGU, KGV = k.KGV, rounding = k.rounding;
    for (int x = from; x < 2 * pairs; ++x) {
        const int i = x / 2, following = std::min(i + 1, pairs - 1);
        const int cr = x & 1 ? int16_t((Chroma(crRow, i) + Chroma(crRow, following)) >> 1) : Chroma(crRow, i);
        const int cb = x & 1 ? int16_t((Chroma(cbRow, i) + Chroma(cbRow, following)) >> 1) : Chroma(cbRow, i);
        const int ys = src[x] * KL + rounding;
        const int bb = std::clamp((KBU * cb + ys) >> 6, 0, 255);
        const int gg = std::clamp((KGU * cb + KGV * cr + ys) >> 6, 0, 255);
        const int rr = std::clamp((KRV * cr + ys) >> 6, 0, 255);
        packed[x] = uint32_t(bb | gg << 8 | rr << 16);
    }
}

#if defined(__SSE2__)
// Whether every Cr and Cb value of the row's pairs lies within -limit .. limit.
inline bool ChromaWithin(const uint8_t* crRow, const uint8_t* cbRow, int pairs, int limit) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    int i = 0;
    for (; i + 8 <= pairs; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(crRow + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cbRow + 2 * i));
        lo = _mm_min_epi16(lo, _mm_min_epi16(a, b));
        hi = _mm_max_epi16(hi, _mm_max_epi16(a, b));
    }
    const __m128i outside = _mm_or_si128(_mm_cmplt_epi16(lo, _mm_set1_epi16(int16_t(-limit))),
                                         _mm_cmpgt_epi16(hi, _mm_set1_epi16(int16_t(limit))));
    if (_mm_movemask_epi8(outside) != 0)
        return false;
    for (; i < pairs; ++i)
        if (std::abs(Chroma(crRow, i)) > limit || std::abs(Chroma(cbRow, i)) > limit)
            return false;
    return true;
}

// The same sums in 16 bits, eight pixels a step, for rows whose chroma stays within
// PlanarChromaLimit; gives the same pixels. Stops where a step would read chroma past the row's
// last pair and answers the pixels done.
inline int PlanarSums16(const uint8_t* src, const uint8_t* crRow, const uint8_t* cbRow, int pairs, int from,
                        uint32_t* packed, const ColourConstants& k) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i kl = _mm_set1_epi16(k.KL), round = _mm_set1_epi16(k.rounding);
    const __m128i krv = _mm_set1_epi16(k.KRV), kbu = _mm_set1_epi16(k.KBU);
    const __m128i kgu = _mm_set1_epi16(k.KGU), kgv = _mm_set1_epi16(k.KGV);
    int x = from;
    for (; x / 2 + 9 <= pairs; x += 8) {
        const uint8_t* c = crRow + x; // pair x / 2
        const uint8_t* b = cbRow + x;
        const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 2));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2));
        const __m128i crx = _mm_unpacklo_epi16(c0, _mm_srai_epi16(_mm_add_epi16(c0, c1), 1));
        const __m128i cbx = _mm_unpacklo_epi16(b0, _mm_srai_epi16(_mm_add_epi16(b0, b1), 1));
        __m128i y = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x));
        y = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(y, zero), kl), round);
        const __m128i bb = _mm_srai_epi16(_mm_adds_epi16(_mm_mullo_epi16(cbx, kbu), y), 6);
        const __m128i gg = _mm_srai_epi16(
            _mm_adds_epi16(_mm_add_epi16(_mm_mullo_epi16(cbx, kgu), _mm_mullo_epi16(crx, kgv)), y), 6);
        const __m128i rr = _mm_srai_epi16(_mm_adds_epi16(_mm_mullo_epi16(crx, krv), y), 6);
        const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(bb, bb), _mm_packus_epi16(gg, gg));
        const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(rr, rr), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + x), _mm_unpacklo_epi16(bg, r0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + x + 4), _mm_unpackhi_epi16(bg, r0));
    }
    return x;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
const bool cpuHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
std::atomic<bool> haveAvx2{cpuHasAvx2};

// Byte shuffles that take a lane's eight pixels, blue bytes then green bytes (bg) and red bytes
// (r), to three-byte pixels: output bytes 0-15 and 16-23 each from both registers.
// Output byte j's source in bg (red false) or in r (red true); -1 (zero) where the other has it.
constexpr int8_t ThreeBytePick(int j, bool red) {
    const int component = j % 3, pixel = j / 3;
    if (j >= 24 || (component == 2) != red)
        return -1;
    return int8_t(component == 1 ? 8 + pixel : pixel);
}
template <int First, bool Red> __attribute__((target("avx2"), always_inline)) inline __m256i ThreeByteMask() {
    alignas(32) int8_t m[32];
    for (int i = 0; i < 32; ++i)
        m[i] = ThreeBytePick(First + i % 16, Red);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
}

// Eight 16-bit chroma values from `at` on: the first four in the low half of lane 0, the next
// four in that of lane 1.
__attribute__((target("avx2"), always_inline)) inline __m256i SpreadChroma(const uint8_t* at) {
    const __m256i v = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
    return _mm256_permute4x64_epi64(v, 0x50);
}

// PlanarSums16's arithmetic in 256-bit vectors, sixteen pixels a step (eight in each lane), and
// the bytes put straight into three-byte pixels. Same bounds as PlanarSums16; answers the pixels
// done.
__attribute__((target("avx2"))) int PlanarRgb24Avx2(const uint8_t* src, const uint8_t* crRow,
                                                    const uint8_t* cbRow, int pairs, uint8_t* out,
                                                    const ColourConstants& k) {
    const __m256i kl = _mm256_set1_epi16(k.KL), round = _mm256_set1_epi16(k.rounding);
    const __m256i krv = _mm256_set1_epi16(k.KRV), kbu = _mm256_set1_epi16(k.KBU);
    const __m256i kgu = _mm256_set1_epi16(k.KGU), kgv = _mm256_set1_epi16(k.KGV);
    const __m256i pickLow = ThreeByteMask<0, false>(), rLow = ThreeByteMask<0, true>();
    const __m256i pickHigh = ThreeByteMask<16, false>(), rHigh = ThreeByteMask<16, true>();
    int x = 0;
    for (; x / 2 + 9 <= pairs; x += 16) {
        const __m256i c0 = SpreadChroma(crRow + x), c1 = SpreadChroma(crRow + x + 2);
        const __m256i b0 = SpreadChroma(cbRow + x), b1 = SpreadChroma(cbRow + x + 2);
        const __m256i crx = _mm256_unpacklo_epi16(c0, _mm256_srai_epi16(_mm256_add_epi16(c0, c1), 1));
        const __m256i cbx = _mm256_unpacklo_epi16(b0, _mm256_srai_epi16(_mm256_add_epi16(b0, b1), 1));
        __m256i y = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)));
        y = _mm256_add_epi16(_mm256_mullo_epi16(y, kl), round);
        const __m256i bb = _mm256_srai_epi16(_mm256_adds_epi16(_mm256_mullo_epi16(cbx, kbu), y), 6);
        const __m256i gg = _mm256_srai_epi16(
            _mm256_adds_epi16(_mm256_add_epi16(_mm256_mullo_epi16(cbx, kgu), _mm256_mullo_epi16(crx, kgv)),
                              y),
            6);
        const __m256i rr = _mm256_srai_epi16(_mm256_adds_epi16(_mm256_mullo_epi16(crx, krv), y), 6);
        const __m256i bg = _mm256_packus_epi16(bb, gg);
        const __m256i r = _mm256_packus_epi16(rr, rr);
        const __m256i low = _mm256_or_si256(_mm256_shuffle_epi8(bg, pickLow), _mm256_shuffle_epi8(r, rLow));
        const __m256i high =
            _mm256_or_si256(_mm256_shuffle_epi8(bg, pickHigh), _mm256_shuffle_epi8(r, rHigh));
        uint8_t* o = out + 3 * x;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(low));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_castsi256_si128(high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 24), _mm256_extracti128_si256(low, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 40), _mm256_extracti128_si256(high, 1));
    }
    return x;
}
#endif

template <int Bpp>
inline __attribute__((always_inline)) void PlanarToRgbAs(const uint8_t* src, int width, int pixels,
                                                         uint8_t* out, const ColourConstants& k) {
    const int pairs = pixels / 2, n = 2 * pairs;
    const uint8_t* crRow = src + width;
    const uint8_t* cbRow = src + 2 * width;
    alignas(32) uint32_t packed[PlanarMaxPixels + 4];
    // Pixels before `direct` went straight to the output; the rest go through packed.
    int done = 0, direct = 0;
#if defined(__SSE2__)
    if (ChromaWithin(crRow, cbRow, pairs, PlanarChromaLimit)) {
#if defined(__x86_64__) && defined(__GNUC__)
        if (Bpp == 3 && haveAvx2)
            direct = done = PlanarRgb24Avx2(src, crRow, cbRow, pairs, out, k);
#endif
        done = PlanarSums16(src, crRow, cbRow, pairs, done, packed, k);
    }
#endif
    PlanarSums32(src, crRow, cbRow, pairs, done, packed, k);
    if constexpr (Bpp == 4) {
        std::memcpy(out, packed, size_t(n) * 4);
    } else {
        int x = direct + (haveSsse3 ? PackThreeBytePixels(packed + direct, n - direct, out + 3 * direct) : 0);
        for (; x + 4 <= n; x += 4) {
            StoreFourPixels24(out + 3 * x, packed + x);
        }
        for (; x < n; ++x)
            std::memcpy(out + 3 * x, &packed[x], 3);
    }
}

ENGINE_HOT_CLONES void PlanarToRgb(const uint8_t* src, int width, int pixels, int bpp, uint8_t* out) {
    if (pixels < 2)
        return;
    const ColourConstants& k = ColourConstantsFor(ColourMatrixSelector);
    if (bpp == 4)
        PlanarToRgbAs<4>(src, width, pixels, out, k);
    else
        PlanarToRgbAs<3>(src, width, pixels, out, k);
}

// Decode sharpening: (18 s - left - right) >> 4 per component; the end pixels are copied.
ENGINE_HOT_CLONES void SharpenDecode(const uint8_t* s, uint8_t* o, int pixels, int bpp) {
    const int bytes = pixels * bpp;
    std::memcpy(o, s, size_t(std::min(bytes, bpp)));
    for (int i = bpp; i < bytes - bpp; ++i)
        o[i] = Clamp8((18 * s[i] - s[i - bpp] - s[i + bpp]) >> 4);
    if (pixels > 1)
        std::memcpy(o + bytes - bpp, s + bytes - bpp, size_t(bpp));
    if (bpp == 4)
        for (int i = 3; i < bytes; i += 4)
            o[i] = 0;
}

// Encode sharpening: (10 s - left - right) >> 3; the two end pixels on each side are copied.
ENGINE_HOT_CLONES void SharpenEncode(const uint8_t* s, uint8_t* o, int pixels, int bpp) {
    const int bytes = pixels * bpp;
    const int head = std::min(bytes, 2 * bpp);
    std::memcpy(o, s, size_t(head));
    for (int i = 2 * bpp; i < bytes - 2 * bpp; ++i)
        o[i] = Clamp8((10 * s[i] - s[i - bpp] - s[i + bpp]) >> 3);
    const int tail = std::max(head, bytes - 2 * bpp);
    std::memcpy(o + tail, s + tail, size_t(bytes - tail));
}

// The remaining outputs take the following source pixels one by one; the last output takes the
// last source pixel.
inline void CopyTail(const uint8_t* s, int si, int n, uint8_t* o, int oi, int outPixels, int bpp) {
    for (; oi < outPixels; ++oi) {
        const int from = oi == outPixels - 1 ? n - 1 : std::min(si++, n - 1);
        std::memcpy(o + oi * bpp, s + from * bpp, size_t(bpp));
    }
}

// Widening in whole periods of 16-byte vectors. Every output byte is (wa x a + wb x b + round) >> 6
// of two source bytes a and b (the group formulas scaled to a common shift of 6, which gives the
// same integers); a period is the smallest run of groups whose output fills whole 8-byte chunks,
// and each chunk has its own byte shuffle, weights and rounding, built once.
struct WidenKernel {
    bool usable = false;
    int groupsPerPeriod = 0;
    int chunks = 0;
    int maxBase = 0;
    int base[12] = {};
    alignas(16) uint8_t shuffle[12][16] = {};
    alignas(16) int8_t weights[12][16] = {};
    alignas(16) int16_t round[12][8] = {};
};

struct Tap {
    int relA, wa, relB, wb, round;
};
// Taps of output pixel m of a group, relative to the group's first source pixel.
constexpr Tap Taps23[3] = {{0, 53, -1, 11, 0}, {0, 32, 1, 32, 32}, {1, 53, 2, 11, 0}};
constexpr Tap Taps34[4] = {{0, 56, -1, 8, 0}, {0, 24, 1, 40, 0}, {1, 40, 2, 24, 0}, {2, 56, 3, 8, 0}};

WidenKernel BuildWidenKernel(bool twoToThree, int bpp) {
    WidenKernel k;
    const int gIn = twoToThree ? 2 : 3, gOut = twoToThree ? 3 : 4;
    const Tap* taps = twoToThree ? Taps23 : Taps34;
    const int groupBytes = gOut * bpp;
    int periodOut = groupBytes;
    while (periodOut % 8 != 0)
        periodOut += groupBytes;
    k.groupsPerPeriod = periodOut / groupBytes;
    k.chunks = periodOut / 8;
    if (k.chunks > 12)
        return k;
    for (int q = 0; q < k.chunks; ++q) {
        int first[8], second[8], lo = 1 << 30, hi = -(1 << 30);
        for (int t = 0; t < 8; ++t) {
            const int j = 8 * q + t, o = j / bpp, c = j % bpp, g = o / gOut, m = o % gOut;
            first[t] = (g * gIn + taps[m].relA) * bpp + c;
            second[t] = (g * gIn + taps[m].relB) * bpp + c;
            lo = std::min({lo, first[t], second[t]});
            hi = std::max({hi, first[t], second[t]});
            k.weights[q][2 * t] = int8_t(taps[m].wa);
            k.weights[q][2 * t + 1] = int8_t(taps[m].wb);
            k.round[q][t] = int16_t(taps[m].round);
        }
        if (hi - lo >= 16)
            return k;
        k.base[q] = lo;
        k.maxBase = std::max(k.maxBase, lo);
        for (int t = 0; t < 8; ++t) {
            k.shuffle[q][2 * t] = uint8_t(first[t] - lo);
            k.shuffle[q][2 * t + 1] = uint8_t(second[t] - lo);
        }
    }
    k.usable = true;
    return k;
}

#if defined(__x86_64__) && defined(__GNUC__)

// One 8-byte chunk of a period as eight 16-bit sums: output bytes 8q .. 8q + 7 from the period's
// source at from.
__attribute__((target("ssse3"), always_inline)) inline __m128i WidenChunk(const WidenKernel& k,
                                                                          const uint8_t* from, int q) {
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k.base[q]));
    const __m128i pairs =
        _mm_shuffle_epi8(src, _mm_load_si128(reinterpret_cast<const __m128i*>(k.shuffle[q])));
    const __m128i sum =
        _mm_maddubs_epi16(pairs, _mm_load_si128(reinterpret_cast<const __m128i*>(k.weights[q])));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_load_si128(reinterpret_cast<const __m128i*>(k.round[q]))),
                          6);
}

// Where the period of group g reads and writes, when every group of it is an inner one (more than
// 4 outputs left, its next group's first pixel present) and every load stays in the row.
inline bool InnerPeriod(const WidenKernel& k, bool twoToThree, int bpp, int n, int outPixels, int g,
                        int& srcOff, int& outOff) {
    const int gIn = twoToThree ? 2 : 3, gOut = twoToThree ? 3 : 4;
    const int last = g + k.groupsPerPeriod - 1;
    srcOff = g * gIn * bpp, outOff = g * gOut * bpp;
    return outPixels - last * gOut > 4 && (last + 1) * gIn < n && srcOff + k.maxBase + 16 <= n * bpp &&
           outOff + 8 * k.chunks <= outPixels * bpp;
}

// A period's chunks from q on, two to one pack and one 16-byte store.
__attribute__((target("ssse3"), always_inline)) inline void
WidenChunksFrom(const WidenKernel& k, const uint8_t* from, uint8_t* out, int q) {
    for (; q + 1 < k.chunks; q += 2)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * q),
                         _mm_packus_epi16(WidenChunk(k, from, q), WidenChunk(k, from, q + 1)));
    if (q < k.chunks) {
        const __m128i sum = WidenChunk(k, from, q);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * q), _mm_packus_epi16(sum, sum));
    }
}

// Runs whole inner periods from group *group on.
__attribute__((target("ssse3"))) void WidenPeriods(const WidenKernel& k, bool twoToThree, int bpp,
                                                   const uint8_t* s, int n, uint8_t* o, int outPixels,
                                                   int* group) {
    int g = *group, srcOff, outOff;
    for (; InnerPeriod(k, twoToThree, bpp, n, outPixels, g, srcOff, outOff); g += k.groupsPerPeriod)
        WidenChunksFrom(k, s + srcOff, o + outOff, 0);
    *group = g;
}

// The same in 256-bit vectors: a chunk in each lane, four chunks to a pack and a 32-byte store (the
// kernel's per-chunk shuffles, weights and rounding lie one after another, so two chunks' load as
// one vector).
__attribute__((target("avx2"), always_inline)) inline __m256i WidenTwoChunks(const WidenKernel& k,
                                                                             const uint8_t* from, int q) {
    const __m256i src = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k.base[q]))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k.base[q + 1])), 1);
    const __m256i pairs =
        _mm256_shuffle_epi8(src, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k.shuffle[q])));
    const __m256i sum =
        _mm256_maddubs_epi16(pairs, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k.weights[q])));
    return _mm256_srli_epi16(
        _mm256_add_epi16(sum, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k.round[q]))), 6);
}

__attribute__((target("avx2"))) void WidenPeriodsAvx2(const WidenKernel& k, bool twoToThree, int bpp,
                                                      const uint8_t* s, int n, uint8_t* o, int outPixels,
                                                      int* group) {
    int g = *group, srcOff, outOff;
    for (; InnerPeriod(k, twoToThree, bpp, n, outPixels, g, srcOff, outOff); g += k.groupsPerPeriod) {
        int q = 0;
        for (; q + 3 < k.chunks; q += 4) {
            // Lanes hold chunks q, q + 2 | q + 1, q + 3 after the pack; the permute puts them in order.
            const __m256i packed =
                _mm256_packus_epi16(WidenTwoChunks(k, s + srcOff, q), WidenTwoChunks(k, s + srcOff, q + 2));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + outOff + 8 * q),
                                _mm256_permute4x64_epi64(packed, 0xD8));
        }
        WidenChunksFrom(k, s + srcOff, o + outOff, q);
    }
    *group = g;
}

const WidenKernel kernels[2][2] = {{BuildWidenKernel(false, 3), BuildWidenKernel(false, 4)},
                                   {BuildWidenKernel(true, 3), BuildWidenKernel(true, 4)}};

inline void WidenFast(bool twoToThree, int bpp, const uint8_t* s, int n, uint8_t* o, int outPixels,
                      int* group) {
    const WidenKernel& k = kernels[twoToThree ? 1 : 0][bpp == 4 ? 1 : 0];
    if (haveAvx2 && k.usable)
        WidenPeriodsAvx2(k, twoToThree, bpp, s, n, o, outPixels, group);
    else if (haveSsse3 && k.usable)
        WidenPeriods(k, twoToThree, bpp, s, n, o, outPixels, group);
}
#else
inline void WidenFast(bool, int, const uint8_t*, int, uint8_t*, int, int*) {}
#endif

// 2 to 3 (DVCPRO HD 1080/59.94).
template <int bpp>
inline __attribute__((always_inline)) void Widen23As(const uint8_t* s, int n, uint8_t* o, int outPixels) {
    if (n <= 0)
        return;
    int si = 0, oi = 0;
    auto group = [&] {
        for (int c = 0; c < bpp; ++c) {
            const int s0 = s[si * bpp + c], s1 = s[(si + 1) * bpp + c];
            const int prev = si == 0 ? s0 : s[(si - 1) * bpp + c];
            const int s2 = si + 2 < n ? s[(si + 2) * bpp + c] : s1;
            o[oi * bpp + c] = uint8_t((53 * s0 + 11 * prev) >> 6);
            o[(oi + 1) * bpp + c] = uint8_t((s0 + s1 + 1) >> 1);
            o[(oi + 2) * bpp + c] = uint8_t((53 * s1 + 11 * s2) >> 6);
        }
        si += 2;
        oi += 3;
    };
    // The first group has no left neighbour; the vectors take the inner groups after it.
    if (outPixels - oi > 4 && si + 1 < n)
        group();
    int g = si / 2;
    WidenFast(true, bpp, s, n, o, outPixels, &g);
    si = 2 * g, oi = 3 * g;
    while (outPixels - oi > 4 && si + 1 < n)
        group();
    // The last group takes s2 as s1.
    const int a = std::min(si, n - 1), b = std::min(si + 1, n - 1);
    for (int c = 0; c < bpp; ++c) {
        const int s0 = s[a * bpp + c], s1 = s[b * bpp + c];
        const int prev = a == 0 ? s0 : s[(a - 1) * bpp + c];
        const int v[3] = {(53 * s0 + 11 * prev) >> 6, (s0 + s1 + 1) >> 1, (53 * s1 + 11 * s1) >> 6};
        for (int j = 0; j < 3 && oi + j < outPixels; ++j)
            o[(oi + j) * bpp + c] = uint8_t(v[j]);
    }
}

// 3 to 4 (DVCPRO HD 720 and 1080/50).
template <int bpp>
inline __attribute__((always_inline)) void Widen34As(const uint8_t* s, int n, uint8_t* o, int outPixels) {
    if (n <= 0)
        return;
    int si = 0, oi = 0;
    auto group = [&] {
        for (int c = 0; c < bpp; ++c) {
            const int s0 = s[si * bpp + c], s1 = s[(si + 1) * bpp + c], s2 = s[(si + 2) * bpp + c];
            const int prev = si == 0 ? s0 : s[(si - 1) * bpp + c];
            const int s3 = si + 3 < n ? s[(si + 3) * bpp + c] : s2;
            o[oi * bpp + c] = uint8_t((7 * s0 + prev) >> 3);
            o[(oi + 1) * bpp + c] = uint8_t((3 * s0 + 5 * s1) >> 3);
            o[(oi + 2) * bpp + c] = uint8_t((5 * s1 + 3 * s2) >> 3);
            o[(oi + 3) * bpp + c] = uint8_t((7 * s2 + s3) >> 3);
        }
        si += 3;
        oi += 4;
    };
    if (outPixels - oi > 4 && si + 2 < n)
        group();
    int g = si / 3;
    WidenFast(false, bpp, s, n, o, outPixels, &g);
    si = 3 * g, oi = 4 * g;
    while (outPixels - oi > 4 && si + 2 < n)
        group();
    CopyTail(s, si, n, o, oi, outPixels, bpp);
}

ENGINE_HOT_CLONES void Widen23(const uint8_t* s, int n, uint8_t* o, int outPixels, int bpp) {
    if (bpp == 4)
        Widen23As<4>(s, n, o, outPixels);
    else
        Widen23As<3>(s, n, o, outPixels);
}

ENGINE_HOT_CLONES void Widen34(const uint8_t* s, int n, uint8_t* o, int outPixels, int bpp) {
    if (bpp == 4)
        Widen34As<4>(s, n, o, outPixels);
    else
        Widen34As<3>(s, n, o, outPixels);
}

// 3 to 2 (encoding 1080/59.94).
void Narrow32(const uint8_t* s, int n, uint8_t* o, int outPixels, int bpp) {
    if (n <= 0)
        return;
    int si = 0, oi = 0;
    NarrowGroups32(s, n, o, outPixels, bpp, si, oi);
    for (; outPixels - oi > 3 && si + 2 < n; si += 3, oi += 2)
        for (int c = 0; c < bpp; ++c) {
            const int s0 = s[si * bpp + c], s1 = s[(si + 1) * bpp + c], s2 = s[(si + 2) * bpp + c];
            o[oi * bpp + c] = uint8_t((3 * s0 + s1) >> 2);
            o[(oi + 1) * bpp + c] = uint8_t((3 * s2 + s1) >> 2);
        }
    CopyTail(s, si, n, o, oi, outPixels, bpp);
}

// 4 to 3 (encoding 720 and 1080/50).
void Narrow43(const uint8_t* s, int n, uint8_t* o, int outPixels, int bpp) {
    if (n <= 0)
        return;
    int si = 0, oi = 0;
    NarrowGroups43(s, n, o, outPixels, bpp, si, oi);
    for (; outPixels - oi > 4 && si + 3 < n; si += 4, oi += 3)
        for (int c = 0; c < bpp; ++c) {
            const int s0 = s[si * bpp + c], s1 = s[(si + 1) * bpp + c], s2 = s[(si + 2) * bpp + c],
                      s3 = s[(si + 3) * bpp + c];
            o[oi * bpp + c] = uint8_t((53 * s0 + 11 * s1) >> 6);
            o[(oi + 1) * bpp + c] = uint8_t((s1 + s2 + 1) >> 1);
            o[(oi + 2) * bpp + c] = uint8_t((53 * s3 + 11 * s2) >> 6);
        }
    CopyTail(s, si, n, o, oi, outPixels, bpp);
}

inline uint8_t Avg(int a, int b) {
    return uint8_t((a + b + 1) >> 1);
}

// YUY2 widening: 4 pixels to 6 (code 1) or 6 to 8 (codes 2-4), until the output row is full.
void WidenYuy2(const uint8_t* s, int n, uint8_t* o, int outPixels, int frameFormat) {
    const int outPairs = outPixels / 2, inPairs = n / 2;
    if (inPairs <= 0)
        return;
    int op = 0, ip = 0;
    auto put = [&](int y0, int u, int y1, int v) {
        if (op >= outPairs)
            return;
        uint8_t* p = o + 4 * op++;
        p[0] = uint8_t(y0), p[1] = uint8_t(u), p[2] = uint8_t(y1), p[3] = uint8_t(v);
    };
    if (frameFormat == FormatHD1080_5994) {
        for (; op < outPairs && ip + 2 <= inPairs; ip += 2) {
            const uint8_t* q = s + 4 * ip;
            const int Y0 = q[0], U0 = q[1], Y1 = q[2], V0 = q[3], Y2 = q[4], U1 = q[5], Y3 = q[6], V1 = q[7];
            put(Y0, U0, Avg(Y0, Y1), V0);
            put(Y1, U0, Y2, V1);
            put(Avg(Y2, Y3), U1, Y3, V1);
        }
    } else {
        for (; op < outPairs && ip + 3 <= inPairs; ip += 3) {
            const uint8_t* q = s + 4 * ip;
            const int Y0 = q[0], U0 = q[1], Y1 = q[2], V0 = q[3], Y2 = q[4], U1 = q[5], Y3 = q[6], V1 = q[7];
            const int Y4 = q[8], U2 = q[9], Y5 = q[10], V2 = q[11];
            put(Y0, U0, Avg(Y0, Y1), V0);
            put(Avg(Y1, Y2), Avg(U0, U1), Y2, Avg(V0, V1));
            put(Y3, Avg(U1, U2), Avg(Y3, Y4), Avg(V1, V2));
            put(Avg(Y4, Y5), U2, Y5, V2);
        }
    }
    // Rows whose size leaves pairs over repeat the last source pair rather than keep stale bytes.
    const uint8_t* last = s + 4 * (inPairs - 1);
    while (op < outPairs)
        put(last[0], last[1], last[2], last[3]);
}

// YUY2 narrowing by linear resampling in 16.16 fixed point.
void NarrowYuy2(const uint8_t* s, int n, uint8_t* o, int outPixels, uint32_t step) {
    if (n < 2)
        return;
    const int inPairs = n / 2;
    for (int i = 0; i < outPixels; ++i) {
        const uint32_t p = uint32_t(i) * step;
        const int a = std::min(int(p >> 16), n - 1), b = std::min(a + 1, n - 1);
        const int f = int(p & 0xFFFF);
        const int ya = s[2 * a], yb = s[2 * b];
        o[2 * i] = uint8_t(ya + (((yb - ya) * f) >> 16));
    }
    for (int i = 0; i < outPixels / 2; ++i) {
        const uint32_t p = uint32_t(i) * step;
        const int a = std::min(int(p >> 16), inPairs - 1), b = std::min(a + 1, inPairs - 1);
        const int f = int(p & 0xFFFF);
        for (int c : {1, 3}) {
            const int va = s[4 * a + c], vb = s[4 * b + c];
            o[4 * i + c] = uint8_t(va + (((vb - va) * f) >> 16));
        }
    }
}

bool Fits(size_t start, size_t bytes, size_t size) {
    return start <= size && bytes <= size - start;
}

void DecodeRgbRow(const StretchJob& j, int row) {
    const int bpp = j.bytesPerPixel;
    const int stride = StretchRowStride(j.width, bpp, false);
    const size_t at = size_t(row) * size_t(stride);
    const int coded = j.fullSize ? StretchCodedWidth(j.frameFormat) / j.scale : j.width;
    const bool planar = j.fullSize && j.scale == 1;
    const size_t sourceBytes = planar ? size_t(2 * j.width + coded) : size_t(coded) * size_t(bpp);
    // Only the planar intermediate may keep its rows elsewhere.
    const auto sourceAt = [&](int r) {
        return size_t(planar && j.sourceRows != nullptr ? j.sourceRows[r] : r) * size_t(stride);
    };
    const size_t from = sourceAt(row);
    if (!Fits(from, sourceBytes, j.sourceSize) || !Fits(at, size_t(j.width) * size_t(bpp), j.destinationSize))
        return;
    if (j.fullSize && coded * bpp > StretchRowBufferBytes)
        return;
    const uint8_t* cur = j.source + from;
    uint8_t* dst = j.destination + at;
    if (planar) {
        // Fetching the next row's three parts while this one is converted hides the wait for
        // them (the rows were written by the decoder, a part of them on other processors).
        if (row + 1 < j.height) {
            const size_t next = sourceAt(row + 1);
            if (Fits(next, sourceBytes, j.sourceSize))
                for (size_t b = 0; b < sourceBytes; b += 64)
                    __builtin_prefetch(j.source + next + b);
        }
        PlanarToRgb(cur, j.width, coded, bpp, j.rowBuffer[1]);
        cur = j.rowBuffer[1];
    }
    if (j.rotate) {
        // The mirrored row lands where the next step reads it: the row buffer when it is still to
        // be widened, the destination row otherwise. Rows are copied there first so that a mirror
        // from a separate source reaches the output too.
        uint8_t* target = j.fullSize ? j.rowBuffer[1] : dst;
        const int pixels = j.fullSize ? coded : j.width;
        if (cur != target)
            std::memmove(target, cur, size_t(pixels) * size_t(bpp));
        MirrorRowInPlace(target, pixels, bpp, false);
        cur = target;
    }
    if (!j.fullSize) {
        if (cur != dst)
            std::memmove(dst, cur, size_t(j.width) * size_t(bpp));
        return;
    }
    if (j.scale == 1) {
        SharpenDecode(cur, j.rowBuffer[2], coded, bpp);
        cur = j.rowBuffer[2];
    }
    if (j.frameFormat == FormatHD1080_5994)
        Widen23(cur, coded, dst, j.width, bpp);
    else
        Widen34(cur, coded, dst, j.width, bpp);
}

void DecodeYuy2Row(const StretchJob& j, int row) {
    const int stride = StretchRowStride(j.width, 2, true);
    const size_t at = size_t(row) * size_t(stride);
    const int coded = j.fullSize ? StretchCodedWidth(j.frameFormat) / j.scale : j.width;
    if (!Fits(at, size_t(coded) * 2, j.sourceSize) || !Fits(at, size_t(j.width) * 2, j.destinationSize))
        return;
    if (j.fullSize && coded * 2 > StretchRowBufferBytes)
        return;
    const uint8_t* cur = j.source + at;
    uint8_t* dst = j.destination + at;
    if (j.rotate) {
        uint8_t* target = j.fullSize ? j.rowBuffer[0] : dst;
        const int pixels = j.fullSize ? coded : j.width;
        if (cur != target)
            std::memmove(target, cur, size_t(pixels) * 2);
        MirrorRowInPlace(target, pixels, 2, true);
        cur = target;
    }
    if (!j.fullSize) {
        if (cur != dst)
            std::memmove(dst, cur, size_t(j.width) * 2);
        return;
    }
    WidenYuy2(cur, coded, dst, j.width, j.frameFormat);
}

void EncodeRgbRow(const StretchJob& j, int row) {
    const int bpp = j.bytesPerPixel;
    const bool code1 = j.frameFormat == FormatHD1080_5994;
    // The source has the display width; the destination the coded width.
    const int outPixels = j.fullSize ? (code1 ? j.width * 2 / 3 : j.width * 3 / 4) : j.width;
    const size_t inAt = size_t(row) * size_t(StretchRowStride(j.width, bpp, false));
    const size_t outAt = size_t(row) * size_t(StretchRowStride(outPixels, bpp, false));
    if (!Fits(inAt, size_t(j.width) * size_t(bpp), j.sourceSize) ||
        !Fits(outAt, size_t(outPixels) * size_t(bpp), j.destinationSize))
        return;
    const uint8_t* cur = j.source + inAt;
    uint8_t* dst = j.destination + outAt;
    if (!j.fullSize) {
        if (j.rotate) {
            if (cur != dst)
                std::memmove(dst, cur, size_t(j.width) * size_t(bpp));
            MirrorRowInPlace(dst, j.width, bpp, false);
        }
        return;
    }
    if (j.width * bpp > StretchRowBufferBytes)
        return;
    if (j.rotate) {
        std::memcpy(j.rowBuffer[0], cur, size_t(j.width) * size_t(bpp));
        MirrorRowInPlace(j.rowBuffer[0], j.width, bpp, false);
        cur = j.rowBuffer[0];
    }
    if (j.maxQuality) {
        SharpenEncode(cur, j.rowBuffer[1], j.width, bpp);
        cur = j.rowBuffer[1];
    }
    if (code1)
        Narrow32(cur, j.width, dst, outPixels, bpp);
    else
        Narrow43(cur, j.width, dst, outPixels, bpp);
}

void EncodeYuy2Row(const StretchJob& j, int row) {
    if (!j.fullSize)
        return;
    const bool code1 = j.frameFormat == FormatHD1080_5994;
    const int outPixels = code1 ? j.width * 2 / 3 : j.width * 3 / 4;
    const size_t inAt = size_t(row) * size_t(j.width) * 2, outAt = size_t(row) * size_t(outPixels) * 2;
    if (!Fits(inAt, size_t(j.width) * 2, j.sourceSize) ||
        !Fits(outAt, size_t(outPixels) * 2, j.destinationSize))
        return;
    NarrowYuy2(j.source + inAt, j.width, j.destination + outAt, outPixels, code1 ? 0x18000u : 0x15555u);
}

int BandCount() {
    const int live = Pool().Live();
    const int n = std::min(ProcessorCount.load(), live);
    return n > 0 ? n : 1;
}

} // namespace

int StretchRowStride(int width, int bytesPerPixel, bool yuy2) {
    if (yuy2)
        return width * 2;
    const int bytes = width * bytesPerPixel;
    return bytesPerPixel == 3 ? (bytes + 3) & ~3 : bytes;
}

int StretchCodedWidth(int frameFormat) {
    switch (frameFormat) {
    case FormatHD1080_5994:
        return 1280;
    case FormatHD1080_50:
        return 1440;
    case FormatHD720_5994:
    case FormatHD720_50:
        return 960;
    default:
        return 720;
    }
}

int StretchDisplayWidth(int frameFormat) {
    const int coded = StretchCodedWidth(frameFormat);
    if (frameFormat == FormatHD1080_5994)
        return coded * 3 / 2;
    if (IsHDFormat(frameFormat))
        return coded * 4 / 3;
    return coded;
}

int StretchBandCount() {
    return BandCount();
}

int BeginStretchPass() {
    const int n = BandCount();
    passBands.store(n, std::memory_order_relaxed);
    return n;
}

void SetupStretchJob(int k, uint8_t* destination, const uint8_t* source, int height, int width,
                     int bytesPerPixel, int yuy2, int frameFormat, int scale, int fullSize, int direction,
                     int rotate, int maxQuality, size_t destinationSize, size_t sourceSize,
                     const int* sourceRows) {
    const int n = passBands.load(std::memory_order_relaxed);
    if (k < 0 || k >= n || k >= MaxPoolWorkers)
        return;
    StretchJob& job = BandJob(k);
    for (int b = 0; b < 3; ++b) {
        if (!rowBuffers[k][b])
            rowBuffers[k][b].reset(static_cast<uint8_t*>(std::calloc(1, StretchRowBufferBytes)));
        job.rowBuffer[b] = rowBuffers[k][b].get();
    }
    if (k == bandWithoutBuffers.load(std::memory_order_relaxed))
        job.rowBuffer[0] = job.rowBuffer[1] = job.rowBuffer[2] = nullptr;
    const UnitRange range = WorkerUnits(k, n, height);
    job.firstRow = range.first;
    job.lastRow = range.last;
    job.source = source;
    job.destination = destination;
    job.yuy2 = yuy2;
    job.scale = scale > 0 ? scale : 1;
    job.bytesPerPixel = bytesPerPixel;
    job.rotate = rotate;
    job.maxQuality = maxQuality;
    job.frameFormat = frameFormat;
    job.direction = direction;
    job.fullSize = fullSize;
    job.width = width;
    job.height = height;
    job.destinationSize = destinationSize;
    job.sourceSize = sourceSize;
    job.sourceRows = sourceRows;
    // A job whose buffers could not be had, or whose pixels the pass does not know, does nothing.
    if (!job.rowBuffer[0] || !job.rowBuffer[1] || !job.rowBuffer[2] || width <= 0 ||
        (!yuy2 && bytesPerPixel != 3 && bytesPerPixel != 4))
        job.lastRow = job.firstRow - 1;
}

bool RunStretchPool() {
    auto& pool = Pool();
    const int n = passBands.load(std::memory_order_relaxed);
    const int height = std::max(BandJob(0).height, 0);
    if (pool.Live() > 0) {
        // The calling thread takes rows itself, with the last band's job, rather than sleeping
        // while the workers do them; with one band nothing is handed over at all. When its band
        // cannot do rows the workers are waited for, as the rows are all still there.
        SharedRuns rows(height, n, RunOrder::HomeRegions);
        for (int k = 0; k < n - 1; ++k) {
            pool.JobRecord(k).rows = &rows;
            pool.JobRecord(k).participant = k;
        }
        const bool ran = pool.DispatchShares(
            n - 1, [&] { TakeRows(BandJob(n - 1), n - 1, rows); }, [&] { return rows.AllTaken(); });
        return ran && rows.AllFinished() && rows.Failures() == 0;
    }
    // Without workers the rows run here, with whichever band's job can do them: the jobs differ
    // only in their row buffers and their share.
    for (int k = 0; k < n; ++k)
        if (CanDoRows(BandJob(k))) {
            RunRows(BandJob(k), 0, height - 1);
            return true;
        }
    return height == 0;
}

bool StretchBandCanDoRows(int k) {
    return k >= 0 && k < passBands.load(std::memory_order_relaxed) && CanDoRows(BandJob(k));
}

void RunStretchRows(int k, int first, int last) {
    if (!StretchBandCanDoRows(k))
        return;
    const StretchJob& job = BandJob(k);
    RunRows(job, std::max(first, 0), std::min(last, job.height - 1));
}

void CreateStretchPool(int count) {
    Pool().Create(count);
}
void StopStretchPool() {
    // StretchMutex is this pool's dispatcher lock.
    std::lock_guard<std::mutex> lock(StretchMutex);
    Pool().Stop();
}
int StretchWorkers() {
    return Pool().Live();
}

void SetStretchBandWithoutBuffersForTests(int k) {
    bandWithoutBuffers.store(k, std::memory_order_relaxed);
}

void SetStretchNarrowVectorsForTests(bool narrow) {
#if defined(__x86_64__) && defined(__GNUC__)
    haveAvx2 = cpuHasAvx2 && !narrow;
#else
    (void)narrow;
#endif
}

void StretchRow(const StretchJob& job, int row) {
    if (row < 0 || row >= job.height || job.width <= 0)
        return;
    if (job.direction == 1) {
        if (job.yuy2)
            DecodeYuy2Row(job, row);
        else
            DecodeRgbRow(job, row);
    } else {
        if (job.yuy2)
            EncodeYuy2Row(job, row);
        else
            EncodeRgbRow(job, row);
    }
}

void MirrorRowInPlace(uint8_t* row, int pixels, int bytesPerPixel, bool yuy2) {
    if (yuy2) {
        const int pairs = pixels / 2;
        for (int i = 0, j = pairs - 1; i <= j; ++i, --j) {
            uint8_t* a = row + 4 * i;
            uint8_t* b = row + 4 * j;
            if (i == j) {
                std::swap(a[0], a[2]);
                continue;
            }
            const uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
            a[0] = b[2], a[1] = b[1], a[2] = b[0], a[3] = b[3];
            b[0] = a2, b[1] = a1, b[2] = a0, b[3] = a3;
        }
        return;
    }
    if (bytesPerPixel == 4) {
        auto* p = reinterpret_cast<uint8_t*>(row);
        for (int i = 0, j = pixels - 1; i < j; ++i, --j) {
            uint32_t a, b;
            std::memcpy(&a, p + 4 * i, 4);
            std::memcpy(&b, p + 4 * j, 4);
            std::memcpy(p + 4 * i, &b, 4);
            std::memcpy(p + 4 * j, &a, 4);
        }
        return;
    }
    for (int i = 0, j = pixels - 1; i < j; ++i, --j)
        std::swap_ranges(row + i * bytesPerPixel, row + (i + 1) * bytesPerPixel, row + j * bytesPerPixel);
}
