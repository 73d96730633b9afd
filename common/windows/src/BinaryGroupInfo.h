// The timecode and binary group (user bits) of a P2 frame: from the small header ahead of an
// AVC-Intra picture, or from the subcode pack of a DIF frame. One object is reused frame by frame;
// the fields hold the result of the last parse.
#pragma once

#include <cstddef>
#include <cstdint>

class BinaryGroupInfo {
public:
    // Where the AVC-Intra header starts in the buffer given: right after the 6 leading bytes, or
    // after an extra 512-byte block when the caller keeps one ahead of the frame.
    static constexpr size_t AvcHeaderOffset = 6;
    static constexpr size_t AvcHeaderOffsetAfterBlock = 518;
    // Bytes from the header start that the AVC-Intra parse reads (offsets 30 to 66).
    static constexpr size_t AvcHeaderBytes = 67;
    // Bytes of a DIF frame that the DV parse reads (offsets 119 to 122).
    static constexpr size_t DvFrameBytes = 123;

    BinaryGroupInfo() = default;
    virtual ~BinaryGroupInfo() = default;

    // Reads the header at offset 6, or 518 when afterBlock is non-zero: timecode, repeat bits, frame
    // rate and the check byte. A buffer too short for the header gives an invalid group with a zero timecode
    // and zero repeat bits.
    void ParseAvcFrame(const uint8_t* frame, size_t length, int afterBlock);
    // Reads the subcode binary group of a DIF frame: repeat bits, frame rate and the check byte; the timecode
    // is left as it is. A buffer too short gives an invalid group with zero repeat bits.
    void ParseDvFrame(const uint8_t* frame, size_t length);
    // The timecode of the last ParseAvcFrame. Null outputs are skipped.
    void GetTimecode(int32_t* hoursOut, int32_t* minutesOut, int32_t* secondsOut, int32_t* framesOut) const;

    int32_t hours = 0;
    int32_t minutes = 0;
    int32_t seconds = 0;
    int32_t frames = 0;
    // 0 to 3: the low two bits of the first binary-group byte.
    uint32_t repeatBits = 0;
    // The check byte matched the group.
    bool groupValid = false;
    // The second binary-group byte read as two decimal digits: the rate, in whole frames a second,
    // that the frames were recorded at (a 60p clip of 24p pictures says 24). 0 without a valid group.
    int32_t frameRate = 0;
};
