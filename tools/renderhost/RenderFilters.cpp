#include "RenderFilters.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace renderhost {

namespace {

// Numbers for ffmpeg's expressions: enough digits that a frame's shape comes back to the pixel.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// A source's channels by the side of the pair they go to (ffmpeg's names). The front pair and a
// downmix pair are the pair itself.
constexpr const char* LeftChannels[] = {"FLC", "BL", "SL", "TFL", "TBL", "TSL", "WL", "SDL", "BFL"};
constexpr const char* RightChannels[] = {"FRC", "BR", "SR", "TFR", "TBR", "TSR", "WR", "SDR", "BFR"};
constexpr const char* MiddleChannels[] = {"FC", "LFE", "BC", "TC", "TFC", "TBC", "BFC"};

std::string Side(const char* pair, const char* downmix, const char* const (&own)[9]) {
    std::string text = std::string(pair) + "<" + pair + "+" + downmix;
    for (const char* name : own)
        text += std::string("+0.7071*") + name;
    for (const char* name : MiddleChannels)
        text += std::string("+0.7071*") + name;
    return text;
}

} // namespace

double FrameDisplayAspect(int width, int height, double pixelAspect) {
    if (height == 480 || height == 576)
        return pixelAspect < 1.1 ? 4.0 / 3.0 : 16.0 / 9.0;
    return height > 0 ? double(width) * pixelAspect / double(height) : 1.0;
}

std::string FitFilter(int width, int height, double displayAspect) {
    const std::string w = std::to_string(width), h = std::to_string(height), t = Number(displayAspect);
    // ffmpeg's dar is the picture's width over its height times its sample aspect (1 when unstated).
    const std::string fills =
        "gt(eq(sar,1)*eq(iw," + w + ")*eq(ih," + h + ")+lt(abs(dar/" + t + "-1),0.03),0)";
    const std::string wider = "gte(dar," + t + ")";
    const std::string scaledWidth = "max(2,min(" + w + ",2*round(" + w + "*dar/" + t + "/2)))";
    const std::string scaledHeight = "max(2,min(" + h + ",2*round(" + h + "*" + t + "/dar/2)))";
    return "scale=w='if(" + fills + "," + w + ",if(" + wider + "," + w + "," + scaledWidth + "))':h='if(" +
           fills + "," + h + ",if(" + wider + "," + scaledHeight + "," + h + "))',pad=" + w + ":" + h +
           ":'trunc((ow-iw)/2)':'trunc((oh-ih)/4)*2':black";
}

std::string StereoMixFilter() {
    return "pan=stereo|" + Side("FL", "DL", LeftChannels) + "|" + Side("FR", "DR", RightChannels);
}

std::vector<std::string> SoundTrackArguments() {
    return {"ffprobe",       "-v",           "error", "-select_streams", "a",
            "-show_entries", "stream=index", "-of",   "csv=p=0"};
}

int64_t CountSoundTracks(std::string_view text) {
    // A file with programs (a transport stream) lists each track again under its program: a track is
    // its stream index, counted once.
    std::set<std::string_view> tracks;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        if (!line.empty())
            tracks.insert(line);
        at = end + 1;
    }
    return int64_t(tracks.size());
}

} // namespace renderhost
