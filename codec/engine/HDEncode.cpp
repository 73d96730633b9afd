#include "HDEncode.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "DifSequence.h"
#include "DvTables.h"
#include "EncodeScan.h"
#include "Engine.h"
#include "EngineSimd.h"
#include "ProxyCodec.h"
#include "Stretch.h"
#include "WorkerPool.h"

// clang-format off
const int8_t HDQuantiserStep[16][4] = {
    {-1, -1, -1, -1}, {1, 2, 4, 8},     {2, 4, 8, -1},     {3, 6, 12, -1},   {4, 8, -1, -1},   {5, 10, -1, -1},
    {6, 12, -1, -1},  {7, 14, -1, -1},  {8, -1, -1, -1},   {16, 32, 64, -1}, {18, 36, 72, -1}, {20, 40, 80, -1},
    {22, 44, 88, -1}, {24, 48, 96, -1}, {28, 56, 112, -1}, {52, 104, -1, -1}};
const int8_t HDStartClass[16] = {-1, 3, 2, 2, 1, 1, 1, 1, 0, 2, 2, 2, 2, 2, 2, 1};

const int16_t HDWeights1080Luma[64] = {
    0,    4096, 3855, 3640, 3640, 3449, 1560, 1489, //
    4096, 3855, 3640, 3640, 3449, 1724, 1524, 1456, //
    3855, 3640, 3449, 3449, 1638, 1598, 1456, 1365, //
    3640, 3640, 3449, 1638, 1598, 1560, 1456, 1337, //
    3640, 3449, 1638, 1598, 1560, 1524, 1365, 648,  //
    3449, 1724, 1598, 1560, 1524, 1489, 668,  630,  //
    1560, 1524, 1456, 1424, 1365, 668,  601,  564,  //
    1489, 1456, 1365, 1337, 648,  630,  564,  532};
const int16_t HDWeights1080Chroma[64] = {
    0,    4096, 3855, 2621, 2520, 2520, 1560, 1489, //
    4096, 3855, 2621, 2621, 2520, 1724, 1524, 720,  //
    3855, 2621, 2520, 2427, 1638, 1598, 720,  682,  //
    2621, 2621, 2427, 1638, 1598, 780,  704,  332,  //
    2520, 2520, 1638, 1598, 780,  762,  343,  322,  //
    2520, 1724, 1598, 780,  762,  370,  332,  313,  //
    1560, 1524, 720,  704,  343,  332,  299,  282,  //
    1489, 720,  682,  332,  322,  313,  282,  266};
const int16_t HDWeights720Chroma[64] = {
    0,    2730, 2520, 1820, 1820, 1724, 780, 744, //
    2730, 2520, 1820, 1820, 1724, 862,  762, 360, //
    2520, 1820, 1724, 1724, 819,  799,  360, 341, //
    1820, 1820, 1724, 819,  799,  390,  352, 166, //
    1820, 1724, 819,  799,  390,  341,  171, 161, //
    1724, 862,  799,  390,  381,  185,  166, 156, //
    780,  762,  360,  352,  171,  166,  149, 141, //
    744,  360,  341,  166,  161,  156,  141, 133};
// clang-format on

