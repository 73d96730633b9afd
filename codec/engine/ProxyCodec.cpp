/*
 * Encodes and decodes the proxy preview frames declared in ProxyCodec.h. EncodeProxyWithWorkers
 * writes the header, splits the raster of block positions among worker threads, and concatenates
 * their private buffers. Each worker's ProxyEncoder turns a block position into three component
 * blocks: forward DCT, weighting, quantiser choice, then run/amplitude codes packed into chunks by
 * PutCode. DecodeProxy reverses this on one shared ProxyDecoder: it reads each component's two
 * head bytes and its chunks through DecodeVlcBlock, then runs Idct8x8Sse2. Encoder objects and the
 * decoder are process-wide, so each direction serialises whole calls on its own mutex.
 */
#include "ProxyCodec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "DifVlc.h"
#include "DvTables.h"
#include "Engine.h"
#include "WorkerPool.h"
#include "winapi/byteorder.h"
#include "winapi/msgbox.h"

// Ascending steps, so that ProxyQuantiserIndex can stop at the first step that brings the largest
// amplitude down to 255 or below.
const int ProxyQuantiserSteps[ProxyQuantiserCount] = {1, 2, 3, 5, 7, 9, 11, 15, 20, 25, 32};

// Multipliers in units of 1/2048, applied by EncodeBlock to AC coefficients only, so entry 0 is
// never read.
const int16_t ProxyWeights[64] = {
    0,    4096, 3855, 3640, 3640, 3449, 1560, 1489, //
    4096, 3855, 3640, 3640, 3449, 1724, 1524, 963,  //
    3855, 3640, 3449, 3449, 1638, 1598, 963,  682,  //
    3640, 3640, 3449, 1638, 1598, 1040, 712,  668,  //
    3640, 3449, 1638, 1598, 1040, 762,  682,  324,  //
    3449, 1724, 1598, 1040, 762,  744,  334,  315,  //
    1560, 1524, 963,  712,  682,  334,  300,  282,  //
    1489, 963,  682,  668,  324,  315,  282,  266,
};

