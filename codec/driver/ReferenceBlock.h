// The block a reference frame carries behind its proxy picture: where the full-resolution compressed
// frame lies (file path and byte offset). One implementation for every writer and reader of the suite
// (codec, converter, card writer), so that all agree on the layout and the offset mask.
//
// Block layout (264 bytes, little-endian, at the proxy length L of the frame):
//   0  u32  offset low word  ^ u32 at frame byte 1960 ^ ReferenceOffsetMask
//   4  u32  offset high word ^ u32 at frame byte 1964 ^ ReferenceOffsetMask
//   8  250  path, NUL-terminated unless it is exactly 250 characters long
//   258 4   1, 0, 4, FrameFormat from the codec's compressor; zeros from the converter
//   262 2   0
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t ReferenceOffsetMask = 0x5A6C3E91u;
constexpr size_t ReferenceBlockBytes = 264;
constexpr size_t ReferencePathOffset = 8;
constexpr size_t ReferencePathBytes = 250;
constexpr size_t ReferenceTailOffset = 258;
// The frame words mixed into the offset words. A proxy picture shorter than their end would put them
// inside or behind the block; writer and reader then both mix in nothing.
constexpr size_t ReferenceMixWordOffset = 1960;
constexpr size_t ReferenceMixEnd = 1968;

// Bytes 0-2 equal with bit 0x10 set: a proxy picture followed by a block (at least 3 bytes needed).
bool IsReferenceFrame(const uint8_t* frame, size_t frameBytes);
// The FrameFormat the reference frame names (byte 0 - 16).
inline int ReferencedFrameFormat(const uint8_t* frame) {
    return int(frame[0]) - 16;
}

// Fills the block behind a proxy picture of proxyLength bytes: zeroes it, then stores the masked
// offset, the path and the tail. Answers the frame length proxyLength + 264, or 0 (nothing written)
// when the frame's capacity cannot hold it, the proxy length is shorter than a proxy header, or the
// path is longer than 250 characters.
size_t PackReferenceBlock(uint8_t* frame, size_t capacity, size_t proxyLength, uint64_t offset,
                          const std::string& path, const uint8_t tail[4]);

enum class ReferenceBlockStatus {
    Ok,
    BadFrame,    // the proxy length does not leave a whole block inside the frame
    PathTooLong, // the path runs past its 250 bytes into the tail
};

struct ReferenceBlockContents {
    uint64_t offset = 0;
    std::string path;
    uint8_t tail[4] = {0, 0, 0, 0};
};

// Reads the block of a reference frame of frameBytes bytes whose proxy picture is proxyLength long.
ReferenceBlockStatus UnpackReferenceBlock(const uint8_t* frame, size_t frameBytes, size_t proxyLength,
                                          ReferenceBlockContents& contents);
