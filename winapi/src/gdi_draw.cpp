// Lines, rectangles, pattern fills, block transfers and pixels on memory device contexts.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "gdi_internal.h"

namespace winapi::gdi {
namespace {

// Lines longer than this are clipped to the surface before they are walked, so a line to a far-off
// point costs no more than one across the surface.
constexpr int64_t LongLine = 1 << 16;

// Drawing only touches memory bitmaps. A display context has no surface here, so the drawing
// helpers do nothing on it.
Bitmap* Surface(DeviceContext& dc) {
    return dc.display ? nullptr : dc.bitmap;
}

// A wide pen stamps a width-by-width square around the point. For an even width the square reaches
// one pixel further up and left: width 4 at (10,10) covers x 8 to 11.
void Stamp(Bitmap& bitmap, int x, int y, int width, COLORREF colour) {
    if (width <= 1) {
        bitmap.Put(x, y, colour);
        return;
    }
    const int x0 = x - width / 2;
    const int y0 = y - width / 2;
    for (int dy = 0; dy < width; ++dy)
        for (int dx = 0; dx < width; ++dx)
            bitmap.Put(x0 + dx, y0 + dy, colour);
}

// Liang-Barsky clipping of the segment to the box; false when nothing of it is inside.
bool ClipSegment(double& x0, double& y0, double& x1, double& y1, double minX, double minY, double maxX,
                 double maxY) {
    // t0 and t1 bound the visible part as fractions along the segment. An edge with p < 0 raises
    // the entry point, and one with p > 0 lowers the exit point. p == 0 means the segment runs
    // parallel to that edge, so it is either wholly outside that edge or unaffected by it.
    double t0 = 0, t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - minX, maxX - x0, y0 - minY, maxY - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    const double nx0 = x0 + t0 * dx, ny0 = y0 + t0 * dy, nx1 = x0 + t1 * dx, ny1 = y0 + t1 * dy;
    x0 = nx0;
    y0 = ny0;
    x1 = nx1;
    y1 = ny1;
    return true;
}

// Walks the line from (x0, y0) up to but not including (x1, y1) with the pen.
void DrawSegment(DeviceContext& dc, int x0, int y0, int x1, int y1) {
    // A null pen or a missing surface draws nothing.
    Bitmap* bitmap = Surface(dc);
    if (!bitmap || !dc.pen || dc.pen->null)
        return;
    const int width = dc.pen->width;
    const COLORREF colour = dc.pen->colour;
    int64_t ax = x0, ay = y0, bx = x1, by = y1;
    // Only far-reaching lines are clipped. The box is widened by the pen width plus two so that
    // stamps near the edge still land, and rounding the clipped ends can move them by under a
    // pixel.
    if (std::llabs(bx - ax) > LongLine || std::llabs(by - ay) > LongLine) {
        double fx0 = static_cast<double>(ax), fy0 = static_cast<double>(ay);
        double fx1 = static_cast<double>(bx), fy1 = static_cast<double>(by);
        const double margin = width + 2.0;
        if (!ClipSegment(fx0, fy0, fx1, fy1, -margin, -margin, bitmap->width + margin,
                         bitmap->height + margin))
            return;
        ax = std::llround(fx0);
        ay = std::llround(fy0);
        bx = std::llround(fx1);
        by = std::llround(fy1);
    }
    // Walks the line with integer Bresenham steps; dy is negative and err starts at dx + dy. For
    // example, (0,0) to (3,1) gives dx=3, dy=-1 and err=2, stamps (0,0), (1,0) and (2,1), and
    // stops at (3,1) without stamping it.
    const int64_t dx = std::llabs(bx - ax), dy = -std::llabs(by - ay);
    const int sx = ax < bx ? 1 : -1, sy = ay < by ? 1 : -1;
    int64_t err = dx + dy;
    while (ax != bx || ay != by) {
        Stamp(*bitmap, static_cast<int>(ax), static_cast<int>(ay), width, colour);
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            ax += sx;
        }
        if (e2 <= dx) {
            err += dx;
            ay += sy;
        }
    }
}

// Small handle values name system colours, as (HBRUSH)(COLOR_x + 1) does on the platform.
bool BrushColour(HBRUSH handle, COLORREF& colour) {
    // Values 1 to 31 are read as a system colour index plus one, so handle 6 gives GetSysColor(5).
    // Any other value must name a known brush that is not hollow.
    const auto value = reinterpret_cast<uintptr_t>(handle);
    if (value >= 1 && value <= 31) {
        colour = GetSysColor(static_cast<int>(value - 1));
        return true;
    }
    Brush* brush = FindBrush(handle);
    if (!brush || brush->hollow)
        return false;
    colour = brush->colour;
    return true;
}

// The colour a source pixel gives on the destination, with the platform's monochrome rules.
COLORREF Transfer(const DeviceContext& source, const DeviceContext& dest, COLORREF c) {
    // From 1-bit to colour, set bits take the destination's background colour and clear bits its
    // text colour. From colour to 1-bit, pixels equal to the source's background become white and
    // all others black.
    const bool monoSource = source.bitmap->bitCount == 1;
    const bool monoDest = dest.bitmap->bitCount == 1;
    if (monoSource && !monoDest)
        return c ? dest.bkColour : dest.textColour;
    if (!monoSource && monoDest)
        return c == source.bkColour ? 0xFFFFFF : 0;
    return c;
}

// Negative extents flip the box so it starts at the far corner: x=10 with width=-4 becomes x=6
// with width=4.
void NormalizeBox(int& x, int& y, int& width, int& height) {
    if (width < 0) {
        x += width;
        width = -width;
    }
    if (height < 0) {
        y += height;
        height = -height;
    }
}

} // namespace

