// What the export writes beside a clip's essence: the clip XML (P2 clip metadata v3.1, built as a
// document from the clip's values and, when the export replaces a P2 clip, that clip's metadata) and
// the clip icon made from the host's first frame.
#pragma once

#include <pugixml.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ClipXmlTable.h"

namespace p2 {

struct ExportClipFields {
    std::string clipId;       // "0001AA"; may be empty
    std::string userClipName; // UTF-8: the output name, a blank, the clip id
    ClipFrameCount frames = 0;
    int format = 0; // target FrameFormat (1-10, 32-43)
    int rateNumerator = 0;
    int rateDenominator = 1;
    bool widescreen = false;
    bool dropFrame = false;       // the target's drop-frame flag (DropFrameFlag attribute's value)
    uint32_t binaryGroup = 0;     // StartBinaryGroup "%08X"
    std::string pulldown;         // "2:2" etc.; empty: no Pulldown entry
    std::string startTimecode;    // the target's timecode text
    uint32_t firstFrameBytes = 0; // AVC-Intra: the first frame's bytes; other codes use the format's
    uint32_t nextFrameBytes = 0;  // AVC-Intra: the bytes of each later frame
    // The frame of the whole render the clip starts at: its sound holds the samples of its frames as
    // counted from the render's start (1601.6 a frame at 29.97 does not divide into whole clips).
    int64_t firstRenderFrame = 0;
    std::array<uint8_t, 32> umid{}; // GlobalClipID: 64 upper-case hex digits
    int audioChannels = 4;
    std::string now; // "YYYY-MM-DDThh:mm:ss+00:00"; empty: the current UTC time
};

struct SourceClipXml {
    bool loaded = false; // the source loaded as a P2 clip
    // The source's ClipContent/ClipMetadata as it will be copied (CopyClipMetadataElement: the clip
    // metadata namespace only, bounded); empty when it has none.
    pugi::xml_document clipMetadata;
    std::string startTimecode; // ClipContent/EssenceList/Video/StartTimecode text, "" if none
};

// Reads the clip XML of the P2 clip the export replaces. A missing or unloadable source answers true
// with loaded false; false only when it loads as a clip (root P2Main) but does not parse as a
// document on the second reading.
bool LoadSourceClipXml(const std::string& path, SourceClipXml& source);
// The FrameRate text of a format at rateNumerator / rateDenominator frames a second ("59.94i",
// "50p", "23.98p"); dropFrameApplies (when given) receives whether the DropFrameFlag attribute goes
// with it. "" for a rate that is not positive.
std::string FormatFrameRateText(int format, int rateNumerator, int rateDenominator, bool* dropFrameApplies);
// Builds the clip XML of fields (with source's metadata when it has any) and writes it to path, which
// must not exist yet. False for a rate that is not positive, when a file is already at path and when
// it cannot be written; reason (when given) then receives the system's words for why it could not be
// written, and stays empty for a rate that is not positive.
bool WriteExportClipXml(const std::string& path, const ExportClipFields& fields, const SourceClipXml& source,
                        std::string* reason = nullptr);

// The icon of the host's first frame: 32-bit pixels (blue, green, red, unused), H rows of W (H = the
// format's height, W = pictureWidth when given, else the format's display width) in memory order,
// frameBytes >= W x H x 4. bytes receives the 14,454 bytes of the icon file; false (bytes empty) for
// a format without a picture size or a frame too short.
bool ExportIconBytes(const uint8_t* frame, size_t frameBytes, int format, std::vector<uint8_t>& bytes,
                     int pictureWidth = 0);
// Writes the icon to path, which must not exist yet; false when it cannot.
bool WriteClipIcon(const std::string& path, const uint8_t* frame, size_t frameBytes, int format);

} // namespace p2
