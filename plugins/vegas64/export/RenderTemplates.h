// The render templates the plug-in offers the host, and the variable-size template record the host
// keeps for each: the entries of both lists (60 Hz and 50 Hz, chosen by the "Output60i" setting),
// their names and descriptions, and the places of the record's fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hostsdk/Com.h"

struct RenderTemplate {
    GUID id;
    int32_t presetKey;
    int32_t presetKeyCopy;
    int32_t videoCompressor; // 0: uncompressed
    int32_t bitsPerPixel;
    int32_t width;
    int32_t height;
    int32_t frameFormat;
    int32_t rateNumerator;
    int32_t rateDenominator;
    int32_t fourByThree;
    int32_t interlaced;
    int32_t audioCompressor; // 1: uncompressed
    int32_t sampleRate;
    int32_t bitsPerSample;
    int32_t channels;
    int32_t privateData[4];
};

// The list the host sees now: 14 entries with "Output60i" set, else 10. The setting is read at
// every call, so a change shows without reloading the plug-in.
size_t RenderTemplateCount();
// Entry index of that list; null at or past the count.
const RenderTemplate* RenderTemplateAt(size_t index);

// The last row of each list names no format: it tells how to reach the other list. Index 0 closes
// the 60 Hz list, index 1 the 50 Hz list; a host that renders such a row writes a clip all the same.
inline constexpr const char16_t* ListHintNames[] = {
    u"For 50Hz formats set Quenlith Control 50i/50p option",
    u"For 60Hz formats set Quenlith Control 60i/60p option",
};

// The template's name by preset key; "Invalid Preset Name" for a key the table does not hold.
const char16_t* RenderTemplateName(int32_t presetKey);
// "Video: Uncompressed 1920x1080x32 Audio: Uncompressed 48000 kHz; 16 bit; Stereo", at most 259
// characters.
std::u16string RenderTemplateDescription(const RenderTemplate& entry);

// Byte offsets of the template record's fields.
namespace TemplateRecord {
constexpr size_t Size = 0;
constexpr size_t Version = 4;
constexpr size_t PrivateLength = 8;
constexpr size_t Index = 12;
constexpr size_t ClassId = 24;
constexpr size_t AudioMark = 56;  // 200
constexpr size_t AudioCount = 60; // 1
constexpr size_t AudioFormat = 72;
constexpr size_t VideoMark = 256;  // 200
constexpr size_t VideoCount = 260; // 1
constexpr size_t VideoHeader = 264;
constexpr size_t VideoBlock = 304;
constexpr size_t VideoBlockBytes = 64;
constexpr size_t VideoHeaderCopy = 368;
constexpr size_t VideoCompressor = 384;
constexpr size_t Marker432 = 432; // 1
constexpr size_t TextCharacters = 528;
constexpr size_t PrivateData = 536;
// A record without private data or texts.
constexpr size_t FixedBytes = 540;
constexpr uint32_t VersionValue = 0x2020000;
} // namespace TemplateRecord

// The bytes a record of this private length and these texts takes (the texts with their zeros).
size_t TemplateRecordBytes(int32_t privateBytes, const char16_t* name, const char16_t* description);
// The FrameFormat code a record carries (the high 16 bits of its pixels-per-metre); 0 for a record
// too short to hold it.
int32_t TemplateRecordFrameFormat(const uint8_t* record, size_t recordBytes);

// The pixel aspect a template of this format shows.
double TemplatePixelAspect(int32_t frameFormat, bool fourByThree);
