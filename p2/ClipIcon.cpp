/*
 * Turns the first frame of a DVCPRO HD clip into an 80 x 60 BMP icon: DecodeHD fills a packed
 * 24-bit picture at the coded width, ResizeRgb24 squeezes it in place to 80 x 45 through the
 * scratch buffer, and IconBmpBytes lays it between black rows under a BMP header. ResizeToRgb24
 * and IconBmpBytes also serve callers with other pictures. Each writer that takes a descriptor
 * closes it through Finish, also when making the bytes failed.
 */
#include "ClipIcon.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "FormatProfile.h"
#include "HDDecode.h"
#include "winapi/byteorder.h"
#include "winapi/file.h"

namespace p2 {

namespace {

constexpr int BmpHeaderBytes = 54;

// Closes file whatever ok is, so a failed build still releases the descriptor; the result is true
// only when both the work and the close succeeded.
bool Finish(int file, bool ok) {
    const bool closed = winapi::CloseDescriptor(file);
    return ok && closed;
}

} // namespace

void ResizeRgb24(uint8_t* source, uint8_t* scratch, int outWidth, int inWidth, int outHeight, int inHeight) {
    // source is both input and output: the horizontal pass reads only source and writes scratch,
    // and the vertical pass reads only scratch, so writing the result over the start of source
    // never overwrites pixels still to be read.
    ResizeToRgb24(source, 3, size_t(inWidth) * 3, scratch, source, outWidth, inWidth, outHeight, inHeight);
}

void ResizeToRgb24(const uint8_t* in, int inPixelBytes, size_t inRowBytes, uint8_t* scratch, uint8_t* out,
                   int outWidth, int inWidth, int outHeight, int inHeight) {
    // Bad pointers or sizes return without touching out; scratch must hold outWidth x inHeight x 3
    // bytes and out outWidth x outHeight x 3.
    if (in == nullptr || scratch == nullptr || out == nullptr || outWidth <= 0 || inWidth <= 0 ||
        outHeight <= 0 || inHeight <= 0 || inPixelBytes < 3 ||
        inRowBytes < size_t(inWidth) * size_t(inPixelBytes))
        return;
    const size_t pixel = size_t(inPixelBytes);
    // Source step per output column in 16.16: 1920 columns in and 80 out give 24 x 65536, so
    // column i samples source column 24 i with fraction 0.
    const int64_t stepX = int64_t(inWidth) * 65536 / outWidth;
    for (int row = 0; row < inHeight; ++row) {
        const uint8_t* line = in + size_t(row) * inRowBytes;
        uint8_t* to = scratch + size_t(row) * size_t(outWidth) * 3;
        for (int i = 0; i < outWidth; ++i) {
            const int64_t x = i * stepX;
            const int column = std::min(int(x >> 16), inWidth - 1);
            const int f = int(x & 0xFFFF);
            const uint8_t* p = line + size_t(column) * pixel;
            // The right neighbour of the last column is the column itself.
            const uint8_t* q = column + 1 < inWidth ? p + pixel : p;
            for (int c = 0; c < 3; ++c)
                to[size_t(i) * 3 + size_t(c)] = uint8_t(p[c] + (((q[c] - p[c]) * f) >> 16));
        }
    }
    // 1080 rows squeezed to 45 give a step of 24 rows; row1 is clamped, so the last output row
    // blends the last source row with itself.
    const int64_t stepY = int64_t(inHeight) * 65536 / outHeight;
    for (int i = 0; i < outWidth; ++i) {
        for (int j = 0; j < outHeight; ++j) {
            const int64_t y = j * stepY;
            const int row0 = int(std::min<int64_t>(y >> 16, inHeight - 1));
            const int row1 = int(std::min<int64_t>((y >> 16) + 1, inHeight - 1));
            const int f = int(y & 0xFFFF);
            const uint8_t* a = scratch + (size_t(row0) * size_t(outWidth) + size_t(i)) * 3;
            const uint8_t* b = scratch + (size_t(row1) * size_t(outWidth) + size_t(i)) * 3;
            uint8_t* to = out + (size_t(j) * size_t(outWidth) + size_t(i)) * 3;
            for (int c = 0; c < 3; ++c)
                to[c] = uint8_t(a[c] + ((f * (b[c] - a[c])) >> 16));
        }
    }
}

bool IconBmpBytes(const uint8_t* picture, int width, int pictureRows, int totalRows,
                  std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (picture == nullptr || width <= 0 || width > 65536 || pictureRows < 0 || totalRows <= 0 ||
        pictureRows > totalRows || totalRows > 65536)
        return false;
    const size_t pictureRowBytes = size_t(width) * 3;
    // BMP rows are padded to four bytes: 80 pixels make 240 bytes, already aligned, while 81 would
    // make 243, rounded to 244. For the icon, 240 x 60 + 54 = 14,454 bytes.
    const size_t rowBytes = (pictureRowBytes + 3) & ~size_t(3);
    const size_t imageBytes = rowBytes * size_t(totalRows);
    try {
        // A size too large to allocate gives false instead of an exception; the zero fill makes
        // every row not copied below black.
        bytes.assign(BmpHeaderBytes + imageBytes, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint8_t* h = bytes.data();
    h[0] = 'B';
    h[1] = 'M';
    // Standard BMP header: total size at 2, pixel data offset at 10, a 40-byte info header with
    // width, height, one plane and 24 bits, and the image size at 34; the fields left zero mean no
    // compression.
    winapi::WriteLE32(h + 2, uint32_t(bytes.size()));
    winapi::WriteLE32(h + 10, BmpHeaderBytes);
    winapi::WriteLE32(h + 14, 40);
    winapi::WriteLE32(h + 18, uint32_t(width));
    winapi::WriteLE32(h + 22, uint32_t(totalRows)); // positive: bottom-up
    winapi::WriteLE16(h + 26, 1);
    winapi::WriteLE16(h + 28, 24);
    winapi::WriteLE32(h + 34, uint32_t(imageBytes));
    // Black rows below and above: the lower share is the smaller one when the count is odd.
    const int first = pictureRows == totalRows ? 0 : (totalRows - pictureRows) / 2;
    // For the icon first is (60 - 45) / 2 = 7, so picture row r is stored as BMP row 7 + r,
    // leaving 7 black rows at the bottom and 8 at the top.
    for (int r = 0; r < pictureRows; ++r)
        std::copy_n(picture + size_t(r) * pictureRowBytes, pictureRowBytes,
                    bytes.data() + BmpHeaderBytes + size_t(first + r) * rowBytes);
    return true;
}

bool WriteIconBmp(int file, const uint8_t* picture, int width, int pictureRows, int totalRows) {
    std::vector<uint8_t> bytes;
    if (!IconBmpBytes(picture, width, pictureRows, totalRows, bytes))
        return Finish(file, false);
    return Finish(file, winapi::WriteAll(file, bytes.data(), bytes.size()));
}

bool ClipIconBytes(const uint8_t* frame, size_t frameLength, int height, int frameFormat,
                   IconBuffers& buffers, std::vector<uint8_t>& bytes) {
    bytes.clear();
    const FormatProfile& profile = ProfileOf(frameFormat);
    if (frame == nullptr || profile.family != FormatFamily::DvcproHD || height != profile.height)
        return false;
    // A buffer that tests false is allocated once at ScratchBufferBytes, then stays in buffers for
    // later calls.
    for (winapi::LargeBuffer* b : {&buffers.picture, &buffers.scratch})
        if (!*b && !b->Allocate(ScratchBufferBytes))
            return false;
    uint8_t* picture = buffers.picture.data();
    uint8_t* scratch = buffers.scratch.data();
    const int width = profile.codedWidth;
    // Clears the coded-size picture before decoding, so it does not start with an earlier icon's
    // pixels.
    std::fill_n(picture, size_t(width) * size_t(height) * 3, uint8_t(0));
    if (DecodeHD({.out = picture,
                  .outSize = ScratchBufferBytes,
                  .outWidth = width,
                  .outHeight = height,
                  .frame = frame,
                  .frameLength = frameLength,
                  .frameFormat = frameFormat,
                  .scratch = scratch,
                  .scratchSize = ScratchBufferBytes,
                  .maxQuality = 1}) != EngineOk)
        return false;
    // The 80 x 45 result lands at the start of picture, which IconBmpBytes then frames to 80 x 60.
    ResizeRgb24(picture, scratch, ClipIconWidth, width, ClipIconPictureRows, height);
    return IconBmpBytes(picture, ClipIconWidth, ClipIconPictureRows, ClipIconRows, bytes);
}

bool MakeClipThumbnail(int file, const uint8_t* frame, size_t frameLength, int height, int frameFormat,
                       IconBuffers& buffers) {
    std::vector<uint8_t> bytes;
    if (!ClipIconBytes(frame, frameLength, height, frameFormat, buffers, bytes))
        return Finish(file, false);
    return Finish(file, winapi::WriteAll(file, bytes.data(), bytes.size()));
}

bool MakeClipThumbnail(int file, const uint8_t* frame, size_t frameLength, int height, int frameFormat) {
    IconBuffers buffers;
    return MakeClipThumbnail(file, frame, frameLength, height, frameFormat, buffers);
}

} // namespace p2