// The box is clipped to the bitmap, with right and bottom exclusive. An empty or inverted box
// draws nothing; an empty vertical range simply skips the row loop.
void FillBox(DeviceContext& dc, const RECT& box, COLORREF colour) {
    Bitmap* bitmap = Surface(dc);
    if (!bitmap)
        return;
    const int left = std::max<LONG>(box.left, 0), top = std::max<LONG>(box.top, 0);
    const int right = std::min<LONG>(box.right, bitmap->width),
              bottom = std::min<LONG>(box.bottom, bitmap->height);
    if (left >= right)
        return;
    // A solid fill: each row's first pixel is put as any pixel is, and the rest of the row copies it
    // (whole bytes of a 1-bit row at a time), so a canvas the size of a picture fills quickly.
    const size_t bytes = size_t(bitmap->bitCount / 8);
    for (int y = top; y < bottom; ++y) {
        bitmap->Put(left, y, colour);
        uint8_t* row = bitmap->Row(y);
        if (bitmap->bitCount == 1) {
            // Reads back the bit that Put wrote, so the rest of the row copies whatever Put stored
            // for this colour.
            const bool set = (row[left >> 3] & (0x80 >> (left & 7))) != 0;
            for (int x = left + 1; x < right;) {
                // On a byte boundary with at least 8 pixels left, a whole byte is filled at once;
                // the bits before the first boundary and after the last full byte are set one at a
                // time.
                if ((x & 7) == 0 && right - x >= 8) {
                    row[x >> 3] = set ? 0xFF : 0x00;
                    x += 8;
                    continue;
                }
                const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
                row[x >> 3] = set ? uint8_t(row[x >> 3] | mask) : uint8_t(row[x >> 3] & ~mask);
                ++x;
            }
            continue;
        }
        uint8_t* first = row + size_t(left) * bytes;
        const size_t pixels = size_t(right - left);
        // Each pass copies the filled prefix right after itself. 100 pixels take passes of 1, 2,
        // 4, 8, 16 and 32, then a final 36.
        for (size_t done = 1; done < pixels;) {
            const size_t n = std::min(done, pixels - done);
            std::memcpy(first + done * bytes, first, n * bytes);
            done += n;
        }
    }
}

} // namespace winapi::gdi

using namespace winapi::gdi;

BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous) {
    // The shared state lock is held for the whole call, covering the lookup of the context and
    // every read or write of it.
    std::lock_guard guard(GetState().lock);
    DeviceContext* record = FindDc(dc);
    if (!record)
        return FALSE;
    if (previous)
        *previous = record->position;
    record->position = POINT{x, y};
    return TRUE;
}

// Draws from the current position to (x,y), leaving out the end pixel. (x,y) becomes the new
// position even when nothing was drawn.
BOOL LineTo(HDC dc, int x, int y) {
    std::lock_guard guard(GetState().lock);
    DeviceContext* record = FindDc(dc);
    if (!record)
        return FALSE;
    DrawSegment(*record, record->position.x, record->position.y, x, y);
    record->position = POINT{x, y};
    return TRUE;
}

// Fails with 0 when the brush is hollow or unknown; otherwise the fill covers left and top
// inclusive, right and bottom exclusive.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    std::lock_guard guard(GetState().lock);
    DeviceContext* record = FindDc(dc);
    COLORREF colour = 0;
    if (!record || !rect || !BrushColour(brush, colour))
        return 0;
    FillBox(*record, *rect, colour);
    return 1;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
    std::lock_guard guard(GetState().lock);
    DeviceContext* record = FindDc(dc);
    COLORREF colour = 0;
    if (!record || !rect || !BrushColour(brush, colour))
        return 0;
    // An empty rectangle succeeds without drawing. The four one-pixel strips overlap at the
    // corners.
    if (IsRectEmpty(rect))
        return 1;
    const RECT& r = *rect;
    FillBox(*record, RECT{r.left, r.top, r.right, r.top + 1}, colour);
    FillBox(*record, RECT{r.left, r.bottom - 1, r.right, r.bottom}, colour);
    FillBox(*record, RECT{r.left, r.top, r.left + 1, r.bottom}, colour);
    FillBox(*record, RECT{r.right - 1, r.top, r.right, r.bottom}, colour);
    return 1;
}

