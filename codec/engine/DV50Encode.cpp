#include "DV50Encode.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "DifSequence.h"
#include "DvTables.h"
#include "EncodeScan.h"
#include "Engine.h"
#include "FrameFormat.h"
#include "WorkerPool.h"

namespace {

// The six block areas of a video DIF block in byte order.
constexpr BlockArea Areas[6] = {{4, 14}, {18, 14}, {32, 14}, {46, 14}, {60, 10}, {70, 10}};
// The area of each DVCPRO50 block (Y0, Y1, Cr, Cb); positions 1 and 3 are fill areas.
constexpr int DV50AreaOf[4] = {0, 2, 4, 5};

// The DIF sequences of a DV-family frame, both DVCPRO50 channels counted; 0 for a format this
// encoder does not write.
int SequencesOf(int format) {
    return IsDVFormat(format) ? DecodeRowsTable[format] : 0;
}

// A frame's work is its video segments, numbered row x 27 + segment. Each starts afresh and writes
// DIF blocks of its own, so the participants take runs of them as they come.
struct DV50EncodeJob {
    EncodeJob frame;
    SharedRuns* segments;
};

void TakeSegments(Encoder50* encoder, const DV50EncodeJob& job) {
    encoder->SetFrame(job.frame);
    job.segments->TakeEach([&](int first, int last) {
        for (int n = first; n <= last; ++n)
            encoder->EncodeSegment(n / 27, n % 27, job.frame.output, job.frame.source);
    });
}

WorkerPool<Encoder50, DV50EncodeJob, TakeSegments>& Pool() {
    static WorkerPool<Encoder50, DV50EncodeJob, TakeSegments> pool("Could not create Encode thread");
    return pool;
}

} // namespace

Encoder50::Encoder50() {
    for (int& q : m_qno)
        q = 15;
}

int Encoder50::MaxAbsAC(const int16_t* block, int& macroblockMax) {
    int largest = 0;
#if defined(__SSE2__)
    // The largest and the smallest AC coefficient, eight lanes at a time; the DC lane starts at 0.
    const __m128i* v = reinterpret_cast<const __m128i*>(block);
    __m128i first = _mm_insert_epi16(_mm_loadu_si128(v), 0, 0);
    __m128i high = first, low = first;
    for (int r = 1; r < 8; ++r) {
        const __m128i x = _mm_loadu_si128(v + r);
        high = _mm_max_epi16(high, x);
        low = _mm_min_epi16(low, x);
    }
    alignas(16) int16_t h[8], l[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(h), high);
    _mm_store_si128(reinterpret_cast<__m128i*>(l), low);
    for (int i = 0; i < 8; ++i)
        largest = std::max({largest, int(h[i]), -int(l[i])});
#else
    for (int m = 1; m < 64; ++m)
        largest = std::max(largest, block[m] < 0 ? -int(block[m]) : int(block[m]));
#endif
    macroblockMax = std::max(macroblockMax, largest);
    return largest;
}

int Encoder50::ChooseClass(int j, int m) {
    if (j <= 1)
        return m <= 11 ? 0 : m <= 22 ? 1 : m <= 33 ? 2 : 3;
    if (j == 2)
        return m <= 11 ? 1 : m <= 22 ? 2 : 3;
    return m <= 11 ? 2 : 3;
}

namespace {

// The weighting of applyweights with the reciprocals `r` lined up with `in`.
void Weigh(int16_t* out, const int16_t* in, const int16_t* r, int shift) {
#if defined(__SSE2__)
    // (v x R + 32768) >> 16 is the high half of the product plus its low half's top bit. |v x R|
    // stays under 2^30, so the result always fits 16 bits and needs no saturation.
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (int m = 0; m < 64; m += 8) {
        const __m128i v = _mm_sll_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + m)), count);
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + m));
        const __m128i rounded =
            _mm_add_epi16(_mm_mulhi_epi16(v, w), _mm_srli_epi16(_mm_mullo_epi16(v, w), 15));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + m), rounded);
    }
#else
    for (int m = 0; m < 64; ++m) {
        const int16_t v = int16_t(uint16_t(uint16_t(in[m]) << shift));
        const int32_t w = (int32_t(v) * r[m] + 32768) >> 16;
        out[m] = int16_t(std::clamp(w, -32768, 32767));
    }
#endif
}

// DvReciprocal88 in scan order, so blocks kept in scan order are weighted without reordering.
struct ScanReciprocalTable {
    int16_t row[DvTableRows][64];
};
const ScanReciprocalTable& ScanReciprocals() {
    static const ScanReciprocalTable table = [] {
        ScanReciprocalTable t{};
        for (int q = 0; q < DvTableRows; ++q)
            for (int p = 0; p < 64; ++p)
                t.row[q][p] = DvReciprocal88[q][Zigzag88[p]];
        return t;
    }();
    return table;
}

// Bits of the AC code of a weighted block in scan order, EOB excluded.
int CountScanOrderBits(const int16_t* weighted) {
    alignas(16) int16_t magnitudes[64];
    for (int p = 0; p < 64; ++p) {
        const int v = weighted[p];
        magnitudes[p] = int16_t(std::min(v < 0 ? -v : v, 32767));
    }
    magnitudes[0] = 0;
    return CountScanBits(magnitudes);
}

} // namespace

