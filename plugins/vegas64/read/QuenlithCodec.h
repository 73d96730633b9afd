// The decoder front end of the plug-in: runs the engine (DIF frames) under one process-wide lock and
// turns its output into the host's 24-bit RGB or v210 picture, with the marks the settings ask for.
#pragma once

#include <cstddef>
#include <cstdint>

class MxfPlugin;
class PooledFile;
struct DecodeTarget;

namespace QuenlithCodec {

// The decoder's settings, as the shared codec settings hold them (taken with a clip's other read
// settings when it is opened).
struct Settings {
    int maxQuality = 1;
    int rotate = 0;
    int green = 0;
    int firstAC = 0;
    int blocky = 0;
    int markFrame = 0;
    int yuvMarkMode = 0;
    int burnTimecode = 0;
    int burnFilename = 0;
};
Settings ReadSettings();

// Decodes one compressed frame of a picture codedHeight rows tall into target.
bool DecodeFrame(const uint8_t* frame, size_t length, int codedHeight, int codedWidth, int code,
                 const DecodeTarget& target, bool tenBit, int64_t hostFrame, const Settings& settings);

// Burns the frame's timecode (when BurnTimecode is set) into an 8-bit bottom-up picture: a block of
// 160 x 40 pixels, white text on black, centred across the picture a quarter of its height above the
// bottom edge. The plug-in never names the file in the picture.
void DrawOverlay(const DecodeTarget& target, const uint8_t* frame, size_t length, int code,
                 bool burnTimecode);

// Fills the picture with the error picture: black, "Quenlith Codec Error" and the two lines in white
// (the second only when not empty). False when the picture could not be drawn.
bool DrawErrorFrame(const DecodeTarget& target, const char* line1, const char* line2);

// Primes the AVC-Intra decoder with the clip's first frame when the clip's code is not the one
// primed last. False when the frame could not be read.
bool PrimeAvcIntra(MxfPlugin& clip, PooledFile* file, const DecodeTarget& target, bool tenBit);

} // namespace QuenlithCodec

// The "YUV-10" and PROXY marks.
void DrawYuv10Mark(uint8_t* frame, int width, int height, int x, int y);
void DrawProxyMarkRgb(uint8_t* frame, int width, int height, int divisor);
void DrawProxyMarkV210(uint8_t* frame, int width, int height, int divisor);
