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
#include "Idct.h"
#include "WorkerPool.h"
#include "winapi/byteorder.h"
#include "winapi/msgbox.h"

const int ProxyQuantiserSteps[ProxyQuantiserCount] = {1, 2, 3, 5, 7, 9, 11, 15, 20, 25, 32};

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
constexpr int ChunkBits = 96;
constexpr int ChunkCount = 16;
constexpr int ChunkBufferBits = 256;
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
    uint8_t length[15 * 32] = {};
    uint32_t code[15 * 32] = {};
};

// The run-0 amplitude code of a (1-255) with its sign.
void AmplitudeCode(int a, int sign, uint32_t& code, int& length) {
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
    if (r <= 2)
        code = r + 1997, length = 11;
    else if (r <= 6)
        code = r + 4009, length = 12;
    else
        code = r + 8063, length = 13;
}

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

struct ProxyJob {
    int first = 0; // block positions first..last
    int last = -1;
    const uint8_t* picture = nullptr;
    uint8_t* output = nullptr;
    int height = 0, width = 0, bytesPerPixel = 4, stride = 0, blocksAcross = 0, fixedBlockSize = 0;
    int written = 0; // bytes, or -1 after a failure
};

std::array<ProxyEncoder, MaxWorkers>& Encoders() {
    static std::array<ProxyEncoder, MaxWorkers> encoders;
    return encoders;
}

// The worker objects and jobs are shared, so whole calls take turns.
std::mutex encodeMutex;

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
        for (int c = 0; c < 3; ++c) {
            int16_t* block = m_blocks[c];
            std::memset(block, 0, sizeof(m_blocks[c]));
            if (m_end - m_cursor < 2)
                return false;
            const int index = m_cursor[1] >> 4;
            if (index >= ProxyQuantiserCount)
                return false;
            int dc = m_cursor[0] | (m_cursor[1] & 0x0F) << 8;
            if (dc & 0x800)
                dc -= 0x1000;
            block[0] = int16_t(dc * 4);
            const int step = ProxyQuantiserSteps[index];
            m_cursor += 2;
            int position = 1;
            for (;;) {
                if (m_end - m_cursor < 1)
                    return false;
                const uint8_t head = *m_cursor++;
                const int n = head & 0x7F;
                if (n > ChunkBits / 8 || m_end - m_cursor < n)
                    return false;
                position = DecodeVlcBlock(m_cursor, step, n * 8, block, 0, position);
                m_cursor += n;
                if (head & 0x80)
                    break;
            }
            InverseDct88(block);
        }
        const int x0 = 8 * blockX, y0 = 8 * blockY;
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
    const uint32_t aligned = code << (32 - length);
    if (m_chunk < ChunkCount && length + 4 < m_freeBits) {
        m_bits.Put(m_chunk, aligned, length);
        m_freeBits -= length;
        return;
    }
    if (m_chunk < ChunkCount) {
        m_bits.Put(m_chunk, EndOfBlock << 28, 4);
        if (m_chunk == ChunkCount - 1) {
            // Out of chunks: the rest of the block's coefficients are dropped.
            m_overflow = 1;
        } else {
            ++m_chunk;
            m_bits.Put(m_chunk, aligned, length);
            m_freeBits = ChunkBits - length;
        }
    }
}

