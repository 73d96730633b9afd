// A reader of the packs a DIF frame carries outside its pictures, written from the DIF layout alone
// (no engine code): the timecode packs (subcode 0x13, VAUX 0x63) and the binary-group packs
// (subcode 0x14, VAUX 0x64) of every DIF sequence, so a test can tell what each sequence of each
// frame says rather than what its first one says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testtools {

constexpr size_t DifPackSequenceBytes = 12000;

struct DifTimecode {
    int hours = -1, minutes = -1, seconds = -1, frames = -1;
    bool dropFrame = false;
    bool operator==(const DifTimecode&) const = default;
    std::string Text() const {
        char text[32];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", hours, minutes, seconds, frames);
        return text;
    }
    // Frames since midnight at base frames a second.
    int64_t Count(int base) const { return ((int64_t(hours) * 60 + minutes) * 60 + seconds) * base + frames; }
    static DifTimecode FromCount(int64_t count, int base) {
        DifTimecode t;
        t.frames = int(count % base);
        t.seconds = int(count / base % 60);
        t.minutes = int(count / base / 60 % 60);
        t.hours = int(count / base / 3600 % 24);
        return t;
    }
};

// What one DIF sequence's packs say.
struct DifSequencePacks {
    std::vector<DifTimecode> timecodes; // every 0x13 and 0x63 pack, in the order they lie
    std::vector<uint32_t> binaryGroups; // the four data bytes of every 0x14 and 0x64 pack
    // The one timecode all its timecode packs agree on; false when there is none or they differ.
    bool Timecode(DifTimecode* out) const {
        if (timecodes.empty())
            return false;
        for (const DifTimecode& t : timecodes)
            if (!(t == timecodes[0]))
                return false;
        *out = timecodes[0];
        return true;
    }
};

inline DifTimecode ReadDifTimecodeBytes(const uint8_t* pack) {
    DifTimecode t;
    t.dropFrame = (pack[1] & 0x40) != 0;
    t.frames = ((pack[1] >> 4) & 0x3) * 10 + (pack[1] & 0xF);
    t.seconds = ((pack[2] >> 4) & 0x7) * 10 + (pack[2] & 0xF);
    t.minutes = ((pack[3] >> 4) & 0x7) * 10 + (pack[3] & 0xF);
    t.hours = ((pack[4] >> 4) & 0x3) * 10 + (pack[4] & 0xF);
    return t;
}

// The packs of the sequence at seq: the six sync blocks of each subcode block (pack at byte 3 of
// the sync block, after its two ids and a reserved byte) and the fifteen packs of each VAUX block.
inline DifSequencePacks ReadDifSequencePacks(const uint8_t* seq) {
    DifSequencePacks packs;
    auto take = [&](const uint8_t* pack, uint8_t timecode, uint8_t group) {
        if (pack[0] == timecode)
            packs.timecodes.push_back(ReadDifTimecodeBytes(pack));
        else if (pack[0] == group)
            packs.binaryGroups.push_back(uint32_t(pack[1]) << 24 | uint32_t(pack[2]) << 16 |
                                         uint32_t(pack[3]) << 8 | pack[4]);
    };
    for (int block = 0; block < 2; ++block) {
        const uint8_t* subcode = seq + 80 * (1 + block);
        if (subcode[0] >> 5 != 1) // section type 1: subcode
            continue;
        for (int sync = 0; sync < 6; ++sync)
            take(subcode + 3 + 8 * sync + 3, 0x13, 0x14);
    }
    for (int block = 0; block < 3; ++block) {
        const uint8_t* vaux = seq + 80 * (3 + block);
        if (vaux[0] >> 5 != 2) // section type 2: VAUX
            continue;
        for (int pack = 0; pack < 15; ++pack)
            take(vaux + 3 + 5 * pack, 0x63, 0x64);
    }
    return packs;
}

// Every sequence of a frame of bytes bytes, in the order they lie.
inline std::vector<DifSequencePacks> ReadDifFramePacks(const uint8_t* frame, size_t bytes) {
    std::vector<DifSequencePacks> sequences;
    for (size_t at = 0; at + DifPackSequenceBytes <= bytes; at += DifPackSequenceBytes)
        sequences.push_back(ReadDifSequencePacks(frame + at));
    return sequences;
}

} // namespace testtools
