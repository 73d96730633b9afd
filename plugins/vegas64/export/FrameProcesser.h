// The frame work of one export chunk: the plan of its conversions (PlanConversion, before the first
// frame), then each host frame encoded or passed through, stamped and written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExportPlan.h"
#include "HDEncode.h"

class CCaller;
class CExportBase;
class MxfOptions;
class MxfSource;

// Whether a clip of FrameFormat format at a whole rate (frames a second, rounded) is one P2 has.
bool IsP2Rate(int format, int roundedRate);

class FrameProcesser {
public:
    FrameProcesser(CCaller* caller, MxfSource* source, ExportPlan* plan, CExportBase* target);
    virtual ~FrameProcesser() = default;
    FrameProcesser(const FrameProcesser&) = delete;
    FrameProcesser& operator=(const FrameProcesser&) = delete;

    // Completes the plan: the edit rate from the source format and rate, the conversions the options
    // ask for (each told to the caller), the binary-group word. Answers false, after telling the
    // caller, for a rate no P2 format of the source's kind has: such a plan is not to be written.
    bool PlanConversion();
    // One frame, n of the chunk, in buffers of the caller's, as the frame pipeline takes it:
    // PassThroughFrame, the frame the plug-in read when the host hands its picture back unchanged,
    // on the thread that fetches the pictures, before it fetches the next (the host's reads are what
    // fill the pass-through cache); EncodeFrame, for a picture not found there, on one thread at a
    // time (it converts in the second and third input buffers, which must not hold the picture);
    // WriteFrame, which stamps the binary groups (and an AVC-Intra frame's timecode) and writes the
    // frame, on one thread, frame after frame. Failed and false set failure to the reason (no
    // AVC-Intra encoder; an encode that failed): the frame's own, kept by the caller's stage.
    enum class PassThrough { Found, NotFound, Failed };
    PassThrough PassThroughFrame(const uint8_t* picture, uint8_t* out, uint32_t& size, int64_t n,
                                 const char16_t*& failure);
    bool EncodeFrame(const uint8_t* picture, uint8_t* out, uint32_t& size, const char16_t*& failure);
    bool WriteFrame(uint8_t* frame, uint32_t size, int64_t n);

    // Bytes of each input buffer (the largest host picture: 1920 x 1080 at 8 bytes a pixel) and of
    // each output buffer (the largest compressed frame).
    static constexpr size_t InputBufferBytes = 16588800;
    static constexpr size_t OutputBufferBytes = 1048576;
    static constexpr int BufferCount = 5;

    uint8_t* inputBuffers[BufferCount] = {};
    // The export's own DVCPRO HD encoding: its frames carry on from each other, never from another
    // job of the host's process.
    HDFrameEncoder hdEncoder;
    // The export's colour matrix, chosen at its start (0 BT.601, 256 BT.709).
    int colourSelector = 0;
    bool sixteenBitInput = false; // the host hands 16-bit pixels (never, here)

private:
    void Tell(const char16_t* text);
    void StampFrame(uint8_t* frame, uint32_t size, int64_t n);
    int TimecodeFramesPerSecond() const;
    int PictureWidth() const;

    CCaller* m_caller;
    MxfSource* m_source;
    ExportPlan* m_plan;
    CExportBase* m_target;
};
