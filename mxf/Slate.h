// A text card (a title and clip metadata lines) drawn once into an off-screen monochrome bitmap and
// copied into decoded frames in place of the picture.
#pragma once

#include <cstddef>

#include "ORVString.h"
#include "VelFont.h"
#include "winapi/gdi.h"

class Slate {
public:
    static constexpr int DefaultOrigin = 20;
    static constexpr int DefaultLineAdvance = 40;
    static constexpr int DefaultLineHeight = 20;
    static constexpr int DefaultValueIndent = 100;
    // Room for the bracketed name: "<" + 77 characters + ">".
    static constexpr int MaxNameChars = 77;
    // Slates are laid out for 1080-line frames and scaled to others.
    static constexpr int ReferenceHeight = 1080;

    Slate();
    virtual ~Slate();
    Slate(const Slate&) = delete;
    Slate& operator=(const Slate&) = delete;

    // Makes the bitmap and the font, once: a slate that has a bitmap keeps it. Answers false.
    bool Begin(int width, int height, int bitsPerPixel, const VelFont* font, int originX, int originY);
    // With a value: "<name>" at the pen and the value (when not empty) at the value indent; without
    // one, the name alone. Then the pen moves down by advance (0: the line advance).
    void DrawLine(const TCHAR* name, const TCHAR* value, int advance);
    // Replaces the frame with the slate: bottom-up rows of the slate's size and depth. frameBytes is
    // the room at frame; a frame too small for the slate gets nothing.
    bool CopyToFrame(BYTE* frame, size_t frameBytes);
    // Bytes of a frame of the slate's size and depth.
    size_t FrameBytes() const;

    bool IsReady() const { return m_bitmap != nullptr; }
    int GetLineHeight() const { return m_lineHeight; }
    int GetLineAdvance() const { return m_lineAdvance; }
    int GetValueIndent() const { return m_valueIndent; }
    int GetPenX() const { return m_penX; }
    int GetPenY() const { return m_penY; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetBitsPerPixel() const { return m_bitsPerPixel; }
    HBITMAP GetBitmap() const { return m_bitmap; }
    const VelFont& GetFont() const { return m_font; }

private:
    VelFont m_font;
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    int m_bitsPerPixel = 0;
    int m_width = 0;
    int m_height = 0;
    int m_originX = DefaultOrigin;
    int m_originY = DefaultOrigin;
    int m_penX = DefaultOrigin;
    int m_penY = DefaultOrigin;
    int m_lineAdvance = DefaultLineAdvance;
    int m_lineHeight = DefaultLineHeight;
    int m_valueIndent = DefaultValueIndent;
    COLORREF m_background = 0;
};
