/*
 * Turns source pixels into centred luma and subsampled chroma, and turns one block's quantised
 * coefficients into DV variable-length code. It also spreads that code over block areas, for the
 * encoders built on SegmentEncoder. SetFrame must come first, since every pixel read goes through
 * the flip, mirror, width and bytes-per-pixel it stores. For each block, StartBlock writes the
 * area head and clears the rest, then PutBlockCode or PutEndOfBlock builds the code in m_code.
 * PassOne copies that code into the area and spills what does not fit to m_bits, and Fill later
 * ORs spilled bits into areas with room left. The code tables are built once, on first use, from
 * AmplitudeCode, ZeroRunCode and DvJointCodes.
 */
#include "SegmentEncoder.h"

#include <algorithm>
#include <cstring>

#include "DifVlc.h"
#include "EncodeColour.h"
#include "Engine.h"
#include "EngineSimd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Put after a block's last pair, always as 4 bits.
constexpr uint32_t EndOfBlock = 0b0110;

// The run-0 amplitude code of a (1-255) with its sign.
DvPairCode AmplitudeCode(int a, int sign) {
    // Each band adds an offset to 2a + sign, so the sign is always the last bit. For example, a =
    // 3 with sign 0 gives 16 in 5 bits (10000).
    const uint32_t s = uint32_t(sign);
    if (a == 1)
        return {s, 3};
    if (a == 2)
        return {4 + s, 4};
    if (a <= 4)
        return {uint32_t(2 * a) + s + 10, 5};
    if (a <= 6)
        return {uint32_t(2 * a) + s + 34, 6};
    if (a <= 8)
        return {uint32_t(2 * a) + s + 86, 7};
    if (a <= 11)
        return {uint32_t(2 * a) + s + 200, 8};
    if (a <= 17)
        return {uint32_t(2 * a) + s + 444, 9};
    if (a <= 22)
        return {uint32_t(2 * a) + s + 946, 10};
    return {0xFE00 + uint32_t(2 * a) + s, 16};
}

// A run of r (1-62) zeros on its own.
DvPairCode ZeroRunCode(int r) {
    // For example, a run of 1 is 1998 in 11 bits. The lengths here must match ZeroRunLength.
    if (r <= 2)
        return {uint32_t(r) + 1997, 11};
    if (r <= 6)
        return {uint32_t(r) + 4009, 12};
    return {uint32_t(r) + 8063, 13};
}

int AmplitudeLength(int a) {
    // Must match AmplitudeCode's lengths band by band: index a holds the length for amplitude a,
    // and entry 0 is unused.
    static constexpr uint8_t small[23] = {0, 3, 4, 5, 5, 6, 6,  7,  7,  8,  8, 8,
                                          9, 9, 9, 9, 9, 9, 10, 10, 10, 10, 10};
    return a <= 22 ? small[a] : 16;
}
int ZeroRunLength(int r) {
    // A run of 0 has no zero-run code in front of the amplitude, so it costs nothing.
    return r == 0 ? 0 : r <= 2 ? 11 : r <= 6 ? 12 : 13;
}

// The joint codes for runs 0-14 and amplitudes 1-31 (0 = none), sign bit included, sign 0.
struct JointTable {
    // A length of 0 marks a pair with no joint code; callers then fall back to a zero-run code
    // followed by an amplitude code.
    uint8_t length[15][32] = {};
    uint32_t code[15][32] = {};
};

const JointTable& Joint() {
    static const JointTable table = [] {
        JointTable t;
        // Row 0 repeats AmplitudeCode for 1-22, so a run-0 lookup hits the table. Run 0 with
        // amplitudes 23-31 stays 0 and takes the 16-bit form.
        for (int a = 1; a <= 22; ++a) {
            const DvPairCode c = AmplitudeCode(a, 0);
            t.length[0][a] = uint8_t(c.length);
            t.code[0][a] = c.code;
        }
        for (int i = 0; i < DvJointCodeCount; ++i) {
            const DvCode& c = DvJointCodes[i];
            if (c.run < 1 || c.run > 14 || c.amplitude < 1 || c.amplitude > 31)
                continue;
            t.length[c.run][c.amplitude] = uint8_t(c.length);
            // The shift leaves the low bit free, so DvCodeFor can OR the sign into it.
            t.code[c.run][c.amplitude] = c.bits << 1; // the listed bits leave out the sign
        }
        return t;
    }();
    return table;
}