namespace {

// Block areas of a DVCPRO HD video DIF block: Y0-Y3, Cr0, Cr1, Cb0, Cb1.
constexpr BlockArea HDAreas[8] = {{4, 10},  {14, 10}, {24, 10}, {34, 10},
                                  {44, 10}, {54, 10}, {64, 8},  {72, 8}};
// The two-bit channel number each channel writes into its ID bytes.
constexpr uint8_t ChannelBits[4] = {1, 3, 0, 2};
int ChannelBytes(int format) {
    return SequencesPerChannelTable[format] * int(DifSequenceBytes);
}

// Quantises weighted AC magnitudes (scan order) into amplitudes with multiplier m. The product is
// taken in 32 bits: the largest coefficients would wrap in 16.
ENGINE_HOT_CLONES
void Quantise(const int16_t* magnitudes, int m, int16_t* out) {
    for (int i = 0; i < 64; ++i)
        out[i] = int16_t((int32_t(magnitudes[i]) * m + 64) >> 7);
}

// coefficient x W / 2048, truncated toward zero. The high half of the signed product would round
// negative coefficients down, so every small negative coefficient would come back as a whole
// quantiser step at the fine quantiser numbers, where the high frequencies' steps are largest.
ENGINE_HOT_CLONES
void Weight(const int16_t* block, const int16_t* w, int16_t* out) {
    for (int m = 0; m < 64; ++m) {
        const int32_t c = block[m];
        const int32_t a = ((c < 0 ? -c : c) * 32 * w[m]) >> 16;
        out[m] = int16_t(c < 0 ? -a : a);
    }
}

// The magnitudes of a block in scan order; answers the largest.
ENGINE_HOT_CLONES
int Magnitudes(const int16_t* scan, int16_t* out) {
    int largest = 0;
    for (int p = 0; p < 64; ++p) {
        const int v = scan[p];
        const int a = std::min(v < 0 ? -v : v, 32767);
        out[p] = int16_t(a);
        largest = std::max(largest, a);
    }
    return largest;
}

// Gives the amplitudes the signs of the weighted coefficients.
ENGINE_HOT_CLONES
void Resign(const int16_t* scan, int16_t* amplitudes) {
    for (int p = 0; p < 64; ++p)
        amplitudes[p] = scan[p] < 0 ? int16_t(-amplitudes[p]) : amplitudes[p];
}

// A frame's work is its segments in bands, one a participant, band k as WorkerUnits(k) of the
// segments, coded channel by channel. Each segment starts from the quantiser numbers the segment
// before it in its band ended with, and a band's last numbers are where the same band of the next
// frame starts: a frame comes out as one thread a band would code it, whichever thread codes what.
//
// To share a band among threads despite that chain, each band is cut into pieces. A participant
// takes up a band and codes its pieces from the front. One that finds every band taken up takes a
// piece from the back of the band with most left and codes it from a guess of its starting
// numbers (where the piece started in the frame before), noting the numbers after each segment.
// When the band's own thread reaches such a piece it compares: a right guess keeps the piece;
// after a wrong one it codes the piece's segments again from the true numbers until they end as
// the guessed coding's did, from which point the rest stands. Either way every segment ends up
// coded from the numbers its band's chain gives it.
struct Numbers {
    int q[5] = {1, 1, 1, 1, 1};
    bool operator==(const Numbers&) const = default;
};

// Small pieces: the last piece a band's own thread holds is what everyone waits for at the end of
// a frame, and a thread the system stops in the middle of one holds it for as long as it is
// stopped; a piece of a few segments costs no more to guess than a large one.
constexpr int PiecesPerBand = 32;
// Segments of every channel of the largest frame, with room to spare; a frame beyond it is coded
// without guessed pieces.
constexpr int MaxSteps = 32 * 27 * 4;

enum PieceState : int { PieceOpen, PieceGuessing, PieceGuessed, PieceFailed };

struct Piece {
    std::atomic<int> state{PieceOpen};
    Numbers guess;
};

struct BandShare {
    std::mutex mutex;
    // Pieces not taken yet: front..back - 1; read without the mutex only to choose a band.
    std::atomic<int> front{0};
    std::atomic<int> back{PiecesPerBand};
    Piece pieces[PiecesPerBand];
    int firstStep = 0;
    int steps = 0;
};

struct Step {
    int channel;
    int segment;
};

// One encoder's sharing of its frames among the participants, and what its bands carry from one
// frame to the next.
struct FrameShare {
    // The numbers each band hands on to the next frame; a new encoder's bands start from 1.
    Numbers bandQuantisers[MaxPoolWorkers];
    BandShare bands[MaxPoolWorkers];
    Step steps[MaxSteps];
    Numbers after[MaxSteps]; // the numbers after each segment of a guessed piece
    // Where each piece started, kept for the next frame's guesses, by 720-line channel pair (the
    // pairs take turns), and what layout that was.
    Numbers started[2][MaxPoolWorkers][PiecesPerBand];
    long long startedKey[2] = {-1, -1};
};

struct HDEncodeJob {
    EncodeJob frame;
    SharedRuns* owners; // the bands, taken up as the participants come
    FrameShare* share;
    int bandCount;
    bool guessing;     // pieces may be coded from guesses
    bool guessFirst;   // every participant guesses before it takes up a band
    bool guessesKnown; // started holds the frame before's numbers of these bands
    int history;       // which of started
};

std::atomic<int> guessingMode{int(HDEncodeGuessing::AsTheyCome)};
std::atomic<long long> guessedPieces{0}, keptGuesses{0}, recodedSegments{0};

int PieceFirstStep(const BandShare& band, int piece) {
    return band.firstStep + piece * band.steps / PiecesPerBand;
}

void CodeStep(EncoderHD* encoder, const HDEncodeJob& job, int step) {
    const Step& s = job.share->steps[step];
    encoder->EncodeSegment(s.channel, s.segment / 27, s.segment % 27, job.frame.output, job.frame.source);
}

Numbers NumbersOf(const EncoderHD* encoder) {
    Numbers n;
    encoder->Quantisers(n.q);
    return n;
}

void StartFrom(EncoderHD* encoder, const Numbers& numbers) {
    encoder->SetQuantisers(numbers.q);
    encoder->StartPicture();
}

// The band's own thread: its pieces from the front while any are left, then the pieces guessed
// at the back, in order.
void CodeBand(EncoderHD* encoder, const HDEncodeJob& job, int b) {
    FrameShare& share = *job.share;
    BandShare& band = share.bands[b];
    Numbers now = share.bandQuantisers[b];
    StartFrom(encoder, now);
    int guessedFrom = PiecesPerBand;
    for (;;) {
        int p;
        {
            std::lock_guard<std::mutex> lock(band.mutex);
            const int front = band.front.load(std::memory_order_relaxed);
            if (front >= band.back.load(std::memory_order_relaxed)) {
                guessedFrom = front;
                break;
            }
            p = front;
            band.front.store(front + 1, std::memory_order_relaxed);
        }
        share.started[job.history][b][p] = NumbersOf(encoder);
        for (int step = PieceFirstStep(band, p); step < PieceFirstStep(band, p + 1); ++step)
            CodeStep(encoder, job, step);
    }
    now = NumbersOf(encoder);
    for (int p = guessedFrom; p < PiecesPerBand; ++p) {
        Piece& piece = band.pieces[p];
        SpinThenWait(piece.state, [](int state) { return state != PieceGuessing; });
        const bool guessed = piece.state.load(std::memory_order_acquire) == PieceGuessed;
        share.started[job.history][b][p] = now;
        const int first = PieceFirstStep(band, p), end = PieceFirstStep(band, p + 1);
        if (first == end)
            continue;
        guessedPieces.fetch_add(1, std::memory_order_relaxed);
        if (guessed && piece.guess == now) {
            keptGuesses.fetch_add(1, std::memory_order_relaxed);
            now = share.after[end - 1];
            continue;
        }
        StartFrom(encoder, now);
        bool joined = false;
        for (int step = first; step < end && !joined; ++step) {
            CodeStep(encoder, job, step);
            recodedSegments.fetch_add(1, std::memory_order_relaxed);
            joined = guessed && NumbersOf(encoder) == share.after[step];
        }
        now = joined ? share.after[end - 1] : NumbersOf(encoder);
    }
    share.bandQuantisers[b] = now;
}

// Pieces from the back of the bands with most left, each coded from a guess, while some band has
// two or more left: with one, its own thread is about to come to it.
void GuessPieces(EncoderHD* encoder, const HDEncodeJob& job) {
    FrameShare& share = *job.share;
    for (;;) {
        int b = -1, most = 1;
        for (int k = 0; k < job.bandCount; ++k) {
            const BandShare& band = share.bands[k];
            const int left =
                band.back.load(std::memory_order_relaxed) - band.front.load(std::memory_order_relaxed);
            if (left > most) {
                most = left;
                b = k;
            }
        }
        if (b < 0)
            return;
        BandShare& band = share.bands[b];
        int p;
        {
            std::lock_guard<std::mutex> lock(band.mutex);
            const int back = band.back.load(std::memory_order_relaxed);
            if (back - band.front.load(std::memory_order_relaxed) < 2)
                continue;
            p = back - 1;
            band.back.store(p, std::memory_order_relaxed);
            band.pieces[p].state.store(PieceGuessing, std::memory_order_relaxed);
        }
        Piece& piece = band.pieces[p];
        piece.guess = job.guessesKnown ? share.started[job.history][b][p] : share.bandQuantisers[b];
        int state = PieceGuessed;
        try {
            StartFrom(encoder, piece.guess);
            for (int step = PieceFirstStep(band, p); step < PieceFirstStep(band, p + 1); ++step) {
                CodeStep(encoder, job, step);
                share.after[step] = NumbersOf(encoder);
            }
        } catch (...) {
            // The band's own thread codes the piece again in full.
            state = PieceFailed;
        }
        piece.state.store(state, std::memory_order_release);
        piece.state.notify_all();
    }
}

void TakeBands(EncoderHD* encoder, const HDEncodeJob& job) {
    encoder->SetFrame(job.frame);
    if (job.guessFirst)
        GuessPieces(encoder, job);
    job.owners->TakeEach([&](int first, int last) {
        for (int b = first; b <= last; ++b)
            CodeBand(encoder, job, b);
    });
    if (job.guessing)
        GuessPieces(encoder, job);
}

WorkerPool<EncoderHD, HDEncodeJob, TakeBands>& Pool() {
    static WorkerPool<EncoderHD, HDEncodeJob, TakeBands> pool("Could not create Encode thread");
    return pool;
}

// Lays out the bands' segments, channel by channel within each band, and opens their pieces.
// Answers false when the frame has more segments than the layout holds.
bool LayOutBands(FrameShare& share, const EncodeJob& frame, int bandCount, int segments) {
    int step = 0;
    for (int b = 0; b < bandCount; ++b) {
        BandShare& band = share.bands[b];
        const UnitRange r = WorkerUnits(b, bandCount, segments);
        band.firstStep = step;
        for (int c = 0; c < frame.channelCount && c < 4; ++c) {
            const int channel = frame.channels[c];
            for (int n = r.first; n <= r.last; ++n) {
                // Only channel 0 has a row beyond the decode rows (1080/50i's twelfth).
                if (n / 27 >= DecodeRowsTable[frame.frameFormat] && channel != 0)
                    continue;
                if (step >= MaxSteps)
                    return false;
                share.steps[step++] = {channel, n};
            }
        }
        band.steps = step - band.firstStep;
        band.front.store(0, std::memory_order_relaxed);
        band.back.store(PiecesPerBand, std::memory_order_relaxed);
        for (Piece& piece : band.pieces)
            piece.state.store(PieceOpen, std::memory_order_relaxed);
    }
    return true;
}

} // namespace