int ProxyEncoder::EncodeComponent(uint8_t* out, const int16_t* coefficients, int maxAbs) {
    for (int k = 0; k < ChunkCount; ++k)
        if (!m_bits.SetUp(k, ChunkBufferBits))
            return -1;
    const int index = ProxyQuantiserIndex(maxAbs);
    const int step = ProxyQuantiserSteps[index];
    const int d = coefficients[0] / 4;
    m_freeBits = ChunkBits;
    m_chunk = 0;
    m_overflow = 0;

    const JointTable& joint = Joint();
    int run = 0;
    for (int pos = 1; pos < 64 && !m_overflow; ++pos) {
        const int value = coefficients[Zigzag88[pos]] / step;
        if (value == 0) {
            ++run;
            continue;
        }
        const int sign = value < 0 ? 1 : 0;
        const int amplitude = std::min(value < 0 ? -value : value, 255);
        if (run < 15 && amplitude < 32 && joint.length[run * 32 + amplitude]) {
            PutCode(joint.code[run * 32 + amplitude] | uint32_t(sign), joint.length[run * 32 + amplitude]);
        } else {
            uint32_t code;
            int length;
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

    uint8_t* p = out;
    *p++ = uint8_t(d & 0xFF);
    *p++ = uint8_t(index << 4 | ((d >> 8) & 0x0F));
    for (int k = 0; k <= m_chunk; ++k) {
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
            const int16_t weighted = int16_t((int32_t(scaled) * ProxyWeights[m]) >> 16);
            block[m] = weighted;
            maxAbs = std::max(maxAbs, weighted < 0 ? -int(weighted) : int(weighted));
        }
        const int n = EncodeComponent(out + written, block, maxAbs);
        if (n < 0)
            return -1;
        m_quantiser[c] = ProxyQuantiserIndex(maxAbs);
        written += n;
    }
    return written;
}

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
        const uint32_t three =
            uint32_t(window[byte]) << 16 | uint32_t(window[byte + 1]) << 8 | window[byte + 2];
        const uint32_t peek = (three >> (8 - bit % 8)) & 0xFFFF;
        const DvVlcEntry& e = DvVlcTable[peek];
        if (e.length == 0 || e.length > bitCount - bit || e.advance == 0)
            break;
        bit += e.length;
        if (e.amplitude != 0) {
            const int target = position + e.advance - 1;
            if (target >= 0 && target < 64)
                block[Zigzag88[target]] = int16_t(int16_t(e.amplitude * step) >> 1);
        }
        position += e.advance;
    }
    return position;
}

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

size_t ProxyMaxFrameLength(int width, int height) {
    if (width < 1 || height < 1 || width > ProxyMaxDimension || height > ProxyMaxDimension)
        return 0;
    const size_t blocks = size_t((width + 7) / 8) * size_t((height + 7) / 8);
    return (ProxyHeaderBytes + blocks * ProxyMaxBlockBytes + 3) & ~size_t(3);
}

uint32_t EncodeProxyWithWorkers(uint8_t* output, size_t outputCapacity, const uint8_t* picture, int width,
                                int height, int bytesPerPixel, int formatCode, uint32_t sourceFrameSize,
                                int workers) {
    if (!output || !picture || bytesPerPixel != 4 || width < 1 || height < 1 || width > ProxyMaxDimension ||
        height > ProxyMaxDimension || outputCapacity < size_t(ProxyHeaderBytes))
        return 0;
    std::lock_guard lock(encodeMutex);

    const int across = (width + 7) / 8, down = (height + 7) / 8;
    const uint8_t mark = uint8_t(formatCode + 16);
    output[0] = output[1] = output[2] = mark;
    output[3] = 2;
    output[4] = 0;
    output[5] = 2;
    output[6] = uint8_t(across);
    output[7] = uint8_t(down);
    WriteI16(output + 8, width);
    WriteI16(output + 10, height);
    WriteLE32(output + 12, 0);
    WriteLE32(output + 16, sourceFrameSize);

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

    size_t end = ProxyHeaderBytes;
    for (int k = 0; k < count; ++k) {
        if (jobs[k].written < 0)
            return 0;
        end += size_t(jobs[k].written);
    }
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
    std::call_once(engineStarted, [] {
        // Playback at the quick quality may be the first thing a process decodes.
        StartHDEngine();
        BuildDvVlcTable();
    });
    if (!output || !frame || (bitsPerPixel != 24 && bitsPerPixel != 32))
        return false;
    const int headerSize = GetProxyHeaderSize(frame, frameBytes);
    if (headerSize == 0 || frameBytes < size_t(headerSize))
        return false;
    const uint32_t length = GetProxyFrameLength(frame, frameBytes);
    if (length < uint32_t(headerSize) || length > frameBytes)
        return false;
    const int width = GetProxyWidth(frame, frameBytes), height = GetProxyHeight(frame, frameBytes);
    const int across = int8_t(frame[6]), down = int8_t(frame[7]);
    if (frame[5] != 2 || width < 1 || height < 1 || across != (width + 7) / 8 || down != (height + 7) / 8)
        return false;
    const int bytesPerPixel = bitsPerPixel / 8;
    const size_t stride = (size_t(width) * size_t(bytesPerPixel) + 3) & ~size_t(3);
    if (outputBytes / stride < size_t(height))
        return false;

    std::lock_guard lock(decodeMutex);
    static ProxyDecoder decoder;
    decoder.SetFrame(height, width, bytesPerPixel, across, int(stride), frame + headerSize, frame + length);
    for (int y = 0; y < down; ++y)
        for (int x = 0; x < across; ++x)
            if (!decoder.DecodeBlock(output, x, y, 0))
                return false;
    return true;
}
