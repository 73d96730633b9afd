// Canvases, objects, fills, lines and block transfers of the GDI layer.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "gdi_canvas.h"
#include "winapi/gdi.h"

namespace {

using Canvas = testtools::GdiCanvas;

// Collects every (x, y) of the half-open block [left, right) x [top, bottom), the shape that
// PixelsOf results are compared with; an empty or inverted range gives an empty set.
std::set<std::pair<int, int>> Box(int left, int top, int right, int bottom) {
    std::set<std::pair<int, int>> box;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            box.emplace(x, y);
    return box;
}

// Gives the bits per pixel GetObject reports. Because bm starts zeroed and the check is EXPECT,
// not ASSERT, a refused handle fails the test and still returns 0 rather than stale data.
int BitsPixel(HBITMAP bitmap) {
    BITMAP bm{};
    EXPECT_EQ(GetObject(bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
    return bm.bmBitsPixel;
}

// Pins the 40-byte header offsets that callers write into raw memory, and the row rule of 4-byte
// padding: 1280 x 24 bits is 3840 bytes exactly, 5 x 24 = 120 bits is 15 bytes rounded to 16, and
// 33 x 1 bits is 5 bytes rounded to 8.
TEST(GdiCanvas, BitmapInfoHeaderKeepsThePlatformLayout) {
    EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biWidth), 4u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biHeight), 8u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biPlanes), 12u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biCompression), 16u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biClrImportant), 36u);
    EXPECT_EQ(DibRowBytes(1280, 24), 3840u);
    EXPECT_EQ(DibRowBytes(5, 24), 16u);
    EXPECT_EQ(DibRowBytes(33, 1), 8u);
}

TEST(GdiCanvas, CompatibleBitmapTakesTheDepthOfItsContext) {
    HDC memory = CreateCompatibleDC(nullptr);
    HBITMAP mono = CreateCompatibleBitmap(memory, 64, 32);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(BitsPixel(mono), 1); // a fresh memory context holds a monochrome bitmap

    // A screen context makes 32-bit bitmaps, unlike the monochrome memory context above.
    HDC screen = GetDC(nullptr);
    HBITMAP screenBitmap = CreateCompatibleBitmap(screen, 8, 8);
    EXPECT_EQ(BitsPixel(screenBitmap), 32);
    ReleaseDC(nullptr, screen);

    Canvas canvas(16, 16, 24);
    // A context holding the canvas's 24-bit section passes its own depth on, so depth follows the
    // selected bitmap.
    HBITMAP deep = CreateCompatibleBitmap(canvas.dc, 8, 8);
    EXPECT_EQ(BitsPixel(deep), 24);

    for (HBITMAP b : {mono, screenBitmap, deep})
        EXPECT_TRUE(DeleteObject(b));
    DeleteDC(memory);
}

