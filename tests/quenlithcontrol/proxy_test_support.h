// Fixtures of the tray program's tests: AVC-Intra clips made of x264's frames in MXF files laid out
// as P2 cards hold them (the parameter sets only in front of frame 0), placeholders as the plug-in
// makes them, and the oracles' view of a proxy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace proxytest {

// The x264 stream of an AVC-Intra code: its label bytes and rate.
struct AvcSource {
    int code;
    uint8_t b14, b15;
    int rateNumerator, rateDenominator;
    uint32_t height, width;
};
const AvcSource& SourceOf(int code);

struct AvcClip {
    std::string path;             // card/CONTENTS/VIDEO/<name>
    std::string proxyPath;        // card/CONTENTS/PROXY/<name>
    std::string elementaryStream; // the same frames as one Annex B file, for ffmpeg
    uint32_t firstSize = 0, nextSize = 0;
    int frames = 0;
};

bool HaveOracles();
// Frames 0..count-1 cycled from the two x264 frames of the code; with a placeholder in PROXY.
AvcClip WriteAvcClip(const std::filesystem::path& card, int code, int count,
                     const std::string& name = "0001AB.MXF", bool placeholder = true);
struct AvcClipOptions {
    std::string name = "0001AB.MXF";
    bool placeholder = true;
    int streamFrames = 2; // the x264 stream the frames are cycled from (2, or a longer one)
    int timecodeBase = 0; // a start timecode when not 0
    int64_t timecodeStart = 0;
};
AvcClip WriteAvcClip(const std::filesystem::path& card, int code, int count, const AvcClipOptions& options);
// The plug-in's 18-byte placeholder.
void WritePlaceholder(const std::string& path);
uint8_t CompletionByte(const std::string& path);

// ffprobe's flat stream view of the proxy's video.
std::string ProbeVideo(const std::string& path);
// mediainfo's text of a field of the video track ("Format_Commercial_IfAny", "FrameCount", ...).
std::string MediaInfo(const std::string& path, const std::string& field);
// How the proxy matches ffmpeg's decode of the source scaled to the proxy's coded size, frame n
// against frame n, in 8-bit 4:2:2: each plane's PSNR over all frames, the worst frame's luma PSNR,
// and the proxy's mean luma less the source's.
struct ProxyMatch {
    int frames = 0;
    double y = 0, cb = 0, cr = 0, worstY = 0; // dB
    double lumaBias = 0;                      // 8-bit levels
};
ProxyMatch MatchAgainstSource(const std::string& proxy, const std::string& elementaryStream, int width,
                              int height);
// The least PSNR a good proxy reaches, each about 1 dB below what it measures.
struct PsnrFloor {
    double y, cb, cr, worstY;
};
// Expects every figure of the match at or above the floor and a mean luma within three quarters of a
// level of the source's.
void ExpectMatchesSource(const std::string& proxy, const std::string& elementaryStream, int width, int height,
                         const PsnrFloor& floor);

} // namespace proxytest
