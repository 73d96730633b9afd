// The DVCPRO HD encoder: one picture into one DIF frame of FrameFormat 1-4, on the HD encode pool.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "FrameFormat.h"
#include "SegmentEncoder.h"

// The segment's budget in code bits (five DIF blocks hold 2560).
constexpr int HDSegmentBudget = 2540;

// Quantiser steps per quantiser number (0-15) and class (-1: class not allowed), and the class a
// block starts from at each quantiser number.
extern const int8_t HDQuantiserStep[16][4];
extern const int8_t HDStartClass[16];
// Weighting tables, row = vertical frequency (the 720-line luma one is ProxyWeights).
extern const int16_t HDWeights1080Luma[64];
extern const int16_t HDWeights1080Chroma[64];
extern const int16_t HDWeights720Chroma[64];

// One per participant of the HD encode pool. The quantiser numbers carry over from one segment to
// the next of the same band, also across frames: a band takes them up with SetQuantisers and
// hands them on with Quantisers, whichever encoder codes it.
class EncoderHD : public SegmentEncoder {
public:
    EncoderHD();
    void SetQuantisers(const int (&q)[5]) { std::copy(q, q + 5, m_qno); }
    void Quantisers(int (&q)[5]) const { std::copy(m_qno, m_qno + 5, q); }
    void EncodeSegment(int channel, int row, int segment, uint8_t* output, const uint8_t* source);
    void SetBlockPlace(int placeIndex, uint8_t* output, int frameFormat, int qno);
    // A new picture: nothing of it has been fetched ahead yet.
    void StartPicture() { m_fetchedAhead = -1; }
    // The class a block with this largest weighted AC magnitude takes at quantiser number q.
    static int ChooseClass(int q, int blockMax);

private:
    int CountMacroblock(int i, int q);
    void ChooseQuantisers();

    static constexpr int Blocks = 8;
    alignas(16) int16_t m_work[5][Blocks][64] = {};
    alignas(16) int16_t m_scan[5][Blocks][64] = {};      // weighted AC coefficients in scan order
    alignas(16) int16_t m_magnitude[5][Blocks][64] = {}; // and their magnitudes
    int m_blockMax[5][Blocks] = {};
    int m_macroblockMax[5] = {};
    int m_cachedBits[5][16] = {};
    int m_channel = 0;
    // The segment whose macroblocks the last call fetched ahead (channel, row, segment packed into
    // one number; -1: none), so that the next call does not ask for them again.
    int m_fetchedAhead = -1;
};

void CreateHDEncodePool(int count);
void StopHDEncodePool();
int HDEncodeWorkers();

// The bytes a packed source picture of width x |height| pixels needs.
size_t HDEncodeInputBytes(int width, int height, int bytesPerPixel);

// One job's DVCPRO HD encoding (a compress session, an export, a proxy): the quantiser numbers
// its bands carry from one frame to the next, its guesses of where the next frame's pieces start,
// and the turns of the 720-line channel pairs. A job's frames depend only on the frames it encoded
// before, never on another job's, whichever thread encodes them; a new encoder starts its bands
// from quantiser number 1 and its first 720-line frame on channels 0-1. Frames of one encoder are
// encoded one at a time (a second caller waits); encoders of different jobs take turns on the pool.
class HDFrameEncoder {
public:
    HDFrameEncoder() noexcept;
    ~HDFrameEncoder();
    HDFrameEncoder(const HDFrameEncoder&) = delete;
    HDFrameEncoder& operator=(const HDFrameEncoder&) = delete;

    // As encodeHD, with this job's frames before it. False also when the encoder's memory cannot be
    // had or a part of the frame could not be coded.
    bool Encode(uint8_t* output, size_t outputBytes, uint8_t* scratch, size_t scratchBytes,
                const uint8_t* input, size_t inputBytes, int width, int height, int yuy2, int frameFormat,
                int bytesPerPixel, int rotate, int maxQuality, int colourSelector);

private:
    struct State;
    std::mutex m_mutex;
    std::unique_ptr<State> m_state; // made at the first frame
};

// Encodes `input` (width x |height| pixels of bytesPerPixel bytes, packed rows; height > 0 is a
// bottom-up picture; 2 bytes a pixel means YUY2, which yuy2 must then say) into a DVCPRO HD frame
// of FrameFormat 1-4. The width is the format's coded width or its display width; the stretch pass
// narrows a display-width picture, and mirrors an RGB one for Rotate, into scratch, which must then
// hold coded width x height x bytesPerPixel bytes. Rotate turns the picture by 180 degrees; MaxQuality
// 0 codes every macroblock at quantiser number 9. colourSelector is the colour matrix an RGB picture
// is read with (0: BT.601, 256: BT.709; ColourSelectorSetting), the encoding job's own, never the
// process's. Answers false, leaving the output untouched, when an argument is out of range or a
// buffer is too small, or when the pool has no worker; false too when a part of the frame could not
// be coded (the output then holds no whole frame). The frames carry on from those the calling
// thread encoded before, as through an HDFrameEncoder of the thread's own; a job whose frames may
// come from several threads keeps an HDFrameEncoder instead.
bool encodeHD(uint8_t* output, size_t outputBytes, uint8_t* scratch, size_t scratchBytes,
              const uint8_t* input, size_t inputBytes, int width, int height, int yuy2, int reserved,
              int frameFormat, int frameCounter, int bytesPerPixel, int rotate, int maxQuality,
              int colourSelector);

// Whether pieces of a band are coded from guesses of their starting numbers by threads other than
// the band's own: never (each band is coded by one thread from start to end), when a participant
// finds every band taken up (the engine's way), or first, before any band is taken up, so that
// nearly every piece is guessed (a test hook).
enum class HDEncodeGuessing { Never, AsTheyCome, First };
void SetHDEncodeGuessingForTests(HDEncodeGuessing mode);

// Pieces coded from a guess since the process started, the guesses that proved right, and the
// segments coded again after wrong ones.
struct HDEncodeGuessCounts {
    long long guessed;
    long long kept;
    long long recoded;
};
HDEncodeGuessCounts HDEncodeGuesses();

// Writes video DIF blocks that carry no picture: their ID bytes, quantiser number 0 and every
// block area as a DC of 0 followed by the end of block. For sequences a format holds but never
// fills, so a frame carries nothing left over from its buffer.
void WriteBlankVideoBlocks(uint8_t* sequenceStart, int sequence, uint8_t idByte1Low, const BlockArea* areas,
                           int areaCount);
