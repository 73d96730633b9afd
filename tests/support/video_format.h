// The video format record a writer is handed for a stream of codec frames (24 bits, a FOURCC or
// none, the nominal frame size), as the converter and the card writer's tests build it.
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
    return h;
}

} // namespace testtools
