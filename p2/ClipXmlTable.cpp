/*
 * Holds a compile-time table of codec names by FrameFormat code, and turns a rational rate into
 * the FrameRate text that both clip XML writers use.
 */
#include "ClipXmlTable.h"

#include <array>
#include <cstdio>

#include "FormatProfile.h"

namespace p2 {

namespace {

// Codec names by FrameFormat; codes without one have an empty name.
constexpr std::array<const char*, FrameFormatCount> CodecNames = [] {
    // Every entry starts as an empty name, so a code not assigned below yields "" rather than
    // null.
    std::array<const char*, FrameFormatCount> t{};
    for (auto& name : t)
        name = "";
    t[1] = "DV100_1080/59.94i";
    t[2] = "DV100_720/59.94p";
    t[3] = "DV100_1080/50i";
    t[4] = "DV100_720/50p";
    t[5] = t[9] = t[10] = "DV25_411";
    t[6] = "DV25_420";
    t[7] = t[8] = "DV50_422";
    // Runs for offsets 0 and 6, giving codes 32 to 37 and 38 to 43 the same six names.
    for (int avc100 = 0; avc100 <= 6; avc100 += 6) {
        t[32 + avc100] = "AVC-I_1080/59.94i";
        t[33 + avc100] = "AVC-I_1080/50i";
        t[34 + avc100] = "AVC-I_1080/29.97p";
        t[35 + avc100] = "AVC-I_1080/25p";
        t[36 + avc100] = "AVC-I_720/59.94p";
        t[37 + avc100] = "AVC-I_720/50p";
    }
    return t;
}();

std::string Printed(const char* format, auto... values) {
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

} // namespace

const char* ClipCodecName(int format) {
    return format >= 0 && format < FrameFormatCount ? CodecNames[size_t(format)] : "";
}

std::string ClipFrameRateText(int rateNumerator, int rateDenominator, bool progressive,
                              bool* dropFrameApplies) {
    if (dropFrameApplies)
        *dropFrameApplies = false;
    if (rateNumerator <= 0 || rateDenominator <= 0)
        return {};
    const char letter = progressive ? 'p' : 'i';
    const long long value = progressive ? rateNumerator : 2LL * rateNumerator;
    // Adding 0.1 before truncating rounds the 1001 rates up: 30000/1001 is 29.97 and gives 30,
    // while 24000/1001 gives 24.
    const int nominal = int(double(rateNumerator) / rateDenominator + 0.1);
    if (nominal == 30 || nominal == 60) {
        if (dropFrameApplies)
            *dropFrameApplies = true;
        // 30000/1001 interlaced doubles to 60000/1001, printed 59.94i; 24000/1001 falls through to
        // the last line, and 25/1 interlaced takes the whole-number form, 50i.
        return Printed("%0.2f%c", double(value) / rateDenominator, letter);
    }
    if (rateDenominator == 1)
        return Printed("%lld%c", value, letter);
    return Printed("%0.2f%c", double(value) / rateDenominator, letter);
}

} // namespace p2