void Encoder50::applyweights(int16_t* out, const int16_t* in, int q, int blockClass) {
    Weigh(out, in, DvReciprocal88[DvTableRow(q, blockClass)], blockClass == 3 ? 4 : 5);
}

void Encoder50::WeighScan(int16_t* out, const int16_t* scan, int q, int blockClass) {
    Weigh(out, scan, ScanReciprocals().row[DvTableRow(q, blockClass)], blockClass == 3 ? 4 : 5);
}

int Encoder50::CountVlcBits(const int16_t* weighted) {
    alignas(16) int16_t scan[64];
    ZigzagScan(weighted, scan);
    return CountScanOrderBits(scan);
}

void Encoder50::SetBlockPlace(int placeIndex, uint8_t* output, int frameFormat, int qno) {
    const MacroblockPlace& place = DifPlaceTable[frameFormat][placeIndex];
    m_block = output + place.offset;
    // The second channel of a DVCPRO50 frame begins half way; the others have one channel.
    const uint32_t half =
        IsDV50Format(frameFormat) ? uint32_t(FrameBytesTable[frameFormat]) / 2 : 0xFFFFFFFFu;
    const int channel = place.offset >= half ? 1 : 0;
    m_block[0] = 0x9F;
    m_block[1] = uint8_t(place.sequence << 4 | channel << 3 | 7);
    m_block[2] = uint8_t(place.block);
    m_block[3] = uint8_t(qno & 0x0F);
}

int Encoder50::CountMacroblock(int i, int q) {
    int& cached = m_cachedBits[i][q];
    if (cached >= 0)
        return cached;
    alignas(16) int16_t weighted[64];
    int bits = 0;
    for (int j = 0; j < m_blocks; ++j) {
        WeighScan(weighted, m_scan[i][j], q, m_class[i][j]);
        bits += 4 + CountScanOrderBits(weighted);
    }
    cached = bits;
    return bits;
}

void Encoder50::EncodeSegment(int row, int segment, uint8_t* output, const uint8_t* source) {
    m_source = source;
    // Every sample of every block is gathered below, so the work area needs no clearing.
    for (int b = 0; b < 5; ++b)
        m_bits.SetUp(b, 16384);
    const int format = m_format;
    const bool dv50 = IsDV50Format(format);
    m_blocks = dv50 ? 4 : 6;
    const int n = SequencesOf(format);
    static constexpr int C[5] = {2, 1, 3, 0, 4};
    static constexpr int F411[5] = {2, 6, 8, 0, 4};
    static constexpr int F50[5] = {4, 12, 16, 0, 8};
    const int* f = dv50 ? F50 : F411;

    // This segment's macroblocks and the next one's are fetched ahead of their gathering.
    for (int ahead = 0; ahead < 2; ++ahead) {
        const int k = segment + ahead;
        if (k > 26)
            break;
        for (int i = 0; i < 5; ++i) {
            const MacroblockPosition pos = PicturePositionTable[format][DVPositionIndex(i, row, k)];
            if (dv50)
                Prefetch(pos.x, pos.y, 16, 8);
            else if (pos.x == 704)
                Prefetch(pos.x, pos.y, 16, 16);
            else
                Prefetch(pos.x, pos.y, 32, 8);
        }
    }

    int placeIndex[5];
    for (int i = 0; i < 5; ++i) {
        placeIndex[i] = DVPlaceIndex(C[i], (row + f[i]) % n, segment);
        const MacroblockPosition pos = PicturePositionTable[format][DVPositionIndex(i, row, segment)];
        int16_t* cr = m_work[i][m_blocks - 2];
        int16_t* cb = m_work[i][m_blocks - 1];
        if (dv50) {
            for (int r = 0; r < 8; ++r)
                ReadRow16(pos.y + r, pos.x, m_work[i][0] + 8 * r, m_work[i][1] + 8 * r, cb + 8 * r,
                          cr + 8 * r);
        } else {
            // Blocks j and j + 1 (j even) lie side by side; their chroma goes to columns 2j to 2j + 3.
            const bool square = pos.x == 704;
            for (int j = 0; j < 4; j += 2) {
                const int ox = square ? pos.x : pos.x + 8 * j;
                const int oy = square ? pos.y + 4 * j : pos.y;
                for (int r = 0; r < 8; ++r)
                    ReadRow411Pair(oy + r, ox, m_work[i][j] + 8 * r, m_work[i][j + 1] + 8 * r,
                                   cb + 8 * r + 2 * j, cr + 8 * r + 2 * j);
            }
        }
        int macroblockMax = 0;
        for (int j = 0; j < m_blocks; ++j) {
            m_dct.Transform(m_work[i][j]);
            // Kept in scan order from here on: the counts weigh each block several times.
            ZigzagScan(m_work[i][j], m_scan[i][j]);
            m_blockMax[i][j] = MaxAbsAC(m_scan[i][j], macroblockMax);
            m_class[i][j] = ChooseClass(j, m_blockMax[i][j]);
        }
    }

    // Quantiser numbers: finest first, then the macroblock with the most bits is coarsened.
    for (auto& r : m_cachedBits)
        std::fill(r, r + 16, -1);
    int q[5] = {15, 15, 15, 15, 15};
    for (;;) {
        int total = 0, most = 0, mostBits = -1;
        for (int i = 0; i < 5; ++i) {
            const int bits = CountMacroblock(i, q[i]);
            total += bits;
            if (bits > mostBits)
                mostBits = bits, most = i;
        }
        if (total <= DVSegmentBudget || q[most] == 0)
            break;
        --q[most];
    }
    std::copy(q, q + 5, m_qno);

    FreeSpace space[5][6];
    alignas(16) int16_t amplitudes[64];
    for (int i = 0; i < 5; ++i) {
        SetBlockPlace(placeIndex[i], output, format, q[i]);
        for (int j = 0; j < m_blocks; ++j) {
            const int a = dv50 ? DV50AreaOf[j] : j;
            uint8_t* area = m_block + Areas[a].offset;
            StartBlock(area, Areas[a].size, m_work[i][j][0], 0, m_class[i][j]);
            WeighScan(amplitudes, m_scan[i][j], q[i], m_class[i][j]);
            amplitudes[0] = 0;
            PutBlockCode(amplitudes);
            PassOne(area, Areas[a].size, space[i][a], i);
        }
        if (dv50) {
            for (int a : {1, 3}) {
                uint8_t* area = m_block + Areas[a].offset;
                std::memset(area, 0, size_t(Areas[a].size));
                area[0] = 0x80;
                area[1] = 0x06;
                space[i][a] = {0, 8};
            }
        }
        for (int a = 0; a < 6; ++a) {
            if (space[i][a].byte < 0)
                continue;
            if (!Fill(m_block + Areas[a].offset, Areas[a].size, space[i][a], i))
                break;
        }
    }
    bool more = true;
    for (int i = 0; i < 5 && more; ++i) {
        m_block = output + DifPlaceTable[format][placeIndex[i]].offset;
        for (int a = 0; a < 6 && more; ++a) {
            if (space[i][a].byte < 0)
                continue;
            more = Fill(m_block + Areas[a].offset, Areas[a].size, space[i][a], BlockBitBuffers::FirstFive);
        }
    }
}

