/*
 * Writes the export's clip XML and icon. LoadSourceClipXml first reads the source clip's XML and
 * keeps its ClipMetadata element and start timecode. WriteExportClipXml then sets each value on a
 * CMxfClip as text, with sizes reckoned from the fields, and passes it the kept metadata to build
 * the document that WriteNewClipFile stores. ExportIconBytes squeezes a 32-bit frame to the card
 * icon through ResizeToRgb24 and IconBmpBytes.
 */
#include "ExportClipXml.h"

#include <cstdio>

#include "Card.h"
#include "ClipIcon.h"
#include "ClipXmlTable.h"
#include "FormatProfile.h"
#include "MxfClip.h"
#include "MxfWriter.h"
#include "XmlText.h"

namespace p2 {

namespace {

std::string Printed(const char* format, auto... values) {
    char text[128];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

unsigned long long VideoBytes(const ExportClipFields& f) {
    const unsigned long long frames = f.frames > 0 ? static_cast<unsigned long long>(f.frames) : 0;
    if (IsAvcIntraCode(f.format)) {
        // Only the first frame of an AVC-Intra clip carries the sequence headers.
        if (frames < 2)
            return frames * f.firstFrameBytes;
        // 100 frames make 99 x nextFrameBytes + firstFrameBytes; one frame is firstFrameBytes
        // alone, and a count that is zero or negative gives 0.
        return (frames - 1) * f.nextFrameBytes + f.firstFrameBytes;
    }
    const int32_t frameBytes = ProfileOf(f.format).frameBytes;
    // A profile without a positive frame size gives 0 bytes rather than a negative product.
    return frames * static_cast<unsigned long long>(frameBytes > 0 ? frameBytes : 0);
}

// The bytes of one sound channel: 16-bit samples at 48 kHz for the clip's length.
unsigned long long AudioBytes(const ExportClipFields& f) {
    const int64_t frames = f.frames > 0 ? f.frames : 0;
    const int64_t first = f.firstRenderFrame > 0 ? f.firstRenderFrame : 0;
    // The difference of the sample counts before the clip's end and before its first rendered
    // frame, so the count follows where in the render the clip begins; times 2 bytes a sample.
    return static_cast<unsigned long long>(
               SoundSamplesBefore(first + frames, f.rateNumerator, f.rateDenominator) -
               SoundSamplesBefore(first, f.rateNumerator, f.rateDenominator)) *
           2;
}

// 32 bytes give 64 upper-case hex digits.
std::string HexDigits(const std::array<uint8_t, 32>& bytes) {
    std::string text;
    for (const uint8_t b : bytes)
        text += Printed("%02X", b);
    return text;
}

void Set(CMxfClip& clip, const TCHAR* name, const std::string& value) {
    clip.SetValue(name, OrvFromUtf8(value).c_str());
}

} // namespace

std::string FormatFrameRateText(int format, int rateNumerator, int rateDenominator, bool* dropFrameApplies) {
    // 24 frames a second are always named as frames, whatever the format carries them in.
    const bool progressive = IsProgressiveCode(format) || rateNumerator == 24000;
    // So 24000/1001 gives 23.98p even in an interlaced format.
    return ClipFrameRateText(rateNumerator, rateDenominator, progressive, dropFrameApplies);
}

bool LoadSourceClipXml(const std::string& path, SourceClipXml& source) {
    source.loaded = false;
    source.clipMetadata.reset();
    source.startTimecode.clear();
    // An empty path, like a clip that fails to load below, keeps nothing and still returns true;
    // false comes only when the clip loaded but its file does not parse with a P2Main root, and
    // then loaded is already true.
    if (path.empty())
        return true;
    const OrvText name = OrvFromUtf8(path);
    CMxfClip clip;
    if (!clip.Load(name.c_str()))
        return true;
    source.loaded = true;
    pugi::xml_document document;
    pugi::xml_node root;
    if (LoadXmlFile(name.c_str(), document, root, "P2Main") != XmlLoadOk)
        return false;
    const pugi::xml_node content = root.child("ClipContent");
    if (const pugi::xml_node metadata = content.child("ClipMetadata"))
        CopyClipMetadataElement(metadata, source.clipMetadata);
    source.startTimecode =
        XmlCharacters(content.child("EssenceList").child("Video").child("StartTimecode").text().get());
    return true;
}

bool WriteExportClipXml(const std::string& path, const ExportClipFields& f, const SourceClipXml& source,
                        std::string* reason) {
    bool dropFrameApplies = false;
    const std::string frameRate =
        FormatFrameRateText(f.format, f.rateNumerator, f.rateDenominator, &dropFrameApplies);
    // A rate that is not positive gives no FrameRate text, and no file is written; reason is not
    // set on this path.
    if (frameRate.empty())
        return false;
    CMxfClip clip;
    Set(clip, _T("ClipName"), f.clipId);
    Set(clip, _T("Duration"), Printed("%lld", static_cast<long long>(f.frames)));
    // EditUnit is the length of one frame, denominator over numerator: 1001/30000 at 29.97 frames
    // a second.
    Set(clip, _T("EditUnit"), Printed("%d/%d", f.rateDenominator, f.rateNumerator));
    Set(clip, _T("Codec"), ClipCodecName(f.format));
    const FormatFamily family = ProfileOf(f.format).family;
    // Only the AVC-Intra families get a Class value, 50 or 100.
    if (family == FormatFamily::AvcIntra50 || family == FormatFamily::AvcIntra100)
        Set(clip, _T("Class"), family == FormatFamily::AvcIntra50 ? "50" : "100");
    Set(clip, _T("FrameRate"), frameRate);
    Set(clip, _T("DropFrameFlag"), "false");
    if (!f.pulldown.empty())
        Set(clip, _T("Pulldown"), f.pulldown);
    Set(clip, _T("AspectRatio"), f.widescreen ? "16:9" : "4:3");
    // %08X writes the binary group as eight upper-case hex digits.
    Set(clip, _T("StartBinaryGroup"), Printed("%08X", f.binaryGroup));
    Set(clip, _T("StartTimecode"), f.startTimecode);
    Set(clip, _T("DataSizeVideo"), Printed("%llu", VideoBytes(f)));
    Set(clip, _T("DataSizeAudio"), Printed("%llu", AudioBytes(f)));
    Set(clip, _T("GlobalClipID"), HexDigits(f.umid));
    // The metadata kept by LoadSourceClipXml goes in as its document element, an empty node when
    // none was copied.
    clip.WriteClipMetadataXml(OrvFromUtf8(f.userClipName).c_str(), source.clipMetadata.document_element(),
                              pugi::xml_node(), dropFrameApplies, f.dropFrame, f.audioChannels,
                              OrvFromUtf8(f.now).c_str());
    const std::string text = clip.DocumentText();
    return WriteNewClipFile(path, text.data(), text.size(), reason);
}

bool ExportIconBytes(const uint8_t* frame, size_t frameBytes, int format, std::vector<uint8_t>& bytes,
                     int pictureWidth) {
    bytes.clear();
    const FormatProfile& profile = ProfileOf(format);
    // A picture at the coded width is squeezed to the icon from its own rows, as one at the display
    // width is: both show the whole picture.
    const int width = pictureWidth > 0 ? pictureWidth : profile.displayWidth, height = profile.height;
    // frameBytes / 4 / width is the number of whole rows the frame holds; a 1920-wide picture
    // needs 1080 of them, 8,294,400 bytes.
    if (frame == nullptr || width <= 0 || height <= 0 || frameBytes / 4 / size_t(width) < size_t(height))
        return false;
    // scratch holds the 80-column horizontal pass over every source row, and picture holds the 80
    // x 45 result.
    std::vector<uint8_t> scratch(size_t(ClipIconWidth) * size_t(height) * 3);
    std::vector<uint8_t> picture(size_t(ClipIconWidth) * ClipIconPictureRows * 3);
    ResizeToRgb24(frame, 4, size_t(width) * 4, scratch.data(), picture.data(), ClipIconWidth, width,
                  ClipIconPictureRows, height);
    return IconBmpBytes(picture.data(), ClipIconWidth, ClipIconPictureRows, ClipIconRows, bytes);
}

bool WriteClipIcon(const std::string& path, const uint8_t* frame, size_t frameBytes, int format) {
    std::vector<uint8_t> bytes;
    // The file is written only when the icon bytes were made.
    return ExportIconBytes(frame, frameBytes, format, bytes) &&
           WriteNewClipFile(path, bytes.data(), bytes.size());
}

} // namespace p2
