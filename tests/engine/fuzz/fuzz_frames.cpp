/*
 * Builds the DIF frames the fuzz targets start from. MakePicture fills a top-down 24-bit picture
 * with a fixed pattern, and EncodeFrame codes it at the format's coded width and frame height with
 * the engine's HD or DV50 encoder. It aborts the process if the encoder reports failure, so a
 * target never runs over an empty frame.
 */
#include "fuzz_frames.h"

#include <cstdio>
#include <cstdlib>

#include "DV50Encode.h"
#include "FrameFormat.h"
#include "HDEncode.h"

namespace fuzzframes {

std::vector<uint8_t> MakePicture(int width, int height, bool textured) {
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    // The fixed seed is stepped once for every pixel, even in a plain picture, so each run makes
    // exactly the same frame.
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            noise = noise * 1103515245u + 12345u;
            // The kind cycles over 64-pixel squares: x = 130, y = 70 gives (2 + 1) % 3 = 0, a flat
            // square. A plain picture is kind 0 everywhere.
            const int kind = textured ? (x / 64 + y / 64) % 3 : 0;
            for (int c = 0; c < 3; ++c) {
                // The value is constant inside each 64 x 64 square: channel 1 in the square at x /
                // 64 = 1, y / 64 = 2 gives 40 + 60 + 16 + 16 = 132.
                const int flat = (40 + 60 * c + 16 * (x / 64) + 8 * (y / 64)) & 255;
                const int gradient = (x + 2 * y + 40 * c) & 255;
                const int grain = int(noise >> (8 + 5 * c)) & 255;
                p[c] = uint8_t(kind == 0 ? flat : kind == 1 ? gradient : grain);
            }
        }
    return rgb;
}

std::vector<uint8_t> EncodeFrame(int format, bool textured) {
    const int width = CodedWidthTable[format], height = FrameHeightTable[format];
    const std::vector<uint8_t> rgb = MakePicture(width, height, textured);
    std::vector<uint8_t> frame(size_t(FrameBytesTable[format]), 0);
    bool ok;
    if (IsHDFormat(format)) {
        std::vector<uint8_t> scratch(rgb.size());
        ok = encodeHD(frame.data(), frame.size(), scratch.data(), scratch.size(), rgb.data(), rgb.size(),
                      width, -height, 0, 0, format, 0, 3, 0, 1, 0);
    } else {
        ok = encodeDV50(frame.data(), frame.size(), nullptr, rgb.data(), rgb.size(), width, -height, 0, 0,
                        format, 0, 3, 0, 1, 0);
    }
    if (!ok) {
        std::fprintf(stderr, "fuzz frames: the encoder made no frame of format %d\n", format);
        std::abort();
    }
    return frame;
}

} // namespace fuzzframes
