/*
 * Packs and unpacks v210 rows, the twelve 10-bit samples of a six-pixel group in four
 * little-endian words, from and to 8-bit YUY2 and 16-bit planes; PackRow does the packing for both
 * writers, each giving it a sample callback.
 */
#include "V210.h"

#include <algorithm>

namespace {

void PutWord(uint8_t* at, uint32_t word) {
    at[0] = uint8_t(word);
    at[1] = uint8_t(word >> 8);
    at[2] = uint8_t(word >> 16);
    at[3] = uint8_t(word >> 24);
}

uint32_t GetWord(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// One v210 row from its samples in stream order (Cb0 Y0 Cr0 Y1 Cb2 Y2 ...); missing samples of the
// last group are 0.
template <typename Sample> void PackRow(uint8_t* out, int width, Sample sample) {
    // Rounds up to whole groups: width 1280 gives 214 groups, the last holding two real pixels and
    // zeros for the rest.
    const int groups = (width + 5) / 6;
    for (int g = 0; g < groups; ++g) {
        uint32_t s[12];
        for (int i = 0; i < 12; ++i) {
            // Sample i of the group: even pairs of the 4:2:2 stream are chroma, odd are luma.
            const int pixel = 6 * g + (i % 2 == 1 ? i / 2 : (i / 4) * 2);
            const int kind = i % 2 == 1 ? 0 : (i % 4 == 0 ? 1 : 2); // 0 luma, 1 Cb, 2 Cr
            // Only the low ten bits of a sample are kept.
            s[i] = pixel < width ? uint32_t(sample(pixel, kind)) & 0x3FF : 0;
        }
        for (int w = 0; w < 4; ++w)
            PutWord(out + 16 * g + 4 * w, s[3 * w] | s[3 * w + 1] << 10 | s[3 * w + 2] << 20);
    }
}

} // namespace

void UyvyToV210(const uint8_t* yuy2, uint8_t* out, int width, int height) {
    const size_t inStride = size_t(width) * 2;
    for (int i = 0; i < height; ++i) {
        const uint8_t* row = yuy2 + size_t(i) * inStride;
        // Input row i lands on output row height - 1 - i, turning the bottom-first YUY2 into
        // top-first v210.
        PackRow(out + size_t(height - 1 - i) * V210RowBytes(width), width, [row](int pixel, int kind) {
            if (kind == 0)
                return row[2 * pixel] * 4;
            return row[(pixel / 2) * 4 + (kind == 1 ? 1 : 3)] * 4;
        });
    }
}

void V210ToUyvy(const uint8_t* v210, uint8_t* out, int width, int height) {
    const size_t outStride = size_t(width) * 2;
    for (int i = 0; i < height; ++i) {
        // Reads row height - 1 - i so the output is bottom row first again, undoing UyvyToV210's
        // flip.
        const uint8_t* row = v210 + size_t(height - 1 - i) * V210RowBytes(width);
        uint8_t* o = out + size_t(i) * outStride;
        const int groups = (width + 5) / 6;
        for (int g = 0; g < groups; ++g) {
            uint32_t s[12];
            for (int w = 0; w < 4; ++w) {
                const uint32_t word = GetWord(row + 16 * g + 4 * w);
                s[3 * w] = word & 0x3FF;
                s[3 * w + 1] = word >> 10 & 0x3FF;
                s[3 * w + 2] = word >> 20 & 0x3FF;
            }
            for (int p = 0; p < 6 && 6 * g + p < width; ++p) {
                const int pixel = 6 * g + p;
                // Rounds to 8 bits with (v + 2) >> 2 and clamps: 940 gives 235, while 1023 would
                // give 256 and is held at 255.
                o[2 * pixel] = uint8_t(std::min<uint32_t>((s[2 * p + 1] + 2) >> 2, 255));
                // The chroma pair sits before the even pixel: Cb at 4 x (p / 2), Cr two samples on.
                const uint32_t chroma = s[4 * (p / 2) + (p % 2 == 0 ? 0 : 2)];
                o[2 * pixel + 1] = uint8_t(std::min<uint32_t>((chroma + 2) >> 2, 255));
            }
        }
    }
}

void PlanesToV210(const uint16_t* planes, uint8_t* out, int width, int height, bool chroma420) {
    const int chromaWidth = width / 2;
    const uint16_t* cb = planes + size_t(width) * height;
    // The planes lie back to back: Cr begins after width / 2 x height Cb samples (height / 2 rows
    // for 4:2:0).
    const uint16_t* cr = cb + size_t(chromaWidth) * (chroma420 ? height / 2 : height);
    PlanesToV210(planes, width, cb, cr, chromaWidth, out, width, height, chroma420);
}

void PlanesToV210(const uint16_t* luma, ptrdiff_t lumaStride, const uint16_t* cb, const uint16_t* cr,
                  ptrdiff_t chromaStride, uint8_t* out, int width, int height, bool chroma420) {
    for (int y = 0; y < height; ++y) {
        // In 4:2:0 two picture rows share a chroma row: rows 4 and 5 both read chroma row 2.
        const int cy = chroma420 ? y / 2 : y;
        PackRow(out + size_t(y) * V210RowBytes(width), width, [&](int pixel, int kind) {
            if (kind == 0)
                return int(luma[y * lumaStride + pixel]);
            const uint16_t* plane = kind == 1 ? cb : cr;
            return int(plane[cy * chromaStride + pixel / 2]);
        });
    }
}

void SetV210Luma(uint8_t* frame, int width, int height, int x, int y, int value) {
    // A pixel outside the picture is ignored; rows count from the first in memory, with no flip.
    if (x < 0 || y < 0 || x >= width || y >= height)
        return;
    // Luma p of a group: word and bit position.
    static constexpr int Word[6] = {0, 1, 1, 2, 3, 3};
    static constexpr int Shift[6] = {10, 0, 20, 10, 0, 20};
    // Worked: x = 8 is luma 2 of group 1, found 16 + 4 bytes into its row at bits 20 to 29.
    uint8_t* at = frame + size_t(y) * V210RowBytes(width) + size_t(x / 6) * 16 + 4 * Word[x % 6];
    const uint32_t word = GetWord(at);
    const int shift = Shift[x % 6];
    // Clears the old ten bits and writes the low ten bits of the value, leaving the word's other
    // two samples untouched.
    PutWord(at, (word & ~(0x3FFu << shift)) | uint32_t(value & 0x3FF) << shift);
}
