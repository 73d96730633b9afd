// The clip XML of a card clip: a fixed template (P2 clip metadata v3.0) with the clip id, duration,
// rates, codec, sizes and the AVI's name filled in. Every card writer clip carries the same global
// clip id, timecode and dates.
#pragma once

#include <string>

// Writes the clip XML for clip clipNumber (FrameFormat 1-4, rate / scale the clip's frame rate, frames
// its length; pulldown for a 24p job carried at 59.94i) into file, which it closes. userClipName is
// the AVI's file name; it is written as UTF-8 XML text. False for a format or rate the template has
// no lines for, and when a write fails.
bool WriteClipXml(int file, int clipNumber, int frameFormat, int scale, int rate, int frames, bool pulldown,
                  const std::string& userClipName);

// The file name of a path: what follows its last backslash or slash.
std::string UserClipNameOf(const std::string& aviPath);
// name as XML character data in UTF-8: markup characters escaped, bytes that are not UTF-8 taken as
// Windows-1252 text (the 8-bit names of the platform's file system), characters XML does not allow
// left out.
std::string XmlClipName(const std::string& name);