void WriteBlankVideoBlocks(uint8_t* sequenceStart, int sequence, uint8_t idByte1Low, const BlockArea* areas,
                           int areaCount) {
    for (int b = 0; b < 135; ++b) {
        uint8_t* block = sequenceStart + VideoBlockOffset(uint32_t(b));
        std::memset(block, 0, DifBlockBytes);
        block[0] = 0x9F;
        block[1] = uint8_t(sequence << 4 | idByte1Low);
        block[2] = uint8_t(b);
        for (int a = 0; a < areaCount; ++a)
            block[areas[a].offset + 1] = 0x06;
    }
}

EncoderHD::EncoderHD() {
    for (int& q : m_qno)
        q = 1;
}

int EncoderHD::ChooseClass(int q, int blockMax) {
    int c = HDStartClass[q];
    for (int t = 0; t < 3; ++t)
        if (c > 0 && blockMax < HDQuantiserStep[q][c] * 64)
            --c;
    return c;
}

void EncoderHD::SetBlockPlace(int placeIndex, uint8_t* output, int frameFormat, int qno) {
    const MacroblockPlace& place = DifPlaceTable[frameFormat][placeIndex];
    m_block = output + place.offset;
    m_block[0] = 0x9F;
    m_block[1] = uint8_t(place.sequence << 4 | ChannelBits[m_channel & 3] << 2 | 3);
    m_block[2] = uint8_t(place.block);
    m_block[3] = uint8_t(qno & 0x0F);
}

