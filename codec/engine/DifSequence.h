// The non-video part of DIF sequences: header, subcode, VAUX and audio blocks with their packs, the
// timecode these carry, and the reading of that timecode back from a compressed frame.
#pragma once

#include <cstddef>
#include <cstdint>

// The timecode that every written DIF frame carries: eight decimal digits and a drop-frame flag.
// One record for the process, 00:00:00:00 without drop frame until the MXF writer sets or advances
// it; only the thread that writes frames touches it, but reads and stores are whole-record so a
// stray reader never sees half an update.
struct DifTimecodeState {
    int32_t hourTens = 0;
    int32_t hourUnits = 0;
    int32_t minuteTens = 0;
    int32_t minuteUnits = 0;
    int32_t secondTens = 0;
    int32_t secondUnits = 0;
    int32_t frameTens = 0;
    int32_t frameUnits = 0;
    int32_t dropFrame = 0; // non-zero: drop-frame timecode
};
DifTimecodeState LoadDifTimecodeState();
// For the MXF writer's SetDifTimecode and AdvanceDifTimecode: the only writers.
void StoreDifTimecodeState(const DifTimecodeState& state);

// What the data bytes of the binary-group packs (subcode 0x14, VAUX 0x64) receive.
enum class BinaryGroupData {
    // 0xFF, "no information": an encoder's fresh frame must not carry whatever its buffer held.
    Clear,
    // Left as they are: for rewriting the structure of a frame whose binary groups are already
    // stamped (camera frames, exported frames), which must survive the rewrite.
    Keep,
};

// Fills the header, two subcode, three VAUX and nine audio blocks of DIF sequence `sequence`, which
// begins at channelStart + sequence x 12000; the video blocks are left alone. channelStart is the
// start of the channel and `available` the bytes from there that the caller owns. Audio is written
// as silence; the timecode packs carry the DIF timecode state. Answers false, writing nothing, for a
// format without DIF settings (0, 6, above 10), a channel the format does not have (0-3 for
// DVCPRO HD, 0-1 for the DVCPRO50 formats, 0 for the others), a sequence outside 0-15 or a sequence
// that does not fit in `available`.
bool WriteDifSequence(uint8_t* channelStart, size_t available, int channel, int sequence, int format,
                      BinaryGroupData binaryGroups = BinaryGroupData::Clear);
// The same with the timecode packs carrying timecode instead of the process's state: for a writer
// that keeps a timecode of its own (each MXF writer object does).
bool WriteDifSequence(uint8_t* channelStart, size_t available, int channel, int sequence, int format,
                      BinaryGroupData binaryGroups, const DifTimecodeState& timecode);

// Reads the timecode pack of subcode sync block 3 in sequence 0 of channel 0 (frame bytes 110-114).
// Answers 1 and fills the outputs when byte 110 is 0x13; otherwise, or when the frame is shorter than
// 115 bytes, answers 0 and leaves the outputs unchanged. dropFrame receives 64 or 0 (the flag's bit).
int ReadDVTimecodePack(int32_t* hours, int32_t* minutes, int32_t* seconds, int32_t* frames,
                       int32_t* dropFrame, const uint8_t* frame, size_t frameBytes);

// The five bytes of a timecode pack (header 0x13 in the subcode, 0x63 in VAUX) for a state.
void MakeTimecodePack(uint8_t header, const DifTimecodeState& state, uint8_t out[5]);
