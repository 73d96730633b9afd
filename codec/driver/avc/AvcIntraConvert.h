// Conversion of a decoded AVC-Intra picture (AvcPicture.h) into the codec's YUY2 or 24/32-bit BGR
// output pictures.
//
// The picture's own size rules, not the size a file header claims: the output is the picture
// reduced by step = picture height / output height (1 when the output is taller), and only the
// part of it that fits the output is written; output outside that part becomes black. Rows are
// DIB rows, rounded up to 4 bytes. Every converter refuses (returns false, writes nothing) when the
// output buffer is smaller than its rows need, the step is above 8, or the picture is unusable.
// Row order: memory row i is picture row i when topDown XOR rotate, else it counts from the bottom;
// rotate also mirrors every row, together a 180-degree turn.
// threads above 1 shares the rows among that many threads, the calling one among them, while no
// other picture is being converted that way; the output is the same either way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AvcPicture.h"

// Bytes of one output row: width x bytes per pixel rounded up to 4.
size_t AvcOutputStride(int width, int bytesPerPixel);

// YUY2 (Y0 U Y1 V), each 10-bit sample v becoming (v + 2) >> 2 clamped to 255. Reduced outputs
// take every step-th luma sample and the chroma sample that belongs to it.
bool AvcToYuy2_422(const AvcPicture& picture, uint8_t* output, size_t outputBytes, int outputWidth,
                   int outputHeight, bool rotate, bool topDown, int threads = 1);
bool AvcToYuy2_420(const AvcPicture& picture, uint8_t* output, size_t outputBytes, int outputWidth,
                   int outputHeight, bool rotate, bool topDown, int threads = 1);

// BGR with 3 or 4 bytes a pixel, with BT.709 or BT.601 constants. Without rotate and at step 4 or
// less the conversion runs on 8-bit samples (the same picture within rounding) and sets the
// fourth byte of 32-bit pixels to 0; otherwise it leaves that byte alone.
bool AvcToRgb24(const AvcPicture& picture, uint8_t* output, size_t outputBytes, int outputWidth,
                int outputHeight, int bytesPerPixel, bool rotate, bool topDown, bool bt709, int threads = 1);
