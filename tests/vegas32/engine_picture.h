// The codec's own decode of a DIF frame, linked directly: what every picture the plug-in delivers is
// checked against.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "QuenlithDecompress.h"
#include "winapi/gdi.h"

namespace vegas32test {

// The engine's decode of a frame of a picture inHeight rows tall into a picture of the output header
// (at the lowest quality setting, the stored default the tests keep).
inline std::vector<uint8_t> EngineDecode(const std::vector<uint8_t>& frame, LONG inHeight,
                                         const BITMAPINFOHEADER& out) {
    std::vector<uint8_t> picture(out.biSizeImage, 0);
    std::vector<uint8_t> scratch(ScratchBufferBytes);
    EXPECT_EQ(QuenlithDecompressPicture({.outWidth = out.biWidth,
                                         .outHeight = out.biHeight,
                                         .outBitCount = out.biBitCount,
                                         .out = picture.data(),
                                         .outSize = picture.size(),
                                         .inHeight = inHeight,
                                         .frame = frame.data(),
                                         .frameLength = frame.size(),
                                         .scratch = scratch.data(),
                                         .scratchSize = scratch.size()}),
              EngineOk);
    return picture;
}

} // namespace vegas32test