// The code length of every (run 0-62, amplitude) pair, amplitudes from 32 up sharing the last
// column (none of them has a joint code, and every amplitude from 23 up costs 16 bits), so a count
// is one lookup per non-zero coefficient.
// The code of every (run 0-62, amplitude 1-31) pair with a sign of 0, the sign being its last bit.
struct CodeTable {
    uint32_t code[63][32] = {};
    uint8_t length[63][32] = {};
};
// Declared here because its builder calls DvCodeFor, which is defined further down.
const CodeTable& Codes();

// Column 32 stands for every amplitude from 32 up. It is costed as DvCodeLength(run, 32), which
// equals the cost of any larger amplitude.
struct LengthTable {
    uint8_t length[63][33] = {};
};

const LengthTable& Lengths() {
    static const LengthTable table = [] {
        LengthTable t;
        for (int run = 0; run < 63; ++run)
            for (int a = 1; a <= 32; ++a)
                t.length[run][a] = uint8_t(DvCodeLength(run, a));
        return t;
    }();
    return table;
}

} // namespace

DvPairCode DvCodeFor(int run, int amplitude, int sign) {
    // Amplitudes above 255 are coded as 255.
    const int a = std::min(amplitude, 255);
    const JointTable& joint = Joint();
    if (run < 15 && a < 32 && joint.length[run][a])
        return {joint.code[run][a] | uint32_t(sign), joint.length[run][a]};
    const DvPairCode value = AmplitudeCode(a, sign);
    if (run == 0)
        return value;
    const DvPairCode zeros = ZeroRunCode(run);
    // The zero-run code comes first, then the amplitude code. For example, run 20 with amplitude
    // 40 is 13 + 16 = 29 bits, the longest code.
    return {zeros.code << value.length | value.code, zeros.length + value.length};
}

int DvCodeLength(int run, int amplitude) {
    if (run < 15 && amplitude < 32) {
        const int length = Joint().length[run][amplitude];
        if (length)
            return length;
    }
    // Chooses the same way DvCodeFor does, but adds only the two lengths.
    return ZeroRunLength(run) + AmplitudeLength(std::min(amplitude, 255));
}

namespace {

const CodeTable& Codes() {
    static const CodeTable table = [] {
        CodeTable t;
        // 63 runs cover every gap between positions 0 and 63. Amplitude 0 stays empty because only
        // non-zero amplitudes are looked up.
        for (int run = 0; run < 63; ++run)
            for (int a = 1; a < 32; ++a) {
                const DvPairCode c = DvCodeFor(run, a, 0);
                t.code[run][a] = c.code;
                t.length[run][a] = uint8_t(c.length);
            }
        return t;
    }();
    return table;
}

} // namespace

namespace {

// Bit p set when values[p] is not zero, position 0 left out: only the non-zero positions of a
// block cost code, so they are found a word at a time.
uint64_t NonZeroAC(const int16_t* values) {
    // Needs all 64 entries readable.
    uint64_t mask = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i + 8));
        // Each lane equal to zero becomes -1 and the others 0. Packing to bytes keeps those
        // values, and the inverted movemask gives one bit per non-zero entry.
        const __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        mask |= uint64_t(uint16_t(~_mm_movemask_epi8(z))) << i;
    }
#else
    for (int i = 0; i < 64; ++i)
        if (values[i])
            mask |= uint64_t(1) << i;
#endif
    // Position 0, the DC, is coded apart from the AC code.
    return mask & ~uint64_t(1);
}

