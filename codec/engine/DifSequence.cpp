/*
 * Writes the non-video DIF blocks of one sequence (header, two subcode, three VAUX and nine audio
 * blocks) into a frame buffer, and reads a frame's timecode back. A timecode state shared by the
 * whole process, guarded by a mutex, feeds the timecode packs when a caller passes no state of its
 * own, so StoreDifTimecodeState must come before such writes. ReadDVTimecodePack reads the pack
 * that the writer puts in subcode sync block 3 of sequence 0.
 */
#include "DifSequence.h"

#include <cstring>
#include <mutex>

#include "FrameFormat.h"

namespace {

std::mutex timecodeMutex;
// Copied in and out only under timecodeMutex, so a reader never sees a half-stored timecode.
DifTimecodeState timecode;

// Channel bits of ID1 in the DVCPRO HD form: P = 1, 3, 0, 2 for channels 0-3.
uint8_t HDChannelBits(int channel) {
    // Channel 1, for example, gives 3 << 2 | 3 = 0x0F.
    static constexpr uint8_t p[4] = {1, 3, 0, 2};
    return uint8_t(p[channel & 3] << 2 | 3);
}

void PutIds(uint8_t* block, uint8_t id0, uint8_t id1, uint8_t id2) {
    block[0] = id0;
    block[1] = id1;
    block[2] = id2;
}

} // namespace

DifTimecodeState LoadDifTimecodeState() {
    std::lock_guard lock(timecodeMutex);
    return timecode;
}

void StoreDifTimecodeState(const DifTimecodeState& state) {
    std::lock_guard lock(timecodeMutex);
    timecode = state;
}

// Each field is split into BCD tens and units, tens in the high nibble: 12 seconds gives byte 2 =
// 0x12. Digits are masked to their bit widths rather than range-checked.
void MakeTimecodePack(uint8_t header, const DifTimecodeState& s, uint8_t out[5]) {
    out[0] = header;
    out[1] = uint8_t((s.dropFrame ? 0x40 : 0) | (s.frameTens & 3) << 4 | (s.frameUnits & 15));
    out[2] = uint8_t((s.secondTens & 7) << 4 | (s.secondUnits & 15));
    out[3] = uint8_t((s.minuteTens & 7) << 4 | (s.minuteUnits & 15));
    out[4] = uint8_t((s.hourTens & 3) << 4 | (s.hourUnits & 15));
}

bool WriteDifSequence(uint8_t* channelStart, size_t available, int channel, int sequence, int format,
                      BinaryGroupData binaryGroups) {
    // Uses a copy of the shared timecode, taken under its lock.
    return WriteDifSequence(channelStart, available, channel, sequence, format, binaryGroups,
                            LoadDifTimecodeState());
}

