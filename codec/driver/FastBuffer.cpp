#include "FastBuffer.h"

#include <cstring>
#include <new>

#include "DriverState.h"

namespace {

size_t g_writePosition = 0;

void Put16(uint8_t* at, int value) {
    at[0] = uint8_t(value & 0xFF);
    at[1] = uint8_t((value >> 8) & 0xFF);
}
int Get16(const uint8_t* at) {
    return int(int16_t(uint16_t(at[0] | (at[1] << 8))));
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
    for (int i = 0; i < 8; ++i)
        record[i] = uint8_t(key.fingerprint >> (8 * i));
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
    for (size_t at = 0; at < FastBufferBytes; at += FastBufferRecordBytes) {
        const uint8_t* record = ring + at;
        uint64_t fingerprint = 0;
        for (int i = 0; i < 8; ++i)
            fingerprint |= uint64_t(record[i]) << (8 * i);
        // A fingerprint alone matches pictures of another shape too; the record is only the same
        // frame when the shape it was decoded to is the same as well.
        if (fingerprint == key.fingerprint && Get16(record + 8) == key.frameFormat &&
            Get16(record + 10) == int(int16_t(key.width)) && Get16(record + 12) == int(int16_t(key.height)) &&
            Get16(record + 14) == key.bitDepth)
            return record + FastRecordHeaderBytes;
    }
    return nullptr;
}

size_t FastBufferWritePosition() {
    return g_writePosition;
}