namespace {

constexpr int MaxWorkers = 32;
// Code bits per chunk. PutCode always keeps at least 5 of them free, so a closing end of block
// still fits.
constexpr int ChunkBits = 96;
constexpr int ChunkCount = 16;
// Capacity requested from each BlockBitBuffers slot, above the 96 bits a chunk can use.
constexpr int ChunkBufferBits = 256;
// Four bits, put left-aligned (<< 28) into the chunk.
constexpr uint32_t EndOfBlock = 0b0110;

using winapi::ReadLE32;
using winapi::WriteLE32;
// The picture's width and height are stored as signed 16-bit fields.
int ReadI16(const uint8_t* p) {
    return int16_t(winapi::ReadLE16(p));
}
void WriteI16(uint8_t* p, int v) {
    winapi::WriteLE16(p, uint16_t(v));
}

// The joint (run, amplitude) codes for runs 0-14 and amplitudes 0-31: length with the sign bit
// (0 = none) and the code with a sign of 0, right-aligned.
struct JointTable {
    // Indexed run * 32 + amplitude. A length of 0 marks a pair that has no joint code, and
    // EncodeComponent then falls back to a zero-run code plus an amplitude code.
    uint8_t length[15 * 32] = {};
    uint32_t code[15 * 32] = {};
};

// The run-0 amplitude code of a (1-255) with its sign.
void AmplitudeCode(int a, int sign, uint32_t& code, int& length) {
    // The sign is the code's last bit. For example, a = 3 with sign 0 gives 2*3 + 0 + 10 = 16 in 5
    // bits. Amplitudes from 23 on use a 16-bit code whose low 9 bits hold 2a + s.
    const uint32_t s = uint32_t(sign);
    if (a == 1)
        code = s, length = 3;
    else if (a == 2)
        code = 4 + s, length = 4;
    else if (a <= 4)
        code = 2 * a + s + 10, length = 5;
    else if (a <= 6)
        code = 2 * a + s + 34, length = 6;
    else if (a <= 8)
        code = 2 * a + s + 86, length = 7;
    else if (a <= 11)
        code = 2 * a + s + 200, length = 8;
    else if (a <= 17)
        code = 2 * a + s + 444, length = 9;
    else if (a <= 22)
        code = 2 * a + s + 946, length = 10;
    else
        code = 0xFE00 + 2 * a + s, length = 16;
}

// A run of r (1-62) zeros on its own.
void ZeroRunCode(int r, uint32_t& code, int& length) {
    // For example, r = 1 gives 1998 in 11 bits and r = 7 gives 8070 in 13 bits.
    if (r <= 2)
        code = r + 1997, length = 11;
    else if (r <= 6)
        code = r + 4009, length = 12;
    else
        code = r + 8063, length = 13;
}

// Built once, on first use, through a thread-safe function-local static. Run-0 entries come from
// AmplitudeCode for amplitudes 1-22. Runs 1-14 come from the listed DV joint codes, and entries
// outside the table's range are skipped.
const JointTable& Joint() {
    static const JointTable table = [] {
        JointTable t;
        for (int a = 1; a <= 22; ++a) {
            uint32_t code;
            int length;
            AmplitudeCode(a, 0, code, length);
            t.length[a] = uint8_t(length);
            t.code[a] = code;
        }
        for (int i = 0; i < DvJointCodeCount; ++i) {
            const DvCode& c = DvJointCodes[i];
            if (c.run < 1 || c.run > 14 || c.amplitude < 1 || c.amplitude > 31)
                continue;
            t.length[c.run * 32 + c.amplitude] = uint8_t(c.length);
            t.code[c.run * 32 + c.amplitude] = c.bits << 1; // the listed bits leave out the sign
        }
        return t;
    }();
    return table;
}

// One worker's share of the positions and its private output. An empty share (last < first)
// encodes nothing and reports 0 bytes.
struct ProxyJob {
    int first = 0; // block positions first..last
    int last = -1;
    const uint8_t* picture = nullptr;
    uint8_t* output = nullptr;
    int height = 0, width = 0, bytesPerPixel = 4, stride = 0, blocksAcross = 0, fixedBlockSize = 0;
    int written = 0; // bytes, or -1 after a failure
};

// Worker k always uses encoder k. Reuse across calls is kept apart by encodeMutex.
std::array<ProxyEncoder, MaxWorkers>& Encoders() {
    static std::array<ProxyEncoder, MaxWorkers> encoders;
    return encoders;
}

// The worker objects and jobs are shared, so whole calls take turns.
std::mutex encodeMutex;

// Writes the worker's blocks back to back in raster order. It stops at the first failing block and
// leaves -1, which the caller treats as failure of the whole frame.
void EncodeProxyThread(int k, ProxyJob& job) {
    ProxyEncoder& encoder = Encoders()[k];
    encoder.SetFrame(job.height, job.width, job.bytesPerPixel, job.blocksAcross, job.stride);
    int total = 0;
    for (int p = job.first; p <= job.last; ++p) {
        const int n = encoder.EncodeBlock(job.output + total, job.picture, p % job.blocksAcross,
                                          p / job.blocksAcross, job.fixedBlockSize);
        if (n < 0) {
            job.written = -1;
            return;
        }
        total += n;
    }
    job.written = total;
}

// Mirrors ProxyEncoder's component layout: two head bytes, then chunks, each led by a length byte
// whose top bit marks the last chunk.
class ProxyDecoder {
public:
    void SetFrame(int height, int width, int bytesPerPixel, int blocksAcross, int stride,
                  const uint8_t* payload, const uint8_t* end) {
        m_height = height;
        m_width = width;
        m_bytesPerPixel = bytesPerPixel;
        m_blocksAcross = blocksAcross;
        m_stride = stride;
        m_cursor = payload;
        m_end = end;
    }
    // Answers false when the block's data leaves the frame or is not proxy data.
    bool DecodeBlock(uint8_t* output, int blockX, int blockY, int /*fixedBlockSize*/) {
        // Each component reads its data straight after the previous one's. A check against m_end
        // before every read keeps the cursor inside the frame's length.
        for (int c = 0; c < 3; ++c) {
            int16_t* block = m_blocks[c];
            std::memset(block, 0, sizeof(m_blocks[c]));
            if (m_end - m_cursor < 2)
                return false;
            // The high nibble of the second head byte is the quantiser index. Its low nibble and
            // the first byte form a 12-bit two's-complement DC. For example, 0xFF 0x0F gives
            // 0xFFF, which becomes -1.
            const int index = m_cursor[1] >> 4;
            if (index >= ProxyQuantiserCount)
                return false;
            int dc = m_cursor[0] | (m_cursor[1] & 0x0F) << 8;
            if (dc & 0x800)
                dc -= 0x1000;
            // The encoder stored the DC divided by 4, so multiplying by 4 restores its scale, up
            // to the truncation.
            block[0] = int16_t(dc * 4);
            const int step = ProxyQuantiserSteps[index];
            m_cursor += 2;
            int position = 1;
            for (;;) {
                if (m_end - m_cursor < 1)
                    return false;
                const uint8_t head = *m_cursor++;
                const int n = head & 0x7F;
                // A chunk carries at most 96 bits, so more than 12 bytes cannot be encoder output.
                if (n > ChunkBits / 8 || m_end - m_cursor < n)
                    return false;
                // The scan position carries over from chunk to chunk, so the coefficients of a
                // block split over several chunks continue where the previous chunk ended.
                position = DecodeVlcBlock(m_cursor, step, n * 8, block, 0, position);
                m_cursor += n;
                if (head & 0x80)
                    break;
            }
            Idct8x8Sse2(block);
        }
        const int x0 = 8 * blockX, y0 = 8 * blockY;
        // Blocks at the right and bottom edges write only the pixels inside the picture. For
        // example, width 10 and blockX 1 give 2 columns.
        const int columns = std::min(8, m_width - x0), rows = std::min(8, m_height - y0);
        for (int i = 0; i < rows; ++i) {
            uint8_t* row = output + size_t(y0 + i) * size_t(m_stride) + size_t(x0) * size_t(m_bytesPerPixel);
            for (int j = 0; j < columns; ++j) {
                uint8_t* pixel = row + j * m_bytesPerPixel;
                for (int c = 0; c < 3; ++c)
                    pixel[c] = uint8_t(std::clamp(m_blocks[c][8 * i + j] + 128, 0, 255));
                if (m_bytesPerPixel == 4)
                    pixel[3] = 0;
            }
        }
        return true;
    }

private:
    int m_width = 0, m_height = 0, m_bytesPerPixel = 3, m_blocksAcross = 0, m_stride = 0;
    const uint8_t* m_cursor = nullptr;
    const uint8_t* m_end = nullptr;
    alignas(16) int16_t m_blocks[3][64] = {};
};

std::mutex decodeMutex;
std::once_flag engineStarted;

} // namespace

