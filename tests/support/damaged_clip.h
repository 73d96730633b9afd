// Damage done to a clip's bytes the way a disk error or a broken copy leaves it: one header value
// of the picture descriptor changed, an item's tag changed so that no reader knows it, or the file
// cut inside its first frame. The clip comes from the test's own fixture; the helpers find what they
// change by walking the file, so any P2-like clip will do.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace damagedclip {

using Bytes = std::vector<uint8_t>;

inline constexpr std::array<uint8_t, 16> PictureDescriptorKey = {
    0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00};
// The picture essence elements: DV-DIF and AVC-Intra.
inline constexpr std::array<uint8_t, 16> DifEssenceKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                                          0x0D, 0x01, 0x03, 0x01, 0x18, 0x01, 0x02, 0x01};
inline constexpr std::array<uint8_t, 16> AvcEssenceKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                                          0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x06, 0x01};

// Where the value of the first packet with the key starts, and its length; false when there is none.
inline bool FindPacket(const Bytes& file, const std::array<uint8_t, 16>& key, size_t& value,
                       uint64_t& length) {
    const auto at = std::search(file.begin(), file.end(), key.begin(), key.end());
    if (at == file.end())
        return false;
    size_t p = size_t(at - file.begin()) + 16;
    if (p >= file.size())
        return false;
    length = file[p];
    ++p;
    if (length >= 0x80) {
        const size_t count = size_t(length & 0x7F);
        if (count > 8 || p + count > file.size())
            return false;
        length = 0;
        for (size_t i = 0; i < count; ++i)
            length = length << 8 | file[p + i];
        p += count;
    }
    value = p;
    return true;
}

// The offset of the item's tag in the picture descriptor, or file.size() when it has none.
inline size_t FindPictureItem(const Bytes& file, uint16_t tag) {
    size_t set = 0;
    uint64_t length = 0;
    if (!FindPacket(file, PictureDescriptorKey, set, length) || set + length > file.size())
        return file.size();
    for (size_t p = set; p + 4 <= set + length;) {
        const uint16_t itemTag = uint16_t(file[p] << 8 | file[p + 1]);
        const size_t itemLength = size_t(file[p + 2] << 8 | file[p + 3]);
        if (itemTag == tag)
            return p;
        p += 4 + itemLength;
    }
    return file.size();
}

// Writes value big-endian over the whole of the item's value (a rational: numerator << 32 |
// denominator). False when the descriptor has no such item.
inline bool SetPictureItem(Bytes& file, uint16_t tag, uint64_t value) {
    const size_t item = FindPictureItem(file, tag);
    if (item == file.size())
        return false;
    const size_t length = size_t(file[item + 2] << 8 | file[item + 3]);
    for (size_t i = 0; i < length && i < 8; ++i)
        file[item + 4 + length - 1 - i] = uint8_t(value >> (8 * i));
    return true;
}

// Gives the item another tag, as one flipped byte does.
inline bool RetagPictureItem(Bytes& file, uint16_t tag, uint16_t newTag) {
    const size_t item = FindPictureItem(file, tag);
    if (item == file.size())
        return false;
    file[item] = uint8_t(newTag >> 8);
    file[item + 1] = uint8_t(newTag);
    return true;
}

// Ends the file `keep` bytes into its picture essence (DIF or AVC-Intra).
inline bool CutIntoEssence(Bytes& file, size_t keep) {
    size_t value = 0;
    uint64_t length = 0;
    if (!FindPacket(file, DifEssenceKey, value, length) && !FindPacket(file, AvcEssenceKey, value, length))
        return false;
    if (value + keep > file.size())
        return false;
    file.resize(value + keep);
    return true;
}

} // namespace damagedclip
