// The types through which the read and render side meets the P2 export: the record of what one
// render chunk exports, the sink for messages and the progress answer, and the pull interfaces that
// hand the export the host's frames and audio. The MXF reader is such a source (a clip read back
// for export), so they live beside it.
#pragma once

#include <cstdint>

#include "ORVString.h"

class AudioIterator;
class CCaller;
class VideoIterator;

class MxfSource {
public:
    virtual ~MxfSource() = default;
    // Whether the source can be exported; a plain source always can.
    virtual bool OpenOrReport(CCaller* caller);

    int32_t progressive = 0;     // 1 when the host's video has no field order
    float aspectRatio = 0;       // display aspect: 16/9 or 4/3
    int32_t state = 0;           // 2 once the export starts its target
    int32_t firstFrameBytes = 0; // compressed frame size of the target format
    int32_t nextFrameBytes = 0;
    int32_t dropFrame = 0; // of the start timecode
    int32_t startHours = 0;
    int32_t startMinutes = 0;
    int32_t startSeconds = 0;
    int32_t startFrames = 0;
    int32_t timecodeBase = 0; // the frame rate plus 0.1, truncated
    int64_t startFrame = 0;   // the start timecode as a frame count
    int32_t format = 0;       // the target FrameFormat
    int64_t frameCount = 0;   // frames of this chunk
    float frameRate = 0;
    // The size of the host's pictures: the format's display width, or for DVCPRO HD its coded width
    // (an anamorphic picture as it is stored), and its height; 0 stands for the format's own size.
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;
    // The colour matrix the render's RGB pictures are encoded with (0 BT.601, 256 BT.709): -1 until
    // its first chunk starts, which takes the setting's and keeps it for every later chunk.
    int32_t colourSelector = -1;
};

class CCaller {
public:
    virtual void OnAbstract() = 0;
    // A system-modal box captioned "Quenlith Apex", without an icon. level and flag are not read.
    virtual void ShowMessage(const ORVString& text, int level, bool flag);
    // Progress texts; dropped unless a derived caller keeps them.
    virtual void LogMessage(const char16_t* text, int level, bool flag);
    // Asked once a frame; false stops the export.
    virtual bool Continue(int stage, int64_t frameIndex);
    virtual ~CCaller() = default;

    bool aborted = false; // stays set for the rest of the render once set
};

class VideoIterator {
public:
    virtual ~VideoIterator() = default;
    virtual int32_t GetCount();
    // Reads frame frameIndex into buffer; stride receives the row stride.
    virtual bool ReadAt(uint8_t* buffer, void* info, int32_t frameIndex, int32_t* stride) = 0;
    // Fills buffers[0] with the next frame; true when a frame came. info and value are not read.
    virtual bool Next(uint8_t** buffers, void* info, int32_t* value) = 0;

protected:
    int32_t count = 0; // reads so far, carried from chunk to chunk
};

class AudioIterator {
public:
    virtual ~AudioIterator() = default;
    virtual int32_t GetCount();
    // Up to wanted bytes of interleaved 16-bit stereo PCM at 48 kHz into buffer; received gets the
    // count.
    virtual bool ReadAt(uint8_t* buffer, int32_t* received, int32_t wanted) = 0;
    virtual bool Next(uint8_t*& buffer, int32_t* received, int32_t wanted) = 0;

protected:
    int32_t count = 0;
};
