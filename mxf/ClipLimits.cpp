/*
 * Checks a clip's header facts in a fixed order and names the first one that fails;
 * ClipRefusalText turns that reason into words. A picture size passes only when some frame
 * format's profile has that height with its display or coded width.
 */
#include "ClipLimits.h"

#include "FormatProfile.h"

namespace {

// The sizes a frame format's pictures come in: its height with its display or its coded width.
bool IsFormatPicture(int width, int height) {
    // Code 0 is the format that is not known and is skipped, as is any profile with no height.
    for (int code = 1; code < FrameFormatCount; ++code) {
        const FormatProfile& profile = ProfileOf(code);
        if (profile.height > 0 && height == profile.height &&
            (width == profile.displayWidth || width == profile.codedWidth))
            return true;
    }
    return false;
}

} // namespace

ClipRefusal CheckVideoClip(const VideoClipFacts& facts) {
    // Written so that a rate that is not a number fails too.
    if (!(facts.rate >= MinClipFrameRate && facts.rate <= MaxClipFrameRate))
        return ClipRefusal::FrameRate;
    // For example, 0 frames or 2^32 + 1 frames is refused, while exactly 2^32 passes.
    if (facts.frames <= 0 || facts.frames > MaxClipFrames)
        return ClipRefusal::FrameCount;
    if (ProfileOf(facts.format).family == FormatFamily::None)
        return ClipRefusal::Format;
    if (!IsFormatPicture(facts.width, facts.height))
        return ClipRefusal::PictureSize;
    // This is checked last, so a clip with a bad rate is refused for the rate even when the file
    // holds no whole frame.
    if (facts.heldFrames < 1)
        return ClipRefusal::NoWholeFrame;
    return ClipRefusal::None;
}

const char* ClipRefusalText(ClipRefusal refusal) {
    switch (refusal) {
    case ClipRefusal::None:
        return "";
    case ClipRefusal::Unfinished:
        return "the file was never finished: its header is incomplete";
    case ClipRefusal::FrameRate:
        return "its frame rate is not one a video can have";
    case ClipRefusal::FrameCount:
        return "its frame count cannot be right: none, or more than a card's file can hold";
    case ClipRefusal::Format:
        return "its picture format cannot be known: the picture coding label is missing or unknown";
    case ClipRefusal::PictureSize:
        return "its picture size cannot be known: no frame format has pictures of that size";
    case ClipRefusal::NoWholeFrame:
        return "the file is cut short inside its first frame: it holds no whole frame";
    }
    // Reached only for a value outside the enumerators.
    return "unknown reason";
}