int EncoderHD::CountMacroblock(int i, int q) {
    if (m_macroblockMax[i] == 0)
        return 0;
    int& cached = m_cachedBits[i][q];
    if (cached >= 0)
        return cached;
    int bits = 0;
    for (int j = 0; j < Blocks; ++j) {
        bits += 4;
        const int c = ChooseClass(q, m_blockMax[i][j]);
        const int m = 128 / HDQuantiserStep[q][c];
        if ((m_blockMax[i][j] * m + 64) >> 7 == 0)
            continue; // nothing survives
        bits += CountQuantisedBits(m_magnitude[i][j], m);
    }
    cached = bits;
    return bits;
}

void EncoderHD::ChooseQuantisers() {
    int q[5];
    if (m_maxQuality == 0) {
        std::fill(q, q + 5, 9);
    } else {
        for (int i = 0; i < 5; ++i)
            q[i] = std::clamp(m_qno[i], 1, 15);
        for (auto& row : m_cachedBits)
            std::fill(row, row + 16, -1);
        auto count = [&] {
            int total = 0;
            for (int i = 0; i < 5; ++i)
                total += CountMacroblock(i, q[i]);
            return total;
        };
        int bits = count();
        bool settled = false;
        while (bits < HDSegmentBudget) {
            if (*std::max_element(q, q + 5) <= 1) {
                settled = true;
                break;
            }
            for (int t = 0; t < 2; ++t) {
                int* largest = std::max_element(q, q + 5);
                if (*largest > 1)
                    --*largest;
            }
            bits = count();
        }
        if (!settled) {
            // Coarser steps until the segment fits. A number never passes 15: 16 would be written
            // as 0 in the quantiser nibble and has no steps.
            int cursor = 0;
            do {
                bool atLimit = false;
                for (int t = 0; t < 2 && !atLimit; ++t) {
                    if (q[cursor] >= 15)
                        atLimit = true;
                    else
                        ++q[cursor];
                    cursor = (cursor + 1) % 5;
                }
                if (atLimit)
                    break;
                bits = count();
            } while (bits > HDSegmentBudget);
        }
    }
    std::copy(q, q + 5, m_qno);
}

