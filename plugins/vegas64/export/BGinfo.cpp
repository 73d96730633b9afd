/*
 * Stamps binary-group and timecode packs into compressed frames: PackBytes turns a cadence into
 * four bytes, StampDifFrame writes them into the matching packs of each DIF sequence, and
 * StampAvcFrame writes them and the running timecode into the frame header, then advances that
 * timecode. The timecode is member state, so frames are stamped in order after SetRunningTimecode
 * gives the start.
 */
#include "BGinfo.h"

#include <cstring>

#include "FrameGeometry.h"

namespace {

constexpr size_t DifSequenceBytes = 12000;
constexpr uint8_t BinaryGroupHeader = 0x14;
constexpr uint8_t BinaryGroupHeader2 = 0x64;
constexpr uint8_t TimecodeHeader = 0x13;

// Packs 0 to 99 as two decimal digits in one byte: 59 becomes 0x59.
uint8_t Bcd(int value) {
    return uint8_t((value / 10) * 16 + value % 10);
}

void StampPack(uint8_t* pack, const uint8_t data[4]) {
    // Only a pack whose first byte marks a binary group is rewritten; its header byte stays and
    // bytes 1 to 4 take the data.
    if (pack[0] == BinaryGroupHeader || pack[0] == BinaryGroupHeader2)
        std::memcpy(pack + 1, data, 4);
}

} // namespace

void BGinfo::PackBytes(const BinaryGroupCadence& cadence, bool dif, uint8_t out[4]) {
    int e = 2, f = 15;
    // Interlaced input takes e = 3 with the default f = 15, even at 24 with pulldown, since that
    // branch needs progressive.
    if (cadence.progressive == 0) {
        e = 3;
    } else if (cadence.rate == 24 && cadence.addPulldown) {
        static constexpr int Advanced[5] = {2, 2, 1, 0, 2};
        static constexpr int Standard[5] = {2, 2, 1, 1, 0};
        // Kept in 0 to 4 even for a negative frameIndex: -1 gives 4.
        f = int(((cadence.frameIndex % 5) + 5) % 5);
        e = cadence.addAdvanced ? Advanced[f] : Standard[f];
    }
    const int z = (cadence.rate == 25 || cadence.rate == 50) ? 1 : 0;
    // Two-digit rates come out as decimal digits: 24 gives 2 x 6 + 24 = 36, that is 0x24.
    const int rateByte = cadence.rate / 10 * 6 + cadence.rate;
    const int c = cadence.addAdvanced ? 1 : 0;
    const int p = cadence.progressive ? 1 : 0;
    // Worked for progressive 24 with standard pulldown at frameIndex 7: f = 2, e = 1, flags = (-4
    // x 32 + 1) & 0xFF = 0x81 (0x8D for DIF), and the last byte is ((0x81 + 0x24 + 2) & 0xFF) ^
    // 0x55 = 0xF2.
    int flags = ((2 * c + z - 4 * p) * 32 + e) & 0xFF;
    if (dif)
        flags = (flags + 12) & 0xFF;
    out[0] = uint8_t(flags);
    out[1] = uint8_t(rateByte);
    out[2] = uint8_t(f);
    out[3] = uint8_t(((flags + rateByte + f) & 0xFF) ^ 0x55);
}

uint32_t BGinfo::StampDifFrame(uint8_t* frame, size_t bytes, int format, const BinaryGroupCadence& cadence,
                               bool packing) {
    uint8_t data[4];
    PackBytes(cadence, true, data);
    // With packing the four bytes come back as one word, first byte highest, and the frame is not
    // touched.
    if (packing)
        return uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
    const int32_t frameBytes = FrameTableValue(FrameBytesTable, format);
    if (!frame || frameBytes <= 0 || frameBytes == VariableFrameBytes)
        return 0;
    // Only whole 12000-byte sequences that lie inside both the format's size and the buffer are
    // stamped.
    const size_t sequences = std::min(size_t(frameBytes), bytes) / DifSequenceBytes;
    for (size_t s = 0; s < sequences; ++s) {
        uint8_t* sequence = frame + s * DifSequenceBytes;
        for (int b = 0; b < 2; ++b) // subcode: six packs in each of two blocks
            for (int k = 0; k < 6; ++k)
                StampPack(sequence + 86 + 80 * b + 8 * k, data);
        for (int b = 0; b < 3; ++b) // VAUX: fifteen packs in each of three blocks
            for (int k = 0; k < 15; ++k)
                StampPack(sequence + 243 + 80 * b + 5 * k, data);
    }
    return 0;
}