// Bit p set when values[p] >= threshold (1-32767), position 0 left out.
uint64_t AtLeastAC(const int16_t* values, int threshold) {
    uint64_t mask = 0;
#if defined(__SSE2__)
    // The signed greater-than against threshold - 1 never sets a bit for a negative entry. That is
    // why magnitudes, not signed amplitudes, are passed.
    const __m128i below = _mm_set1_epi16(int16_t(threshold - 1));
    for (int i = 0; i < 64; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i + 8));
        const __m128i g = _mm_packs_epi16(_mm_cmpgt_epi16(a, below), _mm_cmpgt_epi16(b, below));
        mask |= uint64_t(uint16_t(_mm_movemask_epi8(g))) << i;
    }
#else
    for (int i = 0; i < 64; ++i)
        if (values[i] >= threshold)
            mask |= uint64_t(1) << i;
#endif
    return mask & ~uint64_t(1);
}

} // namespace

int CountScanBits(const int16_t* magnitudes) {
    const LengthTable& lengths = Lengths();
    int bits = 0;
    int previous = 0;
    uint64_t mask = NonZeroAC(magnitudes);
    while (mask) {
        const int pos = __builtin_ctzll(mask);
        mask &= mask - 1;
        const int a = magnitudes[pos];
        // Each run is the gap since the previous non-zero position, starting from 0. For example,
        // non-zero entries at 1 and 4 cost the pairs (run 0, a1) and (run 2, a4).
        bits += lengths.length[pos - previous - 1][a < 32 ? a : 32];
        previous = pos;
    }
    return bits;
}

int CountQuantisedBits(const int16_t* magnitudes, int multiplier) {
    // A multiplier below 1 counts as no code at all.
    if (multiplier < 1)
        return 0;
    const LengthTable& lengths = Lengths();
    // An amplitude is not zero exactly when magnitude x multiplier reaches 64.
    const int threshold = (64 + multiplier - 1) / multiplier;
    int bits = 0;
    int previous = 0;
    uint64_t mask = AtLeastAC(magnitudes, threshold);
    while (mask) {
        const int pos = __builtin_ctzll(mask);
        mask &= mask - 1;
        const int a = (int32_t(magnitudes[pos]) * multiplier + 64) >> 7;
        bits += lengths.length[pos - previous - 1][a < 32 ? a : 32];
        previous = pos;
    }
    return bits;
}

void SegmentEncoder::SetFrame(const EncodeJob& job) {
    m_flip = job.flip;
    m_height = job.height;
    m_width = job.width;
    m_bytesPerPixel = job.bytesPerPixel;
    m_yuy2 = job.yuy2;
    m_format = job.frameFormat;
    m_maxQuality = job.maxQuality;
    m_mirror = job.mirror;
    // Any non-zero selector reads RGB with the BT.709 matrix.
    m_bt709 = job.colourSelector != 0;
    m_source = job.source;
}

void SegmentEncoder::Prefetch(int x, int y, int columns, int lines) const {
    if (m_mirror)
        x = m_width - x - columns;
    x = std::clamp(x, 0, m_width - 1);
    const int last = std::min(x + columns, m_width) - 1;
    for (int line = std::max(y, 0); line < std::min(y + lines, m_height); ++line) {
        const uint8_t* first = Pixel(line, x);
        const uint8_t* end = Pixel(line, last) + m_bytesPerPixel - 1;
        // One prefetch per 64 bytes, plus one for the last byte, covers the row's final cache line
        // when the span is not a multiple of 64. Lines outside 0 to height - 1 are skipped.
        for (const uint8_t* p = first; p <= end; p += 64)
            __builtin_prefetch(p);
        __builtin_prefetch(end);
    }
}

void SegmentEncoder::ReadPixels(int line, int x, int count, uint8_t (*out)[3]) const {
    if (!m_mirror) {
        const uint8_t* p = Pixel(line, x);
        for (int i = 0; i < count; ++i, p += m_bytesPerPixel) {
            out[i][0] = p[0];
            out[i][1] = p[1];
            // With 2 bytes per pixel (YUY2) the third sample is 0.
            out[i][2] = m_bytesPerPixel > 2 ? p[2] : 0;
        }
        return;
    }
    const uint8_t* row = Pixel(line, 0);
    for (int i = 0; i < count; ++i) {
        const int X = x + i;
        const int from = m_width - 1 - X;
        const uint8_t* p = row + size_t(from) * size_t(m_bytesPerPixel);
        out[i][0] = p[0];
        if (m_yuy2) {
            // Pairs turn round whole: their luminance swaps, U stays first and V second.
            const int pair = (m_width / 2 - 1 - X / 2) * 2;
            out[i][1] = row[size_t(pair + (X & 1)) * 2 + 1];
            out[i][2] = 0;
        } else {
            out[i][1] = p[1];
            out[i][2] = m_bytesPerPixel > 2 ? p[2] : 0;
        }
    }
}

