/*
 * Builds the DV AC-coefficient lookups once per process. Put writes each code into the flat 16-bit
 * table and reports any slot that was already taken. Build feeds Put the end of block, the run-0
 * amplitudes, the escape, the joint codes and the zero runs, then splits the flat table into the
 * 12-bit first level and the 11-bit second level under the prefix 11111. BuildDvVlcTable runs
 * Build under call_once and keeps its result, so the exported tables are only filled once it has
 * returned.
 */
#include "DifVlc.h"

#include <mutex>
#include <vector>

// clang-format off
const DvCode DvJointCodes[] = {
    {1, 1, 5, 0b0111},
    {1, 2, 6, 0b10101},
    {1, 3, 8, 0b1101011},
    {1, 4, 8, 0b1101100},
    {1, 5, 9, 0b11100111},
    {1, 6, 9, 0b11101000},
    {1, 7, 9, 0b11101001},
    {1, 8, 10, 0b111101010},
    {1, 9, 11, 0b1111100100},
    {1, 10, 11, 0b1111100101},
    {1, 11, 11, 0b1111100110},
    {1, 12, 12, 0b11111010011},
    {1, 13, 12, 0b11111010100},
    {1, 14, 12, 0b11111010101},
    {1, 15, 13, 0b111110111101},
    {1, 16, 13, 0b111110111110},
    {1, 17, 13, 0b111110111111},
    {2, 1, 6, 0b10100},
    {2, 2, 8, 0b1101010},
    {2, 3, 9, 0b11100110},
    {2, 4, 10, 0b111101000},
    {2, 5, 10, 0b111101001},
    {2, 6, 11, 0b1111100011},
    {2, 7, 13, 0b111110111000},
    {2, 8, 13, 0b111110111001},
    {2, 9, 13, 0b111110111010},
    {2, 10, 13, 0b111110111011},
    {2, 11, 13, 0b111110111100},
    {3, 1, 7, 0b110000},
    {3, 2, 9, 0b11100100},
    {3, 3, 10, 0b111100110},
    {3, 4, 11, 0b1111100001},
    {3, 5, 11, 0b1111100010},
    {3, 6, 12, 0b11111010010},
    {3, 7, 13, 0b111110110111},
    {4, 1, 7, 0b110001},
    {4, 2, 9, 0b11100101},
    {4, 3, 10, 0b111100111},
    {4, 4, 12, 0b11111010001},
    {4, 5, 13, 0b111110110110},
    {5, 1, 8, 0b1101000},
    {5, 2, 10, 0b111100100},
    {5, 3, 11, 0b1111100000},
    {6, 1, 8, 0b1101001},
    {6, 2, 10, 0b111100101},
    {6, 3, 12, 0b11111010000},
    {7, 1, 9, 0b11100000},
    {7, 2, 13, 0b111110110000},
    {7, 3, 13, 0b111110110100},
    {8, 1, 9, 0b11100001},
    {8, 2, 13, 0b111110110001},
    {8, 3, 13, 0b111110110101},
    {9, 1, 9, 0b11100010},
    {9, 2, 13, 0b111110110010},
    {10, 1, 9, 0b11100011},
    {10, 2, 13, 0b111110110011},
    {11, 1, 10, 0b111100000},
    {12, 1, 10, 0b111100001},
    {13, 1, 10, 0b111100010},
    {14, 1, 10, 0b111100011},
};
// clang-format on
const int DvJointCodeCount = int(sizeof(DvJointCodes) / sizeof(DvJointCodes[0]));

