// Brush and pen caches, text measuring, and line and frame drawing on a canvas.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "GdiCache.h"
#include "gdi_canvas.h"
#include "OrvChar.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

// Every test starts from empty caches: they are process-wide.
class GdiHelpers : public ::testing::Test {
protected:
    // The caches are process-wide, so they are freed at both ends. That way each test's counts
    // start at zero and no cached object carries over into another test's object count.
    void SetUp() override { FreeGdiCaches(); }
    void TearDown() override { FreeGdiCaches(); }
};

// A 24-bit canvas, black at start.
struct Canvas : testtools::GdiCanvas {
    // Black at the start lets the tests count unpainted pixels as colour 0.
    Canvas(int w, int h) : GdiCanvas(w, h, 24) { PatBlt(dc, 0, 0, w, h, BLACKNESS); }
};

TEST_F(GdiHelpers, TheThirtyFirstBrushColourGetsNone) {
    HBRUSH first = GetCachedBrush(RGB(1, 0, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetCachedBrush(RGB(1, 0, 0)), first); // created once, reused
    // Together with RGB(1, 0, 0), these colours fill the cache to its ORV_GDI_CACHE_SIZE entries,
    // which the count below expects to be 30.
    for (int i = 2; i <= ORV_GDI_CACHE_SIZE; ++i)
        ASSERT_NE(GetCachedBrush(RGB(i, 0, 0)), nullptr) << i;
    EXPECT_EQ(GetCachedBrushCount(), 30);
    EXPECT_EQ(GetCachedBrush(RGB(31, 0, 0)), nullptr);
    EXPECT_EQ(GetCachedBrushCount(), 30);
    EXPECT_EQ(GetCachedBrush(RGB(1, 0, 0)), first); // a cached colour is still answered
    EXPECT_NE(GetCachedBrush(RGB(30, 0, 0)), nullptr);
}

TEST_F(GdiHelpers, PensAreKeyedByColourAndWidth) {
    HPEN thin = GetCachedPen(RGB(0, 0, 9), 1);
    HPEN thick = GetCachedPen(RGB(0, 0, 9), 3);
    ASSERT_NE(thin, nullptr);
    ASSERT_NE(thick, nullptr);
    EXPECT_NE(thin, thick);
    EXPECT_EQ(GetCachedPen(RGB(0, 0, 9), 1), thin);
    // Widths 13 to 40 add 28 pens to the two already cached, which fills the 30 entries. Width 2
    // is then a new key and gets none, while the cached width 3 is still returned.
    for (int i = 3; i <= ORV_GDI_CACHE_SIZE; ++i)
        ASSERT_NE(GetCachedPen(RGB(0, 0, 9), i + 10), nullptr);
    EXPECT_EQ(GetCachedPenCount(), 30);
    EXPECT_EQ(GetCachedPen(RGB(0, 0, 9), 2), nullptr);
    EXPECT_EQ(GetCachedPen(RGB(0, 0, 9), 3), thick);
}

TEST_F(GdiHelpers, PaintingAllocatesNoObjectsAfterTheFirstTime) {
    Canvas canvas(20, 20);
    DrawLine(canvas.dc, 0, 0, 10, 0, RGB(4, 5, 6), 1);
    // The first DrawLine has already created and cached the pen, so the baseline includes it. Only
    // the brush, created once in the loop, adds to the count.
    const size_t objects = winapi::CountGdiObjects();
    for (int i = 0; i < 10; ++i) {
        DrawLine(canvas.dc, 0, 0, 10, 0, RGB(4, 5, 6), 1);
        GetCachedBrush(RGB(4, 5, 6));
        GetCachedBrush(RGB(4, 5, 6));
    }
    EXPECT_EQ(winapi::CountGdiObjects(), objects + 1); // the one brush
}

TEST_F(GdiHelpers, MeasureTextPacksHeightAndWidth) {
    HFONT font = CreateFontA(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, PROOF_QUALITY, 0, "Arial");
    HDC display = GetDC(nullptr);
    HGDIOBJ old = SelectObject(display, font);
    SIZE size{};
    GetTextExtentPoint32A(display, "Video", 5, &size);
    SelectObject(display, old);
    const DWORD packed = MeasureText(font, _T("Video"));
    // MeasureText packs the width into the low 16 bits and the height into the high 16 bits. Null
    // text measures zero width, and empty text still reports the font's height.
    EXPECT_EQ(packed & 0xFFFF, static_cast<DWORD>(size.cx));
    EXPECT_EQ(packed >> 16, static_cast<DWORD>(size.cy));
    // Without a font the display's default font measures.
    SIZE fallback{};
    GetTextExtentPoint32A(display, "Video", 5, &fallback);
    EXPECT_EQ(MeasureText(nullptr, _T("Video")), (static_cast<DWORD>(fallback.cy) << 16) | fallback.cx);
    EXPECT_EQ(MeasureText(font, nullptr) & 0xFFFF, 0u);
    EXPECT_EQ(MeasureText(font, _T("")) >> 16, static_cast<DWORD>(size.cy));
    ReleaseDC(nullptr, display);
    DeleteObject(font);
}

TEST_F(GdiHelpers, DrawLineRestoresThePenItReplaced) {
    Canvas canvas(20, 10);
    HPEN own = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HGDIOBJ original = SelectObject(canvas.dc, own);
    DrawLine(canvas.dc, 0, 2, 5, 2, RGB(0, 255, 0), 1);
    // The end point is excluded: a line from x 0 to 5 colours x 0 to 4.
    EXPECT_EQ(canvas.PixelsOf(RGB(0, 255, 0)), (Pixels{{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}));
    // SelectObject returns the object that was selected before, so getting own back shows that
    // DrawLine put the original pen back.
    EXPECT_EQ(SelectObject(canvas.dc, own), own); // still the selected pen

    // Colour 1 keeps the context's pen.
    DrawLine(canvas.dc, 0, 5, 3, 5, ORV_KEEP_PEN, 1);
    EXPECT_EQ(canvas.PixelsOf(RGB(255, 0, 0)), (Pixels{{0, 5}, {1, 5}, {2, 5}}));

    // With the pen cache full, a new colour draws with whatever pen the context holds.
    for (int i = 0; GetCachedPenCount() < ORV_GDI_CACHE_SIZE; ++i)
        GetCachedPen(RGB(9, 9, i), 1);
    DrawLine(canvas.dc, 0, 8, 2, 8, RGB(0, 0, 255), 1);
    EXPECT_EQ(canvas.PixelsOf(RGB(0, 0, 255)), Pixels{});
    EXPECT_TRUE(canvas.PixelsOf(RGB(255, 0, 0)).count({1, 8}));
    SelectObject(canvas.dc, original);
    DeleteObject(own);
}

// The frame's four lines, each from its start up to but not including its end, widened by the pen as
// the layer draws lines: w pixels across, starting w / 2 before the path.
Pixels ExpectedFrame(const RECT& r, int width) {
    // For example, with width 3, d is 1 and r.top is 5. The top path then runs at y 6, and
    // widening by w / 2 = 1 before the path covers rows 5 to 7.
    const int d = width / 2;
    Pixels path;
    auto line = [&](int x1, int y1, int x2, int y2) {
        if (y1 == y2)
            for (int x = x1; x < x2; ++x)
                path.emplace(x, y1);
        else
            for (int y = y1; y < y2; ++y)
                path.emplace(x1, y);
    };
    line(r.left + d, r.top + d, r.right - d + 1, r.top + d);
    line(r.left + d, r.bottom - d, r.right - d + 1, r.bottom - d);
    line(r.left + d, r.top + d, r.left + d, r.bottom - d + 1);
    // With width 1, d is 0 and the right line falls at r.right + 1, one column outside the
    // rectangle.
    line(r.right - d + 1, r.top + d, r.right - d + 1, r.bottom - d + 1);
    Pixels covered;
    // A width below 1 still covers one pixel per path point.
    const int w = width < 1 ? 1 : width;
    for (const auto& [x, y] : path)
        for (int dy = 0; dy < w; ++dy)
            for (int dx = 0; dx < w; ++dx)
                covered.emplace(x - w / 2 + dx, y - w / 2 + dy);
    return covered;
}

class GdiFrames : public GdiHelpers, public ::testing::WithParamInterface<int> {};

TEST_P(GdiFrames, DrawFrameRectFollowsItsGeometryPixelByPixel) {
    const int width = GetParam();
    Canvas canvas(48, 32);
    const RECT r{6, 5, 30, 22};
    DrawFrameRect(canvas.dc, &r, RGB(255, 255, 0), width);
    EXPECT_EQ(canvas.PixelsOf(RGB(255, 255, 0)), ExpectedFrame(r, width));
    // Every pixel is either black or the frame colour, so the frame adds no other shade and
    // nothing beyond ExpectedFrame.
    EXPECT_EQ(canvas.PixelsOf(0).size() + canvas.PixelsOf(RGB(255, 255, 0)).size(), 48u * 32u);
}

// Widths 1 to 4 cover both odd and even values of the halving in d and w / 2.
INSTANTIATE_TEST_SUITE_P(Widths, GdiFrames, ::testing::Values(1, 2, 3, 4),
                         [](const auto& info) { return "Width" + std::to_string(info.param); });

TEST_F(GdiHelpers, ThinFrameLiesOnTheRectangleWithTheRightEdgeOneColumnOut) {
    Canvas canvas(20, 12);
    const RECT r{2, 3, 10, 8};
    DrawFrameRect(canvas.dc, &r, RGB(255, 255, 255), 1);
    Pixels expected;
    for (int x = 2; x <= 10; ++x) {
        expected.emplace(x, 3);
        expected.emplace(x, 8);
    }
    for (int y = 3; y <= 8; ++y) {
        expected.emplace(2, y);
        expected.emplace(11, y);
    }
    EXPECT_EQ(canvas.PixelsOf(RGB(255, 255, 255)), expected);
    DrawFrameRect(canvas.dc, nullptr, RGB(255, 255, 255), 1); // nothing, no crash
}

} // namespace