namespace {

inline int16_t LumaOf(const uint8_t* p, bool bt709) {
    const int B = p[0], G = p[1], R = p[2];
    // Reads B, G and R from bytes 0, 1 and 2. The BT.601 form ends in a division that truncates
    // toward zero, which ConvertRow8 reproduces without dividing.
    if (!bt709)
        return int16_t((((16961 * R + 33271 * G + 6448 * B + 1024) >> 11) - 3216) / 29);
    return int16_t(((13656 * R + 47090 * G + 4788 * B + 32768) >> 16) - 128);
}

// From the sums of two pixels.
inline void ChromaOf(const uint8_t* a, const uint8_t* b, bool bt709, int16_t& cb, int16_t& cr) {
    // The inputs are sums of two pixels, so the one division by 131072 also averages the pair.
    // Adding 65536, half the divisor, rounds positive results to nearest; negative ones truncate
    // toward zero, as C++ division does.
    const int B = a[0] + b[0], G = a[1] + b[1], R = a[2] + b[2];
    if (!bt709) {
        cb = int16_t((-9730 * R - 19086 * G + 28815 * B + 65536) / 131072);
        cr = int16_t((28815 * R - 24138 * G - 4678 * B + 65536) / 131072);
    } else {
        cb = int16_t((-7407 * R - 25541 * G + 32947 * B + 65536) / 131072);
        cr = int16_t((33202 * R - 30139 * G - 3065 * B + 65536) / 131072);
    }
}

// Eight pixels at once, written so the compiler can give each formula its own vector lanes.
template <int step>
ENGINE_HOT_CLONES void ConvertRow8(const uint8_t* p, bool bt709, int16_t* y, int16_t* cb, int16_t* cr) {
    // step is the bytes per pixel (3 or 4) and needs at least 3. The results must stay equal to
    // LumaOf and ChromaOf, which serve the gathered path.
    int32_t B[8], G[8], R[8];
    for (int i = 0; i < 8; ++i) {
        B[i] = p[i * step];
        G[i] = p[i * step + 1];
        R[i] = p[i * step + 2];
    }
    int32_t sB[4], sG[4], sR[4];
    for (int i = 0; i < 4; ++i) {
        // Pixel pairs (0,1), (2,3), (4,5) and (6,7) each give one Cb and one Cr.
        sB[i] = B[2 * i] + B[2 * i + 1];
        sG[i] = G[2 * i] + G[2 * i + 1];
        sR[i] = R[2 * i] + R[2 * i + 1];
    }
    if (!bt709) {
        for (int i = 0; i < 8; ++i) {
            // t / 29 truncated toward zero; for t in -3216..3841 (all that 8-bit pixels give),
            // multiplying by 2260 / 65536 gives the same quotient without a vector division.
            const int32_t t = ((16961 * R[i] + 33271 * G[i] + 6448 * B[i] + 1024) >> 11) - 3216;
            const int32_t a = ((t < 0 ? -t : t) * 2260) >> 16;
            y[i] = int16_t(t < 0 ? -a : a);
        }
        for (int i = 0; i < 4; ++i) {
            cb[i] = int16_t((-9730 * sR[i] - 19086 * sG[i] + 28815 * sB[i] + 65536) / 131072);
            cr[i] = int16_t((28815 * sR[i] - 24138 * sG[i] - 4678 * sB[i] + 65536) / 131072);
        }
    } else {
        for (int i = 0; i < 8; ++i)
            y[i] = int16_t(((13656 * R[i] + 47090 * G[i] + 4788 * B[i] + 32768) >> 16) - 128);
        for (int i = 0; i < 4; ++i) {
            cb[i] = int16_t((-7407 * sR[i] - 25541 * sG[i] + 32947 * sB[i] + 65536) / 131072);
            cr[i] = int16_t((33202 * sR[i] - 30139 * sG[i] - 3065 * sB[i] + 65536) / 131072);
        }
    }
}

} // namespace

