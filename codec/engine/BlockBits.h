// The bit reader of the block decoders: continues a block's variable-length codes from one area,
// holding back a code cut off at the area's end. Shared by the DV and DVCPRO HD modules, inlined
// into both hot loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "BlockDecode.h"
#include "DifVlc.h"
#include "FrameFormat.h"

namespace blockbits {

// Zeroes whole 64-coefficient blocks (16-byte aligned) with plain vector stores: a string store
// costs more to start than these few hundred bytes take to write.
inline void ClearBlocks(int16_t (*blocks)[64], size_t count) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (size_t b = 0; b < count; ++b)
        for (int i = 0; i < 64; i += 8)
            _mm_store_si128(reinterpret_cast<__m128i*>(blocks[b] + i), zero);
#else
    std::memset(blocks, 0, sizeof(blocks[0]) * count);
#endif
}

// Whether an area has bits left. A block continued from an exhausted area keeps its state: the
// code it holds back did not fit when the bits after it read as zeros, and still reads so. The
// spill passes skip such areas.
inline bool HasBits(const AreaCursor& a) {
    return a.position < a.end;
}

// Up to 57 bits of an area from bit position on, most significant first and left-aligned in 64
// bits; bits past the DIF block (Bytes long: a spill pool is longer) read as 0 (the caller masks
// off what lies past the area's end).
template <uint32_t Bytes = DifBlockBytes>
inline uint64_t LoadAreaBits(const uint8_t* difBlock, uint32_t position) {
    const uint32_t byte = position >> 3;
    uint64_t v;
    if (byte + 8 <= Bytes) {
        std::memcpy(&v, difBlock + byte, 8);
        v = __builtin_bswap64(v);
    } else {
        v = 0;
        for (uint32_t i = 0; i < 8; ++i)
            v = (v << 8) | (byte + i < Bytes ? difBlock[byte + i] : 0);
    }
    return v << (position & 7);
}

// The bits a spill pass reads, end to end: the leftovers of a macroblock's areas, or of a whole
// segment's, in the order the pass visits them. A block continues in the leftovers area after area
// wherever they lie, carrying a code cut off at one area's end into the next, so reading them as
// one run gives exactly what continuing area by area gives, without a call and a test per area.
// The bytes past the bits are zero and a load's width more of them is kept, so loads stay inside.
template <uint32_t MaxBytes> struct SpillPool {
    static constexpr uint32_t Bytes = MaxBytes + 8;
    alignas(16) uint8_t bytes[Bytes];
    uint32_t bits;

    void Clear() {
        std::memset(bytes, 0, sizeof bytes);
        bits = 0;
    }
    // Appends the bits an area cursor has left (its source Bytes long).
    template <uint32_t SourceBytes = DifBlockBytes> void Append(const AreaCursor& a) {
        for (uint32_t from = a.position; from < a.end;) {
            const uint32_t take = a.end - from < 56 ? a.end - from : 56;
            const uint64_t v = LoadAreaBits<SourceBytes>(a.difBlock, from) & (~uint64_t(0) << (64 - take));
            uint64_t word;
            std::memcpy(&word, bytes + (bits >> 3), 8);
            word = __builtin_bswap64(__builtin_bswap64(word) | v >> (bits & 7));
            std::memcpy(bytes + (bits >> 3), &word, 8);
            bits += take;
            from += take;
        }
    }
    AreaCursor Cursor() const { return {bytes, 0, bits}; }
};

