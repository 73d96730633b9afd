// Byte order of stored fields: MXF and the codec's own headers are big-endian, AVI, WAV and the
// driver's records little-endian. Values are assembled byte by byte, so any pointer will do
// (no alignment is needed) and the host's own order never matters.
#pragma once

#include <cstdint>
#include <vector>

namespace winapi {

// The first count bytes (0 to 8) as an unsigned number, most significant byte first.
constexpr uint64_t ReadBE(const uint8_t* p, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | p[i];
    return value;
}
// The first count bytes (0 to 8) as an unsigned number, least significant byte first.
constexpr uint64_t ReadLE(const uint8_t* p, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}
// The low count bytes (0 to 8) of value, most significant first.
constexpr void WriteBE(uint8_t* p, uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i, value >>= 8)
        p[i] = uint8_t(value);
}
// The low count bytes (0 to 8) of value, least significant first.
constexpr void WriteLE(uint8_t* p, uint64_t value, int count) {
    for (int i = 0; i < count; ++i, value >>= 8)
        p[i] = uint8_t(value);
}

constexpr uint16_t ReadBE16(const uint8_t* p) {
    return uint16_t(ReadBE(p, 2));
}
constexpr uint32_t ReadBE32(const uint8_t* p) {
    return uint32_t(ReadBE(p, 4));
}
constexpr uint64_t ReadBE64(const uint8_t* p) {
    return ReadBE(p, 8);
}
constexpr uint16_t ReadLE16(const uint8_t* p) {
    return uint16_t(ReadLE(p, 2));
}
constexpr uint32_t ReadLE32(const uint8_t* p) {
    return uint32_t(ReadLE(p, 4));
}
constexpr uint64_t ReadLE64(const uint8_t* p) {
    return ReadLE(p, 8);
}

constexpr void WriteBE16(uint8_t* p, uint16_t value) {
    WriteBE(p, value, 2);
}
constexpr void WriteBE32(uint8_t* p, uint32_t value) {
    WriteBE(p, value, 4);
}
constexpr void WriteBE64(uint8_t* p, uint64_t value) {
    WriteBE(p, value, 8);
}
constexpr void WriteLE16(uint8_t* p, uint16_t value) {
    WriteLE(p, value, 2);
}
constexpr void WriteLE32(uint8_t* p, uint32_t value) {
    WriteLE(p, value, 4);
}
constexpr void WriteLE64(uint8_t* p, uint64_t value) {
    WriteLE(p, value, 8);
}

// The low count bytes (0 to 8) of value appended to out, most significant first.
inline void AppendBE(std::vector<uint8_t>& out, uint64_t value, int count) {
    uint8_t bytes[8] = {};
    WriteBE(bytes, value, count);
    out.insert(out.end(), bytes, bytes + count);
}

} // namespace winapi
