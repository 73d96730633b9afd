// Stand-in for p2/ExportClipXml.h until it lands on main: the same declarations, bodies that write
// placeholders. Removed at the merge.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <pugixml.hpp>

namespace p2 {
struct ExportClipFields {
    std::string clipId, userClipName;
    int64_t frames = 0;
    int format = 0, rateNumerator = 0, rateDenominator = 0;
    bool widescreen = false, dropFrame = false;
    uint32_t binaryGroup = 0;
    std::string pulldown, startTimecode;
    uint32_t firstFrameBytes = 0, nextFrameBytes = 0;
    std::array<uint8_t, 32> umid{};
    int audioChannels = 4;
    std::string now;
};
struct SourceClipXml {
    bool loaded = false;
    pugi::xml_document clipMetadata;
    std::string startTimecode;
};
bool LoadSourceClipXml(const std::string& path, SourceClipXml& source);
bool WriteExportClipXml(const std::string& path, const ExportClipFields& fields, const SourceClipXml& source);
bool WriteClipIcon(const std::string& path, const uint8_t* frame, size_t frameBytes, int format);
} // namespace p2