// For example, maxAbs 600 tries 600 at step 1, then 300 at step 2, then 200 at step 3, and returns
// index 2. Above 255 * 32 it returns the last index, and EncodeComponent then caps amplitudes at
// 255.
int ProxyQuantiserIndex(int maxAbs) {
    int j = 0;
    int v = maxAbs;
    while (v > 255 && j < ProxyQuantiserCount - 1) {
        ++j;
        v = maxAbs / ProxyQuantiserSteps[j];
    }
    return j;
}

void ProxyEncoder::SetFrame(int height, int width, int bytesPerPixel, int blocksAcross, int stride) {
    m_height = height;
    m_width = width;
    m_bytesPerPixel = bytesPerPixel;
    m_blocksAcross = blocksAcross;
    m_stride = stride;
}

void ProxyEncoder::PutCode(uint32_t code, int length) {
    if (m_overflow)
        return;
    // Codes are held left-aligned in a 32-bit word, the form BlockBitBuffers::Put receives here.
    const uint32_t aligned = code << (32 - length);
    // Strictly less than, so after the put at least 5 bits stay free for the end of block.
    if (m_chunk < ChunkCount && length + 4 < m_freeBits) {
        m_bits.Put(m_chunk, aligned, length);
        m_freeBits -= length;
        return;
    }
    // A code that does not fit closes the current chunk with an end of block and starts the next.
    // In the last chunk it is dropped, and m_overflow stops every later put for this component.
    if (m_chunk < ChunkCount) {
        m_bits.Put(m_chunk, EndOfBlock << 28, 4);
        if (m_chunk == ChunkCount - 1) {
            // Out of chunks: the rest of the block's coefficients are dropped.
            m_overflow = 1;
        } else {
            ++m_chunk;
            m_bits.Put(m_chunk, aligned, length);
            // Unchecked against the chunk size, since a fresh chunk has 96 bits and no code is
            // longer than 16.
            m_freeBits = ChunkBits - length;
        }
    }
}