// An amplitude scaled by the factor of its scaled scan entry (BlockState::scaledScan). The product
// is taken in 32 bits and saturated: a damaged stream's large amplitude then gives a wrong sample,
// not one of the opposite sign. InRange drops the saturation for scans whose factors keep every
// amplitude the code has inside 16 bits (DV's, as the tables test checks), where it never acts.
template <bool InRange = false>
inline __attribute__((always_inline)) int16_t ScaledAmplitude(int amplitude, uint32_t entry) {
    const int32_t v = (amplitude * int32_t(entry >> 6)) >> 5;
    if constexpr (InRange)
        return int16_t(v);
    return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// Continues a block from an area until it completes or the area runs dry. The block's held-back
// bits and the area's bits run through one 64-bit register, left-aligned, refilled from the area
// whenever fewer bits than the longest code remain; the state goes back to the records at the end.
// With Dequantise each amplitude is stored already scaled by the block's weights and step (every
// scan position is stored at most once, so this equals scaling the finished block), which saves
// the caller a pass over all 63 coefficients; acStored still follows the amplitudes as read.
template <bool Dequantise = false, uint32_t Bytes = DifBlockBytes, bool InRange = false>
inline __attribute__((always_inline)) void DecodeBlockBits(BlockState& b, AreaCursor& a) {
    int next = b.next;
    if (next == 0)
        return;
    const int saved = b.savedCount;
    const uint32_t start = a.position;
    const uint32_t end = a.end;
    uint32_t loaded = start; // area bits up to here are in the register or consumed
    uint64_t bits = saved > 0 ? uint64_t(b.savedBits) << (64 - saved) : 0;
    int held = saved; // valid bits in the register
    int consumed = 0; // bits taken from the held-back ones and the area together
    int acStored = b.acStored;
    int16_t* const coefficients = b.coefficients;
    const uint8_t* const zigzag = b.zigzag;
    const uint32_t* const scaledScan = Dequantise ? b.scaledScan : nullptr;
    for (;;) {
        if (held < DvVlcPeekBits && loaded < end) {
            const uint32_t room = uint32_t(64 - held) < 57u ? uint32_t(64 - held) : 57u;
            const uint32_t take = end - loaded < room ? end - loaded : room;
            const uint64_t more = LoadAreaBits<Bytes>(a.difBlock, loaded) & (~uint64_t(0) << (64 - take));
            bits |= more >> held;
            held += int(take);
            loaded += take;
        }
        if (held == 0)
            break;
        const DvVlcEntry e = LookUpDvVlc(uint32_t(bits >> 32));
        const int at = next + e.advance - 1;
        // One test on the common path: an ordinary code that fits and stays inside the block (the
        // end of the block and damage carry the stop advance).
        if (__builtin_expect((int(e.length) > held) | (at > 63), 0)) {
            if (e.length != 0 && int(e.length) <= held) {
                // The end of the block, or a run past the last coefficient, which cannot come
                // from a sound stream: either way the block ends after this code.
                consumed += e.length;
                next = 0;
                break;
            }
            if (e.length == 0 && held >= DvVlcPeekBits) {
                // No code starts with these bits: the block's data is damaged, so it ends here.
                next = 0;
                break;
            }
            // The code does not fit (the area is exhausted here, as held is below a code's
            // length): hold its beginning back until the block gets more bits.
            b.next = next;
            b.savedCount = held;
            b.savedBits = uint32_t(bits >> (64 - held));
            b.acStored = acStored;
            a.position = end;
            return;
        }
        bits <<= e.length;
        held -= e.length;
        consumed += e.length;
        if constexpr (Dequantise) {
            const uint32_t entry = scaledScan[at];
            coefficients[entry & 63] = ScaledAmplitude<InRange>(e.amplitude, entry);
        } else {
            coefficients[zigzag[at]] = e.amplitude;
        }
        acStored |= e.amplitude;
        next = at + 1;
    }
    b.next = next;
    b.acStored = acStored;
    if (consumed >= saved) {
        b.savedCount = 0;
        b.savedBits = 0;
        a.position = start + uint32_t(consumed - saved);
    } else {
        b.savedCount = saved - consumed;
        b.savedBits &= (1u << (saved - consumed)) - 1;
    }
}

// A block read from its own area alone, when no later pass will continue it (the spill passes are
// off): a code cut off at the area's end is simply dropped, so nothing is held back. The whole
// area, at most OwnAreaMaxBits, is loaded at once into a 128-bit window, so a step is one lookup
// and one shift with no refill to test for, and two blocks can be read side by side, their steps
// overlapping instead of waiting on each other's lookups. A single 1 bit follows the area's bits
// (zeros after it): a code that runs past the area's end shifts it out and leaves the window
// empty, so no count of the bits left is kept, and the two blocks' state fits in registers.
constexpr uint32_t OwnAreaMaxBits = 112;

struct OwnAreaWindow {
    uint64_t high, low; // the area's unread bits and the end bit, left-aligned in high then low
    int last;           // the last scan position filled (0, the DC's, to begin with)
};

inline void OpenOwnArea(OwnAreaWindow& w, const uint8_t* difBlock, uint32_t position, uint32_t end) {
    uint32_t bits = end > position ? end - position : 0;
    bits = bits < OwnAreaMaxBits ? bits : OwnAreaMaxBits;
    const uint32_t first = bits < 56 ? bits : 56;
    w.high = first == 0 ? 0 : LoadAreaBits(difBlock, position) & (~uint64_t(0) << (64 - first));
    w.low = 0;
    if (bits > 56) {
        const uint32_t rest = bits - 56;
        const uint64_t more = LoadAreaBits(difBlock, position + 56) & (~uint64_t(0) << (64 - rest));
        w.high |= more >> 56;
        w.low = more << 8;
    }
    if (bits < 64)
        w.high |= uint64_t(1) << (63 - bits);
    else
        w.low |= uint64_t(1) << (127 - bits);
    w.last = 0;
}

// One code; answers false, changing nothing, once the block has ended. store(scanPosition,
// amplitude) takes each code's amplitude, 0 for a zero run (its position holds 0 anyway).
template <class Store>
inline __attribute__((always_inline)) bool StepOwnArea(OwnAreaWindow& w, Store&& store) {
    const DvVlcEntry e = LookUpDvVlc(uint32_t(w.high >> 32));
    const int n = e.length;
    // (Two shifts, so that a length of 0 shifts nothing in rather than by 64.)
    const uint64_t high = w.high << n | w.low >> 1 >> (63 - n);
    const uint64_t low = w.low << n;
    // No code (damaged data, or the area's last bits) and the end of the block carry the stop
    // advance; with a run past the last coefficient and a code that takes the end bit they all end
    // the block here.
    const int at = w.last + e.advance;
    if (__builtin_expect((at > 63) | ((high | low) == 0), 0))
        return false;
    w.high = high;
    w.low = low;
    w.last = at;
    store(at, e.amplitude);
    return true;
}

// The rest of a block, to its end.
template <class Store>
inline __attribute__((always_inline)) void FinishOwnArea(OwnAreaWindow& w, Store&& store) {
    while (StepOwnArea(w, store)) {
    }
}

// A whole block.
template <class Store>
inline __attribute__((always_inline)) void ReadOwnArea(const uint8_t* difBlock, uint32_t position,
                                                       uint32_t end, Store&& store) {
    OwnAreaWindow w;
    OpenOwnArea(w, difBlock, position, end);
    FinishOwnArea(w, store);
}

// Two blocks at once: a step of each while both go on, then the rest of the longer one.
template <class StoreA, class StoreB>
inline __attribute__((always_inline)) void ReadOwnAreaPair(OwnAreaWindow& a, StoreA&& storeA,
                                                           OwnAreaWindow& b, StoreB&& storeB) {
    for (;;) {
        if (!StepOwnArea(a, storeA)) {
            FinishOwnArea(b, storeB);
            return;
        }
        if (!StepOwnArea(b, storeB)) {
            FinishOwnArea(a, storeA);
            return;
        }
    }
}

// The first pass of a block that later passes may continue: read from its own area through the
// window as above, two blocks side by side, then left as DecodeBlockBits would leave it. Where the
// window stops, the bits before its end bit are the area's unread bits: a code that fits in them
// (the end of the block, or a run past the last coefficient) ends the block after it; no code at
// all with a full lookup's worth of bits left is damage and ends the block; anything else is a code
// cut off at the area's end, held back for the spill passes. The 1 bit after the area's bits never
// changes which of these holds: a code that fits in the bits before it matches whatever follows.
// Only for a block that starts fresh in an area of at most OwnAreaMaxBits.
inline int OwnAreaBitsLeft(const OwnAreaWindow& w) {
    return w.low != 0 ? 127 - __builtin_ctzll(w.low) : 63 - __builtin_ctzll(w.high);
}

inline void CloseOwnArea(const OwnAreaWindow& w, BlockState& b, AreaCursor& a, int acStored) {
    const int left = OwnAreaBitsLeft(w);
    const int length = LookUpDvVlc(uint32_t(w.high >> 32)).length;
    b.acStored = acStored;
    if (length != 0 && length <= left) {
        b.next = 0;
        a.position = a.end - uint32_t(left - length);
    } else if (length == 0 && left >= DvVlcPeekBits) {
        b.next = 0;
        a.position = a.end - uint32_t(left);
    } else {
        b.next = w.last + 1;
        b.savedCount = left;
        b.savedBits = left > 0 ? uint32_t(w.high >> (64 - left)) : 0;
        a.position = a.end;
    }
}

// Two fresh blocks of a dequantising layout, each from its own area (position just past its
// header), scaled as DecodeBlockBits<true> scales them; the second block's coefficients follow the
// first's, as the work memory keeps them. The stores hold their pointers by value, so that the two
// blocks' state stays in registers. acStored is left non-zero for a block that read any code, not
// only an amplitude: the transform gives such a block's mean anyway, and the loop keeps one value
// less.
template <bool InRange = false>
inline __attribute__((always_inline)) void ReadOwnAreaPairHeld(BlockState& b0, AreaCursor& a0, BlockState& b1,
                                                               AreaCursor& a1) {
    OwnAreaWindow w0, w1;
    OpenOwnArea(w0, a0.difBlock, a0.position, a0.end);
    OpenOwnArea(w1, a1.difBlock, a1.position, a1.end);
    const auto scaled =
        [](int16_t * coefficients, const uint32_t* scaledScan) __attribute__((always_inline)) {
        return [ coefficients, scaledScan ](int at, int amplitude) __attribute__((always_inline)) {
            const uint32_t entry = scaledScan[at];
            coefficients[entry & 63] = ScaledAmplitude<InRange>(amplitude, entry);
        };
    };
    ReadOwnAreaPair(w0, scaled(b0.coefficients, b0.scaledScan), w1,
                    scaled(b0.coefficients + 64, b1.scaledScan));
    CloseOwnArea(w0, b0, a0, w0.last);
    CloseOwnArea(w1, b1, a1, w1.last);
}

// The 12-bit header of a block area: DC (9 bits, two's complement), DCT mode and class.
struct BlockHeader {
    int dc;
    int mode;
    int blockClass;
};
inline BlockHeader ReadBlockHeader(const uint8_t* area) {
    const int header = (area[0] << 4) | (area[1] >> 4);
    const int dc = header >> 3;
    return {dc >= 256 ? dc - 512 : dc, (header >> 2) & 1, header & 3};
}

} // namespace blockbits
