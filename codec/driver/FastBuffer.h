// The process-wide ring of the last three decompressed frames' compressed originals, each with the
// fingerprint and shape of the picture it became. Runs under FrameBufferMutex.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t FastRecordHeaderBytes = 16;

struct FastRecordKey {
    uint64_t fingerprint = 0;
    int frameFormat = 0;
    int width = 0;
    int height = 0;
    int bitDepth = 0;
};

// Allocates the ring when missing; false when memory ran out.
bool EnsureFastBuffer();
// Writes a record at the write position (the frame's first frameBytes bytes, at most a record's
// worth) and advances the position. False, with nothing written, when the ring is missing or the
// frame is larger than a record holds.
bool WriteFastRecord(const FastRecordKey& key, const uint8_t* frame, size_t frameBytes);
// The data of the record of the same FrameFormat, width, height and depth whose fingerprint is nearest
// (the later record on a tie), when it lies within 1023 of the key's; null when none does.
const uint8_t* FindFastRecord(const FastRecordKey& key);
// Byte offset of the record written next: 0, 576016 or 1152032.
size_t FastBufferWritePosition();