// The first loop prepares all 16 chunk buffers, so a failure to get them is reported before
// anything is written to out.
int ProxyEncoder::EncodeComponent(uint8_t* out, const int16_t* coefficients, int maxAbs) {
    for (int k = 0; k < ChunkCount; ++k)
        if (!m_bits.SetUp(k, ChunkBufferBits))
            return -1;
    const int index = ProxyQuantiserIndex(maxAbs);
    const int step = ProxyQuantiserSteps[index];
    // The DC goes out in 12 signed bits, divided by 4 with truncation toward zero. The decoder
    // multiplies it back by 4.
    const int d = coefficients[0] / 4;
    m_freeBits = ChunkBits;
    m_chunk = 0;
    m_overflow = 0;

    const JointTable& joint = Joint();
    int run = 0;
    // Scans zigzag positions 1-63, counting zero quotients as a run. Trailing zeros produce no
    // code, because the end of block ends the scan.
    for (int pos = 1; pos < 64 && !m_overflow; ++pos) {
        const int value = coefficients[Zigzag88[pos]] / step;
        if (value == 0) {
            ++run;
            continue;
        }
        const int sign = value < 0 ? 1 : 0;
        // Capped at 255, the largest amplitude the codes here express. ProxyQuantiserIndex only
        // lets it exceed 255 at the coarsest step.
        const int amplitude = std::min(value < 0 ? -value : value, 255);
        // Amplitudes of 23-31 at run 0 have no table entry, so they fall back to the 16-bit
        // amplitude code.
        if (run < 15 && amplitude < 32 && joint.length[run * 32 + amplitude]) {
            PutCode(joint.code[run * 32 + amplitude] | uint32_t(sign), joint.length[run * 32 + amplitude]);
        } else {
            uint32_t code;
            int length;
            // A zero run of 15 or more, or a pair missing from the table, is sent as a separate
            // zero-run code followed by a run-0 amplitude code.
            if (run > 0) {
                ZeroRunCode(run, code, length);
                PutCode(code, length);
            }
            AmplitudeCode(amplitude, sign, code, length);
            PutCode(code, length);
        }
        run = 0;
    }
    // Every put left room for it, so the end of block always fits the current chunk.
    if (!m_overflow)
        m_bits.Put(m_chunk, EndOfBlock << 28, 4);

    // Component layout: two head bytes, then for chunks 0 to m_chunk a length byte (0x80 on the
    // last chunk) followed by that many bytes of code.
    uint8_t* p = out;
    *p++ = uint8_t(d & 0xFF);
    *p++ = uint8_t(index << 4 | ((d >> 8) & 0x0F));
    for (int k = 0; k <= m_chunk; ++k) {
        // Rounds the chunk's bits up to whole bytes. The bytes are drained 8 bits at a time from
        // the top of each Get.
        const int bytes = (m_bits.Available(k) + 7) / 8;
        *p++ = uint8_t(bytes | (k == m_chunk ? 0x80 : 0));
        for (int i = 0; i < bytes; ++i) {
            int got = 0;
            *p++ = uint8_t(m_bits.Get(k, 8, got) >> 24);
            m_bits.destroyBits(k, got);
        }
    }
    return int(p - out);
}

int ProxyEncoder::EncodeBlock(uint8_t* out, const uint8_t* picture, int blockX, int blockY,
                              int /*fixedBlockSize*/) {
    // Edge pixels stand in for those outside the picture, so the source is never read past its
    // rows and partial blocks code no foreign data.
    for (int i = 0; i < 8; ++i) {
        // Edge clamping: with width 10, blockX 1 and j = 3, x = min(11, 9) = 9.
        const int y = std::min(8 * blockY + i, m_height - 1);
        const uint8_t* row = picture + size_t(y) * size_t(m_stride);
        for (int j = 0; j < 8; ++j) {
            const int x = std::min(8 * blockX + j, m_width - 1);
            const uint8_t* pixel = row + size_t(x) * size_t(m_bytesPerPixel);
            for (int c = 0; c < 3; ++c)
                m_blocks[c][8 * i + j] = int16_t(pixel[c] - 128);
        }
    }
    int written = 0;
    for (int c = 0; c < 3; ++c) {
        int16_t* block = m_blocks[c];
        m_dct.Transform(block);
        int maxAbs = 0;
        for (int m = 1; m < 64; ++m) {
            // coefficient x W / 2048, rounded down, as the high half of a 16-bit product.
            const int16_t scaled = int16_t(uint16_t(uint16_t(block[m]) << 5));
            // Worked through for a coefficient of 100 and weight 4096: scaled = 3200, 3200 * 4096
            // >> 16 = 200, which equals 100 * 4096 / 2048.
            const int16_t weighted = int16_t((int32_t(scaled) * ProxyWeights[m]) >> 16);
            block[m] = weighted;
            maxAbs = std::max(maxAbs, weighted < 0 ? -int(weighted) : int(weighted));
        }
        const int n = EncodeComponent(out + written, block, maxAbs);
        if (n < 0)
            return -1;
        // Recorded for QuantiserIndex after the component is written. It is the same index
        // EncodeComponent chose from this maxAbs.
        m_quantiser[c] = ProxyQuantiserIndex(maxAbs);
        written += n;
    }
    return written;
}