// The brush fills the inside, one pixel in from each edge, and the pen traces the outline at
// right-1 and bottom-1. A box from (0,0) to (4,3) is outlined over x 0 to 3 and y 0 to 2.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
    std::lock_guard guard(GetState().lock);
    DeviceContext* record = FindDc(dc);
    if (!record)
        return FALSE;
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
    if (right - left < 1 || bottom - top < 1)
        return TRUE;
    if (record->brush && !record->brush->hollow)
        FillBox(*record, RECT{left + 1, top + 1, right - 1, bottom - 1}, record->brush->colour);
    const int r = right - 1, b = bottom - 1;
    DrawSegment(*record, left, top, r, top);
    DrawSegment(*record, r, top, r, b);
    DrawSegment(*record, r, b, left, b);
    DrawSegment(*record, left, b, left, top);
    // A 1x1 rectangle gives four zero-length segments, and each segment leaves out its end point,
    // so none of them draws. Its single pixel is put here instead.
    if (r == left && b == top && record->pen && !record->pen->null && record->bitmap && !record->display)
        record->bitmap->Put(left, top, record->pen->colour);
    return TRUE;
}

// Only PATCOPY, BLACKNESS and WHITENESS are handled, and other raster operations fail. A hollow or
// missing brush lets PATCOPY succeed without drawing.
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
    std::lock_guard guard(GetState().lock);
    DeviceContext* record = FindDc(dc);
    if (!record)
        return FALSE;
    NormalizeBox(x, y, width, height);
    const RECT box{x, y, x + width, y + height};
    switch (rop) {
    case PATCOPY:
        if (record->brush && !record->brush->hollow)
            FillBox(*record, box, record->brush->colour);
        return TRUE;
    case BLACKNESS:
        FillBox(*record, box, 0);
        return TRUE;
    case WHITENESS:
        FillBox(*record, box, 0xFFFFFF);
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh,
                DWORD rop) {
    // Operations other than SRCCOPY ignore the source and are handed to PatBlt, but only when the
    // source and destination sizes match.
    if (rop != SRCCOPY)
        return width == sw && height == sh ? PatBlt(dest, x, y, width, height, rop) : FALSE;
    std::lock_guard guard(GetState().lock);
    DeviceContext* to = FindDc(dest);
    DeviceContext* from = FindDc(source);
    // A display context cannot serve as the source. Drawing to one succeeds but changes nothing.
    if (!to || !from || from->display || width <= 0 || height <= 0 || sw <= 0 || sh <= 0)
        return FALSE;
    if (to->display)
        return TRUE;
    Bitmap& target = *to->bitmap;
    // A copy within one bitmap reads from a snapshot, so overlapping blocks copy what was there.
    std::unique_ptr<Bitmap> snapshot;
    if (from->bitmap == to->bitmap) {
        snapshot = std::make_unique<Bitmap>();
        snapshot->width = target.width;
        snapshot->height = target.height;
        snapshot->bitCount = target.bitCount;
        snapshot->topDown = target.topDown;
        snapshot->stride = target.stride;
        snapshot->pixels = target.pixels;
    }
    const Bitmap& origin = snapshot ? *snapshot : *from->bitmap;
    // The destination box is clipped to the bitmap. The sums are done in 64 bits so that x + width
    // cannot overflow.
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = static_cast<int>(std::min<int64_t>(int64_t{x} + width, target.width));
    const int bottom = static_cast<int>(std::min<int64_t>(int64_t{y} + height, target.height));
    for (int ty = top; ty < bottom; ++ty) {
        // Nearest-neighbour sampling maps each destination row back by (ty - y) * sh / height,
        // truncated, so stretching 2 rows into 4 reads source rows 0, 0, 1, 1. Rows or columns
        // that fall outside the source are skipped and keep their old pixels.
        const int64_t oy = sy + (int64_t{ty - y} * sh) / height;
        if (oy < 0 || oy >= origin.height)
            continue;
        for (int tx = left; tx < right; ++tx) {
            const int64_t ox = sx + (int64_t{tx - x} * sw) / width;
            if (ox >= 0 && ox < origin.width)
                target.Put(tx, ty,
                           Transfer(*from, *to, origin.Get(static_cast<int>(ox), static_cast<int>(oy))));
        }
    }
    return TRUE;
}

// A raster operation other than SRCCOPY never reads the source.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop) {
    if (rop != SRCCOPY)
        return PatBlt(dest, x, y, width, height, rop);
    return StretchBlt(dest, x, y, width, height, source, sx, sy, width, height, rop);
}

// Coordinates are not checked here; out-of-range ones are left to Bitmap::Get.
COLORREF GetPixel(HDC dc, int x, int y) {
    std::lock_guard guard(GetState().lock);
    DeviceContext* record = FindDc(dc);
    if (!record || record->display)
        return CLR_INVALID;
    return record->bitmap->Get(x, y);
}

// Unlike GetPixel, the coordinates are bounds-checked. The top byte of the colour is dropped, and
// the colour returned is the one read back from the bitmap after the write.
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) {
    std::lock_guard guard(GetState().lock);
    DeviceContext* record = FindDc(dc);
    if (!record || record->display || x < 0 || y < 0 || x >= record->bitmap->width ||
        y >= record->bitmap->height)
        return CLR_INVALID;
    record->bitmap->Put(x, y, colour & 0xFFFFFF);
    return record->bitmap->Get(x, y);
}
