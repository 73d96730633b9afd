// The last three compressed frames the plug-in decoded, each with a fingerprint of the picture it
// became, so that an export can write a frame the host passed through unchanged in its original
// compressed form instead of encoding it again.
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

    // The sum that identifies a picture: every 8th row from row 8, (height - 21) / 8 + 1 rows, 0 for
    // 20 rows or fewer. 8-bit pixels (bitCount / 8 bytes): every 8th pixel from pixel 8,
    // (width - 21) / 8 + 1 pixels a row (none for 20 or fewer), adding b0 b1 b2 as a 24-bit number
    // in even sampled rows and b2 b1 b0 in odd ones. v210 (tenBit): six-pixel groups 1 to
    // width / 6 - 3 of each sampled row, adding the group's first luma rounded up to even x 65536.
    static int64_t Fingerprint(const uint8_t* picture, int width, size_t stride, int height, int bitCount,
                               bool tenBit);
    // The row stride the store and the lookup give the fingerprint.
    static size_t PictureStride(int width, int bitCount, bool tenBit);
};

// Keeps the frame in the slot after the last one stored (the oldest of the three), with the
// fingerprint of its decoded picture. Nothing is stored when the cache cannot be allocated, the frame
// is empty or longer than a slot holds, or the picture is missing.
void StorePassThroughFrame(const uint8_t* picture, const uint8_t* frame, uint32_t length, int frameFormat,
                           int height, int width, int bitCount);
// Copies the compressed frame whose picture matches (fingerprints closer than 1024, the later slot
// on a tie, the same FrameFormat) into destination and answers its length; 0 when nothing matches or
// the frame is longer than capacity.
uint32_t FindPassThroughFrame(const uint8_t* picture, uint8_t* destination, size_t capacity, int frameFormat,
                              int height, int width, int bitCount);

// The frame sizes (the first frame's and the later ones') of the last AVC-Intra clip of each
// FrameFormat the plug-in opened. There is no AVC-Intra encoder: a render to such a format can only
// hand back frames of a clip read here, and it sizes its clips by them. False when no clip of the
// code was opened.
void RememberAvcIntraFrameSizes(int frameFormat, uint32_t first, uint32_t next);
bool KnownAvcIntraFrameSizes(int frameFormat, uint32_t* first, uint32_t* next);

// Forgets every stored frame and every clip's AVC-Intra frame sizes (tests).
void ClearPassThroughCacheForTests();
