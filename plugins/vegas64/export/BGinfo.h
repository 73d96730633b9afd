// The binary-group (user bits) and timecode packs the export stamps into each frame it writes: into
// the subcode and VAUX packs of a DIF frame, or into the small header ahead of an AVC-Intra picture,
// where the running timecode of the clip is kept too. The same bytes, packed into one word, are the
// clip XML's StartBinaryGroup.
#pragma once

#include <cstddef>
#include <cstdint>

// What a frame's binary group says of its rate and cadence.
struct BinaryGroupCadence {
    int rate = 0;        // whole frames a second
    int progressive = 0; // 1: progressive frames
    int addPulldown = 0; // pulldown added by the export
    int addAdvanced = 0; // ... in the advanced (2:3:3:2) cadence
    int64_t frameIndex = 0;
};

class BGinfo {
public:
    virtual ~BGinfo() = default;

    // The four data bytes of a binary-group pack: flags, rate, phase and check (the DIF frame's flags
    // carry 12 more than the AVC-Intra header's).
    static void PackBytes(const BinaryGroupCadence& cadence, bool dif, uint8_t out[4]);

    // Packing mode: answers the word of the DIF pack bytes, most significant first, touching no
    // frame. Otherwise stamps every binary-group pack (header 0x14 or 0x64) of the frame's DIF
    // sequences, subcode and VAUX, that lies within bytes, and answers 0. Keeps no state.
    static uint32_t StampDifFrame(uint8_t* frame, size_t bytes, int format, const BinaryGroupCadence& cadence,
                                  bool packing);
    // Stamps the binary groups and the running timecode into the AVC-Intra frame's header (512 bytes
    // further in for the first frame, whose header follows its parameter sets; there on every frame
    // of an encoder that repeats them) and advances the running timecode at fps frames a second (at
    // rates 50 and 60 on even frames only). Only a header that holds its timecode and binary-group
    // packs is written, and in it only the packs it holds: any other frame is left as it came.
    void StampAvcFrame(uint8_t* frame, size_t bytes, bool firstFrame, int fps,
                       const BinaryGroupCadence& cadence);

    // The running timecode of the AVC-Intra stamping; set at the start of every chunk.
    void SetRunningTimecode(int hours, int minutes, int seconds, int frames);
    void GetRunningTimecode(int* hours, int* minutes, int* seconds, int* frames) const;

private:
    uint8_t m_binaryGroup[8] = {0x14};
    uint8_t m_timecode[8] = {0x13};
    uint8_t m_binaryGroup2[8] = {0x64};
    int m_hours = 0;
    int m_minutes = 0;
    int m_seconds = 0;
    int m_frames = 0;
};
