// Test-side builder of small P2-like MXF files, KLV by hand: the header partition, the sets the
// reader looks at, and one clip-wrapped essence element. Byte-level control is the point: tests
// that damage files reach into bytes() directly.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "temp_folder.h"

namespace mxftest {

using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 16>;

extern const Key HeaderPartitionKey;
extern const Key FillKey;
extern const Key PrefaceKey;
extern const Key CdciKey;
extern const Key MpegKey;
extern const Key IndexKey;
extern const Key DvEssenceKey;
extern const Key AvcEssenceKey;
extern const Key Aes3DescriptorKey;
extern const Key Aes3EssenceKey;
extern const Key TimecodeKey;

// One local set item.
struct Item {
    uint16_t tag;
    Bytes value;
};
Item U8Item(uint16_t tag, uint8_t v);
Item U16Item(uint16_t tag, uint16_t v);
Item U32Item(uint16_t tag, uint32_t v);
Item U64Item(uint16_t tag, uint64_t v);
Item RationalItem(uint16_t tag, int32_t numerator, int32_t denominator);
// A PictureEssenceCoding label whose bytes 13-15 carry the format.
Item LabelItem(uint8_t b13, uint8_t b14, uint8_t b15);

class MxfBuilder {
public:
    // berBytes: 0 for the short form when it fits, else the number of length bytes after 0x80|n.
    MxfBuilder& Packet(const Key& key, const Bytes& value, int berBytes = 3);
    MxfBuilder& LocalSet(const Key& key, const std::vector<Item>& items, int berBytes = 3);
    // The header partition pack (its contents do not matter to the reader).
    MxfBuilder& HeaderPartition(bool complete = true);
    MxfBuilder& Fill(size_t bytes);
    MxfBuilder& Picture(uint8_t b13, uint8_t b14, uint8_t b15, uint64_t duration, int32_t rateNum = 30000,
                        int32_t rateDen = 1001, uint32_t height = 1080, uint32_t width = 1920);
    MxfBuilder& Timecode(uint16_t base, int64_t start, uint8_t drop);
    MxfBuilder& Index(uint32_t editUnitByteCount);
    MxfBuilder& Sound(uint64_t duration, int32_t rate = 48000, uint32_t bits = 16);
    // Clip-wrapped essence in the 8-byte BER form the P2 writers use.
    MxfBuilder& Essence(const Key& key, const Bytes& data);
    MxfBuilder& Raw(const Bytes& bytes);

    Bytes& bytes() { return m_bytes; }
    void Save(const std::string& path) const;

private:
    Bytes m_bytes;
};

// A DV-family video file: header, descriptor, timecode, then frames x frameBytes of essence whose
// byte i of frame f is (f + i) & 0xFF; its picture rate rateNum / rateDen.
Bytes DvFile(uint8_t b13, uint8_t b14, uint32_t frameBytes, uint64_t frames, size_t extraBytes = 0,
             int32_t rateNum = 30000, int32_t rateDen = 1001);
// A picture rate at which each frame needs one sample of 48 kHz sound: the clips of tests about which
// sound files are found take sound files of any length as holding sound for all their frames.
constexpr int32_t OneSampleAFrameRate = 48000;
// An AVC-Intra file (code 32) of three frames: 3000 bytes, then 2000 and 2000 (Pattern(7000, 3)).
Bytes ThreeFrameAvcFile();
// A mono 16-bit audio file of the given samples (sample i = i * step).
Bytes AudioFile(uint64_t samples, int16_t step = 1);
// A byte pattern for essence.
Bytes Pattern(size_t size, uint8_t seed);

void WriteFile(const std::string& path, const Bytes& bytes);

// A fresh temporary folder, removed with the object; paths as plain strings.
class TempDir {
public:
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_folder.File(name); }

private:
    testtools::TempFolder m_folder;
    std::string m_path = m_folder.Path().string();
};

} // namespace mxftest
