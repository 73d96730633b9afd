// The codec driver's process-wide state, shared by every instance of the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "EssenceReader.h"

class QuenlithSettings;

// These three are written by whichever instance decompresses a frame, on its own thread and
// outside FrameBufferMutex, and read by the others: atomic, so that a read sees one frame's whole
// value, the last written.
// -1 undecided, 0 RGB output, 1 YUY2 output: set by every decompressed frame from its depth.
extern std::atomic<int> OutputMode;
// FrameFormat of the last decoded frame (32 for a self-contained AVC-Intra frame).
extern std::atomic<int> CurrentFrameFormat;
// AVC-Intra code of the last AVC-Intra frame this process decoded; 0 before any.
extern std::atomic<int> LastAvcIntraCode;

constexpr size_t CompressedFrameBytes = 576000; // the largest DV-family frame (FrameFormat 3)
constexpr size_t FrameBufferBytes = 8294400;    // 1920 x 1080 x 4
constexpr size_t FastBufferRecordBytes = 576016;
constexpr size_t FastBufferBytes = 3 * FastBufferRecordBytes;

struct DriverBuffers {
    std::unique_ptr<uint8_t[]> compressedFrame;
    std::unique_ptr<uint8_t[]> frame;
    std::unique_ptr<uint8_t[]> fastBuffer;
};
// Only under FrameBufferMutex.
DriverBuffers& Buffers();
// Allocates the compressed-frame buffer and the frame buffer when missing; false when either is
// missing afterwards.
bool AllocateFrameBuffers();
void FreeFrameBuffers();

// Held around every step that touches the buffers above; waited for without time-out.
std::mutex& FrameBufferMutex();

// The driver's settings object, built when the library is loaded.
QuenlithSettings& DriverSettings();

// Frame bytes by FrameFormat as the driver uses them: 0..10 the DV family, 11..31 zero, 32..43
// 999999 (AVC-Intra, no fixed size). 0 outside 0..43.
int DriverFrameBytes(int frameFormat);

// The results of the last private "open MXF" / "read frame" message.
struct EssenceResults {
    int64_t duration = 0;
    int height = 0;
    int width = 0;
    float rate = 0.0f;
    int readKindTwo = 0;
};
EssenceResults& LastEssenceResults();