void EncoderHD::EncodeSegment(int channel, int row, int segment, uint8_t* output, const uint8_t* source) {
    m_source = source;
    m_channel = channel;
    // Every sample of every block is gathered below, so the work area needs no clearing.
    for (int b = 0; b < 5; ++b)
        m_bits.SetUp(b, 8192);
    const int format = m_format;
    const bool is1080 = FrameHeightTable[format] == 1080;
    const int16_t* luma = is1080 ? HDWeights1080Luma : ProxyWeights;
    const int16_t* chroma = is1080 ? HDWeights1080Chroma : HDWeights720Chroma;

    // This segment's macroblocks and the next one's are fetched ahead of their gathering; this
    // one's only when the call before did not fetch them as its next.
    auto key = [&](int k) { return (channel * 64 + row) * 32 + k; };
    const int firstAhead = m_fetchedAhead == key(segment) ? 1 : 0;
    m_fetchedAhead = segment < 26 ? key(segment + 1) : -1;
    for (int ahead = firstAhead; ahead < 2; ++ahead) {
        const int k = segment + ahead;
        if (k > 26)
            break;
        for (int i = 0; i < 5; ++i) {
            const MacroblockPosition pos = PicturePositionTable[format][HDPositionIndex(channel, i, row, k)];
            if (is1080 && pos.y == 1072)
                Prefetch(2 * pos.x, pos.y, 32, 8);
            else
                Prefetch(pos.x, pos.y, 16, 16);
        }
    }

    int placeIndex[5];
    for (int i = 0; i < 5; ++i) {
        placeIndex[i] = HDPlaceIndex(channel, row, i, segment);
        const MacroblockPosition pos =
            PicturePositionTable[format][HDPositionIndex(channel, i, row, segment)];
        // Luma blocks 2j and 2j + 1 lie side by side and share chroma blocks Cr(j) and Cb(j): in the
        // bottom strip as a 32 x 8 run (blocks 0-3 left to right), elsewhere as a 16 x 16 square.
        int16_t(*blocks)[64] = m_work[i];
        const bool strip = is1080 && pos.y == 1072;
        for (int half = 0; half < 2; ++half) {
            const int ox = strip ? 2 * pos.x + 16 * half : pos.x;
            const int oy = strip ? pos.y : pos.y + 8 * half;
            for (int r = 0; r < 8; ++r)
                ReadRow16(oy + r, ox, blocks[2 * half] + 8 * r, blocks[2 * half + 1] + 8 * r,
                          blocks[6 + half] + 8 * r, blocks[4 + half] + 8 * r);
        }
        m_macroblockMax[i] = 0;
        for (int j = 0; j < Blocks; ++j) {
            int16_t* block = m_work[i][j];
            m_dct.Transform(block);
            const int16_t* w = j < 4 ? luma : chroma;
            alignas(16) int16_t weighted[64];
            Weight(block, w, weighted);
            int16_t* scan = m_scan[i][j];
            ZigzagScan(weighted, scan);
            scan[0] = 0;
            m_blockMax[i][j] = Magnitudes(scan, m_magnitude[i][j]);
            m_macroblockMax[i] = std::max(m_macroblockMax[i], m_blockMax[i][j]);
        }
    }

    ChooseQuantisers();

    FreeSpace space[5][Blocks];
    alignas(16) int16_t amplitudes[64];
    for (int i = 0; i < 5; ++i) {
        const int q = m_qno[i];
        SetBlockPlace(placeIndex[i], output, format, q);
        for (int j = 0; j < Blocks; ++j) {
            const int c = ChooseClass(q, m_blockMax[i][j]);
            uint8_t* area = m_block + HDAreas[j].offset;
            StartBlock(area, HDAreas[j].size, m_work[i][j][0], 0, c); // the DC stays unweighted
            if (m_macroblockMax[i] > 0) {
                const int m = 128 / HDQuantiserStep[q][c];
                Quantise(m_magnitude[i][j], m, amplitudes);
                Resign(m_scan[i][j], amplitudes);
                PutBlockCode(amplitudes);
            } else {
                PutEndOfBlock();
            }
            PassOne(area, HDAreas[j].size, space[i][j], i);
        }
        for (int j = 0; j < Blocks; ++j) {
            if (space[i][j].byte < 0)
                continue;
            if (!Fill(m_block + HDAreas[j].offset, HDAreas[j].size, space[i][j], i))
                break;
        }
    }
    bool more = true;
    for (int i = 0; i < 5 && more; ++i) {
        m_block = output + DifPlaceTable[format][placeIndex[i]].offset;
        for (int j = 0; j < Blocks && more; ++j) {
            if (space[i][j].byte < 0)
                continue;
            more =
                Fill(m_block + HDAreas[j].offset, HDAreas[j].size, space[i][j], BlockBitBuffers::FirstFive);
        }
    }
}

