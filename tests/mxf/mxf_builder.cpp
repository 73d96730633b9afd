/*
 * Builds MXF test files in memory as KLV packets. Each chained call appends one packet (key, BER
 * length, value) to m_bytes, so the order of a test's calls is the layout of the file. A local set
 * is first flattened into triples of 2-byte tag, 2-byte length and value, then wrapped as one
 * packet. DvFile, ThreeFrameAvcFile and AudioFile chain these calls into whole files, and
 * WriteFile puts bytes on disk after making the folders.
 */
#include "mxf_builder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace mxftest {

const Key HeaderPartitionKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
const Key FillKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02,
                     0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
const Key PrefaceKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                        0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x2F, 0x00};
const Key CdciKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                     0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00};
const Key MpegKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                     0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x51, 0x00};
const Key IndexKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                      0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
const Key DvEssenceKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                          0x0D, 0x01, 0x03, 0x01, 0x18, 0x01, 0x02, 0x01};
const Key AvcEssenceKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                           0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x06, 0x01};
const Key Aes3DescriptorKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                               0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x47, 0x00};
const Key Aes3EssenceKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                            0x0D, 0x01, 0x03, 0x01, 0x16, 0x01, 0x04, 0x01};
const Key TimecodeKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                         0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x14, 0x00};