void BGinfo::StampAvcFrame(uint8_t* frame, size_t bytes, bool firstFrame, int fps,
                           const BinaryGroupCadence& cadence) {
    // Cameras put the header 512 bytes in on a clip's first frame only (behind its parameter sets);
    // encoders that repeat the parameter sets in every frame put it there on every frame. The
    // header is where its timecode and binary-group packs are; elsewhere nothing is written.
    const auto holdsHeader = [&](size_t at) {
        // 74 bytes are needed because the second binary-group pack, at offset 66, ends there.
        return frame && bytes >= at + 74 && frame[at + 34] == TimecodeHeader &&
               frame[at + 42] == BinaryGroupHeader;
    };
    size_t base = firstFrame ? 512 : 0;
    // When the expected place has no header the other one is tried, so a first frame without the
    // 512-byte lead-in, or a later frame that has one, is still stamped.
    if (!holdsHeader(base) && holdsHeader(512 - base))
        base = 512 - base;
    if (holdsHeader(base)) {
        uint8_t data[4];
        PackBytes(cadence, false, data);
        struct Place {
            size_t offset;
            uint8_t* image;
            uint8_t header;
        };
        const Place places[] = {{42, m_binaryGroup, BinaryGroupHeader},
                                {66, m_binaryGroup2, BinaryGroupHeader2},
                                {34, m_timecode, TimecodeHeader}};
        for (const Place& place : places) {
            uint8_t* pack = frame + base + place.offset;
            // A pack whose header byte is absent is skipped, so the second binary group is written
            // only when the frame carries one.
            if (pack[0] != place.header)
                continue;
            std::memcpy(place.image, pack, 8);
            if (place.header == TimecodeHeader) {
                place.image[1] = 0xFF;
                // The timecode written is the count before this frame advances it.
                place.image[2] = Bcd(m_frames);
                place.image[3] = Bcd(m_seconds);
                place.image[5] = Bcd(m_minutes);
                place.image[6] = Bcd(m_hours);
            } else {
                place.image[1] = 0xFF;
                place.image[2] = data[0];
                place.image[3] = data[1];
                place.image[4] = 0xFF;
                place.image[5] = data[2];
                place.image[6] = data[3];
            }
            std::memcpy(pack, place.image, 8);
        }
    }
    // At 50 and 60 frames a second the timecode counts frame pairs.
    const bool counts = !(cadence.rate == 50 || cadence.rate == 60) || cadence.frameIndex % 2 == 0;
    if (counts)
        ++m_frames;
    // Worked at fps 30: 23:59:59:29 rolls over to 00:00:00:00.
    if (fps > 0 && m_frames >= fps) {
        m_frames = 0;
        if (++m_seconds >= 60) {
            m_seconds = 0;
            if (++m_minutes >= 60) {
                m_minutes = 0;
                if (++m_hours >= 24)
                    m_hours = 0;
            }
        }
    }
}

void BGinfo::SetRunningTimecode(int hours, int minutes, int seconds, int frames) {
    // No range check is made on the values given.
    m_hours = hours;
    m_minutes = minutes;
    m_seconds = seconds;
    m_frames = frames;
}

void BGinfo::GetRunningTimecode(int* hours, int* minutes, int* seconds, int* frames) const {
    *hours = m_hours;
    *minutes = m_minutes;
    *seconds = m_seconds;
    *frames = m_frames;
}
