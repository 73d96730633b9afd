// The picture steps of the proxy job: decoded AVC-Intra planes (16-bit samples holding 10-bit values)
// to packed 8-bit YUY2 (Y0 U Y1 V), and the rescaling of a packed picture between the coded sizes of
// two frame formats.
#pragma once

#include <cstddef>
#include <cstdint>

// Entry i: 0 below 512, i - 512 up to 767, 255 above: entry 512 + x clamps x to 0..255.
constexpr size_t ClipTableEntries = 1024;
// The table, built on the first call.
const uint8_t* BuildClipTable();

// 4:2:2 planes (Y width x height, then U and V of width / 2 x height) to YUY2. Without mirror the
// rows are stored bottom-up; with mirror they stay top-down, each row runs right to left, and U and V
// change places. The width is even; packed holds width x height x 2 bytes.
void PackYuv422Frame(const uint16_t* decoded, uint8_t* packed, int width, int height, bool mirror);
// The same from 4:2:0 planes (U and V of width / 2 x height / 2; chroma row i / 2 serves row i).
void PackYuv422FrameNative(const uint16_t* decoded, uint8_t* packed, int width, int height, bool mirror);

// Planes read where they lie, each row `stride` samples after the one before (a chroma stride of 0
// repeats one row).
struct YuvPlanes {
    const uint16_t* luma;
    const uint16_t* cb;
    const uint16_t* cr;
    ptrdiff_t lumaStride;
    ptrdiff_t chromaStride;
};
// Either of the above from planes of any stride: 4:2:0 ones with halfChromaRows.
void PackYuv422Planes(const YuvPlanes& planes, uint8_t* packed, int width, int height, bool mirror,
                      bool halfChromaRows);

// Rescales the packed picture in place from the coded width and height of the source format to those
// of the target format, interpolating linearly. packedBytes is the buffer's size, which must hold the
// larger of the two pictures. False, leaving the picture as it was, for a format without a coded size
// or a buffer too small.
bool ScaleYuv422(uint8_t* packed, size_t packedBytes, int sourceFormat, int targetFormat);

// The job's picture step in one pass: the planes packed bottom-up, without mirror, into YUY2 rows
// of targetWidth pixels, each rescaled horizontally as ScaleYuv422 does. The same bytes as
// PackYuv422Planes followed by ScaleYuv422 between formats of this height, without the picture of
// the source's width between them, on the calling thread alone (the job runs one per frame it
// decodes ahead). packedBytes must hold targetWidth x height x 2 bytes; false for a size out of
// range or a buffer too small.
bool PackScaledYuv422(const YuvPlanes& planes, uint8_t* packed, size_t packedBytes, int width, int height,
                      bool halfChromaRows, int targetWidth);
