// Sample P2 cards for trying the suite out: a card folder (CONTENTS with VIDEO, AUDIO and CLIP)
// whose clips carry a moving test pattern encoded by the engine and a tone on four mono sound
// channels, written by the MXF writer as a camera would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace samplecard {

struct ClipSpec {
    std::string name; // the clip id, e.g. "0001AA": its files are CONTENTS/VIDEO/<name>.MXF, ...
    int format = 1;   // FrameFormat: 1-4 DVCPRO HD, 5 or 7-10 DVCPRO50 and DV
    int frames = 30;
};

// The rate cameras record a format at (60 Hz family: 30000/1001, 50 Hz family: 25/1; 720p: 60000/1001
// and 50/1).
void FormatRate(int format, int& numerator, int& denominator);

// The picture of frame n: BGRA rows, top row first, width x height.
std::vector<uint8_t> TestPattern(int width, int height, int n);
// Sound sample i of channel c (0-3): a tone whose pitch tells the channels apart.
int16_t ToneSample(int channel, int64_t i);

// Writes one clip (video, four sound files, clip XML) into the card folder, making the folders it
// needs. The engine's encode pools must be running (StartHDEngine, StartDV50Engine). False with a
// reason on failure.
bool WriteClip(const std::string& card, const ClipSpec& clip, std::string& error);

// The clips of the default sample card: a DVCPRO HD 1080 clip and a DVCPRO50 clip.
std::vector<ClipSpec> DefaultClips(int frames);

// Where a clip's files go.
std::string VideoPath(const std::string& card, const std::string& clip);
std::string AudioPath(const std::string& card, const std::string& clip, int channel);
std::string ClipXmlPath(const std::string& card, const std::string& clip);

} // namespace samplecard
