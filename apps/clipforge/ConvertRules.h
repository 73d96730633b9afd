// The decisions the clip conversion makes from a clip's format code, rate and options, kept apart
// from the file work so that each rule can be checked on its own: the AVI's FOURCC, its rate and
// scale, the start time, which frames pulldown and extra-frame removal leave out, the final rate,
// the sound chunk size, the output path and the sniffing of files that are clearly not MXF.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "FormatProfile.h"
#include "winapi/vfw.h"

namespace clipforge {

constexpr FOURCC FourCC_QNLT = MakeFourCC('Q', 'N', 'L', 'T');
constexpr FOURCC FourCC_dvsd = MakeFourCC('d', 'v', 's', 'd');
constexpr FOURCC FourCC_dv50 = MakeFourCC('d', 'v', '5', '0');
constexpr FOURCC FourCC_dv25 = MakeFourCC('d', 'v', '2', '5');

// The AVI's FOURCC for a format code; 0 when the clip cannot be converted.
FOURCC determineCodec(int code, bool useQuenlithForSD);

// Every code outside the SD DV family 5..10 is stored as reference frames (or self-contained codec
// frames); SD DV frames are always copied whole.
bool UsesReferenceFrames(int code);

// The 50 Hz family: codes 3, 4, 33, 35, 37, 39, 41, 43 and 6, 7, 9.
bool IsFiftyHzFamily(int code);

struct RateScale {
    DWORD rate = 0;
    DWORD scale = 0;
};
// The AVI's rate and scale from the MXF frame rate: 24000, 25000, 30000, 50000 or 60000 over 1001
// (60 Hz family) or 1000 (50 Hz family).
RateScale AviRateScale(float mxfFrameRate, int code);

// The frame size given to AviWriterOpen for reference-frame AVIs (width x height x 3 + 264 of the
// format's nominal proxy); 0 for codes without one.
DWORD NominalReferenceFrameSize(int code);

// 2:3:3:2 pulldown of 24p material recorded as 60i can be removed from these clips.
bool PulldownRemovable(DWORD rate, int code);
// Frame n is the one of its group of five that pulldown added, left out when pulldown is removed:
// the third, which a camera records as fields AA BB BC CC DD (B's third field and C's first).
inline bool PulldownDropsFrame(int64_t n) {
    return n % 5 == 2;
}
// Native-rate 720p recordings mark their repeated frames in the binary group.
bool ExtraFramesRemovable(int code, DWORD rate);
// What the recording rate in the first frame's binary group (groupRate, 0 for a frame without a
// valid group) says against the removals: pictures recorded at a rate other than 24 carry no
// 2:3:3:2 pulldown, and pictures recorded at the clip's own rate (60 in a 60000 clip) repeat no
// frame, whatever their repeat bits. A clip without a valid group is left to the rules above.
bool GroupRulesOutPulldown(int groupRate);
bool GroupRulesOutExtraFrames(int groupRate, DWORD rate);

// The repeat accumulator of extra-frame removal: a frame whose binary group is valid adds its two
// repeat bits (counted as their number of set bits); the frame is written once the sum is above 1,
// and writing starts the sum again. A frame without a valid group adds nothing.
class RepeatAccumulator {
public:
    bool TakeFrame(bool groupValid, uint32_t repeatBits);
    int Sum() const { return m_sum; }

private:
    int m_sum = 0;
};

// Samples per frame and channel of the interleaved sound chunks: 48000 for the codes 3, 6 and 7 and
// 48048 otherwise, divided by rate / 1000. 0 when the rate is below 1000.
DWORD SoundSamplesPerFrame(int code, DWORD rate);

// How many sound chunks may follow the last frame: the 100 that cover the fraction of a sample the
// chunks of a 29.97 or 59.94 Hz clip fall short per frame on ordinary clips, and on a clip that ran
// to its end as many more as the sound of its whole length still needs (frames at rate / scale, in
// 48 kHz samples, of which samplesWritten are in the AVI).
int64_t SoundTailChunks(int64_t frames, DWORD rate, DWORD scale, int64_t samplesWritten,
                        DWORD samplesPerChunk, bool ranToTheEnd);

struct Timecode {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    bool dropFrame = false;
};
// The start time in 100 ns units of a clip whose first frame carries tc, for the AVI's rate (the
// rate before pulldown removal) and family. The frames field is limited to rate / 1000 - 1.
int64_t StartTime(const Timecode& tc, DWORD rate, bool fiftyHz);

// The rate the user chose for silent clips, from DesiredFrameRate: 23.976 gives 24000/1001, 25
// gives 25000/1000. A rate of 0 or less gives a rate of 0 (nothing to set).
RateScale ChosenRate(double desired);

// The rate of a clip after extra-frame removal: unique x rate / total, snapped to 24000 or 30000
// when the scale is 1001 and it lies close. total must be above 0.
DWORD RateAfterRemoval(int64_t unique, int64_t total, DWORD rate, DWORD scale);

// The output path: the input with its extension replaced by ext ("avi", "wav"); with an output
// folder, that folder followed by the input's file name (from its last separator on).
std::string OutputPath(const std::string& input, const std::string& outputFolder, const char* ext);

// Clips of different cards often share a file name (every camera numbers its own), so an output path
// that an earlier clip of the same run already took is made distinct: the input's card folder (the
// folder that holds its CONTENTS folder) joins the name after an underscore when the input lies on a
// card and that name is free, else the first free number from 2 on. A path not yet taken comes back
// as it is.
std::string DistinctOutputPath(const std::string& output, const std::string& input,
                               const std::set<std::string>& taken);

// Whether the path lies in a card's CONTENTS/VIDEO folder (either separator, any letter case), where
// a clip's sound files are found in CONTENTS/AUDIO.
bool InCardVideoFolder(const std::string& path);

// A render names its output beside the card it writes: the output file is a second name (a hard
// link) of the first clip's video file. The clip of a card in a folder beside the file that is the
// same file, or empty when there is none.
std::string CardClipOfSecondName(const std::string& path);

// The device and file number of a path, so two names of one file can be told; false when the path
// cannot be looked at.
bool SameFileIdentity(const std::string& path, uint64_t& device, uint64_t& inode);

enum class SniffResult { Readable, QuickTime, Jfif };
// Looks at bytes 4-7 (QuickTime atoms) and 6-9 ("JFIF"). A file that cannot be read is Readable:
// the MXF reader decides about it.
SniffResult SniffInputFile(const char* path);

// The proxy divisor of reference frames.
inline int ProxyDivisor(bool halfSize) {
    return halfSize ? 2 : 4;
}

} // namespace clipforge
