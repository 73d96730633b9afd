// The video format record a writer is handed for a stream of codec frames (24 bits, a FOURCC or
// none, the nominal frame size, a resolution), as the converter and the card writer's tests build it.
#pragma once

#include "winapi/gdi.h"
#include "winapi/vfw.h"

namespace testtools {

inline BITMAPINFOHEADER VideoFormat(LONG width, LONG height, const char* fourcc, DWORD frameSize) {
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = fourcc ? MakeFourCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]) : 0;
    h.biSizeImage = frameSize;
    // Some resolution, so that tests see it carried through.
    h.biXPelsPerMeter = 50000;
    h.biYPelsPerMeter = 50000;
    return h;
}

} // namespace testtools