TEST(GdiCanvas, BadSizesAndHeadersAreRefused) {
    HDC memory = CreateCompatibleDC(nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(memory, 0, 10), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(memory, -5, 10), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(memory, 40000, 10), nullptr);
    // One past a live context handle is not a handle at all and must be refused, not read.
    EXPECT_EQ(CreateCompatibleBitmap(reinterpret_cast<HDC>(reinterpret_cast<uintptr_t>(memory) + 1), 10, 10),
              nullptr);

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 32768;
    info.bmiHeader.biHeight = 32768;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32; // 4 GiB of pixels
    // Preset to a non-null value so the check after the call shows that a refused section clears
    // the caller's pointer.
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    info.bmiHeader.biWidth = 16;
    info.bmiHeader.biHeight = 16;
    info.bmiHeader.biBitCount = 8;
    // Only 16 x 16 pixels, so this refusal of 8 bits comes from the depth, not the size.
    EXPECT_EQ(CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    info.bmiHeader.biBitCount = 24;
    // A header shorter than BITMAPINFOHEADER is refused, and so, below, is any compression other
    // than BI_RGB and a missing header.
    info.bmiHeader.biSize = 12;
    EXPECT_EQ(CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biCompression = 1;
    EXPECT_EQ(CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(CreateDIBSection(memory, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    DeleteDC(memory);
}

TEST(GdiCanvas, DisplayContextMeasuresButHasNoPixels) {
    // The display context answers measuring calls (96 dpi on both axes) but has no bitmap:
    // GetPixel is invalid, PatBlt reports success with nothing to paint, and selecting a bitmap is
    // refused.
    HDC display = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(GetDeviceCaps(display, LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(display, LOGPIXELSX), 96);
    EXPECT_EQ(GetPixel(display, 0, 0), CLR_INVALID);
    EXPECT_TRUE(PatBlt(display, 0, 0, 10, 10, WHITENESS));
    EXPECT_EQ(SelectObject(display, CreateCompatibleBitmap(display, 4, 4)), nullptr);
    EXPECT_TRUE(DeleteDC(display));
    EXPECT_EQ(CreateDC("PRINTER", nullptr, nullptr, nullptr), nullptr);
    // The char16_t overload reaches the same display context.
    HDC wide = CreateDC(u"DISPLAY", nullptr, nullptr, nullptr);
    EXPECT_NE(wide, nullptr);
    EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(wide)), OBJ_DC);
    DeleteDC(wide);
    EXPECT_EQ(GetDeviceCaps(wide, LOGPIXELSY), 0); // dead handle
}

// The slate's recipe: a monochrome canvas filled black with the stock brush, white text, read back
// into 24- and 32-bit frames in both row orders.
struct DibCase {
    // Depth of the frame the monochrome canvas is read back into: 16, 24 or 32.
    WORD bitCount;
    // True asks for a negative height, so row 0 comes first in memory.
    bool topDown;
};

// Lets gtest name a failing parameter as, for example, "24 top-down" rather than as raw bytes.
void PrintTo(const DibCase& c, std::ostream* os) {
    *os << c.bitCount << (c.topDown ? " top-down" : " bottom-up");
}

class GdiMonoToDib : public ::testing::TestWithParam<DibCase> {};

TEST_P(GdiMonoToDib, MonochromeCanvasReadsBackInRowOrder) {
    const DibCase c = GetParam();
    constexpr int W = 40, H = 12;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, W, H);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // Background black, as in the slate's recipe; only the band and the single pixel below may
    // read back white.
    SetBkColor(dc, 0);
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    ASSERT_TRUE(PatBlt(dc, 0, 0, W, H, PATCOPY));
    // A white band over the top three rows and a single white pixel at (5, 7).
    RECT band{0, 0, W, 3};
    ASSERT_TRUE(FillRect(dc, &band, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
    SetPixel(dc, 5, 7, RGB(255, 255, 255));
    // Drawing must be finished before GetDIBits reads the bitmap's bits.
    ASSERT_TRUE(GdiFlush());

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // With no bits pointer, GetDIBits only fills the header from the bitmap, which must report the
    // monochrome 40 x 12 it was made as.
    ASSERT_NE(GetDIBits(dc, bitmap, 0, H, nullptr, &info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(info.bmiHeader.biWidth, W);
    EXPECT_EQ(info.bmiHeader.biHeight, H);
    EXPECT_EQ(info.bmiHeader.biBitCount, 1);
    EXPECT_EQ(info.bmiHeader.biPlanes, 1);

    info.bmiHeader.biBitCount = c.bitCount;
    // The same header is reused for the real read; only depth and row order change.
    info.bmiHeader.biHeight = c.topDown ? -H : H;
    const DWORD stride = DibRowBytes(W, c.bitCount);
    // Sixteen guard bytes of 0xAB follow the frame. At 24 bits a row is 40 x 3 = 120 bytes, so the
    // frame is 1440 bytes and byte 1440 must still be 0xAB.
    std::vector<uint8_t> frame(stride * H + 16, 0xAB);
    ASSERT_EQ(GetDIBits(dc, bitmap, 0, H, frame.data(), &info, DIB_RGB_COLORS), H);
    EXPECT_EQ(frame[stride * H], 0xAB) << "wrote past the frame";

    const int bytes = c.bitCount / 8;
    for (int y = 0; y < H; ++y) {
        // Bottom-up frames store image row y at memory row H - 1 - y, so row 0 sits at row 11.
        const int memoryRow = c.topDown ? y : H - 1 - y;
        for (int x = 0; x < W; ++x) {
            const bool white = y < 3 || (x == 5 && y == 7);
            const uint8_t* p = frame.data() + static_cast<size_t>(memoryRow) * stride + x * bytes;
            // A 16-bit frame holds five bits per channel, so white is all fifteen low bits set,
            // read little-endian.
            if (c.bitCount == 16) {
                ASSERT_EQ(p[0] | (p[1] << 8), white ? 0x7FFF : 0) << "x " << x << " y " << y;
                continue;
            }
            // Only blue, green and red are checked; the fourth byte of a 32-bit pixel is left
            // free.
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(p[k], white ? 255 : 0) << "x " << x << " y " << y;
        }
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// Five frames: both row orders at 24 and 32 bits, and 16 bits bottom-up only. The name generator
// keeps test names to letters, digits and underscores, such as 24_bottomup.
INSTANTIATE_TEST_SUITE_P(Depths, GdiMonoToDib,
                         ::testing::Values(DibCase{24, false}, DibCase{32, false}, DibCase{24, true},
                                           DibCase{32, true}, DibCase{16, false}),
                         [](const auto& info) {
                             return std::to_string(info.param.bitCount) +
                                    (info.param.topDown ? "_topdown" : "_bottomup");
                         });

TEST(GdiCanvas, GetDIBitsCopiesScanLinesCountedFromTheBottom) {
    Canvas canvas(4, 6, 32);
    // Row y gets grey level 10 * y.
    for (int y = 0; y < 6; ++y) {
        // Row y is painted grey 10 * y, so any copied byte tells which row it came from.
        HBRUSH brush = CreateSolidBrush(RGB(10 * y, 10 * y, 10 * y));
        RECT row{0, y, 4, y + 1};
        FillRect(canvas.dc, &row, brush);
        DeleteObject(brush);
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 4;
    info.bmiHeader.biHeight = 6;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    std::vector<uint8_t> out(16 * 6, 0);
    // Scan lines 1 and 2 from the bottom are rows 4 and 3.
    ASSERT_EQ(GetDIBits(canvas.dc, canvas.bitmap, 1, 2, out.data(), &info, DIB_RGB_COLORS), 2);
    // Four 24-bit pixels are 12 bytes, already a multiple of four, so the first copied line, row
    // 4, starts at byte 0.
    EXPECT_EQ(out[0], 40);
    // Byte 16 falls in the second copied line (12 + 4, pixel 1's green), which is row 3, grey 30.
    EXPECT_EQ(out[16], 30);
    // More lines than remain: only those copied.
    EXPECT_EQ(GetDIBits(canvas.dc, canvas.bitmap, 4, 100, out.data(), &info, DIB_RGB_COLORS), 2);
    EXPECT_EQ(GetDIBits(canvas.dc, canvas.bitmap, 6, 1, out.data(), &info, DIB_RGB_COLORS), 0);
}

TEST(GdiCanvas, GetDIBitsRefusesWhatItCannotConvert) {
    Canvas canvas(8, 8, 24);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 8;
    info.bmiHeader.biHeight = 8;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 8;
    std::vector<uint8_t> out(32 * 8);
    // An 8-bit request from a 24-bit canvas is refused, as is a nonzero compression and each
    // missing context, bitmap or header.
    EXPECT_EQ(GetDIBits(canvas.dc, canvas.bitmap, 0, 8, out.data(), &info, DIB_RGB_COLORS), 0);
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = 3;
    EXPECT_EQ(GetDIBits(canvas.dc, canvas.bitmap, 0, 8, out.data(), &info, DIB_RGB_COLORS), 0);
    info.bmiHeader.biCompression = BI_RGB;
    EXPECT_EQ(GetDIBits(canvas.dc, nullptr, 0, 8, out.data(), &info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(nullptr, canvas.bitmap, 0, 8, out.data(), &info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(canvas.dc, canvas.bitmap, 0, 8, out.data(), nullptr, DIB_RGB_COLORS), 0);
    // With every field put back, the same call copies all eight lines, so each refusal above came
    // from the one change before it.
    EXPECT_EQ(GetDIBits(canvas.dc, canvas.bitmap, 0, 8, out.data(), &info, DIB_RGB_COLORS), 8);
}

TEST(GdiCanvas, DibSectionBitsAreTheCanvas) {
    Canvas canvas(6, 4, 24);
    ASSERT_NE(canvas.bits, nullptr);
    SetPixel(canvas.dc, 1, 0, RGB(1, 2, 3)); // top row: last in memory for a bottom-up DIB
    const auto* bytes = static_cast<const uint8_t*>(canvas.bits);
    // Six pixels of 3 bytes are 18, padded to 20. Row 0 of this four-row bottom-up DIB is memory
    // row 3 and pixel 1 starts at byte 3, so the bytes read 3, 2, 1: blue, green, red.
    const size_t stride = DibRowBytes(6, 24);
    EXPECT_EQ(bytes[3 * stride + 3], 3); // blue first
    EXPECT_EQ(bytes[3 * stride + 4], 2);
    EXPECT_EQ(bytes[3 * stride + 5], 1);

    Canvas topDown(6, 4, 32, true);
    SetPixel(topDown.dc, 1, 0, RGB(1, 2, 3));
    // Top-down and 32 bits: row 0 comes first and pixel 1 starts at byte 4, its blue.
    EXPECT_EQ(static_cast<const uint8_t*>(topDown.bits)[4], 3);
}

TEST(GdiCanvas, FillsAndRectangles) {
    Canvas canvas(20, 20, 32);
    EXPECT_TRUE(PatBlt(canvas.dc, 0, 0, 20, 20, WHITENESS));
    // All 20 x 20 = 400 pixels.
    EXPECT_EQ(canvas.PixelsOf(0xFFFFFF).size(), 400u);
    EXPECT_TRUE(PatBlt(canvas.dc, 15, 15, -5, -5, BLACKNESS)); // negative sizes reach back
    // From (15, 15) back by 5 covers [10, 15) on both axes, the end point itself excluded.
    EXPECT_EQ(canvas.PixelsOf(0), Box(10, 10, 15, 15));

    PatBlt(canvas.dc, 0, 0, 20, 20, WHITENESS);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    HPEN blue = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
    HGDIOBJ oldBrush = SelectObject(canvas.dc, red);
    HGDIOBJ oldPen = SelectObject(canvas.dc, blue);
    // Right and bottom are exclusive: the pen draws the outermost pixels of the box and the brush
    // fills only what lies inside it.
    EXPECT_TRUE(Rectangle(canvas.dc, 2, 3, 8, 9));
    // Outline on the outermost pixels of [2, 8) x [3, 9), brush inside.
    std::set<std::pair<int, int>> outline = Box(2, 3, 8, 9);
    for (const auto& p : Box(3, 4, 7, 8))
        outline.erase(p);
    EXPECT_EQ(canvas.PixelsOf(RGB(0, 0, 255)), outline);
    EXPECT_EQ(canvas.PixelsOf(RGB(255, 0, 0)), Box(3, 4, 7, 8));

    // PATCOPY paints with the brush still selected, the red one.
    EXPECT_TRUE(PatBlt(canvas.dc, 0, 0, 20, 20, PATCOPY));
    EXPECT_EQ(canvas.PixelsOf(RGB(255, 0, 0)).size(), 400u);

    // FillRect with a system-colour brush number, clipped to the canvas.
    RECT past{15, 15, 40, 40};
    // A brush value of a system colour number plus one is taken as that system colour; the test
    // expects 0xF0F0F0, clipped to the 20 x 20 canvas.
    EXPECT_TRUE(
        FillRect(canvas.dc, &past, reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1))));
    EXPECT_EQ(canvas.PixelsOf(0xF0F0F0), Box(15, 15, 20, 20));
    RECT frame{1, 1, 5, 4};
    PatBlt(canvas.dc, 0, 0, 20, 20, WHITENESS);
    // FrameRect paints a one-pixel border with the brush. A 4 x 3 box has only (2, 2) and (3, 2)
    // inside it, so those stay white.
    EXPECT_TRUE(FrameRect(canvas.dc, &frame, red));
    std::set<std::pair<int, int>> ring = Box(1, 1, 5, 4);
    ring.erase({2, 2});
    ring.erase({3, 2});
    EXPECT_EQ(canvas.PixelsOf(RGB(255, 0, 0)), ring);

    SelectObject(canvas.dc, oldBrush);
    SelectObject(canvas.dc, oldPen);
    DeleteObject(red);
    DeleteObject(blue);
}

struct LineCase {
    const char* name;
    int x1, y1, x2, y2, width;
    // Pixels the line must paint green, excluding its last point.
    std::set<std::pair<int, int>> expected;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class GdiLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(GdiLines, CoverTheirPixelsButNotTheLastPoint) {
    const LineCase& c = GetParam();
    Canvas canvas(16, 16, 24);
    PatBlt(canvas.dc, 0, 0, 16, 16, BLACKNESS);
    HPEN pen = CreatePen(PS_SOLID, c.width, RGB(0, 255, 0));
    HGDIOBJ old = SelectObject(canvas.dc, pen);
    POINT before{};
    // A known pen position, so the earlier position that the next MoveToEx reports can be checked.
    MoveToEx(canvas.dc, 7, 7, nullptr);
    EXPECT_TRUE(MoveToEx(canvas.dc, c.x1, c.y1, &before));
    EXPECT_EQ(before.x, 7);
    EXPECT_TRUE(LineTo(canvas.dc, c.x2, c.y2));
    EXPECT_EQ(canvas.PixelsOf(RGB(0, 255, 0)), c.expected);
    SelectObject(canvas.dc, old);
    DeleteObject(pen);
}

// In each case the end point is left out: from 2 to 6 paints 2 through 5, and a line to its own
// start paints nothing. Wider pens spread around the path, and the far line must be clipped to
// columns 0 to 15 rather than walked step by step.
INSTANTIATE_TEST_SUITE_P(
    Cases, GdiLines,
    ::testing::Values(LineCase{"Horizontal", 2, 3, 6, 3, 1, {{2, 3}, {3, 3}, {4, 3}, {5, 3}}},
                      LineCase{"Vertical", 4, 6, 4, 2, 1, {{4, 6}, {4, 5}, {4, 4}, {4, 3}}},
                      LineCase{"Diagonal", 1, 1, 4, 4, 1, {{1, 1}, {2, 2}, {3, 3}}},
                      LineCase{"Point", 5, 5, 5, 5, 1, {}},
                      // A pen three wide covers one pixel before and one after the path.
                      LineCase{"Wide",
                               3,
                               5,
                               6,
                               5,
                               3,
                               {{2, 4},
                                {3, 4},
                                {4, 4},
                                {5, 4},
                                {6, 4},
                                {2, 5},
                                {3, 5},
                                {4, 5},
                                {5, 5},
                                {6, 5},
                                {2, 6},
                                {3, 6},
                                {4, 6},
                                {5, 6},
                                {6, 6}}},
                      // Two wide: one pixel before the path and the path itself.
                      LineCase{"TwoWide", 3, 5, 5, 5, 2, {{2, 4}, {3, 4}, {4, 4}, {2, 5}, {3, 5}, {4, 5}}},
                      // Far outside the canvas: only the part across it, without walking a billion steps.
                      LineCase{"Far",
                               -1000000000,
                               2,
                               1000000000,
                               2,
                               1,
                               {{0, 2},
                                {1, 2},
                                {2, 2},
                                {3, 2},
                                {4, 2},
                                {5, 2},
                                {6, 2},
                                {7, 2},
                                {8, 2},
                                {9, 2},
                                {10, 2},
                                {11, 2},
                                {12, 2},
                                {13, 2},
                                {14, 2},
                                {15, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GdiCanvas, NullPenAndHollowBrushDrawNothing) {
    Canvas canvas(10, 10, 24);
    PatBlt(canvas.dc, 0, 0, 10, 10, WHITENESS);
    HGDIOBJ oldPen = SelectObject(canvas.dc, GetStockObject(NULL_PEN));
    HGDIOBJ oldBrush = SelectObject(canvas.dc, GetStockObject(NULL_BRUSH));
    MoveToEx(canvas.dc, 0, 0, nullptr);
    LineTo(canvas.dc, 9, 9);
    Rectangle(canvas.dc, 1, 1, 8, 8);
    // With the null brush selected PATCOPY paints nothing, so all 100 pixels stay white.
    PatBlt(canvas.dc, 0, 0, 10, 10, PATCOPY);
    EXPECT_EQ(canvas.PixelsOf(0xFFFFFF).size(), 100u);
    SelectObject(canvas.dc, oldPen);
    SelectObject(canvas.dc, oldBrush);
}

TEST(GdiCanvas, BitBltFollowsTheMonochromeColourRules) {
    // Monochrome to colour: 0 takes the destination's text colour, 1 its background colour.
    HDC monoDc = CreateCompatibleDC(nullptr);
    HBITMAP mono = CreateCompatibleBitmap(monoDc, 4, 1);
    HGDIOBJ oldMono = SelectObject(monoDc, mono);
    // BLACKNESS clears every bit, so only pixels 1 and 3 are set below.
    PatBlt(monoDc, 0, 0, 4, 1, BLACKNESS);
    SetPixel(monoDc, 1, 0, 0xFFFFFF);
    SetPixel(monoDc, 3, 0, RGB(1, 0, 0)); // any colour but black sets the bit
    EXPECT_EQ(GetPixel(monoDc, 3, 0), 0xFFFFFFu);

    Canvas colour(4, 1, 24);
    SetTextColor(colour.dc, RGB(10, 20, 30));
    SetBkColor(colour.dc, RGB(200, 100, 50));
    // Bits 0, 1, 0, 1 become text, background, text, background colour.
    ASSERT_TRUE(BitBlt(colour.dc, 0, 0, 4, 1, monoDc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(colour.dc, 0, 0), RGB(10, 20, 30));
    EXPECT_EQ(GetPixel(colour.dc, 1, 0), RGB(200, 100, 50));
    EXPECT_EQ(GetPixel(colour.dc, 2, 0), RGB(10, 20, 30));
    EXPECT_EQ(GetPixel(colour.dc, 3, 0), RGB(200, 100, 50));

    // Colour to monochrome: the source's background colour becomes 1, everything else 0.
    SetBkColor(colour.dc, RGB(10, 20, 30));
    // The colour row alternates (10, 20, 30) and (200, 100, 50); with the source background now
    // (10, 20, 30), pixels 0 and 2 become 1 and pixel 1 becomes 0.
    ASSERT_TRUE(BitBlt(monoDc, 0, 0, 4, 1, colour.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(monoDc, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(GetPixel(monoDc, 1, 0), 0u);
    EXPECT_EQ(GetPixel(monoDc, 2, 0), 0xFFFFFFu);

    SelectObject(monoDc, oldMono);
    DeleteObject(mono);
    DeleteDC(monoDc);
}

TEST(GdiCanvas, StretchBltSamplesNearestPixels) {
    Canvas source(2, 2, 32);
    SetPixel(source.dc, 0, 0, RGB(255, 0, 0));
    SetPixel(source.dc, 1, 0, RGB(0, 255, 0));
    SetPixel(source.dc, 0, 1, RGB(0, 0, 255));
    SetPixel(source.dc, 1, 1, RGB(255, 255, 255));
    Canvas dest(4, 4, 24);
    // Doubling both axes turns each source pixel into a 2 x 2 block.
    ASSERT_TRUE(StretchBlt(dest.dc, 0, 0, 4, 4, source.dc, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(dest.PixelsOf(RGB(255, 0, 0)), Box(0, 0, 2, 2));
    EXPECT_EQ(dest.PixelsOf(RGB(0, 255, 0)), Box(2, 0, 4, 2));
    EXPECT_EQ(dest.PixelsOf(RGB(0, 0, 255)), Box(0, 2, 2, 4));
    EXPECT_EQ(dest.PixelsOf(RGB(255, 255, 255)), Box(2, 2, 4, 4));
    // Blocks that start off either canvas copy only what overlaps.
    EXPECT_TRUE(BitBlt(dest.dc, -1, -1, 3, 3, source.dc, 0, 0, SRCCOPY));
    // The block starts one pixel up and left, so destination (0, 0) is out of range and (1, 1),
    // source pixel (1, 1), would be white; the check reads (0, 0), left red from the stretch,
    // unless overlap is copied as expected.
    EXPECT_EQ(GetPixel(dest.dc, 0, 0), RGB(255, 255, 255));
    // A zero-width destination is refused.
    EXPECT_FALSE(StretchBlt(dest.dc, 0, 0, 0, 4, source.dc, 0, 0, 2, 2, SRCCOPY));
}

TEST(GdiCanvas, OverlappingBlitWithinOneBitmapCopiesTheOldPixels) {
    Canvas canvas(6, 1, 24);
    for (int x = 0; x < 6; ++x)
        SetPixel(canvas.dc, x, 0, RGB(x * 10, 0, 0));
    // Shifting right by one within the same bitmap. Copying in place from the left would spread
    // pixel 0 across the row; the expected row holds the old values 0 to 40, moved one place
    // right.
    ASSERT_TRUE(BitBlt(canvas.dc, 1, 0, 5, 1, canvas.dc, 0, 0, SRCCOPY));
    const COLORREF expected[6] = {RGB(0, 0, 0),  RGB(0, 0, 0),  RGB(10, 0, 0),
                                  RGB(20, 0, 0), RGB(30, 0, 0), RGB(40, 0, 0)};
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(GetPixel(canvas.dc, x, 0), expected[x]) << x;
}

TEST(GdiObjects, DeletingASelectedObjectWaitsForItsContext) {
    // Objects counted before, so the end can show the bitmap went with its context.
    const size_t baseline = winapi::CountGdiObjects();
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 8, 8);
    HGDIOBJ old = SelectObject(dc, bitmap);
    ASSERT_NE(old, nullptr);
    EXPECT_TRUE(DeleteObject(bitmap));
    // The handle is dead at once, but the context still draws into the bitmap safely.
    EXPECT_EQ(GetObjectType(bitmap), 0u);
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_TRUE(PatBlt(dc, 0, 0, 8, 8, WHITENESS));
    EXPECT_EQ(GetPixel(dc, 3, 3), 0xFFFFFFu);
    // Deleting the context frees the bitmap whose deletion was waiting, which returns the count to
    // the baseline.
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_EQ(winapi::CountGdiObjects(), baseline);
    EXPECT_FALSE(DeleteDC(dc));
}

TEST(GdiObjects, ABitmapLivesInOneContextAtATime) {
    HDC a = CreateCompatibleDC(nullptr);
    HDC b = CreateCompatibleDC(nullptr);
    // A null context still makes a bitmap that either memory context can hold.
    HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 4, 4);
    HGDIOBJ oldA = SelectObject(a, bitmap);
    EXPECT_NE(oldA, nullptr);
    // Refused while context a holds it.
    EXPECT_EQ(SelectObject(b, bitmap), nullptr);
    // Putting a's old bitmap back answers the one it replaces and frees it for b.
    EXPECT_EQ(SelectObject(a, oldA), bitmap);
    EXPECT_NE(SelectObject(b, bitmap), nullptr);
    DeleteDC(a);
    DeleteDC(b);
    EXPECT_TRUE(DeleteObject(bitmap));
}

TEST(GdiObjects, StockObjectsSurviveDeletionAndBadHandlesFail) {
    HGDIOBJ black = GetStockObject(BLACK_BRUSH);
    ASSERT_NE(black, nullptr);
    // Deleting a stock object reports success yet leaves it usable.
    EXPECT_TRUE(DeleteObject(black));
    EXPECT_EQ(GetObjectType(black), OBJ_BRUSH);
    EXPECT_EQ(GetStockObject(999), nullptr);
    EXPECT_EQ(GetStockObject(-1), nullptr);
    EXPECT_FALSE(DeleteObject(nullptr));
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_FALSE(DeleteObject(brush));
    HDC dc = CreateCompatibleDC(nullptr);
    // A deleted brush cannot be selected.
    EXPECT_EQ(SelectObject(dc, brush), nullptr);
    EXPECT_EQ(CreatePen(3, 1, 0), nullptr); // only solid and null pens
    DeleteDC(dc);
    // Once its context is gone, selecting and setting colours fail.
    EXPECT_EQ(SelectObject(dc, black), nullptr);
    EXPECT_EQ(SetTextColor(dc, 0), CLR_INVALID);
}

// Each state call answers the value it replaces (colours kept to 24 bits), its getter sees the new
// one, and a context that is gone answers the call's failure value.
TEST(GdiObjects, ContextStateCallsAnswerWhatTheyReplace) {
    // Setter and getter as function pointers, so colours and the background mode run through one
    // loop. initial is a fresh context's value, value is what gets set, stored is what reads back,
    // and invalid is the answer from a deleted context.
    struct Case {
        const char* name;
        DWORD (*set)(HDC, DWORD);
        DWORD (*get)(HDC);
        DWORD initial, value, stored, invalid;
    };
    // 0xFF123456 keeps its low 24 bits, 0x123456.
    const Case cases[] = {
        {"text colour", [](HDC dc, DWORD v) { return SetTextColor(dc, v); },
         [](HDC dc) { return GetTextColor(dc); }, 0, 0xFF123456, 0x123456, CLR_INVALID},
        {"background colour", [](HDC dc, DWORD v) { return SetBkColor(dc, v); },
         [](HDC dc) { return GetBkColor(dc); }, 0xFFFFFF, 0x01ABCDEF, 0xABCDEF, CLR_INVALID},
        {"background mode", [](HDC dc, DWORD v) { return DWORD(SetBkMode(dc, int(v))); },
         [](HDC dc) { return DWORD(GetBkMode(dc)); }, DWORD(OPAQUE), DWORD(TRANSPARENT), DWORD(TRANSPARENT),
         0},
    };
    for (const Case& c : cases) {
        HDC dc = CreateCompatibleDC(nullptr);
        EXPECT_EQ(c.get(dc), c.initial) << c.name;
        EXPECT_EQ(c.set(dc, c.value), c.initial) << c.name;
        EXPECT_EQ(c.get(dc), c.stored) << c.name;
        DeleteDC(dc);
        EXPECT_EQ(c.set(dc, c.value), c.invalid) << c.name;
        EXPECT_EQ(c.get(dc), c.invalid) << c.name;
    }
    // A mode that is neither is refused and leaves the mode as it was.
    HDC dc = CreateCompatibleDC(nullptr);
    // Seven is neither OPAQUE nor TRANSPARENT.
    EXPECT_EQ(SetBkMode(dc, 7), 0);
    EXPECT_EQ(GetBkMode(dc), OPAQUE);
    DeleteDC(dc);
}

TEST(GdiObjects, SeveralThreadsDrawAtOnce) {
    const size_t baseline = winapi::CountGdiObjects();
    std::vector<std::thread> threads;
    // Starts at -1, so a thread that never finished fails its check instead of passing.
    std::vector<int> results(8, -1);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &results] {
            int good = 0;
            for (int round = 0; round < 50; ++round) {
                Canvas canvas(32, 8, 24);
                HBRUSH brush = CreateSolidBrush(RGB(t, round, 7));
                RECT all{0, 0, 32, 8};
                FillRect(canvas.dc, &all, brush);
                SIZE size{};
                GetTextExtentPoint32A(canvas.dc, "Ok", 2, &size);
                // The bottom-right pixel shows the fill covered the whole canvas, and a positive
                // text width shows measuring works while other threads draw.
                if (GetPixel(canvas.dc, 31, 7) == RGB(t, round, 7) && size.cx > 0)
                    ++good;
                DeleteObject(brush);
            }
            // Each thread writes only its own slot, and join comes before any read.
            results[static_cast<size_t>(t)] = good;
        });
    for (auto& thread : threads)
        thread.join();
    for (int good : results)
        EXPECT_EQ(good, 50);
    // Every canvas and brush made in the threads has been freed.
    EXPECT_EQ(winapi::CountGdiObjects(), baseline);
}

} // namespace