// A chunk is at most 96 bits, so the copy, the clamp and the 16-byte window bound every read. A
// 16-bit peek near the end reads only zero padding.
int DecodeVlcBlock(const uint8_t* chunk, int step, int bitCount, int16_t* block, int skipFour,
                   int startPosition) {
    BuildDvVlcTable();
    // A private copy of the chunk, zero beyond its bits, so peeking ahead never reads outside it.
    uint8_t window[ChunkBits / 8 + 4] = {};
    bitCount = std::clamp(bitCount, 0, ChunkBits);
    std::memcpy(window, chunk, size_t(bitCount + 7) / 8);
    int bit = skipFour ? 4 : 0;
    int position = startPosition;
    while (bit < bitCount) {
        const int byte = bit / 8;
        // Three bytes cover any 16 bits that start inside the first one. For bit % 8 = 3, shifting
        // right by 5 and masking leaves bits 3-18 of the window.
        const uint32_t three =
            uint32_t(window[byte]) << 16 | uint32_t(window[byte + 1]) << 8 | window[byte + 2];
        const uint32_t peek = (three >> (8 - bit % 8)) & 0xFFFF;
        const DvVlcEntry& e = DvVlcTable[peek];
        // Decoding stops at a code with no entry, a code longer than the bits left, or an entry
        // that does not advance the position.
        if (e.length == 0 || e.length > bitCount - bit || e.advance == 0)
            break;
        bit += e.length;
        if (e.amplitude != 0) {
            // An entry's advance counts its zeros plus the coefficient, so the coefficient lands
            // on the last position it covers.
            const int target = position + e.advance - 1;
            if (target >= 0 && target < 64)
                block[Zigzag88[target]] = int16_t(int16_t(e.amplitude * step) >> 1);
        }
        position += e.advance;
    }
    return position;
}

// Reads fields by offset rather than copying the struct, so layout and padding never matter. The
// version byte decides whether the 16 bytes checked first are enough.
bool ProxyFrameHeader::Read(const uint8_t* frame, size_t frameBytes, ProxyFrameHeader& header) {
    if (!frame || frameBytes < 16)
        return false;
    ProxyFrameHeader h;
    h.version = int8_t(frame[3]);
    if (frameBytes < size_t(h.Size()))
        return false;
    std::memcpy(h.formatMark, frame, 3);
    h.fixedBlockSize = int8_t(frame[4]);
    h.blockMode = int8_t(frame[5]);
    h.blocksAcross = int8_t(frame[6]);
    h.blocksDown = int8_t(frame[7]);
    h.width = int16_t(ReadI16(frame + 8));
    h.height = int16_t(ReadI16(frame + 10));
    h.frameLength = ReadLE32(frame + 12);
    // Frames before version 2 have no such field, so it reads as 0.
    h.sourceFrameSize = h.version >= 2 ? ReadLE32(frame + 16) : 0;
    header = h;
    return true;
}

// Writes only the fields the version carries: 16 bytes, or 20 from version 2 on.
void ProxyFrameHeader::Write(uint8_t* out) const {
    std::memcpy(out, formatMark, 3);
    out[3] = uint8_t(version);
    out[4] = uint8_t(fixedBlockSize);
    out[5] = uint8_t(blockMode);
    out[6] = uint8_t(blocksAcross);
    out[7] = uint8_t(blocksDown);
    WriteI16(out + 8, width);
    WriteI16(out + 10, height);
    WriteLE32(out + 12, frameLength);
    if (version >= 2)
        WriteLE32(out + 16, sourceFrameSize);
}

