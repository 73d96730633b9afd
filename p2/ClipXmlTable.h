// What both clip XML writers (the card writer's template and the export's document) say alike: the
// codec name of a format, the frame rate text of a rate, and the type a clip's frames are counted in.
#pragma once

#include <cstdint>
#include <string>

namespace p2 {

// Frames of one clip: a long clip's byte sizes are reckoned from it in 64 bits.
using ClipFrameCount = int64_t;

// The clip XML's codec name of a format ("DV100_1080/59.94i", "DV25_411", "AVC-I_720/50p"); "" for a
// code without one.
const char* ClipCodecName(int format);

// The FrameRate text of a clip at rateNumerator / rateDenominator frames a second: frames a second
// with "p" when progressive, fields a second with "i" otherwise ("59.94i", "50p", "47.95i"); the
// 59.94 and 29.97 systems (and 60 and 30) take two decimals and the DropFrameFlag attribute
// (dropFrameApplies, when given). "" for a rate that is not positive.
std::string ClipFrameRateText(int rateNumerator, int rateDenominator, bool progressive,
                              bool* dropFrameApplies);

} // namespace p2
