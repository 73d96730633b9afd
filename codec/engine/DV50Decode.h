// DVCPRO50 and DV frame decode on the DV50 decode pool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "BlockDecode.h"
#include "EngineResult.h"

// The job record of a decode pool worker.
struct DecodeJob {
    int firstRow;
    int lastRow;
    int channel; // always 0 for DV
    uint8_t* output;
    int outWidth;
    int outHeight; // absolute
    const uint8_t* frame;
    int yuy2;
    int frameFormat;
    int maxQuality;
    int flip;
    int scale;
    int fullSize; // always 0 for DV
    int bitsPerPixel;
    size_t outputSize;
};

// A job with the fields that every share of a frame has alike; the rows and channel are left 0.
inline DecodeJob FrameDecodeJob(uint8_t* output, size_t outputSize, int outWidth, int outHeight,
                                const uint8_t* frame, int frameFormat, int bitsPerPixel, int yuy2, int maxQuality,
                                int flip, int scale, int fullSize) {
    DecodeJob job{};
    job.output = output;
    job.outputSize = outputSize;
    job.outWidth = outWidth;
    job.outHeight = outHeight;
    job.frame = frame;
    job.frameFormat = frameFormat;
    job.bitsPerPixel = bitsPerPixel;
    job.yuy2 = yuy2;
    job.maxQuality = maxQuality;
    job.flip = flip;
    job.scale = scale;
    job.fullSize = fullSize;
    return job;
}

// One per worker of the DV50 decode pool, kept for the life of the pool.
class DV50Decoder : public BlockDecoderSettings {
public:
    void DecodeRows(const uint8_t* frame, int channel, int firstRow, int lastRow, int frameFormat, uint8_t* target,
                    size_t targetSize, int height, int width, int bitsPerPixel, int yuy2, int flip);

private:
    DVBlockWork work_{};
};

void CreateDV50DecodePool(int count);
void StopDV50DecodePool();
int DV50DecodeWorkers();

// Decodes a DV, DVCPRO or DVCPRO50 frame (FrameFormat 5, 7, 8, 9, 10) into out. outHeight > 0 is a
// bottom-up picture. The output holds rows of DVOutputStride(outWidth, bitsPerPixel) bytes; it must
// be at least as wide and tall as the format's picture at this scale. scratch and reserved are not
// used: DV pictures are never widened.
int DecodeDV50(uint8_t* out, size_t outSize, int outWidth, int outHeight, const uint8_t* frame, size_t frameLength,
               uint8_t* scratch, int maxQuality, int yuy2, int reserved, int frameFormat, int bitsPerPixel, int scale,
               int rotate);

// Reverses the pixels of every row in place (the half of a 180-degree turn that the flipped decode
// does not do). YUY2 pairs swap their two luminance bytes and keep their chroma.
void MirrorRows(uint8_t* picture, int stride, int rows, int width, int bytesPerPixel, bool yuy2);
