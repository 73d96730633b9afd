// What the render asks ffmpeg to do to a source's pictures and sound before they reach the host: the
// picture fitted into the frame as an editor fits a clip to its timeline, keeping its shape, and every
// sound channel mixed into the card's stereo pair.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace renderhost {

// The shape a frame of width x height pixels shows: a standard-definition frame (480 or 576 lines) is
// written as 4:3 when its pixel aspect is below 1.1, else as 16:9; any other frame at its pixel aspect.
double FrameDisplayAspect(int width, int height, double pixelAspect);

// ffmpeg video filters that scale a picture into a width x height frame that shows displayAspect:
// the picture keeps its own shape (its sample aspect counted; one not stated is square), as large as
// the frame holds, centred, with black bars on the sides it leaves. A picture within 3% of the frame's
// shape fills it (the two conventions of standard-definition pixel aspects differ by 2.4%), and so does
// one of the frame's own size with no stated shape. Bars above and below take an even number of rows,
// so an interlaced picture keeps its fields.
std::string FitFilter(int width, int height, double displayAspect);

// ffmpeg audio filter that mixes every channel of a source into a stereo pair: the front pair (or a
// downmix pair) at its level, each other channel of the left or right at -3 dB into its side, and each
// channel of the middle (centre, LFE, back or top centre) at -3 dB into both; each side is then scaled
// so that its levels add up to 1, so nothing clips. A mono source reaches both sides at its own level,
// a stereo one stays as it is. (A second LFE channel, which ffmpeg's pan cannot name apart from the
// first, is left out.)
std::string StereoMixFilter();

// The arguments that make ffprobe list a file's sound tracks, one line each, before the input's name.
std::vector<std::string> SoundTrackArguments();
// The sound tracks in ffprobe's answer to SoundTrackArguments.
int64_t CountSoundTracks(std::string_view text);

} // namespace renderhost