void CreateHDEncodePool(int count) {
    Pool().Create(count);
}
void StopHDEncodePool() {
    Pool().Stop();
}
int HDEncodeWorkers() {
    return Pool().Live();
}

void SetHDEncodeGuessingForTests(HDEncodeGuessing mode) {
    guessingMode.store(int(mode), std::memory_order_relaxed);
}

HDEncodeGuessCounts HDEncodeGuesses() {
    return {guessedPieces.load(std::memory_order_relaxed), keptGuesses.load(std::memory_order_relaxed),
            recodedSegments.load(std::memory_order_relaxed)};
}

struct HDFrameEncoder::State {
    FrameShare share;
    // Frames of codes 2 and 4 encoded so far: their channel pairs take turns.
    long long pairTurns = 0;
};

HDFrameEncoder::HDFrameEncoder() noexcept = default;
HDFrameEncoder::~HDFrameEncoder() = default;

namespace {
// The encoder of callers that bring none: one a thread, so that the frames one thread encodes
// carry on from each other and never from another thread's.
HDFrameEncoder& ThreadEncoder() {
    thread_local HDFrameEncoder encoder;
    return encoder;
}
} // namespace

size_t HDEncodeInputBytes(int width, int height, int bytesPerPixel) {
    return size_t(width) * size_t(AbsValue(height)) * size_t(bytesPerPixel);
}