namespace {

// The row tables: C(k) = 2^14 x sqrt(2) x cos(k pi / 16) x the row's own factor, for rows 0 and 4,
// 1 and 7, 2 and 6, 3 and 5; entry k is C(k) (entry 0 unused).
// clang-format off
constexpr int16_t IdctRowTables[4][8] = {
    {0, 22725, 21407, 19266, 16384, 12873,  8867, 4520},
    {0, 31521, 29692, 26722, 22725, 17855, 12299, 6270},
    {0, 29692, 27969, 25172, 21407, 16819, 11585, 5906},
    {0, 26722, 25172, 22654, 19266, 15137, 10426, 5315},
};
// clang-format on
constexpr int IdctRowTableOf[8] = {0, 1, 2, 3, 0, 3, 2, 1};
// Each row's rounding term: row 0's carries the column pass's rounding, the others offset the
// bias the column pass's truncations bring.
constexpr int32_t IdctRowRounders[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};
// The row pass keeps 2^14-scaled products, and the shift by 11 leaves 3 extra fraction bits. The
// column pass's shift by 6 then removes both these bits and the scale its 16-bit multipliers add.
constexpr int IdctRowShift = 11;
constexpr int IdctColumnShift = 6;
constexpr int16_t Tangent1 = 13036;  // tan(pi/16) x 2^16
constexpr int16_t Tangent2 = 27146;  // tan(2pi/16) x 2^16
constexpr int16_t Tangent3 = -21746; // tan(3pi/16) x 2^16 - 2^16: the multiply adds x back
constexpr int16_t Cosine4 = 23170;   // cos(pi/4) x 2^15

// 16-bit lane arithmetic: saturating add and subtract, and the high half of a signed product.
int16_t Saturate(int32_t v) {
    return int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}
int16_t AddS(int16_t a, int16_t b) {
    return Saturate(int32_t(a) + b);
}
int16_t SubS(int16_t a, int16_t b) {
    return Saturate(int32_t(a) - b);
}
int16_t MulHigh(int16_t a, int16_t b) {
    return int16_t((int32_t(a) * b) >> 16);
}
// 32-bit lane sums wrap as the multiply-adds do.
int32_t Wrap(int64_t v) {
    return int32_t(uint32_t(uint64_t(v)));
}

// The even half (a) and odd half (b) are combined into the butterfly outputs. For a block holding
// only x0 = 8m in row 0, a0 = 16384 * 8m + 65536, and >> 11 gives 64m + 32 in every entry.
void IdctRow(int16_t* row, const int16_t* c, int32_t rounder) {
    const int64_t x0 = row[0], x1 = row[1], x2 = row[2], x3 = row[3], x4 = row[4], x5 = row[5], x6 = row[6],
                  x7 = row[7];
    // Wrap reproduces 32-bit lane overflow of the multiply-adds, so this plain code gives the same
    // bits as the vector form.
    const int32_t a0 = Wrap(c[4] * x0 + c[2] * x2 + c[4] * x4 + c[6] * x6 + rounder);
    const int32_t a1 = Wrap(c[4] * x0 + c[6] * x2 - c[4] * x4 - c[2] * x6 + rounder);
    const int32_t a2 = Wrap(c[4] * x0 - c[6] * x2 - c[4] * x4 + c[2] * x6 + rounder);
    const int32_t a3 = Wrap(c[4] * x0 - c[2] * x2 + c[4] * x4 - c[6] * x6 + rounder);
    const int32_t b0 = Wrap(c[1] * x1 + c[3] * x3 + c[5] * x5 + c[7] * x7);
    const int32_t b1 = Wrap(c[3] * x1 - c[7] * x3 - c[1] * x5 - c[5] * x7);
    const int32_t b2 = Wrap(c[5] * x1 - c[1] * x3 + c[7] * x5 + c[3] * x7);
    const int32_t b3 = Wrap(c[7] * x1 - c[5] * x3 + c[3] * x5 - c[1] * x7);
    const int32_t out[8] = {Wrap(int64_t(a0) + b0), Wrap(int64_t(a1) + b1), Wrap(int64_t(a2) + b2),
                            Wrap(int64_t(a3) + b3), Wrap(int64_t(a3) - b3), Wrap(int64_t(a2) - b2),
                            Wrap(int64_t(a1) - b1), Wrap(int64_t(a0) - b0)};
    for (int i = 0; i < 8; ++i)
        row[i] = Saturate(out[i] >> IdctRowShift);
}

// x0 enters every output with weight 1, so row 0's extra 32 acts as the rounding before >> 6. In
// the DC example, (64m + 32) >> 6 = m.
void IdctColumn(int16_t* column) {
    const int16_t x0 = column[0], x1 = column[8], x2 = column[16], x3 = column[24], x4 = column[32],
                  x5 = column[40], x6 = column[48], x7 = column[56];
    // Each MulHigh by a tangent scaled by 2^16 gives x * tan. Tangent3 is stored minus 2^16 to
    // stay within 16 bits, so the added x3 or x5 completes the product.
    const int16_t tm35 = SubS(AddS(MulHigh(x3, Tangent3), x3), x5);
    const int16_t tp35 = AddS(AddS(MulHigh(x5, Tangent3), x3), x5);
    const int16_t tp17 = AddS(MulHigh(x7, Tangent1), x1);
    const int16_t tm17 = SubS(MulHigh(x1, Tangent1), x7);
    const int16_t b0 = AddS(tp17, tp35);
    const int16_t b3 = SubS(tm17, tm35);
    const int16_t t1 = SubS(tp17, tp35);
    const int16_t t2 = AddS(tm17, tm35);
    // Cosine4 is scaled by 2^15, so MulHigh yields half of the product. Doubling it right after
    // restores the full value.
    const int16_t halfB1 = MulHigh(AddS(t1, t2), Cosine4);
    const int16_t halfB2 = MulHigh(SubS(t1, t2), Cosine4);
    const int16_t b1 = AddS(halfB1, halfB1), b2 = AddS(halfB2, halfB2);
    const int16_t tm26 = SubS(MulHigh(x2, Tangent2), x6);
    const int16_t tp26 = AddS(MulHigh(x6, Tangent2), x2);
    const int16_t tp04 = AddS(x0, x4), tm04 = SubS(x0, x4);
    const int16_t a0 = AddS(tp04, tp26), a1 = AddS(tm04, tm26), a2 = SubS(tm04, tm26), a3 = SubS(tp04, tp26);
    column[0] = int16_t(AddS(a0, b0) >> IdctColumnShift);
    column[8] = int16_t(AddS(a1, b1) >> IdctColumnShift);
    column[16] = int16_t(AddS(a2, b2) >> IdctColumnShift);
    column[24] = int16_t(AddS(a3, b3) >> IdctColumnShift);
    column[32] = int16_t(SubS(a3, b3) >> IdctColumnShift);
    column[40] = int16_t(SubS(a2, b2) >> IdctColumnShift);
    column[48] = int16_t(SubS(a1, b1) >> IdctColumnShift);
    column[56] = int16_t(SubS(a0, b0) >> IdctColumnShift);
}

} // namespace