namespace {

// Namespace-scope, so zero-initialised: a length of 0 marks a slot that no code has claimed yet,
// which Put's overlap test relies on.
DvVlcEntry table[1 << DvVlcPeekBits];
DvVlcEntry shortTable[4096];
DvVlcEntry longTable[2048];
std::once_flag built;
bool consistent = false;

// Puts a code (without its sign bit) into every table slot it prefixes. Codes with an amplitude
// get two codes, one per sign.
bool Put(uint32_t code, int length, int advance, int amplitude, bool hasSign) {
    // The sign is appended as the last bit, 0 for the positive and 1 for the negative amplitude,
    // each code one bit longer than the one passed in.
    if (hasSign) {
        return Put(code << 1, length + 1, advance, amplitude, false) &&
               Put((code << 1) | 1, length + 1, advance, -amplitude, false);
    }
    // A code longer than the 16-bit peek cannot be indexed, so it fails without writing anything.
    if (length < 1 || length > DvVlcPeekBits)
        return false;
    // Worked example: end of block 0110 with length 4 gives free = 12 and first = 0x6000, so slots
    // 0x6000-0x6FFF are filled.
    const int free = DvVlcPeekBits - length;
    const uint32_t first = code << free;
    bool ok = true;
    for (uint32_t i = 0; i < (1u << free); ++i) {
        DvVlcEntry& e = table[first + i];
        // A slot already set means one code prefixes another; the entry is still overwritten, but
        // the build reports the conflict.
        if (e.length != 0)
            ok = false;
        e = {uint8_t(length), uint8_t(advance), int16_t(amplitude)};
    }
    return ok;
}

bool Build() {
    bool ok = true;
    // End of block.
    ok &= Put(0b0110, 4, 0, 0, false);
    // Run-0 amplitude codes; the 16-bit escape carries any amplitude 0-255.
    for (int a = 1; a <= 22; ++a) {
        uint32_t code;
        int length;
        if (a == 1)
            code = 0, length = 3;
        else if (a == 2)
            code = 2, length = 4;
        else if (a <= 4)
            code = a + 5, length = 5;
        else if (a <= 6)
            code = a + 17, length = 6;
        else if (a <= 8)
            code = a + 43, length = 7;
        else if (a <= 11)
            code = a + 100, length = 8;
        else if (a <= 17)
            code = a + 222, length = 9;
        else
            code = a + 473, length = 10;
        // Length here counts the sign, so one bit less is passed in. For a = 1, code 0 with length
        // 2 becomes 000 (+1) and 001 (-1), each advancing one position.
        ok &= Put(code, length - 1, 1, a, true);
    }
    // Escape: seven 1 bits and then eight amplitude bits, 16 bits with the sign, so each escape
    // code fills exactly one slot.
    for (int a = 0; a < 256; ++a)
        ok &= Put((0b1111111u << 8) | a, 15, 1, a, true);
    // Joint codes of runs 1-14.
    for (int i = 0; i < DvJointCodeCount; ++i) {
        const DvCode& c = DvJointCodes[i];
        // Advance is run + 1: the run's zeros are skipped and the amplitude lands on the position
        // after them.
        ok &= Put(c.bits, c.length - 1, c.run + 1, c.amplitude, true);
    }
    // Zero runs on their own: r zeros.
    for (int r = 1; r <= 2; ++r)
        ok &= Put(r + 1997, 11, r, 0, false);
    // Zero runs carry no sign and store amplitude 0; the advance is the run length itself.
    for (int r = 3; r <= 6; ++r)
        ok &= Put(r + 4009, 12, r, 0, false);
    // The prefix 1111110 plus six bits gives runs 1-64 (f + 1).
    for (int f = 0; f < 64; ++f)
        ok &= Put((0b1111110u << 6) | f, 13, f + 1, 0, false);
    // The 16 flat slots that share a 12-bit prefix start at i << 4. A code of up to 12 bits fills
    // all 16 alike, so the first slot stands for them.
    for (uint32_t i = 0; i < 4096; ++i) {
        const DvVlcEntry& first = table[i << 4];
        if (first.length != 0 && first.length <= 12) {
            shortTable[i] = first;
            continue;
        }
        // A code of more than 12 bits, or no code: a pattern that no code starts with stays empty
        // here; any other goes on to the second level, which only the prefix 11111 may need.
        bool none = true;
        // Only a prefix whose 16 slots are all empty counts as starting no code.
        for (uint32_t j = 0; j < 16; ++j)
            none = none && table[(i << 4) | j].length == 0;
        if (none) {
            shortTable[i] = first;
            continue;
        }
        // The second level only covers windows whose top five bits are 11111; a long code under
        // any other prefix would be unreachable, so the build fails.
        if ((i >> 7) != 0x1F)
            ok = false;
        shortTable[i] = {DvVlcLongMark, 0, 0};
    }
    // Copies flat slots 0xF800-0xFFFF, indexed by the 11 bits after 11111, which matches
    // LookUpDvVlc's (window >> 16) & 0x7FF.
    for (uint32_t j = 0; j < 2048; ++j)
        longTable[j] = table[(0x1Fu << 11) | j];
    // Long marks are skipped because their advance is only a placeholder. The flat table keeps
    // advance 0 for the end of block.
    for (DvVlcEntry& e : shortTable)
        if (e.length != DvVlcLongMark && (e.length == 0 || e.advance == 0))
            e.advance = DvVlcStopAdvance;
    for (DvVlcEntry& e : longTable)
        if (e.length == 0 || e.advance == 0)
            e.advance = DvVlcStopAdvance;
    return ok;
}

} // namespace

const DvVlcEntry* DvVlcTable = table;
const DvVlcEntry* DvVlcShortTable = shortTable;
const DvVlcEntry* DvVlcLongTable = longTable;

bool BuildDvVlcTable() {
    // Concurrent first callers wait until the one running Build finishes; later calls return the
    // cached result.
    std::call_once(built, [] { consistent = Build(); });
    return consistent;
}
