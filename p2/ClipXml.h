// The clip XML of a card clip: a fixed template (P2 clip metadata v3.0) with the clip id, its global
// clip id, duration, rates, codec, start timecode, sizes, the AVI's name and the time of writing
// filled in.
#pragma once

#include <string>

#include "ClipXmlTable.h"

namespace p2 {

struct ClipXmlFields {
    int clipNumber = 0;
    int frameFormat = 0; // 1-4
    int scale = 0;       // the clip's frame rate is rate / scale
    int rate = 0;
    ClipFrameCount frames = 0;
    bool pulldown = false;    // a 24p job carried at 59.94i
    std::string userClipName; // the AVI's file name, written as UTF-8 XML text
    // The clip's material package UMID as 64 upper-case hex digits.
    std::string globalClipId = "060A2B340101010501010D4313000000DDC84DAB923705C30080458200000002";
    std::string startTimecode = "00:00:00:00";
    std::string date = "2006-04-21T00:00:00+00:00"; // creation, update, start and end of the shoot
};

// The XML text, or empty for a format or rate the template has no lines for.
std::string ClipXmlText(const ClipXmlFields& fields);
// Writes the clip XML into file, which it closes. False for a format or rate the template has no
// lines for, and when a write fails.
bool WriteClipXml(int file, const ClipXmlFields& fields);
// The same with the template's own global clip id, timecode and dates.
bool WriteClipXml(int file, int clipNumber, int frameFormat, int scale, int rate, ClipFrameCount frames,
                  bool pulldown, const std::string& userClipName);

// The file name of a path: what follows its last backslash or slash.
std::string UserClipNameOf(const std::string& aviPath);
// name as XML character data in UTF-8: markup characters escaped, bytes that are not UTF-8 taken as
// Windows-1252 text (the 8-bit names of the platform's file system), characters XML does not allow
// left out.
std::string XmlClipName(const std::string& name);

} // namespace p2
