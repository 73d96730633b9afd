// A decoded AVC-Intra picture: three planes of 16-bit samples holding 10-bit values, each read
// through its own row stride. The planes are either the decoder's own, kept alive by `holder` for as
// long as any copy of the picture exists, or one gapless buffer of the caller's (SetPacked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "FormatProfile.h"

enum class AvcChromaLayout { Yuv420, Yuv422 };

struct AvcPicture {
    const uint16_t* luma = nullptr;
    const uint16_t* cb = nullptr;
    const uint16_t* cr = nullptr;
    // Samples from one row to the next; a chroma stride of 0 repeats one row for the whole plane.
    ptrdiff_t lumaStride = 0;
    ptrdiff_t chromaStride = 0;
    int width = 0;
    int height = 0;
    AvcChromaLayout layout = AvcChromaLayout::Yuv422;
    // A 4:0:0 picture: its chroma planes hold only the mid value 512.
    bool grey = false;
    // Whatever owns the planes when they are not the caller's.
    std::shared_ptr<const void> holder;

    // Odd sizes round up, as the decoder's own chroma planes do.
    int ChromaWidth() const { return (width + 1) / 2; }
    int ChromaHeight() const { return layout == AvcChromaLayout::Yuv420 ? (height + 1) / 2 : height; }
    size_t LumaSamples() const { return size_t(width) * size_t(height); }
    size_t ChromaSamples() const { return size_t(ChromaWidth()) * size_t(ChromaHeight()); }
    // The size of the gapless layout: luma, then Cb, then Cr, each row as wide as its plane.
    size_t Bytes() const { return 2 * (LumaSamples() + 2 * ChromaSamples()); }
    const uint16_t* Luma() const { return luma; }
    const uint16_t* Cb() const { return cb; }
    const uint16_t* Cr() const { return cr; }
    const uint16_t* LumaRow(int row) const { return luma + row * lumaStride; }
    const uint16_t* CbRow(int row) const { return cb + row * chromaStride; }
    const uint16_t* CrRow(int row) const { return cr + row * chromaStride; }
    bool HasPlanes() const { return luma && cb && cr; }
    // Points the picture at a gapless buffer of Bytes() bytes; width, height and layout set first.
    void SetPacked(const uint16_t* planes) {
        luma = planes;
        cb = planes + LumaSamples();
        cr = cb + ChromaSamples();
        lumaStride = width;
        chromaStride = ChromaWidth();
        holder.reset();
    }
};

// The chroma layout of an AVC-Intra FrameFormat: class 50 (32-37) is 4:2:0, class 100 (38-43) 4:2:2.
inline AvcChromaLayout AvcLayoutOfCode(int code) {
    return ProfileOf(code).family == FormatFamily::AvcIntra50 ? AvcChromaLayout::Yuv420
                                                              : AvcChromaLayout::Yuv422;
}