void SegmentEncoder::ReadRow422(int line, int x, int16_t* y, int16_t* cb, int16_t* cr) const {
    const bool bt709 = m_bt709;
    if (!m_mirror && !m_yuy2) {
        // The common case straight from the picture, without the gathering copy.
        if (m_bytesPerPixel == 3)
            ConvertRow8<3>(Pixel(line, x), bt709, y, cb, cr);
        else
            ConvertRow8<4>(Pixel(line, x), bt709, y, cb, cr);
        return;
    }
    uint8_t px[8][3];
    // Mirrored or YUY2 rows are first gathered into per-pixel triples, so the mirror logic lives
    // only in ReadPixels.
    ReadPixels(line, x, 8, px);
    if (m_yuy2) {
        for (int i = 0; i < 8; ++i)
            y[i] = int16_t(px[i][0] - 128);
        for (int i = 0; i < 4; ++i) {
            // After gathering, an even pixel's chroma byte is U and an odd pixel's is V.
            cb[i] = int16_t(px[2 * i][1] - 128);
            cr[i] = int16_t(px[2 * i + 1][1] - 128);
        }
        return;
    }
    for (int i = 0; i < 8; ++i)
        y[i] = LumaOf(px[i], bt709);
    for (int i = 0; i < 4; ++i)
        ChromaOf(px[2 * i], px[2 * i + 1], bt709, cb[i], cr[i]);
}

void SegmentEncoder::ReadRow16(int line, int x, int16_t* y0, int16_t* y1, int16_t* cb, int16_t* cr) const {
    // Mirrored rows, YUY2 included, go through the gathering path 8 pixels at a time.
    if (m_mirror) {
        ReadRow422(line, x, y0, cb, cr);
        ReadRow422(line, x + 8, y1, cb + 4, cr + 4);
        return;
    }
    const uint8_t* p = Pixel(line, x);
    if (m_yuy2) {
#if defined(__SSE2__)
        // Luma in the low byte of each 16-bit lane; the chroma bytes, U V U V ..., packed and
        // split the same way.
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i lowByte = _mm_set1_epi16(0x00FF), centre = _mm_set1_epi16(128);
        // Shifting each 16-bit lane right by 8 leaves the chroma bytes. Packing puts them as U V U
        // V bytes, and splitting each 16-bit lane again gives U low and V high.
        const __m128i chroma = _mm_packus_epi16(_mm_srli_epi16(low, 8), _mm_srli_epi16(high, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0), _mm_sub_epi16(_mm_and_si128(low, lowByte), centre));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1), _mm_sub_epi16(_mm_and_si128(high, lowByte), centre));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb),
                         _mm_sub_epi16(_mm_and_si128(chroma, lowByte), centre));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr), _mm_sub_epi16(_mm_srli_epi16(chroma, 8), centre));
#else
        for (int i = 0; i < 8; ++i) {
            y0[i] = int16_t(p[2 * i] - 128);
            y1[i] = int16_t(p[16 + 2 * i] - 128);
            cb[i] = int16_t(p[4 * i + 1] - 128);
            cr[i] = int16_t(p[4 * i + 3] - 128);
        }
#endif
        return;
    }
    ConvertRgb16(p, m_bytesPerPixel, m_bt709, y0, y1, cb, cr);
}

