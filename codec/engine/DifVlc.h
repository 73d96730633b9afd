// The DV variable-length code of the AC coefficients (IEC 61834-2; SMPTE 314M and 370M use the same
// code), as one lookup on the next 16 bits of a block's bit stream.
#pragma once

#include <cstdint>

struct DvVlcEntry {
    uint8_t length;    // bits of the code, sign included; 0 for bit patterns that start no code
    uint8_t advance;   // scan positions the code moves on; 0 marks the end of the block
    int16_t amplitude; // signed value stored at the position reached (0 for zero runs)
};

// Indexed by the next 16 bits, most significant first.
extern const DvVlcEntry* DvVlcTable;
constexpr int DvVlcPeekBits = 16;

// The same lookup in two levels small enough for the first-level cache. The first, by the next 12
// bits, holds every code of up to 12 bits (nearly all of them in practice) and every bit pattern
// that starts no code; a code that needs more bits is marked with DvVlcLongMark and looked up
// again in the second, by the 11 bits after its prefix 11111. The common case thus costs one load
// on the path from one code to the next.
extern const DvVlcEntry* DvVlcShortTable; // 4096 entries, by the first 12 bits
extern const DvVlcEntry* DvVlcLongTable;  // 2048 entries, by bits 5-15 after the prefix 11111
constexpr uint8_t DvVlcLongMark = 0xFF;   // length of a first-level entry that defers to the second
// In these two levels the end of the block and the patterns that start no code carry an advance of
// DvVlcStopAdvance, which no block has room for: the test for a position past the last coefficient
// then stops a decoder on all three at once.
constexpr uint8_t DvVlcStopAdvance = 64;
// The entry for a 32-bit window of bits, most significant first.
inline DvVlcEntry LookUpDvVlc(uint32_t window) {
    const DvVlcEntry e = DvVlcShortTable[window >> 20];
    if (__builtin_expect(e.length == DvVlcLongMark, 0))
        return DvVlcLongTable[(window >> 16) & 0x7FF];
    return e;
}

// Builds the lookups once per process. Answers false when two codes would claim the same bits,
// which would mean the code tables themselves are wrong.
bool BuildDvVlcTable();

// One code of the DV code book, for tests and the encoders' use.
struct DvCode {
    int run;       // zero coefficients before the amplitude
    int amplitude; // 0 for a pure zero run
    int length;    // bits, sign included when amplitude > 0
    uint32_t bits; // the code with a sign of 0
};
// The joint (run, amplitude) codes for runs 1-14.
extern const DvCode DvJointCodes[];
extern const int DvJointCodeCount;