bool encodeHD(uint8_t* output, size_t outputBytes, uint8_t* scratch, size_t scratchBytes,
              const uint8_t* input, size_t inputBytes, int width, int height, int yuy2, int /*reserved*/,
              int frameFormat, int /*frameCounter*/, int bytesPerPixel, int rotate, int maxQuality,
              int colourSelector) {
    return ThreadEncoder().Encode(output, outputBytes, scratch, scratchBytes, input, inputBytes, width,
                                  height, yuy2, frameFormat, bytesPerPixel, rotate, maxQuality,
                                  colourSelector);
}

bool HDFrameEncoder::Encode(uint8_t* output, size_t outputBytes, uint8_t* scratch, size_t scratchBytes,
                            const uint8_t* input, size_t inputBytes, int width, int height, int yuy2,
                            int frameFormat, int bytesPerPixel, int rotate, int maxQuality,
                            int colourSelector) {
    // One frame of this encoder at a time: the sharing and what the bands carry are its own.
    std::lock_guard<std::mutex> own(m_mutex);
    if (!IsHDFormat(frameFormat) || !output || !input)
        return false;
    const int codedWidth = CodedWidthTable[frameFormat];
    const int displayWidth = DisplayWidthTable[frameFormat];
    const int rows = FrameHeightTable[frameFormat];
    if (AbsValue(height) != rows)
        return false;
    if (yuy2 ? bytesPerPixel != 2 : (bytesPerPixel != 3 && bytesPerPixel != 4))
        return false;
    const bool narrow = width == displayWidth && displayWidth != codedWidth;
    if (width != codedWidth && !narrow)
        return false;
    if (outputBytes < size_t(FrameBytesTable[frameFormat]))
        return false;
    if (inputBytes < HDEncodeInputBytes(width, rows, bytesPerPixel))
        return false;

    int flip = height > 0 ? 1 : 0;
    if (rotate)
        flip ^= 1;

    if (!m_state) {
        m_state.reset(new (std::nothrow) State);
        if (!m_state)
            return false;
    }

    const uint8_t* source = input;
    int mirror = rotate ? 1 : 0;
    // The stretch pass narrows display-width rows and mirrors RGB rows; YUY2 rows it only
    // narrows, so those are mirrored while they are read.
    if (narrow || (rotate && !yuy2)) {
        if (!scratch || scratchBytes < HDEncodeInputBytes(codedWidth, rows, bytesPerPixel))
            return false;
        std::lock_guard<std::mutex> lock(StretchMutex);
        const int bands = BeginStretchPass();
        for (int k = 0; k < bands; ++k)
            SetupStretchJob(k, scratch, input, rows, width, bytesPerPixel, yuy2, frameFormat, 1,
                            narrow ? 1 : 0, 0, rotate, maxQuality, scratchBytes, inputBytes);
        if (!RunStretchPool())
            return false;
        source = scratch;
        if (!yuy2)
            mirror = 0;
    }

    // One dispatch at a time on the pool: its job records are this frame's.
    auto& pool = Pool();
    const auto dispatching = pool.TakeDispatch();
    const int workers = std::min(ProcessorCount.load(), pool.Live());
    if (workers < 1)
        return false;

    const FormatProfile& profile = ProfileOf(frameFormat);
    HDEncodeJob job{};
    job.frame = EncodeJob{0,          -1,         source,        output,       flip,
                          rows,       codedWidth, bytesPerPixel, yuy2 ? 1 : 0, frameFormat,
                          maxQuality, mirror};
    job.frame.colourSelector = colourSelector;
    int channels[4] = {0, 1, 2, 3};
    int channelCount = 4;
    if (profile.lines720) {
        const int pair = int(m_state->pairTurns++ % 2);
        channels[0] = 2 * pair;
        channels[1] = 2 * pair + 1;
        channelCount = 2;
    }
    std::copy(channels, channels + channelCount, job.frame.channels);
    job.frame.channelCount = channelCount;
    job.bandCount = workers;
    FrameShare& share = m_state->share;
    job.share = &share;
    if (!LayOutBands(share, job.frame, workers, profile.pictureSequences * 27))
        return false;
    const auto mode = HDEncodeGuessing(guessingMode.load(std::memory_order_relaxed));
    job.guessing = workers > 1 && mode != HDEncodeGuessing::Never;
    job.guessFirst = job.guessing && mode == HDEncodeGuessing::First;
    // Guesses come from the frame before of the same channels when it was laid out alike.
    job.history = channels[0] / 2;
    const long long key = (long long)frameFormat * 64 + workers;
    job.guessesKnown = job.guessing && share.startedKey[job.history] == key;
    share.startedKey[job.history] = job.guessing ? key : -1;
    SharedRuns bands(workers, workers);
    job.owners = &bands;
    // This thread takes bands as well; without an encoder of its own it leaves them to the pool.
    const bool ran = pool.DispatchSharing(workers, job, CallerWorker<EncoderHD>(), TakeBands,
                                          [&] { return bands.AllTaken(); });
    if (!ran || !bands.AllFinished() || bands.Failures() != 0)
        return false;

    const int channelBytes = ChannelBytes(frameFormat);
    const int held = profile.sequencesPerChannel;
    for (int n = 0; n < channelCount; ++n) {
        const int c = channels[n];
        const int sequences = c == 0 ? profile.pictureSequences : profile.decodeRows;
        const int base = profile.lines720 ? (c % 2) * channelBytes : c * channelBytes;
        uint8_t* channelStart = output + base;
        for (int s = 0; s < held; ++s)
            WriteDifSequence(channelStart, size_t(channelBytes), c, s, frameFormat);
        // Sequences the channel holds but the picture does not fill get blank video blocks.
        const uint8_t low = uint8_t(ChannelBits[c] << 2 | 3);
        for (int s = sequences; s < held; ++s)
            WriteBlankVideoBlocks(channelStart + size_t(s) * DifSequenceBytes, s, low, HDAreas, 8);
    }
    return true;
}
