// The clip icon of a card clip: its first frame squeezed to 80 x 45 (16:9) and laid on an 80 x 60
// black 24-bit BMP, rows bottom-up, 14,454 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "winapi/memory.h"

namespace p2 {

constexpr int ClipIconWidth = 80;
constexpr int ClipIconPictureRows = 45;
constexpr int ClipIconRows = 60;
constexpr int ClipIconFileBytes = 14454;

// The two picture buffers an icon is decoded and squeezed in. A caller that makes many icons keeps
// one and passes it each time: fresh memory costs a page fault per page touched, which for pictures
// of several megabytes is more than the rest of a short clip's copy (hence large pages too).
struct IconBuffers {
    winapi::LargeBuffer picture;
    winapi::LargeBuffer scratch;
};

// Decodes the DVCPRO HD frame (FrameFormat 1-4, height the AVI's 1080 or 720) at its coded width and
// writes the icon into file, which it closes. The engine's HD half must be running. False when the
// frame does not decode or a write fails.
bool MakeClipThumbnail(int file, const uint8_t* frame, size_t frameLength, int height, int frameFormat,
                       IconBuffers& buffers);
bool MakeClipThumbnail(int file, const uint8_t* frame, size_t frameLength, int height, int frameFormat);
// The bytes MakeClipThumbnail writes, for a caller that makes the icon while other work goes on and
// writes it later. False (bytes empty) when the frame does not decode.
bool ClipIconBytes(const uint8_t* frame, size_t frameLength, int height, int frameFormat,
                   IconBuffers& buffers, std::vector<uint8_t>& bytes);

// Bilinear resize of a packed 24-bit picture (rows of width x 3 bytes) in 16.16 fixed point: the
// result, outWidth x outHeight, is written back over the start of source; scratch takes the
// outWidth x inHeight picture between the horizontal and the vertical pass.
void ResizeRgb24(uint8_t* source, uint8_t* scratch, int outWidth, int inWidth, int outHeight, int inHeight);
// The same resize from a picture of inPixelBytes bytes a pixel (3, or 4 for 32-bit pixels whose
// fourth byte is unused) and rows of inRowBytes into out, outWidth x outHeight packed 24-bit.
void ResizeToRgb24(const uint8_t* in, int inPixelBytes, size_t inRowBytes, uint8_t* scratch, uint8_t* out,
                   int outWidth, int inWidth, int outHeight, int inHeight);

// Writes a 24-bit BMP of width x totalRows whose middle pictureRows rows are picture (in the order
// of the picture's rows) and whose others are black, and closes file. False when the sizes make no
// picture or a write fails.
bool WriteIconBmp(int file, const uint8_t* picture, int width, int pictureRows, int totalRows);
// The bytes WriteIconBmp writes; false (bytes empty) for sizes that make no picture.
bool IconBmpBytes(const uint8_t* picture, int width, int pictureRows, int totalRows,
                  std::vector<uint8_t>& bytes);

} // namespace p2
