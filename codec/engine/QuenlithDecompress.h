// The engine's single decode entry: works out the frame's FrameFormat and the decode scale from
// the output size, then runs the matching decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "EngineResult.h"
#include "HDDecode.h"

// The scale (1, 2, 4, 8 or 16) at which the picture is no taller than the output.
int DecodeScale(int32_t inputHeight, int32_t outputHeight);
// The FrameFormat of a compressed frame: its VAUX source pack when there is one (IEC DV 625/50,
// told apart from DVCPRO 625/50 by the header's application id, gives 6), else the input height.
int DetectFrameFormat(const uint8_t* frame, size_t frameLength, int32_t inputHeight);

// The decode itself, with the header fields spelled out.
struct DecompressPictureRequest {
    // The output: outWidth x |outHeight| pixels of outBitCount bits (rows bottom-up when
    // outHeight > 0) in outSize bytes.
    int32_t outWidth = 0;
    int32_t outHeight = 0;
    int outBitCount = 0;
    uint8_t* out = nullptr;
    size_t outSize = 0;
    // The compressed frame: frameLength bytes of a picture inHeight rows tall.
    int32_t inHeight = 0;
    const uint8_t* frame = nullptr;
    size_t frameLength = 0;
    // Where a DVCPRO HD picture is decoded before it is widened or turned; a decode that needs more
    // than scratchSize bytes of it is refused. DV-family decodes never touch it.
    uint8_t* scratch = nullptr;
    size_t scratchSize = 0;
    int yuy2 = 0;
    int maxQuality = 0;
    int reserved = 0;
    int rotate = 0;
};

// Answers EngineOk or a negative EngineResult; on failure the output is unchanged.
int QuenlithDecompressPicture(const DecompressPictureRequest& request);

// Takes the output and input picture headers (BITMAPINFOHEADER or anything with its biWidth,
// biHeight and biBitCount fields). This form has no size for scratch: it must hold
// ScratchBufferBytes, the largest picture a DVCPRO HD decode widens or turns, and is taken to.
template <typename PictureHeader>
int QuenlithDecompress(const PictureHeader* outHeader, uint8_t* out, size_t outSize,
                       const PictureHeader* inHeader, const uint8_t* frame, size_t frameLength,
                       uint8_t* scratch, int yuy2, int maxQuality, int reserved, int rotate) {
    if (outHeader == nullptr || inHeader == nullptr)
        return EngineBadArgument;
    return QuenlithDecompressPicture({.outWidth = outHeader->biWidth,
                                      .outHeight = outHeader->biHeight,
                                      .outBitCount = outHeader->biBitCount,
                                      .out = out,
                                      .outSize = outSize,
                                      .inHeight = inHeader->biHeight,
                                      .frame = frame,
                                      .frameLength = frameLength,
                                      .scratch = scratch,
                                      .scratchSize = ScratchBufferBytes,
                                      .yuy2 = yuy2,
                                      .maxQuality = maxQuality,
                                      .reserved = reserved,
                                      .rotate = rotate});
}
