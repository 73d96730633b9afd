/*
 * Assembles the clip XML as CRLF-ended lines: the fixed head, then the clip's name, duration, edit
 * unit, one video essence and four audio essences computed from the fields, then the fixed tail,
 * whose null entries are filled in order with the user clip name and the four dates. ClipXmlText
 * does all the formatting and returns empty for what it cannot describe; WriteClipXml only writes
 * that text and closes the descriptor.
 */
#include "ClipXml.h"

#include <cstdint>
#include <cstdio>

#include "ClipXmlTable.h"
#include "FormatProfile.h"
#include "XmlText.h"
#include "winapi/file.h"

namespace p2 {

namespace {

// clang-format off
const char* const TemplateHead[] = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>",
    "<P2Main xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns=\"urn:schemas-Professional-Plug-in:P2:ClipMetadata:v3.0\">",
    "  <ClipContent>",
};
// Each nullptr marks a line taken from ClipXmlText's filled array, in order; the five nulls here
// must stay in step with its five entries.
const char* const TemplateTail[] = {
    "    </EssenceList>",
    "    <ClipMetadata>",
    nullptr, // UserClipName
    "      <DataSource>SHOOTING</DataSource>",
    "      <Access>",
    "        <Creator>Orvane</Creator>",
    nullptr, // CreationDate
    "        <LastUpdatePerson> </LastUpdatePerson>",
    nullptr, // LastUpdateDate
    "      </Access>",
    "      <Device>",
    "        <Manufacturer>Panasonic</Manufacturer>",
    "        <SerialNo.>000000000</SerialNo.>",
    "        <ModelName>AG-HVX200</ModelName>",
    "      </Device>",
    "      <Shoot>",
    "        <Shooter>Orvane Quenlith</Shooter>",
    nullptr, // StartDate
    nullptr, // EndDate
    "        <Location>",
    "          <PlaceName> </PlaceName>",
    "        </Location>",
    "      </Shoot>",
    "      <Thumbnail>",
    "        <FrameOffset>0</FrameOffset>",
    "        <ThumbnailFormat>BMP</ThumbnailFormat>",
    "        <Width>80</Width>",
    "        <Height>60</Height>",
    "      </Thumbnail>",
    "    </ClipMetadata>",
    "  </ClipContent>",
    "</P2Main>",
};
// clang-format on

void Line(std::string& out, const std::string& text) {
    out += text;
    out += "\r\n";
}

std::string Printed(const char* format, auto... values) {
    char text[256];
    // Text longer than 255 bytes is cut short by snprintf, which still leaves the buffer
    // terminated.
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

} // namespace

std::string UserClipNameOf(const std::string& aviPath) {
    // Both separators count; a path without either is its own name, and one ending in a separator
    // gives an empty name.
    const size_t slash = aviPath.find_last_of("\\/");
    return slash == std::string::npos ? aviPath : aviPath.substr(slash + 1);
}

std::string XmlClipName(const std::string& name) {
    return XmlEscaped(XmlCharacters(name));
}

std::string ClipXmlText(const ClipXmlFields& f) {
    const int frameFormat = f.frameFormat, scale = f.scale, rate = f.rate;
    const ClipFrameCount frames = f.frames;
    const FormatProfile& profile = ProfileOf(frameFormat);
    // Only DVCPRO HD profiles have template lines; a scale or rate that is not positive, or a
    // negative count, gives empty text, while zero frames still make a document.
    if (profile.family != FormatFamily::DvcproHD || scale <= 0 || rate <= 0 || frames < 0)
        return {};
    std::string out;
    for (const char* line : TemplateHead)
        Line(out, line);
    // %04d pads the clip number to four digits: clip 7 gives 0007AA.
    Line(out, Printed("    <ClipName>%04dAA</ClipName>", f.clipNumber));
    Line(out, "    <GlobalClipID>" + f.globalClipId + "</GlobalClipID>");
    Line(out, Printed("    <Duration>%lld</Duration>", static_cast<long long>(frames)));
    Line(out, Printed("    <EditUnit>%d/%d</EditUnit>", scale, rate));
    Line(out, "    <EssenceList>");
    Line(out, "      <Video ValidAudioFlag=\"false\">");
    Line(out, "        <VideoFormat>MXF</VideoFormat>");
    Line(out, std::string("        <Codec>") + ClipCodecName(frameFormat) + "</Codec>");
    // Interlaced formats name their field rate.
    bool dropFrameApplies = false;
    // rate and scale go in as numerator and denominator, and lines720 as progressive, so 720-line
    // formats are named in frames and the others in fields.
    const std::string frameRate = ClipFrameRateText(rate, scale, profile.lines720, &dropFrameApplies);
    Line(out, std::string("        <FrameRate") + (dropFrameApplies ? " DropFrameFlag = \"false\"" : "") +
                  ">" + frameRate + "</FrameRate>");
    Line(out, "        <StartTimecode>" + f.startTimecode + "</StartTimecode>");
    Line(out, "        <StartBinaryGroup>00000000</StartBinaryGroup>");
    if (f.pulldown)
        Line(out, "    <Pulldown>2:3:3:2</Pulldown>");
    Line(out, "        <AspectRatio>16:9</AspectRatio>");
    Line(out, "        <VideoIndex>");
    Line(out, "          <StartByteOffset>32768</StartByteOffset>");
    // Sizes of long clips pass 2^31: reckoned in 64 bits.
    const long long videoBytes = static_cast<long long>(profile.frameBytes) * frames;
    Line(out, Printed("          <DataSize>%lld</DataSize>", videoBytes));
    Line(out, "        </VideoIndex>");
    Line(out, "      </Video>");
    // One channel's 16-bit byte count, reckoned as whole sample pairs times four: 300 frames at
    // scale 1001 and rate 30000 give 480480 samples, 240240 pairs and 960960 bytes.
    const long long audioBytes =
        4 * (static_cast<long long>(frames) * scale * 48000 / (2 * static_cast<long long>(rate)));
    // The four audio elements are identical, one per channel.
    for (int channel = 0; channel < 4; ++channel) {
        Line(out, "      <Audio>");
        Line(out, "        <AudioFormat>MXF</AudioFormat>");
        Line(out, "        <SamplingRate>48000</SamplingRate>");
        Line(out, "        <BitsPerSample>16</BitsPerSample>");
        Line(out, "        <AudioIndex>");
        Line(out, "          <StartByteOffset>32768</StartByteOffset>");
        Line(out, Printed("          <DataSize>%lld</DataSize>", audioBytes));
        Line(out, "        </AudioIndex>");
        Line(out, "      </Audio>");
    }
    // The lines the template leaves open, in its order: the AVI's name and the four dates.
    const std::string filled[] = {
        "      <UserClipName>" + XmlClipName(f.userClipName) + "</UserClipName>",
        "        <CreationDate>" + f.date + "</CreationDate>",
        "        <LastUpdateDate>" + f.date + "</LastUpdateDate>",
        "        <StartDate>" + f.date + "</StartDate>",
        "        <EndDate>" + f.date + "</EndDate>",
    };
    size_t next = 0;
    // next advances only on null lines, so each filled line appears where the template leaves its
    // slot open.
    for (const char* line : TemplateTail)
        Line(out, line ? std::string(line) : filled[next++]);
    return out;
}

bool WriteClipXml(int file, const ClipXmlFields& fields) {
    const std::string text = ClipXmlText(fields);
    // Empty text writes nothing, but the descriptor is still closed.
    const bool written = !text.empty() && winapi::WriteAll(file, text.data(), text.size());
    const bool closed = winapi::CloseDescriptor(file);
    return written && closed;
}

bool WriteClipXml(int file, int clipNumber, int frameFormat, int scale, int rate, ClipFrameCount frames,
                  bool pulldown, const std::string& userClipName) {
    // The fields not set here keep ClipXmlFields' defaults for the global clip id, start timecode
    // and date.
    ClipXmlFields fields;
    fields.clipNumber = clipNumber;
    fields.frameFormat = frameFormat;
    fields.scale = scale;
    fields.rate = rate;
    fields.frames = frames;
    fields.pulldown = pulldown;
    fields.userClipName = userClipName;
    return WriteClipXml(file, fields);
}

} // namespace p2