void CreateDV50EncodePool(int count) {
    Pool().Create(count);
}
void StopDV50EncodePool() {
    Pool().Stop();
}
int DV50EncodeWorkers() {
    return Pool().Live();
}

bool encodeDV50(uint8_t* output, size_t outputBytes, const uint8_t* /*picture*/, const uint8_t* input,
                size_t inputBytes, int width, int height, int yuy2, int /*reserved*/, int frameFormat,
                int /*frameCounter*/, int bytesPerPixel, int rotate, int maxQuality, int colourSelector) {
    const int n = SequencesOf(frameFormat);
    if (n == 0 || !output || !input)
        return false;
    const int rows = FrameHeightTable[frameFormat];
    if (width != 720 || AbsValue(height) != rows)
        return false;
    if (yuy2 ? bytesPerPixel != 2 : (bytesPerPixel != 3 && bytesPerPixel != 4))
        return false;
    if (outputBytes < size_t(FrameBytesTable[frameFormat]))
        return false;
    if (inputBytes < size_t(width) * size_t(rows) * size_t(bytesPerPixel))
        return false;

    int flip = height > 0 ? 1 : 0;
    if (rotate)
        flip ^= 1;

    auto& pool = Pool();
    {
        // One frame at a time on the pool: its job records are this frame's.
        const auto dispatching = pool.TakeDispatch();
        const int workers = std::min(ProcessorCount.load(), pool.Live());
        if (workers < 1)
            return false;
        const int segments = 27 * n;
        SharedRuns runs(segments, workers);
        DV50EncodeJob job{};
        // A half turn mirrors the rows too, as the HD encoder and every decode do.
        job.frame = EncodeJob{0,     segments - 1,  input,        output,      flip,       rows,
                              width, bytesPerPixel, yuy2 ? 1 : 0, frameFormat, maxQuality, rotate ? 1 : 0};
        job.frame.colourSelector = colourSelector;
        job.segments = &runs;
        // This thread takes segments as well; without an encoder of its own it leaves them to the
        // pool.
        const bool ran = pool.DispatchSharing(workers, job, CallerWorker<Encoder50>(), TakeSegments,
                                              [&] { return runs.AllTaken(); });
        if (!ran || !runs.AllFinished() || runs.Failures() != 0)
            return false;
    }

    if (IsDV50Format(frameFormat)) {
        const size_t half = size_t(n / 2) * DifSequenceBytes;
        for (int s = 0; s < n / 2; ++s) {
            WriteDifSequence(output, half, 0, s, frameFormat);
            WriteDifSequence(output + half, half, 1, s, frameFormat);
        }
    } else {
        for (int s = 0; s < n; ++s)
            WriteDifSequence(output, size_t(n) * DifSequenceBytes, 0, s, frameFormat);
    }
    return true;
}
