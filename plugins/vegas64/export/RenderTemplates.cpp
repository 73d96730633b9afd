/*
 * Serves the render templates the host picks from: two constant lists, 60 Hz and 50 Hz, one chosen
 * at each call by the Output60i registry value. Names are looked up by preset key, and
 * descriptions are assembled from an entry's compressor, size and audio fields through small
 * key-to-name tables. It also sizes the host's variable-length template record and reads a frame
 * format code from it by the TemplateRecord offsets, and maps that code and a 4:3 flag to a pixel
 * aspect. Every table is constexpr, so the only outside state read is the registry value.
 */
#include "RenderTemplates.h"

#include <cstring>
#include <string>

#include "OrvChar.h"
#include "RegistryValues.h"

namespace {

// clang-format off
constexpr GUID FirstTemplateId = {0x34C844B1, 0xBDD7, 0x44B8, {0x8C, 0xF3, 0xB6, 0x82, 0x8F, 0xB9, 0x1F, 0xB3}};
// Every entry except each list's first shares this one identity.
constexpr GUID OtherTemplateId = {0xC777FB1A, 0x8D2A, 0x45C3, {0x8E, 0xC5, 0x09, 0xD7, 0xF3, 0xA2, 0x34, 0x19}};
// clang-format on

constexpr RenderTemplate Entry(bool first, int32_t key, int32_t width, int32_t height, int32_t format,
                               int32_t numerator, int32_t denominator, int32_t fourByThree,
                               int32_t interlaced) {
    // Each entry stores its key twice and is uncompressed 32-bit video with uncompressed 16-bit
    // stereo sound at 48000; only identity, key, size, format, rate and the 4:3 and interlace
    // flags vary.
    return RenderTemplate{first ? FirstTemplateId : OtherTemplateId,
                          key,
                          key,
                          0,
                          32,
                          width,
                          height,
                          format,
                          numerator,
                          denominator,
                          fourByThree,
                          interlaced,
                          1,
                          48000,
                          16,
                          2,
                          {8008, 1, 0, 0}};
}

// Keys index PresetNames: key 0 is Project Default in both lists, and the last row's key 21 names
// ListHintNames[0], pointing to the 50 Hz list.
constexpr RenderTemplate List60[] = {
    Entry(true, 0, 1920, 1080, 0, 30000, 1001, 0, 0),  Entry(false, 1, 1920, 1080, 1, 30000, 1001, 0, 1),
    Entry(false, 3, 1920, 1080, 1, 30000, 1001, 0, 0), Entry(false, 5, 1920, 1080, 1, 24000, 1001, 0, 0),
    Entry(false, 6, 1280, 720, 2, 60000, 1001, 0, 0),  Entry(false, 8, 1280, 720, 2, 30000, 1001, 0, 0),
    Entry(false, 10, 1280, 720, 2, 24000, 1001, 0, 0), Entry(false, 11, 720, 480, 8, 30000, 1001, 1, 1),
    Entry(false, 12, 720, 480, 8, 30000, 1001, 0, 1),  Entry(false, 13, 720, 480, 8, 30000, 1001, 1, 0),
    Entry(false, 14, 720, 480, 8, 30000, 1001, 0, 0),  Entry(false, 15, 720, 480, 8, 24000, 1001, 1, 0),
    Entry(false, 16, 720, 480, 8, 24000, 1001, 0, 0),  Entry(false, 21, 720, 480, 8, 24000, 1001, 0, 0),
};
constexpr RenderTemplate List50[] = {
    Entry(true, 0, 1920, 1080, 0, 30000, 1001, 0, 0), Entry(false, 2, 1920, 1080, 3, 25, 1, 0, 1),
    Entry(false, 4, 1920, 1080, 3, 25, 1, 0, 0),      Entry(false, 7, 1280, 720, 4, 50, 1, 0, 0),
    Entry(false, 9, 1280, 720, 4, 25, 1, 0, 0),       Entry(false, 17, 720, 576, 7, 25, 1, 1, 1),
    Entry(false, 18, 720, 576, 7, 25, 1, 0, 1),       Entry(false, 19, 720, 576, 7, 25, 1, 1, 0),
    Entry(false, 20, 720, 576, 7, 25, 1, 0, 0),       Entry(false, 22, 720, 576, 7, 25, 1, 0, 0),
};
// Pins the counts the header promises, so adding or removing a row fails to compile until both
// agree.
static_assert(std::size(List60) == 14 && std::size(List50) == 10);

// Indexed by preset key 0 to 22; keys 21 and 22 are the last rows of the two lists.
constexpr const char16_t* PresetNames[] = {
    u"Project Default",        u"DVCPROHD 1080i60",      u"DVCPROHD 1080i50",       u"DVCPROHD 1080p30",
    u"DVCPROHD 1080p25",       u"DVCPROHD 1080p24",      u"DVCPROHD 720p60",        u"DVCPROHD 720p50",
    u"DVCPROHD 720p30",        u"DVCPROHD 720p25",       u"DVCPROHD 720p24",        u"DVCPRO50 NTSC 60i 4:3",
    u"DVCPRO50 NTSC 60i 16:9", u"DVCPRO50 NTSC 30p 4:3", u"DVCPRO50 NTSC 30p 16:9", u"DVCPRO50 NTSC 24p 4:3",
    u"DVCPRO50 NTSC 24p 16:9", u"DVCPRO50 PAL 50i 4:3",  u"DVCPRO50 PAL 50i 16:9",  u"DVCPRO50 PAL 25p 4:3",
    u"DVCPRO50 PAL 25p 16:9",  ListHintNames[0],         ListHintNames[1],
};

struct KeyName {
    int32_t key;
    const char16_t* name;
};
// Packs the four characters with 'M' in the low byte, the order they have in memory on a
// little-endian machine.
constexpr int32_t MjpgKey =
    int32_t(uint32_t('M') | uint32_t('J') << 8 | uint32_t('P') << 16 | uint32_t('G') << 24);
constexpr KeyName VideoCompressors[] = {{0, u"Uncompressed"}, {MjpgKey, u"Motion JPEG"}};
constexpr KeyName AudioCompressors[] = {{1, u"Uncompressed"}, {7, u"mu-law"}};
constexpr KeyName ChannelNames[] = {{1, u"Mono"}, {2, u"Stereo"}};

// Linear scan in which the first matching key wins; a key the table lacks, such as videoCompressor
// 5, yields the fallback text.
template <size_t N>
const char16_t* Lookup(const KeyName (&table)[N], int32_t key, const char16_t* otherwise) {
    for (const KeyName& entry : table)
        if (entry.key == key)
            return entry.name;
    return otherwise;
}

// Any nonzero value, not only 1, selects the 60 Hz list.
bool Output60() {
    return RegReadInt(_T("Output60i")) != 0;
}

// Digits and a minus sign are ASCII, so widening each char to char16_t keeps the text.
std::u16string Number(long value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

} // namespace

size_t RenderTemplateCount() {
    return Output60() ? std::size(List60) : std::size(List50);
}

const RenderTemplate* RenderTemplateAt(size_t index) {
    if (Output60())
        return index < std::size(List60) ? &List60[index] : nullptr;
    return index < std::size(List50) ? &List50[index] : nullptr;
}

const char16_t* RenderTemplateName(int32_t presetKey) {
    // A negative key is rejected before the cast to size_t.
    if (presetKey < 0 || size_t(presetKey) >= std::size(PresetNames))
        return u"Invalid Preset Name";
    return PresetNames[presetKey];
}

std::u16string RenderTemplateDescription(const RenderTemplate& entry) {
    std::u16string text = u"Video: ";
    text += Lookup(VideoCompressors, entry.videoCompressor, u"Invalid video compressor");
    text += u" " + Number(entry.width) + u"x" + Number(entry.height) + u"x" + Number(entry.bitsPerPixel);
    text += u" Audio: ";
    text += Lookup(AudioCompressors, entry.audioCompressor, u"Invalid audio compressor");
    // With the fixed audio fields this reads " 48000 kHz; 16 bit; ".
    text += u" " + Number(entry.sampleRate) + u" kHz; " + Number(entry.bitsPerSample) + u" bit; ";
    text += Lookup(ChannelNames, entry.channels, u"Invalid channel count");
    // The cut is applied after the whole text is built, so it can fall mid-word.
    if (text.size() > 259)
        text.resize(259);
    return text;
}

// A negative private length counts as 0, and each text costs 2 bytes per character plus 2 for its
// terminator; a null text adds nothing. Example: 16 private bytes and a name of 15 characters with
// no description give 16 + 540 + 32 = 588.
size_t TemplateRecordBytes(int32_t privateBytes, const char16_t* name, const char16_t* description) {
    size_t bytes = size_t(privateBytes < 0 ? 0 : privateBytes) + TemplateRecord::FixedBytes;
    if (name)
        bytes += 2 * (std::char_traits<char16_t>::length(name) + 1);
    if (description)
        bytes += 2 * (std::char_traits<char16_t>::length(description) + 1);
    return bytes;
}

int32_t TemplateRecordFrameFormat(const uint8_t* record, size_t recordBytes) {
    // biXPelsPerMeter sits 24 bytes into the header.
    constexpr size_t place = TemplateRecord::VideoHeader + 24;
    // The value occupies bytes 288 to 291, so a record needs at least 292 bytes.
    if (!record || recordBytes < place + 4)
        return 0;
    int32_t pels;
    // memcpy avoids an unaligned 4-byte load from a record that may sit at any byte.
    std::memcpy(&pels, record + place, 4);
    // The shift works on the unsigned value, so the high half comes out without sign extension;
    // 0x00070000 yields 7.
    return int32_t(uint32_t(pels) >> 16);
}

double TemplatePixelAspect(int32_t frameFormat, bool fourByThree) {
    // Format 7 is the one the 720x576 rows use, and format 8 the one the 720x480 rows use.
    if (frameFormat == 7)
        return fourByThree ? 1.0926 : 1.4568;
    if (frameFormat == 8)
        return fourByThree ? 0.9091 : 1.2121;
    if (frameFormat >= 32 && frameFormat <= 37)
        return 4.0 / 3.0;
    return 1.0;
}
