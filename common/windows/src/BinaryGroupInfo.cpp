#include "BinaryGroupInfo.h"

namespace {

// The digits are taken as they come: a nibble above 9 is not refused (0xA5 reads as 105).
int32_t Bcd(uint8_t byte) {
    return (byte >> 4) * 10 + (byte & 0xF);
}

// Three group bytes and their check byte.
bool GroupChecks(uint8_t first, uint8_t second, uint8_t third, uint8_t check) {
    return (((first + second + third) & 0xFF) ^ 0x55) == check;
}

} // namespace

void BinaryGroupInfo::ParseAvcFrame(const uint8_t* frame, size_t length, int afterBlock) {
    const size_t start = afterBlock != 0 ? AvcHeaderOffsetAfterBlock : AvcHeaderOffset;
    if (frame == nullptr || length < start + AvcHeaderBytes) {
        // Nothing of a header that is not all there: a stale timecode from the previous frame
        // would be taken for this one's.
        hours = minutes = seconds = frames = 0;
        repeatBits = 0;
        groupValid = false;
        frameRate = 0;
        return;
    }
    const uint8_t* header = frame + start;
    frames = Bcd(header[30]);
    seconds = Bcd(header[31]);
    minutes = Bcd(header[33]);
    hours = Bcd(header[34]);
    repeatBits = header[62] & 0x3;
    groupValid = GroupChecks(header[62], header[63], header[65], header[66]);
    frameRate = groupValid ? Bcd(header[63]) : 0;
}

void BinaryGroupInfo::ParseDvFrame(const uint8_t* frame, size_t length) {
    if (frame == nullptr || length < DvFrameBytes) {
        repeatBits = 0;
        groupValid = false;
        frameRate = 0;
        return;
    }
    repeatBits = frame[119] & 0x3;
    groupValid = GroupChecks(frame[119], frame[120], frame[121], frame[122]);
    frameRate = groupValid ? Bcd(frame[120]) : 0;
}

void BinaryGroupInfo::GetTimecode(int32_t* hoursOut, int32_t* minutesOut, int32_t* secondsOut,
                                  int32_t* framesOut) const {
    if (hoursOut != nullptr)
        *hoursOut = hours;
    if (minutesOut != nullptr)
        *minutesOut = minutes;
    if (secondsOut != nullptr)
        *secondsOut = seconds;
    if (framesOut != nullptr)
        *framesOut = frames;
}
