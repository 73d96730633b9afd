// Where a video file's clip XML lies on a P2 card, and the two values the video stream takes from it.
#pragma once

#include <string>

namespace vegas32 {

// The clip XML of a video file: the file's own name with the extension ".XML" in the "CLIP" folder
// beside its "VIDEO" folder (the folder's name in any case, either separator). Empty when the file
// does not lie in a "VIDEO" folder.
std::string ClipXmlPathInClipFolder(const std::string& videoPath);
// The video file's path with only its extension changed to ".XML" (added when it has none).
std::string ClipXmlPathBeside(const std::string& videoPath);

// The pulldown and aspect-ratio texts of the clip XML at path (its names matched in any case), taken
// from its first 2048 bytes: each the text
// after its opening tag up to the next '<', at most 10 characters; empty when the tag is not there.
struct ClipPulldownAndAspect {
    bool found = false; // the file was read
    std::string pulldown;
    std::string aspect;
};
ClipPulldownAndAspect ReadClipPulldownAndAspect(const std::string& path);

} // namespace vegas32
