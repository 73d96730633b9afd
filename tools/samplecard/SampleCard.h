// Sample P2 cards for trying the suite out: a card folder (CONTENTS with VIDEO, AUDIO and CLIP)
// whose clips carry a moving test pattern encoded by the engine and a tone on four mono sound
// channels, written by the MXF writer as a camera would.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace samplecard {

struct ClipSpec {
    std::string name; // the clip id, e.g. "0001AA": its files are CONTENTS/VIDEO/<name>.MXF, ...
    int format = 1;   // FrameFormat: 1-4 DVCPRO HD, 5 or 7-10 DVCPRO50 and DV
    int frames = 30;
    // 24p advanced mode: 24 pictures a second carried at 30000/1001 with 2:3:3:2 pulldown, the clip
    // XML saying so (FrameFormats 1, 5, 8 and 10, the 59.94i formats).
    bool pulldown = false;
};

// The rate cameras record a format at (60 Hz family: 30000/1001, 50 Hz family: 25/1; 720p: 60000/1001
// and 50/1).
void FormatRate(int format, int& numerator, int& denominator);

// The picture of frame n: BGRA rows, top row first, width x height.
std::vector<uint8_t> TestPattern(int width, int height, int n);
// The 24p pictures that the first and the second field in time of frame n of a 2:3:3:2 clip carry:
// each five frames hold four pictures A B C D as the fields AA BB BC CC DD, so the third frame of
// the five mixes B and C and the others each hold one picture in both fields.
void PulldownPictures(int64_t n, int64_t& firstField, int64_t& secondField);
// Whether the first field in time of the format's frames is the top one (the even rows).
bool TopFieldFirst(int format);
// The picture a clip's frame n carries: the pattern of its frame number, or, in a pulldown clip,
// the patterns of the 24p pictures of its two fields, each in its own rows.
std::vector<uint8_t> FramePicture(const ClipSpec& clip, int width, int height, int n);

// The start timecode of every clip, in the DIF subcode, the MXF timecode component and the clip
// XML: 01:00:00:00, non-drop-frame, counted at the timecode base of the format's family.
constexpr int StartHours = 1;
int TimecodeBase(int format);
// Sound sample i of channel c (0-3): a tone whose pitch tells the channels apart.
int16_t ToneSample(int channel, int64_t i);

// Whether WriteClip makes clips of the FrameFormat: 1-4 DVCPRO HD, 5 and 7-10 DVCPRO50 and DV,
// 32-43 AVC-Intra.
bool FormatMadeHere(int format);

// Told while a clip is written, every frame or so: what is being done and how far the clip is
// (0-100). Answering false stops the clip: WriteClip then fails with StoppedText.
using ClipProgress = std::function<bool(const std::string& doing, int percent)>;
inline constexpr const char* StoppedText = "stopped";

// Writes one clip (video, four sound files, clip XML) into the card folder, making the folders it
// needs. The engine's encode pools must be running (StartHDEngine, StartDV50Engine). An AVC-Intra clip
// (FrameFormat 32-43) is its video file alone: ffmpeg's test pattern coded by x264 at the format's
// class, size and rate (both programs must be on the PATH), at most MaxAvcIntraFrames frames.
// Each file is written under its part name and takes its own name when the clip's files are all
// whole, the clip XML last; a clip that fails or is stopped leaves none of its files, and no file on
// the card is written over. False with a reason on failure: its last line names the file and why.
bool WriteClip(const std::string& card, const ClipSpec& clip, std::string& error,
               const ClipProgress& progress = {});
// Removes the files of the clips being written, for a program that ends at once (a second end
// signal): callable from any thread.
void RemoveUnfinishedFiles();

constexpr int MaxAvcIntraFrames = 300;
// The programs an AVC-Intra clip needs that are not on the PATH ("" when both are there).
std::string MissingAvcIntraTools();

// The clips of the default sample card: a DVCPRO HD 1080 clip recorded in 24p advanced mode and a
// DVCPRO50 625 clip.
std::vector<ClipSpec> DefaultClips(int frames);

// Where a clip's files go.
std::string VideoPath(const std::string& card, const std::string& clip);
std::string AudioPath(const std::string& card, const std::string& clip, int channel);
std::string ClipXmlPath(const std::string& card, const std::string& clip);

} // namespace samplecard
