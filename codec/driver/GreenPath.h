// The DirectShow alternative for DVCPRO HD frames ("Green" quality). The graph itself lives behind
// a backend; the default one answers that the vendor's decoder is not installed, so the caller's
// error picture tells the user what the mode needs. Tests install a backend of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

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

// HRESULT of a missing filter class: what the graph reports when the decoder is not installed.
constexpr int32_t GreenDecoderNotInstalled = int32_t(0x80040154u);

// Answers 0 when the picture was written, else the graph's failure code.
int32_t GreenDecodeFrame(const GreenFrameRequest& request);

using GreenBackend = std::function<int32_t(const GreenFrameRequest&)>;
// Replaces the backend (an empty function restores the default).
void SetGreenBackend(GreenBackend backend);
