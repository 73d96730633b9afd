// The first video frame of an AVI (our converter's layout or any other RIFF AVI), and its decode
// through the QNLT codec loaded as programs load it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winapi/gdi.h"

namespace firstframe {

struct VideoFrame {
    BITMAPINFOHEADER format{};  // the video stream's format record
    uint32_t handler = 0;       // fccHandler of the video stream header
    std::vector<uint8_t> bytes; // the first chunk of the video stream
};

// The largest frame taken: far above any frame the suite writes, far below what would hurt.
constexpr uint32_t MaxFrameBytes = 64u << 20;

// Walks the RIFF structure (every size checked against its container and the file): the first
// "vids" stream's header and format, then the first "##db" or "##dc" chunk of that stream in movi.
bool ReadFirstFrame(const std::string& path, VideoFrame& frame, std::string& error);

// A reference frame's picture lies in the card's MXF file its block names: false with a reason naming
// that file when it cannot be opened (the card has moved or is gone), as the codec would otherwise
// decode its error picture. True for a frame that holds its picture itself.
bool CheckReferencedSource(const VideoFrame& frame, std::string& error);

// The codec cannot be opened through the registry's driver table.
bool CodecMissing();

struct Picture {
    int width = 0;
    int height = 0; // bottom-up rows of 24-bit BGR, padded to four bytes
    std::vector<uint8_t> bits;
};

// Decodes the frame through the codec opened with ICOpen ("vidc", "QNLT", decompress) into a
// 24-bit picture of the stream's size. The codec plays DIF frames of any handler, so the frame is
// always handed to it.
bool DecodeFrame(const VideoFrame& frame, Picture& picture, std::string& error);

} // namespace firstframe
