/*
 * Writes and reads the locator block behind a reference frame's proxy picture. PackReferenceBlock
 * and UnpackReferenceBlock share BlockFits for the bounds and MixWords for the two frame words, so
 * a packed block unpacks to the same offset, path and tail as long as the proxy bytes before it
 * are unchanged.
 */
#include "ReferenceBlock.h"

#include <cstring>

#include "ProxyCodec.h"
#include "winapi/byteorder.h"

namespace {

using winapi::ReadLE32;
using winapi::WriteLE32;

// The words at 1960 and 1964, read only when the proxy picture covers them.
void MixWords(const uint8_t* frame, size_t proxyLength, uint32_t& low, uint32_t& high) {
    // Both words stay zero for a proxy shorter than 1968 bytes, so writer and reader mix in
    // nothing. Otherwise the words lie before the block, so zeroing the block cannot change them.
    low = high = 0;
    if (proxyLength >= ReferenceMixEnd) {
        low = ReadLE32(frame + ReferenceMixWordOffset);
        high = ReadLE32(frame + ReferenceMixWordOffset + 4);
    }
}

bool BlockFits(size_t frameBytes, size_t proxyLength) {
    // The middle test keeps the subtraction from wrapping. For example, a capacity of 3000 and a
    // proxy length of 2800 leave 200 bytes, fewer than 264, so no block fits.
    return proxyLength >= size_t(ProxyHeaderBytes) && proxyLength <= frameBytes &&
           frameBytes - proxyLength >= ReferenceBlockBytes;
}

} // namespace

bool IsReferenceFrame(const uint8_t* frame, size_t frameBytes) {
    return frame && frameBytes >= 3 && frame[0] == frame[1] && frame[1] == frame[2] && (frame[0] & 0x10) != 0;
}

size_t PackReferenceBlock(uint8_t* frame, size_t capacity, size_t proxyLength, uint64_t offset,
                          const std::string& path, const uint8_t tail[4]) {
    if (!frame || !BlockFits(capacity, proxyLength) || path.size() > ReferencePathBytes)
        return 0;
    uint8_t* block = frame + proxyLength;
    std::memset(block, 0, ReferenceBlockBytes);
    uint32_t low, high;
    MixWords(frame, proxyLength, low, high);
    // XOR is its own inverse. For offset 0x100000010, the words 0x10 and 0x1 are each XORed with
    // their frame word and the mask, and the reader's identical XORs restore them.
    WriteLE32(block, uint32_t(offset) ^ low ^ ReferenceOffsetMask);
    WriteLE32(block + 4, uint32_t(offset >> 32) ^ high ^ ReferenceOffsetMask);
    std::memcpy(block + ReferencePathOffset, path.data(), path.size());
    if (tail)
        std::memcpy(block + ReferenceTailOffset, tail, 4);
    return proxyLength + ReferenceBlockBytes;
}

ReferenceBlockStatus UnpackReferenceBlock(const uint8_t* frame, size_t frameBytes, size_t proxyLength,
                                          ReferenceBlockContents& contents) {
    if (!frame || !BlockFits(frameBytes, proxyLength))
        return ReferenceBlockStatus::BadFrame;
    const uint8_t* block = frame + proxyLength;
    // The field is read with a bound of 250. A 250-character path fills it and is followed by the
    // tail, whose first byte is 0 or 1; a text character there means a longer path ran into the tail.
    const char* text = reinterpret_cast<const char*>(block + ReferencePathOffset);
    size_t length = strnlen(text, ReferencePathBytes);
    if (length == ReferencePathBytes && block[ReferenceTailOffset] >= 0x20)
        return ReferenceBlockStatus::PathTooLong;
    uint32_t low, high;
    MixWords(frame, proxyLength, low, high);
    contents.offset = uint64_t(ReadLE32(block) ^ low ^ ReferenceOffsetMask) |
                      (uint64_t(ReadLE32(block + 4) ^ high ^ ReferenceOffsetMask) << 32);
    contents.path.assign(text, length);
    std::memcpy(contents.tail, block + ReferenceTailOffset, 4);
    return ReferenceBlockStatus::Ok;
}
