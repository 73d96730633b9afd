#include "FastBuffer.h"

#include <cstring>
#include <new>

#include "DriverState.h"
#include "winapi/byteorder.h"

namespace {

size_t g_writePosition = 0;

// The shape fields are signed 16-bit.
void Put16(uint8_t* at, int value) {
    winapi::WriteLE16(at, uint16_t(value));
}
int Get16(const uint8_t* at) {
    return int16_t(winapi::ReadLE16(at));
}

} // namespace

bool EnsureFastBuffer() {
    auto& buffer = Buffers().fastBuffer;
    if (!buffer) {
        buffer.reset(new (std::nothrow) uint8_t[FastBufferBytes]());
        g_writePosition = 0;
    }
    return bool(buffer);
}

bool WriteFastRecord(const FastRecordKey& key, const uint8_t* frame, size_t frameBytes) {
    uint8_t* ring = Buffers().fastBuffer.get();
    if (!ring || !frame || frameBytes > FastBufferRecordBytes - FastRecordHeaderBytes)
        return false;
    uint8_t* record = ring + g_writePosition;
    winapi::WriteLE64(record, key.fingerprint);
    Put16(record + 8, key.frameFormat);
    Put16(record + 10, key.width);
    Put16(record + 12, key.height);
    Put16(record + 14, key.bitDepth);
    std::memcpy(record + FastRecordHeaderBytes, frame, frameBytes);
    g_writePosition += FastBufferRecordBytes;
    if (g_writePosition >= FastBufferBytes)
        g_writePosition = 0;
    return true;
}

const uint8_t* FindFastRecord(const FastRecordKey& key) {
    const uint8_t* ring = Buffers().fastBuffer.get();
    if (!ring)
        return nullptr;
    // The nearest fingerprint wins, the later record on a tie; the sum tolerates the few low bits a
    // host's own rounding may change. A record only counts when the picture it was decoded to has the
    // same shape and format as this one: a fingerprint alone also fits pictures of another shape.
    const uint8_t* best = nullptr;
    uint64_t bestDistance = 0;
    for (size_t at = 0; at < FastBufferBytes; at += FastBufferRecordBytes) {
        const uint8_t* record = ring + at;
        if (Get16(record + 8) != key.frameFormat || Get16(record + 10) != int(int16_t(key.width)) ||
            Get16(record + 12) != int(int16_t(key.height)) || Get16(record + 14) != key.bitDepth)
            continue;
        const uint64_t fingerprint = winapi::ReadLE64(record);
        const uint64_t distance =
            (fingerprint > key.fingerprint ? fingerprint - key.fingerprint : key.fingerprint - fingerprint) >>
            10;
        if (!best || distance <= bestDistance) {
            best = record;
            bestDistance = distance;
        }
    }
    return best && bestDistance == 0 ? best + FastRecordHeaderBytes : nullptr;
}

size_t FastBufferWritePosition() {
    return g_writePosition;
}
