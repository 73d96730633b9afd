// Helpers of the writer tests: temporary folders, files as bytes, the DIF fixtures, running the
// oracles, and a whole P2 file written the way the tray program writes one.
#pragma once

#include "temp_folder.h"
#include "test_tools.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "DifSequence.h"

struct MxfHeaderSpec;
struct MxfWriterSources;

namespace mxfwrite {

using testtools::DifFrames;
using testtools::HaveTool;
using testtools::Quote;
using testtools::ReadBytes;
using testtools::RunCommand;
using testtools::TempFolder;
using testtools::WriteBytes;
uint64_t BigEndian(const std::vector<uint8_t>& bytes, size_t at, int n);
// Offset of the n-th header set of a file whose key byte 14 is setByte, or npos.
size_t FindSet(const std::vector<uint8_t>& f, uint8_t setByte, int n = 0);
// Offset of the value of a local set item of the set at setOffset, or npos.
size_t FindItem(const std::vector<uint8_t>& f, size_t setOffset, uint16_t tag);

// A DIF timecode of hours, minutes, seconds and frames.
DifTimecodeState Timecode(int hours, int minutes, int seconds, int frames, bool dropFrame = false);

struct ClipOptions {
    int format = 1;
    int64_t duration = -1; // -1: the frames given
    int rateNumerator = 30000;
    int rateDenominator = 1001;
    bool clearComplete = true; // written unfinished, then marked
    bool markComplete = true;
    const MxfWriterSources* sources = nullptr; // null: the host's UIDs and clock
    bool directWrites = false; // frames written straight to the header's descriptor, as the card writer does
    // The DIF timecode of the first frame; none: the process's (the one the engine stamps).
    std::optional<DifTimecodeState> timecode = std::nullopt;
};
// Writes a video file of frames as the tray program does: header through a descriptor, the header
// copied into an unbuffered writer, the frames, the footer on a reopened descriptor, the mark.
// Answers false when any step failed.
// The frames are rewritten in place: afterwards they hold the bytes the file holds.
bool WriteVideoClip(const std::string& path, std::vector<std::vector<uint8_t>>& frames,
                    const ClipOptions& options);
inline bool WriteVideoClip(const std::string& path, std::vector<std::vector<uint8_t>>&& frames,
                           const ClipOptions& options) {
    return WriteVideoClip(path, frames, options);
}
// The header arguments of a picture file of clip "0001AA" in one of the formats the tests write
// (1: DVCPRO HD 1080 at 59.94i, 7: DVCPRO50 625, 9: DV 625 with whole frames as its stored lines),
// as literal values; no material number. Callers set whatever else a case needs.
MxfHeaderSpec PictureHeader(int format, int64_t duration, int rateNumerator, int rateDenominator);
// What a caller gives WriteFooter. The card writer and the export give a sound file the values of
// the clip's video (its frame bytes, rate and format).
struct FooterValues {
    uint32_t editUnitByteCount = 2;
    int rateNumerator = 48000;
    int rateDenominator = 1;
    int format = 0;
};
// A mono audio file of samples (16-bit) for a clip of the given duration and rate.
bool WriteAudioClip(const std::string& path, const std::vector<int16_t>& samples, int64_t duration,
                    int rateNumerator, int rateDenominator, int channel, const FooterValues& footer = {},
                    const MxfWriterSources* sources = nullptr);

// The essence of card clip "0001AA" as mediainfo reads a P2 clip: a card's CONTENTS folder with its
// VIDEO, AUDIO, CLIP and ICON folders, three DVCPRO HD 1080/50i frames in VIDEO and four silent sound
// files in AUDIO, all from our MXF writer. The caller writes the clip XML into CLIP.
constexpr int CardClipFrames = 3;
bool WriteCardClipEssence(const std::filesystem::path& contents);

} // namespace mxfwrite
