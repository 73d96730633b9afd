// A canvas for drawing tests: a memory device context with a bitmap of its own selected, released
// with the object. Header-only, so that only the test programs that draw need the GDI layer.
#pragma once

#include <set>
#include <utility>

#include "winapi/gdi.h"

namespace testtools {

struct GdiCanvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    void* bits = nullptr; // the DIB section's pixels; null for a monochrome canvas
    int width, height, bitCount;

    // A DIB section of bitCount (24 or 32) bits, rows bottom-up unless topDown; with bitCount 1 a
    // monochrome bitmap compatible with the context instead.
    GdiCanvas(int w, int h, int bpp, bool topDown = false) : width(w), height(h), bitCount(bpp) {
        dc = CreateCompatibleDC(nullptr);
        if (bpp == 1) {
            bitmap = CreateCompatibleBitmap(dc, w, h);
        } else {
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            info.bmiHeader.biWidth = w;
            info.bmiHeader.biHeight = topDown ? -h : h;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = static_cast<WORD>(bpp);
            info.bmiHeader.biCompression = BI_RGB;
            bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        }
        previous = SelectObject(dc, bitmap);
    }
    ~GdiCanvas() {
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    GdiCanvas(const GdiCanvas&) = delete;
    GdiCanvas& operator=(const GdiCanvas&) = delete;

    // Where the canvas holds exactly this colour, as (x, y).
    std::set<std::pair<int, int>> PixelsOf(COLORREF colour) const {
        std::set<std::pair<int, int>> found;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (GetPixel(dc, x, y) == colour)
                    found.emplace(x, y);
        return found;
    }
};

} // namespace testtools
