// What a video clip's header must say before any reader shows its frames: the one test the
// converter and both plug-ins take a clip through when they open it, so that a clip one of them
// refuses is refused by all of them, for the same reason. The numbers are the header's as stored;
// nothing is reckoned from them before they pass.
#pragma once

#include <cstdint>

// A clip's rate lies between one frame a second and a thousand; its frame count is at most what a
// card's file could hold at a byte a frame.
constexpr double MinClipFrameRate = 1.0;
constexpr double MaxClipFrameRate = 1000.0;
constexpr int64_t MaxClipFrames = int64_t(1) << 32;

// What a reader found in a clip's header and file.
struct VideoClipFacts {
    double rate = 0.0;      // frames a second, as stored
    int64_t frames = 0;     // the duration, as stored
    int64_t heldFrames = 0; // the frames whose bytes all lie in the file
    int format = 0;         // the FrameFormat the reader decodes the frames as (0: not known)
    int width = 0;          // the picture the reader shows
    int height = 0;
};

enum class ClipRefusal {
    None,
    Unfinished,   // the file's header was never completed
    FrameRate,    // no video has that rate
    FrameCount,   // no frames, or more than a card's file holds
    Format,       // the picture coding is missing or not a known one
    PictureSize,  // no frame format has a picture of that size
    NoWholeFrame, // the file is cut short before the end of its first frame
};

// The first reason the clip cannot be shown, or None.
ClipRefusal CheckVideoClip(const VideoClipFacts& facts);
// The user's words for a reason (no trailing full stop, no line end); "" for None.
const char* ClipRefusalText(ClipRefusal refusal);