namespace {
// Appends the low `bytes` bytes of value, most significant first, and drops any higher bytes:
// PutBig(out, 0x1234, 1) appends only 0x34.
void PutBig(Bytes& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
} // namespace

Item U8Item(uint16_t tag, uint8_t v) {
    return {tag, Bytes{v}};
}
Item U16Item(uint16_t tag, uint16_t v) {
    Item item{tag, {}};
    PutBig(item.value, v, 2);
    return item;
}
Item U32Item(uint16_t tag, uint32_t v) {
    Item item{tag, {}};
    PutBig(item.value, v, 4);
    return item;
}
Item U64Item(uint16_t tag, uint64_t v) {
    Item item{tag, {}};
    PutBig(item.value, v, 8);
    return item;
}
// Each half is written as its 32-bit two's-complement pattern, so a numerator of -1 is stored as
// FF FF FF FF.
Item RationalItem(uint16_t tag, int32_t numerator, int32_t denominator) {
    Item item{tag, {}};
    PutBig(item.value, static_cast<uint32_t>(numerator), 4);
    PutBig(item.value, static_cast<uint32_t>(denominator), 4);
    return item;
}
// The tag is always 0x3201 and the value is always 16 bytes. Only the last three bytes vary, and
// they are how the format tests choose a row of the reader's table.
Item LabelItem(uint8_t b13, uint8_t b14, uint8_t b15) {
    return {0x3201, Bytes{0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x01, 0x02, 0x02, 0x02, b13,
                          b14, b15}};
}

// The short form is used only when the caller asks for it (berBytes 0) and the value is under 0x80
// bytes. Otherwise the byte 0x80|berBytes comes first, followed by the size in berBytes bytes: a
// 200-byte value with berBytes 1 gets 0x81 0xC8.
MxfBuilder& MxfBuilder::Packet(const Key& key, const Bytes& value, int berBytes) {
    m_bytes.insert(m_bytes.end(), key.begin(), key.end());
    if (berBytes == 0 && value.size() < 0x80) {
        m_bytes.push_back(static_cast<uint8_t>(value.size()));
    } else {
        m_bytes.push_back(static_cast<uint8_t>(0x80 | berBytes));
        PutBig(m_bytes, value.size(), berBytes);
    }
    m_bytes.insert(m_bytes.end(), value.begin(), value.end());
    return *this;
}

// Items are written in the order given. Tests depend on this when they put items in an order the
// reader does not expect.
MxfBuilder& MxfBuilder::LocalSet(const Key& key, const std::vector<Item>& items, int berBytes) {
    Bytes value;
    for (const Item& item : items) {
        PutBig(value, item.tag, 2);
        PutBig(value, item.value.size(), 2);
        value.insert(value.end(), item.value.begin(), item.value.end());
    }
    return Packet(key, value, berBytes);
}

// The 88-byte pack is all zeros except the version bytes. An unfinished header differs from
// HeaderPartitionKey only in key byte 2, which is set to 0.
MxfBuilder& MxfBuilder::HeaderPartition(bool complete) {
    Key key = HeaderPartitionKey;
    if (!complete)
        key[2] = 0;
    Bytes pack(88, 0);
    pack[1] = 1; // major version
    pack[3] = 2; // minor version
    return Packet(key, pack);
}

MxfBuilder& MxfBuilder::Fill(size_t bytes) {
    return Packet(FillKey, Bytes(bytes, 0));
}

// Writes eight items in a fixed order: rate, duration, label, height and width come from the
// arguments, and the aspect ratio is always 16/9.
MxfBuilder& MxfBuilder::Picture(uint8_t b13, uint8_t b14, uint8_t b15, uint64_t duration, int32_t rateNum,
                                int32_t rateDen, uint32_t height, uint32_t width) {
    return LocalSet(CdciKey, {U16Item(0x3C0A, 0x1234), RationalItem(0x3001, rateNum, rateDen),
                              U64Item(0x3002, duration), LabelItem(b13, b14, b15), U32Item(0x3202, height),
                              U32Item(0x3203, width), RationalItem(0x320E, 16, 9), U32Item(0x3301, 8)});
}

// The signed start is stored as its unsigned 64-bit pattern, so a start of -5 is written as the
// bytes of a very large count.
MxfBuilder& MxfBuilder::Timecode(uint16_t base, int64_t start, uint8_t drop) {
    return LocalSet(TimecodeKey, {U64Item(0x1501, static_cast<uint64_t>(start)), U16Item(0x1502, base),
                                  U8Item(0x1503, drop)});
}

// Each call makes its own index set. The AVC-Intra files call it once for each frame size, in
// frame order.
MxfBuilder& MxfBuilder::Index(uint32_t editUnitByteCount) {
    return LocalSet(IndexKey, {RationalItem(0x3F0B, 30000, 1001), U32Item(0x3F05, editUnitByteCount)});
}

// The same rate goes into 0x3001 and 0x3D03, both over 1. A rate of 0 therefore gives a descriptor
// without a sample rate.
MxfBuilder& MxfBuilder::Sound(uint64_t duration, int32_t rate, uint32_t bits) {
    return LocalSet(Aes3DescriptorKey, {RationalItem(0x3001, rate, 1), U64Item(0x3002, duration),
                                        RationalItem(0x3D03, rate, 1), U32Item(0x3D01, bits)});
}

// Seven length bytes after 0x87 make the length field eight bytes long, whatever the size of the
// essence.
MxfBuilder& MxfBuilder::Essence(const Key& key, const Bytes& data) {
    return Packet(key, data, 7);
}

MxfBuilder& MxfBuilder::Raw(const Bytes& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

void MxfBuilder::Save(const std::string& path) const {
    WriteFile(path, m_bytes);
}

// Byte i is seed + 7i + (i >> 9), cut to 8 bits. Byte 0 is seed, byte 1 is seed + 7, and byte 512
// is seed + 1 because 7 × 512 is a multiple of 256.
Bytes Pattern(size_t size, uint8_t seed) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return data;
}

// Frame f is Pattern with seed f, cut to 8 bits, and extraBytes of 0x55 follow the last frame.
// DvFile(0x02, 0x07, 240000, 5, 777) therefore carries 1,200,777 bytes of essence, which is not a
// whole number of frames.
Bytes DvFile(uint8_t b13, uint8_t b14, uint32_t frameBytes, uint64_t frames, size_t extraBytes,
             int32_t rateNum, int32_t rateDen) {
    Bytes essence;
    essence.reserve(frameBytes * frames + extraBytes);
    for (uint64_t f = 0; f < frames; ++f) {
        Bytes frame = Pattern(frameBytes, static_cast<uint8_t>(f));
        essence.insert(essence.end(), frame.begin(), frame.end());
    }
    essence.resize(essence.size() + extraBytes, 0x55);
    MxfBuilder b;
    // The fill packet puts space between the partition and the descriptor. Label byte 15 is always
    // 0, and the timecode is base 30, starting at 0, non-drop.
    b.HeaderPartition()
        .Fill(100)
        .Picture(b13, b14, 0, frames, rateNum, rateDen)
        .Timecode(30, 0, 0)
        .Essence(DvEssenceKey, essence);
    return b.bytes();
}

// The 7000 bytes of essence are one 3000-byte frame from the first index set and two 2000-byte
// frames from the second.
Bytes ThreeFrameAvcFile() {
    MxfBuilder b;
    b.HeaderPartition()
        .Picture(0x32, 0x21, 0x01, 3)
        .Index(3000)
        .Index(2000)
        .Essence(AvcEssenceKey, Pattern(7000, 3));
    return b.bytes();
}

// Sample i is i × step cut to 16 bits and written low byte first: with step 2, sample 1 is 02 00.
// The essence is 2 × samples bytes long.
Bytes AudioFile(uint64_t samples, int16_t step) {
    Bytes essence;
    for (uint64_t i = 0; i < samples; ++i) {
        uint16_t s = static_cast<uint16_t>(static_cast<int16_t>(i * step));
        essence.push_back(static_cast<uint8_t>(s));
        essence.push_back(static_cast<uint8_t>(s >> 8));
    }
    MxfBuilder b;
    b.HeaderPartition().Sound(samples).Essence(Aes3EssenceKey, essence);
    return b.bytes();
}

// Missing parent folders are made first and an existing file is truncated. A failed open or write
// throws std::runtime_error naming the path.
void WriteFile(const std::string& path, const Bytes& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace mxftest