// The row pass runs first on all rows, then the column pass on all columns, and the rounding terms
// rely on that order.
void Idct8x8Sse2(int16_t* block) {
    for (int r = 0; r < 8; ++r)
        IdctRow(block + 8 * r, IdctRowTables[IdctRowTableOf[r]], IdctRowRounders[r]);
    for (int c = 0; c < 8; ++c)
        IdctColumn(block + c);
}

// It reads only the version byte, as a signed byte, so 4 bytes are enough to answer.
int GetProxyHeaderSize(const uint8_t* frame, size_t frameBytes) {
    if (!frame || frameBytes < 4)
        return 0;
    return int8_t(frame[3]) >= 2 ? 20 : 16;
}

uint32_t GetProxyFrameLength(const uint8_t* frame, size_t frameBytes) {
    return frame && frameBytes >= 16 ? ReadLE32(frame + 12) : 0;
}

uint32_t GetProxySourceFrameSize(const uint8_t* frame, size_t frameBytes) {
    if (!frame || frameBytes < 20 || int8_t(frame[3]) < 2)
        return 0;
    return ReadLE32(frame + 16);
}

int GetProxyWidth(const uint8_t* frame, size_t frameBytes) {
    return frame && frameBytes >= 10 ? ReadI16(frame + 8) : 0;
}

int GetProxyHeight(const uint8_t* frame, size_t frameBytes) {
    return frame && frameBytes >= 12 ? ReadI16(frame + 10) : 0;
}

// The bound EncodeProxyWithWorkers checks against. For example, 17 x 8 gives 3 blocks and 20 + 3 *
// 630 = 1910 bytes, rounded up to 1912.
size_t ProxyMaxFrameLength(int width, int height) {
    if (width < 1 || height < 1 || width > ProxyMaxDimension || height > ProxyMaxDimension)
        return 0;
    const size_t blocks = size_t((width + 7) / 8) * size_t((height + 7) / 8);
    return (ProxyHeaderBytes + blocks * ProxyMaxBlockBytes + 3) & ~size_t(3);
}

