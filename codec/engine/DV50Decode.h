// DVCPRO50 and DV frame decode on the DV50 decode pool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "BlockDecode.h"
#include "EngineResult.h"

// The job record of a decode pool worker. A frame's job leaves the rows and channel 0; each share
// of it names its own for DecodeRows.
struct DecodeJob {
    int firstRow = 0;
    int lastRow = 0;
    int channel = 0; // always 0 for DV
    uint8_t* output = nullptr;
    int outWidth = 0;
    int outHeight = 0; // absolute
    const uint8_t* frame = nullptr;
    int yuy2 = 0;
    int frameFormat = 0;
    int maxQuality = 0;
    int flip = 0;
    int scale = 0;
    int fullSize = 0; // always 0 for DV
    int bitsPerPixel = 0;
    size_t outputSize = 0;
    // DVCPRO HD's planar intermediate only: the row of the output each picture row is kept in
    // (after any flip); null: in place.
    const int* rowSlots = nullptr;
};

// One per worker of the DV50 decode pool, kept for the life of the pool.
class DV50Decoder : public BlockDecoderSettings {
public:
    // Rows firstRow..lastRow of the job's frame into its output; scale and quality are SetFrame's.
    void DecodeRows(const DecodeJob& rows);

private:
    DVBlockWork m_work{};
};

void CreateDV50DecodePool(int count);
void StopDV50DecodePool();
int DV50DecodeWorkers();

// Decodes a DV, DVCPRO or DVCPRO50 frame (FrameFormat 5, 7, 8, 9, 10) into out. outHeight > 0 is a
// bottom-up picture. The output holds rows of DVOutputStride(outWidth, bitsPerPixel) bytes; it must
// be at least as wide and tall as the format's picture at this scale. scratch and reserved are not
// used: DV pictures are never widened.
int DecodeDV50(uint8_t* out, size_t outSize, int outWidth, int outHeight, const uint8_t* frame,
               size_t frameLength, uint8_t* scratch, int maxQuality, int yuy2, int reserved, int frameFormat,
               int bitsPerPixel, int scale, int rotate);

// Reverses the pixels of every row in place (the half of a 180-degree turn that the flipped decode
// does not do). YUY2 pairs swap their two luminance bytes and keep their chroma.
void MirrorRows(uint8_t* picture, int stride, int rows, int width, int bytesPerPixel, bool yuy2);
