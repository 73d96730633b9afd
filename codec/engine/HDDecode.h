// DVCPRO HD frame decode (FrameFormat 1-4) on the HD decode pool, and its block-decoding module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BlockDecode.h"
#include "DV50Decode.h"
#include "EngineResult.h"

// The caller's scratch picture: 1920 x 1080 x 4 bytes, enough for any DVCPRO HD decode.
constexpr size_t ScratchBufferBytes = 8294400;

// Work memory of one HD decoder: a segment's five macroblocks of eight blocks each. The
// coefficients are all zero between macroblocks (the transform clears what it read); the samples
// are what the writers take.
struct HDBlockWork {
    alignas(32) int16_t coefficients[5][8][64];
    alignas(32) int16_t samples[5][8][64];
    BlockState blocks[5][8];
    AreaCursor areas[5][8];
};

struct HDBlockJob {
    const uint8_t* frame; // at least FrameBytesTable[format] bytes
    int format;           // 1-4
    int channel;          // 0-3
    int firstRow, lastRow;
    // Segments 0-26 of each row unless a share of the frame ends or begins inside a row.
    int firstSegment = 0, lastSegment = 26;
    TargetPicture target;
    int scale;   // 1, 2, 4, 8 or 16
    bool planar; // RGB at scale 1 that the stretch pool will widen: luminance bytes, Cr, Cb
    bool maxQuality;
    int colourSelector;
};

void DecodeHDBlocks(const HDBlockJob& job, HDBlockWork& work);
// The module's pixel writer: one transformed macroblock (Y0-Y3, Cr upper and lower, Cb upper and
// lower) at its position, by the DCT mode of block 0. Exposed for tests.
void WriteHDMacroblock(const HDBlockJob& job, const ColourConstants& colour, MacroblockPosition pos,
                       int16_t (*samples)[64], int mode);

// One per worker of the HD decode pool, and one for each thread that dispatches a frame and decodes a
// share of it itself.
class HDDecoder : public BlockDecoderSettings {
public:
    // Rows firstRow..lastRow of the job's channel into its output; scale, quality and the full-size
    // flag are SetFrame's.
    void DecodeRows(const DecodeJob& rows);

private:
    HDBlockWork m_work{};
};

void CreateHDDecodePool(int count);
void StopHDDecodePool();
int HDDecodeWorkers();
// Failed runs of the DVCPRO HD decode since the process started (each logged); their rows were left
// as they were.
long long HDDecodeFailures();

// The channels a frame carries: 0-3 for 1080 lines; for 720 lines the pair that the ID byte of the
// first DIF block names (bit 2 set: 0 and 1, else 2 and 3). Answers the count written to channels.
int HDFrameChannels(const uint8_t* frame, int frameFormat, int channels[4]);

// One DVCPRO HD frame decode, every argument by name.
struct DecodeRequest {
    // The output: outWidth x |outHeight| pixels of bitsPerPixel bits (24 or 32 RGB; 16 with yuy2) in
    // rows of DVOutputStride(outWidth, bitsPerPixel) bytes, bottom-up when outHeight > 0, in outSize
    // bytes. An output of the display width at this scale is widened from the coded width; any other
    // must be at least the coded width at this scale and is written directly.
    uint8_t* out = nullptr;
    size_t outSize = 0;
    int outWidth = 0;
    int outHeight = 0;
    int bitsPerPixel = 24;
    int yuy2 = 0;
    // The compressed frame: FrameFormat 1-4, at least that format's frame bytes.
    const uint8_t* frame = nullptr;
    size_t frameLength = 0;
    int frameFormat = 0;
    // Where widening and Rotate put the picture first: scratchSize bytes.
    uint8_t* scratch = nullptr;
    size_t scratchSize = 0;
    int scale = 1; // 1, 2, 4, 8 or 16
    int maxQuality = 0;
    int rotate = 0;
};

// Answers EngineOk or a negative EngineResult.
int DecodeHD(const DecodeRequest& request);

// Test hooks. With a position (0 or more), decodes only the unit handed out at that position of
// a frame into the intermediate picture, and widens nothing (the frame's other units leave their
// rows as they were); -1 decodes every unit again.
void SetHDOnlyUnitForTests(int position);
// For a decode like request's by the given number of participants (at least two): for each
// position a unit is handed out at, the rows of the intermediate picture, as kept in memory, that
// the unit's macroblocks may write, by which rows are widened as soon as their units are decoded;
// empty when such a decode has no plan.
std::vector<std::vector<int>> HDPlannedUnitRowsForTests(const DecodeRequest& request, int participants);
