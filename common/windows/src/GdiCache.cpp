/*
 * Keeps up to 30 solid brushes and 30 pens in one static that is built on first use and guarded by
 * one mutex. Each brush is created once and found again by its colour; each pen by its colour and
 * width. DrawLine and DrawFrameRect take their pens from that cache, while MeasureText works on a
 * display device context of its own. Handles stay valid until FreeGdiCaches deletes them all and
 * empties both counts.
 */
#include "GdiCache.h"

#include <mutex>

namespace {

struct BrushEntry {
    COLORREF colour;
    HBRUSH brush;
};

struct PenEntry {
    COLORREF colour;
    int width;
    HPEN pen;
};

// The dialogs paint on one thread, but the lock costs nothing and keeps other users safe.
struct Caches {
    std::mutex lock;
    BrushEntry brushes[ORV_GDI_CACHE_SIZE] = {};
    int brushCount = 0;
    PenEntry pens[ORV_GDI_CACHE_SIZE] = {};
    int penCount = 0;
};

Caches& GetCaches() {
    // A function-local static, built on first use, so no call depends on the order in which
    // globals are constructed.
    static Caches caches;
    return caches;
}

} // namespace

HBRUSH GetCachedBrush(COLORREF colour) {
    Caches& c = GetCaches();
    std::lock_guard guard(c.lock);
    // Linear search where the first entry with the same colour wins, so each colour is created
    // once.
    for (int i = 0; i < c.brushCount; ++i)
        if (c.brushes[i].colour == colour)
            return c.brushes[i].brush;
    // A full cache answers null rather than creating a handle that nothing would ever delete.
    if (c.brushCount >= ORV_GDI_CACHE_SIZE)
        return nullptr;
    HBRUSH brush = CreateSolidBrush(colour);
    if (!brush)
        return nullptr;
    c.brushes[c.brushCount++] = BrushEntry{colour, brush};
    return brush;
}

HPEN GetCachedPen(COLORREF colour, int width) {
    Caches& c = GetCaches();
    std::lock_guard guard(c.lock);
    for (int i = 0; i < c.penCount; ++i)
        if (c.pens[i].colour == colour && c.pens[i].width == width)
            return c.pens[i].pen;
    if (c.penCount >= ORV_GDI_CACHE_SIZE)
        return nullptr;
    HPEN pen = CreatePen(PS_SOLID, width, colour);
    if (!pen)
        return nullptr;
    c.pens[c.penCount++] = PenEntry{colour, width, pen};
    return pen;
}

int GetCachedBrushCount() {
    Caches& c = GetCaches();
    std::lock_guard guard(c.lock);
    return c.brushCount;
}

int GetCachedPenCount() {
    Caches& c = GetCaches();
    std::lock_guard guard(c.lock);
    return c.penCount;
}

void FreeGdiCaches() {
    Caches& c = GetCaches();
    std::lock_guard guard(c.lock);
    for (int i = 0; i < c.brushCount; ++i)
        DeleteObject(c.brushes[i].brush);
    for (int i = 0; i < c.penCount; ++i)
        DeleteObject(c.pens[i].pen);
    c.brushCount = 0;
    c.penCount = 0;
}

DWORD MeasureText(HFONT font, const TCHAR* text) {
    const TCHAR* measured = text ? text : _T("");
    HDC display = CreateDC(_T("DISPLAY"), nullptr, nullptr, nullptr);
    HGDIOBJ previous = font ? SelectObject(display, font) : nullptr;
    SIZE size{0, 0};
    GetTextExtentPoint32(display, measured, static_cast<int>(OrvStrLen(measured)), &size);
    if (previous)
        SelectObject(display, previous);
    DeleteDC(display);
    // Height goes in the high word and width in the low one: a 120 by 16 extent gives 0x00100078,
    // and a width over 65535 wraps.
    return (static_cast<DWORD>(size.cy) << 16) | (static_cast<DWORD>(size.cx) & 0xFFFF);
}

void DrawLine(HDC dc, int x1, int y1, int x2, int y2, COLORREF colour, int width) {
    HGDIOBJ previous = nullptr;
    if (colour != ORV_KEEP_PEN) {
        if (HPEN pen = GetCachedPen(colour, width))
            previous = SelectObject(dc, pen);
    }
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
    if (previous)
        SelectObject(dc, previous);
}

void DrawFrameRect(HDC dc, const RECT* rect, COLORREF colour, int width) {
    if (!rect)
        return;
    // With width 3 on (0,0)-(10,10), d is 1, so the top line runs from (1,1) to (10,1); the +1 is
    // there because LineTo stops one pixel short of its end point.
    const int d = width / 2;
    const RECT& r = *rect;
    DrawLine(dc, r.left + d, r.top + d, r.right - d + 1, r.top + d, colour, width);
    DrawLine(dc, r.left + d, r.bottom - d, r.right - d + 1, r.bottom - d, colour, width);
    DrawLine(dc, r.left + d, r.top + d, r.left + d, r.bottom - d + 1, colour, width);
    DrawLine(dc, r.right - d + 1, r.top + d, r.right - d + 1, r.bottom - d + 1, colour, width);
}
