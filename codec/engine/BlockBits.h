// The bit reader of the block decoders: continues a block's variable-length codes from one area,
// holding back a code cut off at the area's end. Shared by the DV and DVCPRO HD modules, inlined
// into both hot loops.
#pragma once

#include <cstdint>
#include <cstring>

#include "BlockDecode.h"
#include "DifVlc.h"
#include "FrameFormat.h"

namespace blockbits {

// The next up-to-32 bits of an area, most significant first; bits past the area's end read as 0.
inline uint32_t PeekArea(const AreaCursor& a) {
    if (a.position >= a.end)
        return 0;
    const uint32_t byte = a.position >> 3;
    uint64_t v;
    if (byte + 8 <= DifBlockBytes) {
        std::memcpy(&v, a.difBlock + byte, 8);
        v = __builtin_bswap64(v);
    } else {
        v = 0;
        for (uint32_t i = 0; i < 8; ++i)
            v = (v << 8) | (byte + i < DifBlockBytes ? a.difBlock[byte + i] : 0);
    }
    uint32_t word = uint32_t((v << (a.position & 7)) >> 32);
    const uint32_t left = a.end - a.position;
    if (left < 32)
        word &= ~0u << (32 - left);
    return word;
}

// Continues a block from an area until it completes or the area runs dry. The state lives in
// locals while the codes are read and goes back to the records at the end.
inline __attribute__((always_inline)) void DecodeBlockBits(BlockState& b, AreaCursor& a) {
    int next = b.next;
    if (next == 0)
        return;
    int saved = b.savedCount;
    uint32_t savedBits = b.savedBits;
    uint32_t position = a.position;
    const uint32_t end = a.end;
    int acStored = b.acStored;
    int16_t* const coefficients = b.coefficients;
    const uint8_t* const zigzag = b.zigzag;
    for (;;) {
        const uint32_t areaLeft = end > position ? end - position : 0;
        const uint32_t available = uint32_t(saved) + areaLeft;
        if (available == 0)
            break;
        const uint32_t bits = PeekArea(AreaCursor{a.difBlock, position, end});
        const uint32_t window = saved == 0 ? bits : (savedBits << (32 - saved)) | (bits >> saved);
        const DvVlcEntry e = LookUpDvVlc(window);
        if (e.length == 0 || e.length > available) {
            if (e.length == 0 && available >= DvVlcPeekBits) {
                // No code starts with these bits: the block's data is damaged, so it ends here.
                next = 0;
                break;
            }
            // The code does not fit: hold its beginning back until the block gets more bits.
            savedBits = window >> (32 - available);
            saved = int(available);
            position = end;
            break;
        }
        if (int(e.length) >= saved) {
            position += e.length - saved;
            saved = 0;
            savedBits = 0;
        } else {
            saved -= e.length;
            savedBits &= (1u << saved) - 1;
        }
        if (e.advance == 0) {
            next = 0;
            break;
        }
        const int at = next + e.advance - 1;
        if (at > 63) {
            // A run past the last coefficient cannot come from a sound stream.
            next = 0;
            break;
        }
        coefficients[zigzag[at]] = e.amplitude;
        acStored |= e.amplitude;
        next = at + 1;
    }
    b.next = next;
    b.savedCount = saved;
    b.savedBits = savedBits;
    b.acStored = acStored;
    a.position = position;
}

} // namespace blockbits
