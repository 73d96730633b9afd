/*
 * Draws a slate. Begin makes a memory context holding a one-bit bitmap cleared to black, picks the
 * font, and scales the pen and font height from the 1080-line layout to the frame's height.
 * DrawLine then writes the lines down the card, and CopyToFrame reads the bitmap back as 24- or
 * 32-bit rows. Without Begin, DrawLine draws nothing and CopyToFrame refuses.
 */
#include "Slate.h"

Slate::Slate() = default;

Slate::~Slate() {
    // The bitmap is still selected into the context, so the context is deleted first, which frees
    // the bitmap for DeleteObject.
    if (m_dc)
        DeleteDC(m_dc);
    if (m_bitmap)
        DeleteObject(m_bitmap);
}

bool Slate::Begin(int width, int height, int bitsPerPixel, const VelFont* font, int originX, int originY) {
    // An existing bitmap means the slate is already set up, so the size, pen and font of the first
    // Begin stay.
    if (m_bitmap || width <= 0 || height <= 0)
        return false;
    m_width = width;
    m_height = height;
    m_bitsPerPixel = bitsPerPixel;
    // Both origins must be non-zero to replace the default; a single zero coordinate falls back to
    // both defaults.
    if (originX && originY) {
        m_penX = originX;
        m_penY = originY;
    } else {
        m_penX = m_originX;
        m_penY = m_originY;
    }
    m_dc = CreateCompatibleDC(nullptr);
    if (!m_dc)
        return false;
    // Compatible with a fresh memory context, so one bit per pixel: text is set bits on black.
    m_bitmap = CreateCompatibleBitmap(m_dc, width, height);
    if (!m_bitmap) {
        DeleteDC(m_dc);
        m_dc = nullptr;
        return false;
    }
    SelectObject(m_dc, m_bitmap);
    SetBkColor(m_dc, m_background);
    SelectObject(m_dc, GetStockObject(BLACK_BRUSH));
    PatBlt(m_dc, 0, 0, width, height, PATCOPY);

    if (font)
        m_font.Update(font->GetFace(), font->GetSize(), font->GetStyle(), font->GetWeight(),
                      font->GetColour(), 0);
    else
        m_font.Update(_T("Arial"), 16, 1, 400, RGB(255, 255, 255), 0);
    if (height != ReferenceHeight) {
        // Integer scaling from 1080 lines: at height 720, a pen of 20 becomes 720*20/1080 = 13.
        m_penX = height * m_penX / ReferenceHeight;
        m_penY = height * m_penY / ReferenceHeight;
        int h = static_cast<int>(m_font.GetTextExtent(_T("W"), VelFont::ExtentHeight));
        m_font.Update(nullptr, height * h / ReferenceHeight, 0, 0, VelFont::KeepColour,
                      VelFont::PixelSizeFlag);
    }
    int w = static_cast<int>(m_font.GetTextExtent(_T("W"), VelFont::ExtentWidth));
    // The value column sits nine W widths in, stretched by width over height: width 1920, height
    // 1080 and a W of 10 give 1920*10*144/1080/16 = 160.
    m_valueIndent = width * w * 144 / height / 16;
    m_lineHeight = static_cast<int>(m_font.GetTextExtent(_T("W"), VelFont::ExtentHeight));
    m_lineAdvance = m_lineHeight;
    SetTextColor(m_dc, m_font.GetColour());
    if (m_font.GetHandle())
        SelectObject(m_dc, m_font.GetHandle());
    return false;
}

void Slate::DrawLine(const TCHAR* name, const TCHAR* value, int advance) {
    if (!m_dc)
        return;
    OrvText label = name ? name : _T("");
    if (value) {
        if (label.size() > static_cast<size_t>(MaxNameChars))
            label.resize(MaxNameChars);
        label = _T("<") + label + _T(">");
        TextOut(m_dc, m_penX, m_penY, label.c_str(), static_cast<int>(label.size()));
        if (value[0])
            TextOut(m_dc, m_penX + m_valueIndent, m_penY, value, static_cast<int>(OrvStrLen(value)));
    } else {
        TextOut(m_dc, m_penX, m_penY, label.c_str(), static_cast<int>(label.size()));
    }
    m_penY += advance ? advance : m_lineAdvance;
}

size_t Slate::FrameBytes() const {
    if (m_bitsPerPixel <= 0 || m_width <= 0 || m_height <= 0)
        return 0;
    return static_cast<size_t>(DibRowBytes(m_width, static_cast<WORD>(m_bitsPerPixel))) *
           static_cast<size_t>(m_height);
}

bool Slate::CopyToFrame(BYTE* frame, size_t frameBytes) {
    if (!m_bitmap || !frame || (m_bitsPerPixel != 24 && m_bitsPerPixel != 32) || frameBytes < FrameBytes())
        return false;
    // Pending drawing is flushed so the read sees every line drawn.
    GdiFlush();
    // The header and the two colours of the monochrome bitmap.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[2];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    BITMAPINFO* bitmapInfo = reinterpret_cast<BITMAPINFO*>(&info);
    // Called without bits, GetDIBits fills the header from the bitmap. The depth is then
    // overridden so the second call converts the one-bit rows, bottom-up because the height is
    // positive.
    if (!GetDIBits(m_dc, m_bitmap, 0, 0, nullptr, bitmapInfo, DIB_RGB_COLORS))
        return false;
    info.header.biBitCount = static_cast<WORD>(m_bitsPerPixel);
    info.header.biHeight = m_height;
    info.header.biCompression = BI_RGB;
    info.header.biSizeImage = 0;
    return GetDIBits(m_dc, m_bitmap, 0, static_cast<UINT>(m_height), frame, bitmapInfo, DIB_RGB_COLORS) > 0;
}
