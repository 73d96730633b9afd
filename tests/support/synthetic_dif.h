// DIF frames made in the test itself, the same on every machine: the header, subcode, VAUX and
// audio blocks of every sequence as the engine writes them, and video blocks that carry a flat
// picture. For pinning whole output files, whose bytes must not depend on an outside encoder.
// Header-only: the test programs that use it link the engine.
#pragma once

#include <cstdint>
#include <vector>

#include "DifSequence.h"
#include "FrameFormat.h"

namespace testtools {

// One frame of FrameFormat 1-10, its timecode 00:00:00:00; index varies the picture's level from
// frame to frame. Empty for another code. Code 6 (DV 625 4:2:0) has no DIF settings of its own in the engine:
// its frame is the 625 4:1:1 one with the application ids of IEC DV (0), which is what tells the two apart.
inline std::vector<uint8_t> SyntheticDifFrame(int format, int index) {
    if (!IsEngineFormat(format))
        return {};
    const int structure = format == FormatDV625 ? FormatDVCPRO625 : format;
    const size_t bytes = size_t(FrameBytesTable[format]);
    const int channels = ChannelTable[format], sequences = SequencesPerChannelTable[format];
    const size_t channelBytes = bytes / size_t(channels);
    std::vector<uint8_t> frame(bytes, 0);
    // The timecode packs carry 00:00:00:00 whatever the process's DIF timecode is now.
    const DifTimecodeState saved = LoadDifTimecodeState();
    StoreDifTimecodeState(DifTimecodeState{});
    struct Restore {
        const DifTimecodeState& state;
        ~Restore() { StoreDifTimecodeState(state); }
    } restore{saved};
    for (int c = 0; c < channels; ++c)
        for (int s = 0; s < sequences; ++s) {
            uint8_t* sequence = frame.data() + size_t(c) * channelBytes + size_t(s) * DifSequenceBytes;
            if (!WriteDifSequence(frame.data() + size_t(c) * channelBytes, channelBytes, c, s, structure))
                return {};
            if (format == FormatDV625)
                for (int i = 4; i < 8; ++i)
                    sequence[i] &= 0xF8;
            // Video blocks: ID, quantiser 0, then each block area opens with a DC and the end of
            // block, which every DIF decoder reads as a flat block.
            for (uint32_t b = 0; b < 135; ++b) {
                uint8_t* block = sequence + VideoBlockOffset(b);
                block[0] = 0x90;
                block[1] = uint8_t(s << 4 | 0x07);
                block[2] = uint8_t(b);
                block[3] = 0x0F;
                const uint16_t dc = uint16_t((index * 37 + c * 11) & 0x1FF);
                for (int area = 0; area < 76; area += 2) {
                    block[4 + area] = uint8_t(dc >> 1);
                    block[5 + area] = uint8_t((dc & 1) << 7 | 0x06);
                }
            }
        }
    return frame;
}

} // namespace testtools
