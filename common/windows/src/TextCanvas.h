// A one-bit memory canvas for text burned into pictures (timecode, file names, error texts): black,
// with the 32-pixel "System" font selected and text set in colour 1. Every GDI object is released
// with the canvas.
#pragma once

#include <cstddef>
#include <cstdint>

#include "winapi/gdi.h"

class TextCanvas {
public:
    TextCanvas(int width, int height);
    ~TextCanvas();
    TextCanvas(const TextCanvas&) = delete;
    TextCanvas& operator=(const TextCanvas&) = delete;

    bool Ready() const { return m_ready; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // Nothing for an empty or missing text.
    void Text(int x, int y, const char* text);
    // The advance of the text in the canvas's font; 0 for an empty text or a canvas not ready.
    int TextWidth(const char* text);
    // The canvas as DIB rows of bitCount bits, bottom row first unless topDown; false when the
    // canvas is not ready, out is too small or the rows could not all be read.
    bool ReadBack(uint8_t* out, size_t size, int bitCount, bool topDown = false);

private:
    int m_width, m_height;
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HFONT m_font = nullptr;
    HGDIOBJ m_oldBitmap = nullptr;
    HGDIOBJ m_oldFont = nullptr;
    bool m_ready = false;
};