void SegmentEncoder::ReadRow411Pair(int line, int x, int16_t* y0, int16_t* y1, int16_t* cb,
                                    int16_t* cr) const {
    if (m_mirror || m_yuy2) {
        ReadRow411(line, x, y0, cb, cr);
        ReadRow411(line, x + 8, y1, cb + 2, cr + 2);
        return;
    }
    // Chroma from pixels 0 and 1, 4 and 5 of each block row (BT.709) or 1 and 2, 5 and 6 (BT.601):
    // every other pair of those the conversion makes.
    const bool bt709 = m_bt709;
    int16_t pairCb[8], pairCr[8];
    ConvertRgb16(Pixel(line, x), m_bytesPerPixel, bt709, y0, y1, pairCb, pairCr, !bt709);
    // Only the even entries of the 8 pair results are kept, giving 2 Cb and 2 Cr per 8 pixels.
    for (int k = 0; k < 4; ++k)
        cb[k] = pairCb[2 * k], cr[k] = pairCr[2 * k];
}

void SegmentEncoder::ReadRow411(int line, int x, int16_t* y, int16_t* cb, int16_t* cr) const {
    uint8_t px[8][3];
    ReadPixels(line, x, 8, px);
    if (m_yuy2) {
        for (int i = 0; i < 8; ++i)
            y[i] = int16_t(px[i][0] - 128);
        // U is the chroma byte of even pixels and V that of odd ones, so Cb comes from pixels 2
        // and 6 and Cr from 3 and 5.
        cb[0] = int16_t(px[2][1] - 128);
        cb[1] = int16_t(px[6][1] - 128);
        cr[0] = int16_t(px[3][1] - 128);
        cr[1] = int16_t(px[5][1] - 128);
        return;
    }
    const bool bt709 = m_bt709;
    for (int i = 0; i < 8; ++i)
        y[i] = LumaOf(px[i], bt709);
    // Each chroma sample is the average of a pixel pair: pixels first and first + 1, then first +
    // 4 and first + 5.
    const int first = bt709 ? 0 : 1;
    ChromaOf(px[first], px[first + 1], bt709, cb[0], cr[0]);
    ChromaOf(px[first + 4], px[first + 5], bt709, cb[1], cr[1]);
}

void SegmentEncoder::StartBlock(uint8_t* area, int areaSize, int dc, int mode, int blockClass) {
    // The DC is divided by 4 (truncating toward zero) and clamped, then kept as a 9-bit two's
    // complement value. For example, -10 becomes -2, which is 0x1FE: byte 0 is 0xFF and the top
    // bit of byte 1 is 0.
    const int d = std::clamp(dc / 4, -255, 255) & 0x1FF;
    area[0] = uint8_t(d >> 1);
    area[1] = uint8_t((d & 1) << 7 | (mode & 1) << 6 | (blockClass & 3) << 4);
    // Needs areaSize >= 2. The zeroed bytes let PassOne and Fill OR code into them.
    std::memset(area + 2, 0, size_t(areaSize - 2));
}

