// The DirectShow alternative for DVCPRO HD frames ("Green" quality): per FrameFormat 1-4 a graph of
// a push source, the vendor's decoder, a grabber and a null renderer, fed one frame at a time; the
// grabber's callback converts each decoded YUY2 picture into the output. The graph lives behind a
// backend interface: the default one answers that the vendor's decoder is not installed, so the
// caller's error picture tells the user what the mode needs; tests install backends of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "winapi/types.h"

struct GreenFrameRequest {
    const uint8_t* frame = nullptr;
    size_t frameBytes = 0;
    int frameFormat = 0;
    int yuy2 = 0; // 16-bit YUY2 output
    int scale = 1;
    int outputWidth = 0;
    uint8_t* output = nullptr;
    size_t outputBytes = 0;
    int bytesPerPixel = 3;
    int rotate = 0;
};

// Results besides 0 and the graph's HRESULTs.
constexpr int32_t GreenScaleTooLarge = 1;
constexpr int32_t GreenYuy2NotFullSize = 2;
constexpr int32_t GreenGraphStopped = 3;
// The graph delivered no picture in time; later frames of the FrameFormat fail at once.
constexpr int32_t GreenTimedOut = 4;
// The output does not fit the FrameFormat at the scale: its width is neither the native nor the
// full width divided by the scale, the scale is not 1, 2 or 4, the pixel size is not 3 or 4 bytes,
// or the buffer is smaller than the picture. Nothing is built or written and nothing is remembered
// (the next frame is tried afresh); the caller shows "Green Graph failed, hr = 0x5".
constexpr int32_t GreenBadOutput = 5;
// HRESULT of a missing filter class: what the graph reports when the decoder is not installed.
constexpr int32_t GreenDecoderNotInstalled = int32_t(0x80040154u);
// A pin the graph needs was not found, or did not connect.
constexpr int32_t GreenPinNotConnected = int32_t(0x80040209u);

enum class GreenFilter { Graph, Source, NullRenderer, Grabber, Decoder };

// What the Green path asks of a filter graph.
class GreenGraphBackend {
public:
    virtual ~GreenGraphBackend() = default;
    virtual HRESULT Create(GreenFilter filter) = 0;
    virtual HRESULT Add(GreenFilter filter, const std::string& name) = 0;
    // The filters in the graph, by name with their pin counts, in enumeration order.
    virtual std::vector<std::pair<std::string, int>> Filters() = 0;
    // Connects pin fromPin of filter from (an index into Filters) to pin toPin of filter to.
    virtual HRESULT Connect(int from, int fromPin, int to, int toPin) = 0;
    virtual HRESULT Run() = 0;
    virtual void Stop() = 0;
    // The source's private interface: the FrameFormat, and the frame to push (null: none).
    virtual void SetFrameFormat(int frameFormat) = 0;
    virtual void SetFrame(const uint8_t* frame, size_t bytes) = 0;
    // The grabber's: called on the graph's streaming thread with each decoded YUY2 picture of native
    // width x height.
    virtual void SetCallback(std::function<void(const uint8_t* sample, size_t bytes)> callback) = 0;
};

using GreenBackendFactory = std::function<std::unique_ptr<GreenGraphBackend>()>;
// Replaces the backend for graphs built from now on (empty: the default one); stops and forgets
// the graphs built so far.
void SetGreenBackend(GreenBackendFactory factory);
// How long a frame waits for its picture (default 2000 ms).
void SetGreenTimeout(int milliseconds);

// Answers 0 when the picture was written, else one of the results above or the graph's HRESULT.
int32_t GreenDecodeFrame(const GreenFrameRequest& request);

// The conversions of the grabber's callback, on whole pictures.
// Reverses the order of the pixel pairs of each row and swaps the two lumas of every pair.
void GreenMirrorYuy2(uint8_t* picture, int width, int height);
// YUY2 picture (native width x height) into 24- or 32-bit rows of outputWidth pixels, every
// scale-th row and pixel; bottomUp writes the first row last.
bool GreenYuy2ToRgb(const uint8_t* sample, int frameFormat, bool nativeWidth, int scale, int bytesPerPixel,
                    bool bottomUp, uint8_t* output, size_t outputBytes, int outputWidth);
void GreenStretchYuy2From1280(const uint8_t* sample, int width, int height, uint8_t* output, bool bottomUp);
void GreenStretchYuy2(const uint8_t* sample, int width, int height, uint8_t* output, bool bottomUp);
// Native width, full width and height of FrameFormat 1-4 (0 otherwise).
int GreenNativeWidth(int frameFormat);
int GreenFullWidth(int frameFormat);
int GreenHeight(int frameFormat);
