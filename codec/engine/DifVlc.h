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

// The same lookup in two small levels that stay in the first-level cache: codes that do not begin
// with 11111 have at most 10 bits; the others are told apart by the 11 bits after that prefix.
// Both levels lie in one array, the long one after the short one, so that a lookup picks its
// index without a branch (which of the two a code takes is not predictable).
extern const DvVlcEntry* DvVlcShortTable; // 1024 entries, by the first 10 bits
extern const DvVlcEntry* DvVlcLongTable;  // 2048 entries, by bits 5-15 after the prefix 11111
// The entry for a 32-bit window of bits, most significant first.
inline DvVlcEntry LookUpDvVlc(uint32_t window) {
    const uint32_t shortIndex = window >> 22, longIndex = 1024 + ((window >> 16) & 0x7FF);
    const uint32_t isLong = 0u - uint32_t((window >> 27) == 0x1F); // all ones for the long level
    return DvVlcShortTable[shortIndex ^ ((shortIndex ^ longIndex) & isLong)];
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
