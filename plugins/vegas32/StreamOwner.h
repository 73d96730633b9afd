// What a stream or metadata object of a read file sees of the file that owns it.
#pragma once

#include <cstdint>
#include <string>

#include "hostsdk/sf32/SfInterfaces32.h"

namespace vegas32 {

class StreamOwner {
public:
    // The file's own interface: a stream's AddRef and Release are passed on to it, and its slots 3
    // and 4 answer through it.
    virtual sf32::ISfReadFile* File() = 0;
    // The clip's first and last frame times (100 ns units), worked out by the video stream.
    virtual void SetClipTimes(int64_t start, int64_t end) = 0;
    // A value of the clip XML (empty when the clip has none).
    virtual std::string ClipValue(const char* name) = 0;
    // Draws the metadata slate of the index into frame (bottom-up rows of width x height at
    // bitsPerPixel, 24 or 32); false when it could not be drawn.
    virtual bool DrawSlate(BYTE* frame, int width, int height, int bitsPerPixel, int slateIndex) = 0;

protected:
    ~StreamOwner() = default;
};

} // namespace vegas32
