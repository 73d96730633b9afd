// The last three compressed frames the plug-in decoded, each with the picture it became (and that
// picture's fingerprint), so that an export can write a frame the host passed through unchanged in
// its original compressed form instead of encoding it again. A frame is handed back only for the
// very picture it decoded to: a picture that is merely close is another picture, and is encoded.
//
// Process-wide; stores (from the read side) and lookups (from the render thread) take the cache's
// own lock, since the host may read and render at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

class PassThroughCache {
public:
    static constexpr int SlotCount = 3;
    static constexpr size_t SlotBytes = 1048600;
    static constexpr size_t FrameCapacity = 1048580;

    // A sum over a sample of a picture (equal pictures have equal sums): every 8th row from row 8, (height -
    // 21) / 8 + 1 rows, 0 for 20 rows or fewer. 8-bit pixels (bitCount / 8 bytes): every 8th pixel from pixel
    // 8, (width - 21) / 8 + 1 pixels a row (none for 20 or fewer), adding b0 b1 b2 as a 24-bit number in even
    // sampled rows and b2 b1 b0 in odd ones. v210 (tenBit): six-pixel groups 1 to width / 6 - 3 of each
    // sampled row, adding the group's first luma rounded up to even x 65536.
    static int64_t Fingerprint(const uint8_t* picture, int width, size_t stride, int height, int bitCount,
                               bool tenBit);
    // The row stride the store and the lookup give the fingerprint.
    static size_t PictureStride(int width, int bitCount, bool tenBit);
};

// The sizes of the clip a stored frame came from: its first frame's and its later frames' (0 when
// not known). An AVC-Intra clip's frames are written back in its own sizes, whatever other clip of
// the same format is open.
struct PassThroughClip {
    uint32_t firstFrameBytes = 0;
    uint32_t nextFrameBytes = 0;
};

// Keeps the frame in the slot after the last one stored (the oldest of the three), with the picture
// it decoded to and the fingerprint of that picture. Nothing is stored when the cache cannot be
// allocated, the frame is empty or longer than a slot holds, or the picture is missing; the slot
// then holds nothing.
void StorePassThroughFrame(const uint8_t* picture, const uint8_t* frame, uint32_t length, int frameFormat,
                           int height, int width, int bitCount, PassThroughClip clip = {});
// Copies the newest stored frame of this FrameFormat whose decoded picture is the given picture
// pixel for pixel (8-bit pixels compare their three colour bytes, so a 32-bit picture matches the
// 24-bit one it was widened from; v210 compares every sample of the width) into destination and
// answers its length; 0 when none is, or the frame is longer than capacity. The fingerprint only
// passes over slots that cannot match. clip, when given, receives the frame's clip sizes.
uint32_t FindPassThroughFrame(const uint8_t* picture, uint8_t* destination, size_t capacity, int frameFormat,
                              int height, int width, int bitCount, PassThroughClip* clip = nullptr);
// Whether a frame of this FrameFormat is kept at all.
bool HoldsPassThroughFrame(int frameFormat);

// Forgets every stored frame (tests).
void ClearPassThroughCacheForTests();