// Only the header, subcode, VAUX and audio blocks are written; the fifteen blocks after each audio
// block are left as they are.
bool WriteDifSequence(uint8_t* channelStart, size_t available, int channel, int sequence, int format,
                      BinaryGroupData binaryGroups, const DifTimecodeState& state) {
    const FormatProfile& profile = ProfileOf(format);
    if (!channelStart || !profile.dif.written)
        return false;
    // A 720p frame holds two channels, but alternate frames carry the pair 0-1 or 2-3: every DVCPRO
    // HD format has channel ids 0-3.
    const int channels = IsHDFormat(format) ? 4 : profile.channels;
    // Refuses a sequence outside 0-15 or a channel the format does not have, before anything is
    // written.
    if (channel < 0 || channel >= channels || sequence < 0 || sequence > 15)
        return false;
    // The buffer must reach the end of this sequence: sequence 3 needs 4 x DifSequenceBytes.
    if (available / DifSequenceBytes < size_t(sequence) + 1)
        return false;

    const DifSystemData& f = profile.dif;
    uint8_t* seq = channelStart + size_t(sequence) * DifSequenceBytes;
    const uint8_t seqBits = uint8_t(sequence << 4);
    const uint8_t audioId1 = uint8_t(seqBits | HDChannelBits(channel));
    // For the other formats, sequence 2 on channel 1 gives 0x20 | 0x08 | 7 = 0x2F.
    const uint8_t id1 = IsHDFormat(format) ? audioId1 : uint8_t(seqBits | channel << 3 | 7);
    const bool keep = binaryGroups == BinaryGroupData::Keep;
    const bool even = sequence % 2 == 0;

    uint8_t tc[5], vauxTc[5];
    MakeTimecodePack(0x13, state, tc);
    MakeTimecodePack(0x63, state, vauxTc);

    // Header.
    uint8_t* h = seq;
    PutIds(h, 0x1F, id1, 0);
    h[3] = uint8_t(f.dsf << 7 | 0x3F);
    h[4] = uint8_t(0xF8 | f.apt);
    h[5] = h[6] = h[7] = uint8_t(0x78 | f.apt);
    std::memset(h + 8, 0xFF, 72);

    // Subcode: six sync blocks of 8 bytes in each of the two blocks.
    const uint8_t fr = sequence < f.firstHalfBound ? 0x80 : 0x00;
    for (int n = 0; n < 2; ++n) {
        uint8_t* b = seq + 80 + 80 * n;
        PutIds(b, 0x3F, id1, uint8_t(n));
        for (int i = 0; i < 6; ++i) {
            const int s = 6 * n + i;
            uint8_t* ssyb = b + 3 + 8 * i;
            // Sync block 0 takes its low bits from the profile; blocks 6 and 11 get 0x1F and the
            // rest get 0x7F.
            const uint8_t low = s == 0 ? f.ssyb0Low : (s == 6 || s == 11) ? 0x1F : 0x7F;
            ssyb[0] = uint8_t(fr | low);
            ssyb[1] = uint8_t((s % 3 == 0 ? 0xE0 : 0xF0) | s);
            ssyb[2] = 0xFF;
            // Sync blocks 1, 4, 7 and 10 carry pack 0x14. In Keep mode its four data bytes are
            // left as they were, so binary group data already in the buffer survives.
            if (s % 3 == 1) {
                ssyb[3] = 0x14;
                if (!keep)
                    std::memset(ssyb + 4, 0xFF, 4);
            } else {
                // The other eight sync blocks repeat the timecode pack.
                std::memcpy(ssyb + 3, tc, 5);
            }
        }
        std::memset(b + 51, 0xFF, 29);
    }

    // VAUX: 45 pack positions over three blocks; the five packs sit at 0-4 in odd sequences and at
    // 39-43 in even ones.
    const int first = even ? 39 : 0;
    const uint8_t packs[5][5] = {
        {0x60, 0xFF, f.sourcePc2, uint8_t(0xC0 | f.dsf << 5 | f.stype), 0x7F},
        {0x61, 0x3F, f.sourceControlPc2, 0xFC, 0xFF},
        {0x62, 0xFF, 0x1F, 0xFF, 0xFF},
        {vauxTc[0], vauxTc[1], vauxTc[2], vauxTc[3], vauxTc[4]},
        {0x64, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    for (int n = 0; n < 3; ++n) {
        uint8_t* b = seq + 240 + 80 * n;
        PutIds(b, 0x5F, id1, uint8_t(n));
        for (int j = 0; j < 15; ++j) {
            const int p = 15 * n + j;
            uint8_t* pack = b + 3 + 5 * j;
            // In an even sequence, first is 39, so the packs land in the third VAUX block at slots
            // 9-13.
            if (p >= first && p < first + 5) {
                const int which = p - first;
                // In Keep mode the fifth pack gets only its header, and its four data bytes stay.
                if (which == 4 && keep)
                    pack[0] = 0x64;
                else
                    std::memcpy(pack, packs[which], 5);
            } else {
                std::memset(pack, 0xFF, 5);
            }
        }
        b[78] = b[79] = 0xFF;
    }

    // Audio: silence, with the AAUX source and source-control packs.
    const uint8_t aauxSource[5] = {0x50, uint8_t(0x40 | (f.dsf ? 0x18 : 0x14)), 0x10,
                                   uint8_t(0xC3 | f.dsf << 5), 0xC0};
    const uint8_t aauxControl[5] = {0x51, 0x3C, 0xCF, 0xF8, 0xFF};
    // The source pack sits in audio block 3 of even sequences and block 0 of odd ones, with the
    // control pack in the block after it.
    const int sourceBlock = even ? 3 : 0;
    for (int k = 0; k < 9; ++k) {
        uint8_t* b = seq + 480 + 1280 * k;
        PutIds(b, 0x7F, audioId1, uint8_t(k));
        if (k == sourceBlock)
            std::memcpy(b + 3, aauxSource, 5);
        else if (k == sourceBlock + 1)
            std::memcpy(b + 3, aauxControl, 5);
        else
            std::memset(b + 3, 0xFF, 5);
        // Zero samples make the audio silent.
        std::memset(b + 8, 0, 72);
    }
    return true;
}

int ReadDVTimecodePack(int32_t* hours, int32_t* minutes, int32_t* seconds, int32_t* frames,
                       int32_t* dropFrame, const uint8_t* frame, size_t frameBytes) {
    // Byte 110 is the pack byte of subcode sync block 3 in sequence 0 (80 + 3 + 3 x 8 + 3), where
    // the writer copies the 0x13 timecode pack.
    if (!frame || frameBytes < 115 || frame[110] != 0x13)
        return 0;
    const uint8_t* pc = frame + 111;
    // Gives the masked bit itself, 0x40, not 1.
    if (dropFrame)
        *dropFrame = pc[0] & 0x40;
    if (frames)
        *frames = ((pc[0] & 0x30) >> 4) * 10 + (pc[0] & 0x0F);
    if (seconds)
        *seconds = ((pc[1] & 0x70) >> 4) * 10 + (pc[1] & 0x0F);
    if (minutes)
        *minutes = ((pc[2] & 0x70) >> 4) * 10 + (pc[2] & 0x0F);
    if (hours)
        *hours = ((pc[3] & 0x30) >> 4) * 10 + (pc[3] & 0x0F);
    return 1;
}