namespace {

inline void StoreBigEndian32(uint8_t* p, uint32_t v) {
    // The unconditional swap writes the most significant byte first on a little-endian host.
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

} // namespace

void SegmentEncoder::PutBlockCode(const int16_t* amplitudes) {
    // Codes are at most 29 bits, so 31 pending bits and a code fit the 64-bit accumulator; its
    // bits above the pending ones are stale and never read.
    uint64_t pending = 0; // the low `pendingBits` bits are not yet stored
    int pendingBits = 0, bytes = 0;
    auto put = [&](uint32_t code, int length) {
        pending = pending << length | code;
        pendingBits += length;
        if (pendingBits >= 32) {
            pendingBits -= 32;
            // pending >> pendingBits picks the 32 oldest pending bits, and the cast drops the
            // stale bits above them.
            StoreBigEndian32(m_code + bytes, uint32_t(pending >> pendingBits));
            bytes += 4;
        }
    };
    const CodeTable& codes = Codes();
    uint64_t mask = NonZeroAC(amplitudes);
    int previous = 0;
    while (mask) {
        const int pos = __builtin_ctzll(mask);
        mask &= mask - 1;
        const int run = pos - previous - 1;
        previous = pos;
        const int v = amplitudes[pos];
        const int a = v < 0 ? -v : v, sign = v < 0 ? 1 : 0;
        // Amplitudes from 32 up have no table entry and are built directly.
        if (a < 32) {
            put(codes.code[run][a] | uint32_t(sign), codes.length[run][a]);
        } else {
            const DvPairCode c = DvCodeFor(run, a, sign);
            put(c.code, c.length);
        }
    }
    put(EndOfBlock, 4);
    // The last partial word is left-aligned with zero padding. For example, amplitude -1 at
    // position 1 alone gives 001 then 0110: 7 bits, with byte 0 = 0x2C.
    if (pendingBits > 0)
        StoreBigEndian32(m_code + bytes, uint32_t(pending << (32 - pendingBits)));
    m_codeBits = 8 * bytes + pendingBits;
}

void SegmentEncoder::PutEndOfBlock() {
    // The EOB is left-aligned in byte 0. Later bytes are not cleared, because CodeBits masks
    // everything past m_codeBits.
    m_code[0] = uint8_t(EndOfBlock << 4);
    m_codeBits = 4;
}

uint32_t SegmentEncoder::CodeBits(int position) const {
    const int left = m_codeBits - position;
    if (left <= 0)
        return 0;
    uint64_t window;
    // An 8-byte read from anywhere inside the code stays within m_code's 240 bytes.
    std::memcpy(&window, m_code + (position >> 3), 8);
    const uint32_t bits = uint32_t((__builtin_bswap64(window) << (position & 7)) >> 32);
    // Bits past the code's end come back as 0.
    return left >= 32 ? bits : bits & ~(0xFFFFFFFFu >> left);
}

void SegmentEncoder::PassOne(uint8_t* area, int areaSize, FreeSpace& space, int spill) {
    const int n = areaSize - 2;
    // The first 4 code bits go into the low nibble StartBlock left 0; every block code, even EOB
    // alone, has at least 4.
    area[1] = uint8_t((area[1] & 0xF0) | (m_code[0] >> 4));
    int position = 4;
    for (int b = 0; b < n; ++b) {
        const int left = m_codeBits - position;
        if (left <= 0) {
            space = {b, 8};
            return;
        }
        area[2 + b] = uint8_t(CodeBits(position) >> 24);
        if (left < 8) {
            // When the code ends inside the area, space names the first byte with room and its
            // free low bits. For example, a 50-bit code in a 12-byte area fills bytes 0-4 and 6
            // bits of byte 5, giving {5, 2}.
            space = {b, 8 - left};
            return;
        }
        position += 8;
    }
    // A full area reports no space; the rest of the code is spilled to buffer spill, 32 bits at a
    // time.
    space = {};
    while (position < m_codeBits) {
        const int take = std::min(32, m_codeBits - position);
        m_bits.Put(spill, CodeBits(position), take);
        position += take;
    }
}

bool SegmentEncoder::Fill(uint8_t* area, int areaSize, FreeSpace& space, int buffer) {
    const int n = areaSize - 2;
    // Resumes from the space that PassOne or an earlier Fill left.
    int b = space.byte, free = space.bits;
    // Up to 32 bits are peeked at once and spent byte by byte; fewer than asked for means the
    // buffer (or the five read as one) has no more.
    while (b < n) {
        int got = 0;
        uint32_t bits = m_bits.Get(buffer, 32, got);
        if (got == 0) {
            space = {b, free};
            return false;
        }
        int used = 0;
        while (b < n && used < got) {
            const int take = std::min(free, got - used);
            // The top take bits of what is left are placed just below the byte's already used high
            // bits.
            area[2 + b] |= uint8_t((bits >> (32 - take)) << (free - take));
            bits <<= take;
            used += take;
            // The peeked bits ran out partway through the byte, so more are fetched for the same
            // byte.
            if (take < free) {
                free -= take;
                break;
            }
            ++b;
            free = 8;
        }
        // Only the bits actually placed are consumed, so the rest stay in the buffer for the next
        // area.
        m_bits.destroyBits(buffer, used);
        // All of a short peek was used with room still left, so the buffer is exhausted.
        if (used == got && got < 32 && b < n) {
            space = {b, free};
            return false;
        }
    }
    space = {};
    return true;
}
