// The v210 picture (six pixels in four 32-bit words): its row size and its conversions to and from
// the decoder's pictures, for the read side and the export alike.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t V210RowBytes(int width) {
    return width <= 0 ? 0 : size_t(width + 5) / 6 * 16;
}

// v210: six pixels in four little-endian words, three 10-bit samples a word.
// YUY2 rows (Y0 Cb0 Y1 Cr0, bottom row first) to v210 rows (top row first), each value x 4.
void UyvyToV210(const uint8_t* yuy2, uint8_t* out, int width, int height);
// The reverse: v210 rows to YUY2 rows, each value (v + 2) >> 2.
void V210ToUyvy(const uint8_t* v210, uint8_t* out, int width, int height);
// Planes of 16-bit samples (Y, then Cb and Cr at half width; half height too for 4:2:0) to v210.
void PlanesToV210(const uint16_t* planes, uint8_t* out, int width, int height, bool chroma420);
// The same from planes read where they lie, each row `stride` samples after the one before.
void PlanesToV210(const uint16_t* luma, ptrdiff_t lumaStride, const uint16_t* cb, const uint16_t* cr,
                  ptrdiff_t chromaStride, uint8_t* out, int width, int height, bool chroma420);
// The luma of one v210 pixel.
void SetV210Luma(uint8_t* frame, int width, int height, int x, int y, int value);