uint32_t EncodeProxyWithWorkers(uint8_t* output, size_t outputCapacity, const uint8_t* picture, int width,
                                int height, int bytesPerPixel, int formatCode, uint32_t sourceFrameSize,
                                int workers) {
    // Rejected before the lock and before anything is written. The header check on capacity
    // assumes the 20-byte header of the version 2 that ProxyFrameHeader defaults to.
    if (!output || !picture || bytesPerPixel != 4 || width < 1 || height < 1 || width > ProxyMaxDimension ||
        height > ProxyMaxDimension || outputCapacity < size_t(ProxyHeaderBytes))
        return 0;
    std::lock_guard lock(encodeMutex);

    const int across = (width + 7) / 8, down = (height + 7) / 8;
    ProxyFrameHeader header;
    // The format code is stored + 16 in each of the three mark bytes, as the frame layout
    // describes.
    const uint8_t mark = uint8_t(formatCode + 16);
    header.formatMark[0] = header.formatMark[1] = header.formatMark[2] = mark;
    header.blocksAcross = int8_t(across);
    header.blocksDown = int8_t(down);
    header.width = int16_t(width);
    header.height = int16_t(height);
    header.sourceFrameSize = sourceFrameSize;
    header.Write(output); // the length stays 0 until the frame is complete

    // Splitting positions evenly: 10 positions among 4 workers give ranges 0-1, 2-4, 5-6 and 7-9.
    // With more workers than positions, some shares are empty.
    const int count = std::clamp(workers, 1, MaxWorkers);
    const int positions = across * down;
    const int stride = width * 4;
    std::array<ProxyJob, MaxWorkers> jobs;
    std::vector<std::vector<uint8_t>> buffers;
    try {
        buffers.resize(static_cast<size_t>(count));
        for (int k = 0; k < count; ++k) {
            ProxyJob& job = jobs[k];
            job.first = k * positions / count;
            job.last = (k + 1) * positions / count - 1;
            // Each buffer has room for its share's worst case, so workers never need a capacity
            // check.
            buffers[k].resize(size_t(job.last - job.first + 1) * ProxyMaxBlockBytes);
            job.picture = picture;
            job.output = buffers[k].data();
            job.height = height;
            job.width = width;
            job.bytesPerPixel = 4;
            job.stride = stride;
            job.blocksAcross = across;
            job.fixedBlockSize = 0;
            job.written = 0;
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }

    std::vector<std::thread> threads;
    threads.reserve(size_t(count));
    bool started = true;
    for (int k = 0; k < count; ++k) {
        try {
            // A refusal from the engine counts the same as a failure to create the thread. Workers
            // already started are still joined below.
            if (!engine_detail::TakeWorkerStart())
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            threads.emplace_back(EncodeProxyThread, k, std::ref(jobs[k]));
        } catch (const std::system_error&) {
            started = false;
            break;
        }
    }
    // Every started worker is joined before anything returns: none may run on into the next call.
    for (std::thread& t : threads)
        t.join();
    if (!started) {
        MessageBoxA(nullptr, "Could not create Encode process", "Quenlith", MB_OK | MB_SYSTEMMODAL);
        return 0;
    }

    // Every worker's written count is checked before anything is copied, so a failed frame keeps a
    // frame length of 0 in its header.
    size_t end = ProxyHeaderBytes;
    for (int k = 0; k < count; ++k) {
        if (jobs[k].written < 0)
            return 0;
        end += size_t(jobs[k].written);
    }
    // Rounded up to 4 bytes. The check against capacity comes before any payload byte is copied
    // into output.
    const size_t length = (end + 3) & ~size_t(3);
    if (length > outputCapacity)
        return 0;
    size_t at = ProxyHeaderBytes;
    for (int k = 0; k < count; ++k) {
        if (jobs[k].written == 0)
            continue; // a worker without positions has no buffer
        std::memcpy(output + at, buffers[k].data(), size_t(jobs[k].written));
        at += size_t(jobs[k].written);
    }
    // The padding is part of the frame that callers store, so it gets a defined value.
    std::memset(output + end, 0, length - end);
    // Written last, so the frame carries a nonzero length only once it is complete.
    WriteLE32(output + 12, uint32_t(length));
    return uint32_t(length);
}

uint32_t encodeProxy(uint8_t* output, size_t outputCapacity, const uint8_t* picture, int width, int height,
                     int bytesPerPixel, int formatCode, uint32_t sourceFrameSize) {
    return EncodeProxyWithWorkers(output, outputCapacity, picture, width, height, bytesPerPixel, formatCode,
                                  sourceFrameSize, CountProcessors());
}

bool DecodeProxy(uint8_t* output, size_t outputBytes, const uint8_t* frame, size_t frameBytes,
                 int bitsPerPixel) {
    // Runs once per process, even when calls with bad arguments come first.
    std::call_once(engineStarted, [] {
        // Playback at the quick quality may be the first thing a process decodes.
        StartHDEngine();
        BuildDvVlcTable();
    });
    if (!output || !frame || (bitsPerPixel != 24 && bitsPerPixel != 32))
        return false;
    ProxyFrameHeader header;
    if (!ProxyFrameHeader::Read(frame, frameBytes, header))
        return false;
    const int headerSize = header.Size();
    const uint32_t length = header.frameLength;
    // Blocks are decoded only up to the stored length, which must cover the header and lie within
    // the bytes given.
    if (length < uint32_t(headerSize) || length > frameBytes)
        return false;
    const int width = header.width, height = header.height;
    const int across = header.blocksAcross, down = header.blocksDown;
    // Blocks across and down must agree with the size, so block positions never fall outside the
    // picture.
    if (header.blockMode != 2 || width < 1 || height < 1 || across != (width + 7) / 8 ||
        down != (height + 7) / 8)
        return false;
    const int bytesPerPixel = bitsPerPixel / 8;
    // Rows are padded to 4 bytes: width 5 at 3 bytes per pixel gives 15 bytes, rounded to 16.
    const size_t stride = (size_t(width) * size_t(bytesPerPixel) + 3) & ~size_t(3);
    // Dividing instead of multiplying stride by height avoids overflow in the size check.
    if (outputBytes / stride < size_t(height))
        return false;

    std::lock_guard lock(decodeMutex);
    // One decoder for the process. The lock above keeps its cursor and block buffers to one call
    // at a time.
    static ProxyDecoder decoder;
    decoder.SetFrame(height, width, bytesPerPixel, across, int(stride), frame + headerSize, frame + length);
    for (int y = 0; y < down; ++y)
        for (int x = 0; x < across; ++x)
            if (!decoder.DecodeBlock(output, x, y, 0))
                return false;
    return true;
}
