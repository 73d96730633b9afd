// The engine's single decode entry: works out the frame's FrameFormat and the decode scale from
// the output size, then runs the matching decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "EngineResult.h"

// The scale (1, 2, 4, 8 or 16) at which the picture is no taller than the output.
int DecodeScale(int32_t inputHeight, int32_t outputHeight);
// The FrameFormat of a compressed frame: its VAUX source pack when there is one (IEC DV 625/50,
// told apart from DVCPRO 625/50 by the header's application id, gives 6), else the input height.
int DetectFrameFormat(const uint8_t* frame, size_t frameLength, int32_t inputHeight);

// The decode itself, with the header fields spelled out. The output has outWidth x |outHeight|
// pixels of outBitCount bits (rows bottom-up when outHeight > 0) in outSize bytes; the frame has
// frameLength bytes. Answers EngineOk or a negative EngineResult; on failure the output is unchanged.
int QuenlithDecompressPicture(int32_t outWidth, int32_t outHeight, int outBitCount, uint8_t* out, size_t outSize,
                              int32_t inHeight, const uint8_t* frame, size_t frameLength, uint8_t* scratch, int yuy2,
                              int maxQuality, int reserved, int rotate);

// Takes the output and input picture headers (BITMAPINFOHEADER or anything with its biWidth,
// biHeight and biBitCount fields).
template <typename PictureHeader>
int QuenlithDecompress(const PictureHeader* outHeader, uint8_t* out, size_t outSize, const PictureHeader* inHeader,
                       const uint8_t* frame, size_t frameLength, uint8_t* scratch, int yuy2, int maxQuality,
                       int reserved, int rotate) {
    if (outHeader == nullptr || inHeader == nullptr) return EngineBadArgument;
    return QuenlithDecompressPicture(outHeader->biWidth, outHeader->biHeight, outHeader->biBitCount, out, outSize,
                                     inHeader->biHeight, frame, frameLength, scratch, yuy2, maxQuality, reserved,
                                     rotate);
}
