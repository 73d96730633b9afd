/*
 * Builds a monochrome memory DC with its own bitmap and font, and marks it ready only when every
 * step succeeds. Each method checks that flag, so a failed canvas draws nothing, measures 0 and
 * reads back false.
 */
#include "TextCanvas.h"

#include <cstring>

TextCanvas::TextCanvas(int width, int height) : m_width(width), m_height(height) {
    m_dc = CreateCompatibleDC(nullptr);
    if (!m_dc)
        return;
    m_bitmap = CreateBitmap(width, height, 1, 1, nullptr);
    m_font = CreateFontA(32, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_MODERN, "System");
    if (!m_bitmap || !m_font)
        return;
    m_oldBitmap = SelectObject(m_dc, m_bitmap);
    m_oldFont = SelectObject(m_dc, m_font);
    if (!m_oldBitmap || !m_oldFont)
        return;
    // BLACKNESS clears every bit, and with text colour 1 on background 0, glyph pixels become set
    // bits on a cleared page.
    PatBlt(m_dc, 0, 0, width, height, BLACKNESS);
    SetTextColor(m_dc, 1);
    SetBkColor(m_dc, 0);
    m_ready = true;
}

TextCanvas::~TextCanvas() {
    // The old bitmap and font are selected back before DeleteDC, so neither object is still
    // selected when it is deleted.
    if (m_dc) {
        if (m_oldFont)
            SelectObject(m_dc, m_oldFont);
        if (m_oldBitmap)
            SelectObject(m_dc, m_oldBitmap);
        DeleteDC(m_dc);
    }
    if (m_font)
        DeleteObject(m_font);
    if (m_bitmap)
        DeleteObject(m_bitmap);
}

void TextCanvas::Text(int x, int y, const char* text) {
    if (m_ready && text && *text)
        TextOutA(m_dc, x, y, text, int(std::strlen(text)));
}

int TextCanvas::TextWidth(const char* text) {
    SIZE size{};
    if (!m_ready || !text || !*text || !GetTextExtentPoint32A(m_dc, text, int(std::strlen(text)), &size))
        return 0;
    return size.cx;
}

bool TextCanvas::ReadBack(uint8_t* out, size_t size, int bitCount, bool topDown) {
    if (!m_ready || !out || DibRowBytes(m_width, WORD(bitCount)) * size_t(m_height) > size)
        return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = m_width;
    info.bmiHeader.biHeight = topDown ? -m_height : m_height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = WORD(bitCount);
    info.bmiHeader.biCompression = BI_RGB;
    // GdiFlush lets queued text output land before the bits are copied; success needs all m_height
    // rows.
    GdiFlush();
    return GetDIBits(m_dc, m_bitmap, 0, UINT(m_height), out, &info, DIB_RGB_COLORS) == m_height;
}
