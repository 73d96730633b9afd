// What a program's view paints, compared with the picture it copies from its top-left corner: every
// 5th pixel of every 7th row of the part both cover. Header-only, for the programs' window tests.
#pragma once

#include <string>

#include "winapi/dialog.h"
#include "winapi/gdi.h"
#include "winapi/png.h"

namespace testtools {

struct PaintedView {
    int compared = 0;     // pixels compared
    int differ = 0;       // of those, the ones that differ
    bool varied = false;  // the picture is not a plain fill (its band and its text are there)
    bool written = false; // the painting went to png for a person to look at
};

inline PaintedView ComparePaintedView(HWND view, HBITMAP picture, int pictureWidth, int pictureHeight,
                                      const std::string& png) {
    PaintedView result;
    HBITMAP painted = winapi::PaintWindow(view);
    if (!painted)
        return result;
    result.written = winapi::WritePng(png, painted);
    HDC shown = CreateCompatibleDC(nullptr), source = CreateCompatibleDC(nullptr);
    HGDIOBJ oldShown = SelectObject(shown, painted), oldSource = SelectObject(source, picture);
    RECT client{};
    GetClientRect(view, &client);
    for (int y = 0; y < client.bottom && y < pictureHeight; y += 7)
        for (int x = 0; x < client.right && x < pictureWidth; x += 5, ++result.compared)
            result.differ += GetPixel(shown, x, y) != GetPixel(source, x, y);
    result.varied = GetPixel(source, 5, 5) != GetPixel(source, 5, 120);
    SelectObject(shown, oldShown);
    SelectObject(source, oldSource);
    DeleteDC(shown);
    DeleteDC(source);
    DeleteObject(painted);
    return result;
}

} // namespace testtools
