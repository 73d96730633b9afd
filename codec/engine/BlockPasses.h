// What the DV and DVCPRO HD block decoders do alike before their layouts part: the bits of a video
// segment's five macroblocks read into their blocks, each block first from its own area, then (with
// the spill passes) incomplete blocks continued in the bits their macroblock and then their segment
// left over; and the small arithmetic both modules' writers use. Inlined into both hot loops.
#pragma once

#include <cstdint>

#include "BlockBits.h"
#include "BlockDecode.h"

namespace blockpass {

// Where one block area lies in an 80-byte video DIF block.
struct AreaLayout {
    uint8_t firstByte;
    uint8_t bytes;
};

// (Internal linkage, as each module's own copies had: the compiler then weighs inlining them into
// the hot clones as it did, and the writers' code comes out the same.)
static inline int16_t Sat16(int32_t v) {
    return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}
static inline uint8_t Pixel8(int32_t v) {
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The right shift that takes a full-size line or column to the output at scale 1, 2, 4, 8 or 16.
static inline int ScaleShift(int scale) {
    return scale >= 16 ? 4 : scale >= 8 ? 3 : scale >= 4 ? 2 : scale >= 2 ? 1 : 0;
}

// Phase 1 of one video segment into work (blocks, areas and coefficients of five macroblocks).
// AreaCount areas of layout make up a macroblock; block bi begins in area ownArea(bi). open(p)
// answers the DIF block of macroblock p, its coefficients ready (all zero); setup(p, bi, qno, block)
// gives a block whose header has been read what the layouts differ in: its scan order and its
// quantisation table row (with Dequantise, the scaled scan its amplitudes are scaled by as they
// are read; InRange as ScaledAmplitude takes it). Without spill each block ends where its own area
// does (or holds back the code cut off there). SkipFlat completes a block whose codes begin with the
// end of block at once, without reading it.
template <int AreaCount, bool Dequantise = false, bool InRange = false, bool SkipFlat = false, typename Work,
          typename OwnArea, typename Open, typename Setup>
inline __attribute__((always_inline)) void ReadSegment(Work& work, const AreaLayout* layout, OwnArea ownArea,
                                                       int blockCount, bool spill, Open open, Setup setup) {
    using MacroblockPool = blockbits::SpillPool<DifBlockBytes>;
    MacroblockPool pools[5];
    AreaCursor leftovers[5];
    bool pooled[5] = {};
    for (int p = 0; p < 5; ++p) {
        const uint8_t* dif = open(p);
        const int qno = dif[3] & 15;
        AreaCursor* areas = work.areas[p];
        BlockState* blocks = work.blocks[p];
        for (int a = 0; a < AreaCount; ++a)
            areas[a] = {dif, 8u * layout[a].firstByte, 8u * (layout[a].firstByte + layout[a].bytes)};
        // A dequantising layout with an area per block reads its blocks' own areas in pairs through
        // the window, which has no refill to test for; the others, code by code.
        constexpr bool Paired = Dequantise && AreaCount % 2 == 0;
        // Blocks whose codes begin with the end of block (0110 right after the header: a flat
        // block), which the pairs pass by.
        bool flat[AreaCount] = {};
        for (int bi = 0; bi < blockCount; ++bi) {
            AreaCursor& area = areas[ownArea(bi)];
            const blockbits::BlockHeader header = blockbits::ReadBlockHeader(dif + (area.position >> 3));
            flat[bi] =
                SkipFlat && area.end - area.position >= 16 && (dif[(area.position >> 3) + 1] & 0x0F) == 0x06;
            BlockState& b = blocks[bi];
            b.coefficients = work.coefficients[p][bi];
            b.mode = header.mode;
            b.blockClass = header.blockClass;
            setup(p, bi, qno, b);
            b.savedBits = 0;
            b.savedCount = 0;
            b.next = 1;
            b.acStored = 0;
            b.coefficients[0] = int16_t(header.dc * 4);
            area.position += 12;
            if constexpr (!Paired)
                blockbits::DecodeBlockBits<Dequantise, DifBlockBytes, InRange>(b, area);
        }
        if constexpr (Paired) {
            for (int bi = 0; bi + 1 < blockCount; bi += 2) {
                AreaCursor& a0 = areas[ownArea(bi)];
                AreaCursor& a1 = areas[ownArea(bi + 1)];
                if (flat[bi] || flat[bi + 1]) {
                    // A flat block ends after its 4 bits whichever way it is read; opening the
                    // window for it would cost more than the code it has.
                    for (int h = 0; h < 2; ++h) {
                        if (flat[bi + h]) {
                            blocks[bi + h].next = 0;
                            (h == 0 ? a0 : a1).position += 4;
                        } else {
                            blockbits::DecodeBlockBits<Dequantise, DifBlockBytes, InRange>(blocks[bi + h],
                                                                                           h == 0 ? a0 : a1);
                        }
                    }
                } else if (a0.end - a0.position <= blockbits::OwnAreaMaxBits &&
                           a1.end - a1.position <= blockbits::OwnAreaMaxBits && &a0 != &a1 &&
                           blocks[bi + 1].coefficients == blocks[bi].coefficients + 64) {
                    blockbits::ReadOwnAreaPairHeld<InRange>(blocks[bi], a0, blocks[bi + 1], a1);
                } else {
                    blockbits::DecodeBlockBits<Dequantise, DifBlockBytes, InRange>(blocks[bi], a0);
                    blockbits::DecodeBlockBits<Dequantise, DifBlockBytes, InRange>(blocks[bi + 1], a1);
                }
            }
            if (blockCount % 2 != 0)
                blockbits::DecodeBlockBits<Dequantise, DifBlockBytes, InRange>(
                    blocks[blockCount - 1], areas[ownArea(blockCount - 1)]);
        }
        if (spill) {
            // Macroblock pass: incomplete blocks continue in the macroblock's leftover bits.
            bool open = false;
            for (int bi = 0; bi < blockCount; ++bi)
                open |= blocks[bi].next != 0;
            pooled[p] = open;
            if (open) {
                MacroblockPool& pool = pools[p];
                pool.Clear();
                for (int a = 0; a < AreaCount; ++a)
                    pool.Append(areas[a]);
                leftovers[p] = pool.Cursor();
                for (int bi = 0; bi < blockCount && blockbits::HasBits(leftovers[p]); ++bi)
                    if (blocks[bi].next != 0)
                        blockbits::DecodeBlockBits<Dequantise, MacroblockPool::Bytes, InRange>(blocks[bi],
                                                                                               leftovers[p]);
            }
        }
    }
    if (spill) {
        // Segment pass: what is still incomplete draws on the whole segment's leftovers.
        bool open = false;
        for (int p = 0; p < 5; ++p)
            for (int bi = 0; bi < blockCount; ++bi)
                open |= work.blocks[p][bi].next != 0;
        if (!open)
            return;
        blockbits::SpillPool<5 * DifBlockBytes> segment;
        segment.Clear();
        for (int q = 0; q < 5; ++q) {
            if (pooled[q])
                segment.template Append<MacroblockPool::Bytes>(leftovers[q]);
            else
                for (int a = 0; a < AreaCount; ++a)
                    segment.Append(work.areas[q][a]);
        }
        AreaCursor rest = segment.Cursor();
        for (int p = 0; p < 5; ++p)
            for (int bi = 0; bi < blockCount && blockbits::HasBits(rest); ++bi)
                if (work.blocks[p][bi].next != 0)
                    blockbits::DecodeBlockBits<Dequantise, decltype(segment)::Bytes, InRange>(
                        work.blocks[p][bi], rest);
    }
}

} // namespace blockpass
