// Process-wide caches of solid brushes and pens, and small drawing helpers built on them. Painting
// takes its brushes and pens from here so that it creates no GDI objects after the first paint.
#pragma once

#include "OrvChar.h"
#include "winapi/gdi.h"

// Entries each cache holds; the handles live until the process ends (or FreeGdiCaches).
constexpr int ORV_GDI_CACHE_SIZE = 30;
// DrawLine's colour that keeps the pen the device context holds.
constexpr COLORREF ORV_KEEP_PEN = 1;

// The cached solid brush of the colour, created when fewer than 30 are cached; null when full.
HBRUSH GetCachedBrush(COLORREF colour);
// The same for solid pens, keyed by colour and width.
HPEN GetCachedPen(COLORREF colour, int width);
// (height << 16) | (width & 0xFFFF) of the text on the display, in the font (the display's default
// font when null).
DWORD MeasureText(HFONT font, const TCHAR* text);
// A line with the cached pen of the colour and width (or the current pen for ORV_KEEP_PEN, or when the
// cache is full); the device context's pen is restored afterwards.
void DrawLine(HDC dc, int x1, int y1, int x2, int y2, COLORREF colour, int width);
// Four lines around the rectangle, inset by half the width so that wide frames stay inside it.
void DrawFrameRect(HDC dc, const RECT* rect, COLORREF colour, int width);

int GetCachedBrushCount();
int GetCachedPenCount();
// Deletes the cached brushes and pens and empties both caches.
void FreeGdiCaches();
