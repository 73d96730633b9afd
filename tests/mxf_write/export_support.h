// Helpers of the export writer tests: the clip UMID and fixed sources the files are made with, the
// header of an AVC-Intra video file as the export fills it, and a whole file written the way the
// export writes one (header, essence, an early end when asked, footer, the completion mark).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "MxfWriter.h"

namespace mxfwrite {

// 06 0A 2B 34 01 01 01 05 01 01 0D 43 13 01 00 00 DD C8 4D AB 92 37 05 C3 00 80 45 82 00 00 00 02.
extern const std::array<uint8_t, 32> ClipUmid;
// Instance UIDs counting up from 1 (in the last byte); every time stamp 2026-12-15 10:20:30.
MxfWriterSources FixedSources();

// An AVC-Intra video file's header as the export fills it for code format: stored lines of a field
// for the interlaced codes, of the frame for the others; 16:9; clip "0001AA"; the clip UMID; start
// timecode set on the writer separately.
MxfHeaderSpec AvcIntraHeader(int format, uint32_t firstFrameBytes, uint32_t nextFrameBytes, int64_t duration,
                             int rateNumerator, int rateDenominator);

struct ExportFile {
    int kind = MxfWriter::KindVideo;
    MxfHeaderSpec fields;    // for sound, the clip's video values and the channel
    int64_t endAfter = -1;   // >= 0: EndClipAfter(endAfter) before the footer
    int64_t startFrames = 0; // start timecode at base 30, no drop frame
    bool writeMark = true;   // MarkComplete after the footer
};
// Writes path (created, truncated): ClearComplete, the header (the AVC-Intra one for an AVC-Intra
// format), the blocks of essence through one descriptor, the early end, PadAudio for sound, the
// footer with the clip's values, the mark. Answers false when any step failed.
bool WriteExportFile(const std::string& path, const ExportFile& file,
                     const std::vector<std::vector<uint8_t>>& blocks);

} // namespace mxfwrite
