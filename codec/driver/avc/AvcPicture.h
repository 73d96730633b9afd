// The decoded AVC-Intra picture as the glue leaves it in the caller's buffer: the cropped luma
// plane, then Cb, then Cr, one after another without gaps, 16-bit samples holding 10-bit values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FormatProfile.h"

enum class AvcChromaLayout { Yuv420, Yuv422 };

struct AvcPicture {
    const uint16_t* planes = nullptr;
    int width = 0;
    int height = 0;
    AvcChromaLayout layout = AvcChromaLayout::Yuv422;
    // A 4:0:0 picture: its chroma planes were filled with the mid value 512.
    bool grey = false;

    // Odd sizes round up, as the decoder's own chroma planes do.
    int ChromaWidth() const { return (width + 1) / 2; }
    int ChromaHeight() const { return layout == AvcChromaLayout::Yuv420 ? (height + 1) / 2 : height; }
    size_t LumaSamples() const { return size_t(width) * size_t(height); }
    size_t ChromaSamples() const { return size_t(ChromaWidth()) * size_t(ChromaHeight()); }
    size_t Bytes() const { return 2 * (LumaSamples() + 2 * ChromaSamples()); }
    const uint16_t* Luma() const { return planes; }
    const uint16_t* Cb() const { return planes + LumaSamples(); }
    const uint16_t* Cr() const { return planes + LumaSamples() + ChromaSamples(); }
};

// The chroma layout of an AVC-Intra FrameFormat: class 50 (32-37) is 4:2:0, class 100 (38-43) 4:2:2.
inline AvcChromaLayout AvcLayoutOfCode(int code) {
    return ProfileOf(code).family == FormatFamily::AvcIntra50 ? AvcChromaLayout::Yuv420
                                                              : AvcChromaLayout::Yuv422;
}
