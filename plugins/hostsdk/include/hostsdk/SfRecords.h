// The records the host passes by address to a read stream: the memory token that describes a buffer
// of the host's, the request of one frame read, the frame record a read fills and the 184-byte stream
// format record. Their layouts are fixed: host and plug-in are built apart and meet only here.
//
// What the host makes known of these records is their sizes (frame record 168 bytes, format record
// at least 184 with its size first) and which values they carry, not where: every offset below, and
// the whole of the request record and of the memory token, is this suite's choice. A host written
// against these plug-ins takes the layouts from this file. Chosen here: little-endian, 2-byte packed
// WAVEFORMATEX, naturally aligned 64-bit fields, counts of frames and samples as 64-bit, sizes,
// flags, kinds and field order as 32-bit, rates, scales and pixel aspect as doubles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hostsdk/Com.h"
#include "hostsdk/WaveFormat.h"
#include "winapi/gdi.h"

// A buffer of the host's: its address, its size given twice (what it holds and what it can hold) and
// the process it lives in. The layout is this suite's choice; a plug-in reads it only through
// SfMapToken, which takes the smaller of the two sizes as what may be written.
struct SfMemoryToken {
    void* address;
    uint64_t size;
    uint64_t capacity;
    DWORD processId;
    DWORD reserved;
};
static_assert(sizeof(SfMemoryToken) == 32);

// The host SDK's mapping of a token: the buffer and the bytes it can hold; null (and 0) for no token
// or a token without a buffer.
inline void* SfMapToken(const void* token, uint64_t* capacity) {
    *capacity = 0;
    if (!token)
        return nullptr;
    const auto* t = static_cast<const SfMemoryToken*>(token);
    if (!t->address)
        return nullptr;
    *capacity = t->size < t->capacity ? t->size : t->capacity;
    return t->address;
}

// What the host asks of one frame read: the scale it wants the picture at. Only the scale is read;
// its place (after a 32-bit size and 32-bit flags) is this suite's choice.
struct SfFrameRequest {
    DWORD size;
    DWORD flags;
    double scale;
};
static_assert(sizeof(SfFrameRequest) == 16);

// The record a frame read fills (168 bytes; the offsets are this suite's choice, the size is the
// host's).
struct SfFrameRecord {
    LONGLONG position;       // 0
    double scale;            // 8
    DWORD imageSize;         // 16
    DWORD flags;             // 20
    double frameRate;        // 24
    DWORD fieldOrder;        // 32
    DWORD reserved1;         // 36
    double pixelAspect;      // 40
    BITMAPINFOHEADER header; // 48
    LONG stride;             // 88
    BYTE reserved2[76];      // 92
};
static_assert(sizeof(SfFrameRecord) == 168);
static_assert(offsetof(SfFrameRecord, header) == 48);

// A stream format record: its first field holds its size, at least 184 bytes (the host's); the other
// offsets, the video and sound parts sharing one place, are this suite's choice.
struct SfFormatRecord {
    DWORD size;     // 0
    DWORD kind;     // 4: 2 video, 1 audio
    DWORD flags;    // 8
    DWORD reserved; // 12
    LONGLONG count; // 16: frames or samples
    union {
        struct {
            BITMAPINFOHEADER header; // 24
            double frameRate;        // 64
            DWORD fieldOrder;        // 72
            DWORD reserved2;         // 76
            double pixelAspect;      // 80
        } video;
        WAVEFORMATEX wave; // 24
    };
    BYTE reserved3[96]; // 88
};
static_assert(sizeof(SfFormatRecord) == 184);
static_assert(offsetof(SfFormatRecord, video.pixelAspect) == 80);
constexpr DWORD SfFormatRecordBytes = 184;

// The host SDK's wave-format helper: stores the format in the record.
inline void SfSetWaveFormat(SfFormatRecord* record, const WAVEFORMATEX& format) {
    std::memcpy(&record->wave, &format, sizeof(format));
}

constexpr WORD WAVE_FORMAT_PCM = 1;

// The host SDK's wave-format maker: a PCM format of the given rate, sample size and channel count,
// its block size and byte rate worked out from them.
inline WAVEFORMATEX SfMakePcmWaveFormat(DWORD sampleRate, WORD bitsPerSample, WORD channels) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = sampleRate;
    format.wBitsPerSample = bitsPerSample;
    format.nBlockAlign = WORD(channels * (bitsPerSample / 8));
    format.nAvgBytesPerSec = sampleRate * format.nBlockAlign;
    format.cbSize = 0;
    return format;
}
