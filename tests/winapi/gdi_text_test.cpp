// Fonts and text of the GDI layer: face matching, metrics, and glyphs really drawn where measured.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <string>
#include <vector>

#include "gdi_canvas.h"
#include "winapi/gdi.h"

namespace {

// A canvas of 1, 24 or 32 bits, black at start.
struct TextCanvas : testtools::GdiCanvas {
    // The canvas is blacked out so that Inked and InkCount see only what was drawn afterwards.
    TextCanvas(int w, int h, int bitCount) : GdiCanvas(w, h, bitCount) { PatBlt(dc, 0, 0, w, h, BLACKNESS); }

    // The box around every pixel that is not black; empty when there is none.
    RECT Inked() const {
        // The box starts inverted, so the first inked pixel sets all four sides; on a 240 by 60
        // canvas with no ink it stays {240, 60, 0, 0}, with left past right.
        RECT r{width, height, 0, 0};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (GetPixel(dc, x, y) != 0) {
                    r.left = std::min<LONG>(r.left, x);
                    r.top = std::min<LONG>(r.top, y);
                    // Right and bottom are exclusive, one past the last inked pixel.
                    r.right = std::max<LONG>(r.right, x + 1);
                    r.bottom = std::max<LONG>(r.bottom, y + 1);
                }
        return r;
    }
    int InkCount() const {
        int n = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                n += GetPixel(dc, x, y) != 0;
        return n;
    }
};

// PROOF_QUALITY is fixed here, and the smoothing test shows that this quality draws grey edge
// pixels.
HFONT MakeFont(const char* face, int height, int weight = FW_NORMAL, bool italic = false) {
    return CreateFontA(height, 0, 0, 0, weight, italic, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, PROOF_QUALITY, FF_SWISS | VARIABLE_PITCH, face);
}

// family is the name MatchedFontFamily must report for the requested face, weight and slant.
struct FaceCase {
    const char* requested;
    int weight;
    bool italic;
    const char* family;
};

void PrintTo(const FaceCase& c, std::ostream* os) {
    *os << '"' << c.requested << "\" " << c.weight << (c.italic ? " italic" : "");
}

class GdiFaces : public ::testing::TestWithParam<FaceCase> {};

TEST_P(GdiFaces, AreMatchedToInstalledFamilies) {
    const FaceCase& c = GetParam();
    HFONT font = MakeFont(c.requested, -16, c.weight, c.italic);
    ASSERT_NE(font, nullptr);
    // The cases show matching ignores case, accepts bold italic, and gives the same family for
    // legacy names and for an empty face.
    EXPECT_EQ(winapi::MatchedFontFamily(font), c.family);
    DeleteObject(font);
}

INSTANTIATE_TEST_SUITE_P(Faces, GdiFaces,
                         ::testing::Values(FaceCase{"Arial", FW_NORMAL, false, "Liberation Sans"},
                                           FaceCase{"arial", FW_BOLD, true, "Liberation Sans"},
                                           FaceCase{"MS Sans Serif", FW_NORMAL, false, "DejaVu Sans"},
                                           FaceCase{"System", FW_NORMAL, false, "DejaVu Sans"},
                                           FaceCase{"", FW_NORMAL, false, "DejaVu Sans"},
                                           FaceCase{"DejaVu Sans", FW_SEMIBOLD, true, "DejaVu Sans"},
                                           FaceCase{"Liberation Serif", FW_NORMAL, false,
                                                    "Liberation Serif"}),
                         [](const auto& info) {
                             // The face as asked for (case kept), its weight and slant.
                             std::string name;
                             // Only ASCII letters are kept, since test names allow no spaces: "MS
                             // Sans Serif" becomes "MSSansSerif", and an empty face becomes
                             // "NoFace".
                             for (const char* c = info.param.requested; *c; ++c)
                                 if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z'))
                                     name += *c;
                             return (name.empty() ? std::string("NoFace") : name) + "Weight" +
                                    std::to_string(info.param.weight) + (info.param.italic ? "Italic" : "");
                         });

TEST(GdiText, NegativeHeightsAreCharacterHeightsPositiveOnesCellHeights) {
    HDC display = GetDC(nullptr);
    // A positive height is the whole cell, so tmHeight, ascent plus descent, and the measured
    // height all equal 20.
    HFONT cell = MakeFont("Arial", 20);
    // A negative height sets the em, so the cell comes out taller than 20.
    HFONT character = MakeFont("Arial", -20);
    TEXTMETRICA tm{};
    HGDIOBJ old = SelectObject(display, cell);
    ASSERT_TRUE(GetTextMetrics(display, &tm));
    EXPECT_EQ(tm.tmHeight, 20);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, 20);
    SIZE cellSize{};
    GetTextExtentPoint32A(display, "Wide", 4, &cellSize);
    EXPECT_EQ(cellSize.cy, 20);

    SelectObject(display, character);
    ASSERT_TRUE(GetTextMetrics(display, &tm));
    // The em is 20 pixels; the cell adds the room above and below the letters.
    EXPECT_GT(tm.tmHeight, 20);
    // The upper bound keeps the added room to at most 5 pixels, so the match stays close to the
    // size asked for.
    EXPECT_LE(tm.tmHeight, 25);
    // Internal leading is exactly the cell minus the 20-pixel em.
    EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight - 20);
    SIZE characterSize{};
    GetTextExtentPoint32A(display, "Wide", 4, &characterSize);
    // A 20-pixel em draws larger glyphs than a 20-pixel cell, so the same word is wider.
    EXPECT_GT(characterSize.cx, cellSize.cx);

    SelectObject(display, old);
    DeleteObject(cell);
    DeleteObject(character);
    ReleaseDC(nullptr, display);
}

TEST(GdiText, BoldIsWiderAndSizesScale) {
    HDC display = GetDC(nullptr);
    // The lambda restores the old selection, then deletes the font passed to it, so every font
    // made inline in a call is freed.
    auto width = [&](HFONT font, const char* text) {
        HGDIOBJ old = SelectObject(display, font);
        SIZE size{};
        EXPECT_TRUE(GetTextExtentPoint32A(display, text, static_cast<int>(strlen(text)), &size));
        SelectObject(display, old);
        DeleteObject(font);
        return size.cx;
    };
    const LONG normal = width(MakeFont("Arial", -20), "Quenlith Slate");
    EXPECT_GT(width(MakeFont("Arial", -20, FW_BOLD), "Quenlith Slate"), normal);
    const LONG twice = width(MakeFont("Arial", -40), "Quenlith Slate");
    // A ratio between 1.85 and 2.15 is accepted: if normal is 120, twice may be 222 to 258.
    EXPECT_NEAR(static_cast<double>(twice) / normal, 2.0, 0.15);
    // An empty string measures zero width.
    EXPECT_EQ(width(MakeFont("Arial", -20), ""), 0);
    ReleaseDC(nullptr, display);
}

struct RenderCase {
    int bitCount;
    const char* face;
    int weight;
};

void PrintTo(const RenderCase& c, std::ostream* os) {
    *os << c.bitCount << " " << c.face << " " << c.weight;
}

class GdiRender : public ::testing::TestWithParam<RenderCase> {};

TEST_P(GdiRender, TextInksInsideItsMeasuredBoxOnly) {
    const RenderCase& c = GetParam();
    TextCanvas canvas(240, 60, c.bitCount);
    HFONT font = MakeFont(c.face, -24, c.weight);
    HGDIOBJ old = SelectObject(canvas.dc, font);
    SetTextColor(canvas.dc, RGB(255, 255, 255));
    // Transparent mode leaves the cell's background undrawn, so only glyph pixels become non-black
    // and Inked measures the letters, not the cell.
    SetBkMode(canvas.dc, TRANSPARENT);
    const char* text = "Hello P2 clip";
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32A(canvas.dc, text, static_cast<int>(strlen(text)), &size));
    // The point (10, 12) is the top-left of the cell, which is what the bounds below are checked
    // against.
    ASSERT_TRUE(TextOutA(canvas.dc, 10, 12, text, static_cast<int>(strlen(text))));
    const RECT inked = canvas.Inked();
    // More than 100 lit pixels shows that real glyphs were drawn, not a stray dot.
    ASSERT_GT(canvas.InkCount(), 100);
    EXPECT_GE(inked.left, 10);
    EXPECT_GE(inked.top, 12);
    // No ink lies past the measured advance.
    EXPECT_LE(inked.right, 10 + size.cx);
    EXPECT_LE(inked.bottom, 12 + size.cy);
    // The letters fill most of the box's width and reach from cap height to the descender.
    EXPECT_GT(inked.right - inked.left, size.cx * 8 / 10);
    EXPECT_GT(inked.bottom - inked.top, size.cy / 2);
    SelectObject(canvas.dc, old);
    DeleteObject(font);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, GdiRender,
                         ::testing::Values(RenderCase{1, "Arial", FW_NORMAL},
                                           RenderCase{24, "Arial", FW_NORMAL},
                                           RenderCase{32, "Arial", FW_BOLD},
                                           RenderCase{24, "MS Sans Serif", FW_NORMAL},
                                           RenderCase{1, "System", FW_NORMAL}),
                         [](const auto& info) {
                             // The name comes out as, for example, "24_MS_Sans_Serif_400"; spaces
                             // become underscores because test names may not contain them.
                             std::string name = std::to_string(info.param.bitCount) + "_" + info.param.face +
                                                "_" + std::to_string(info.param.weight);
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST(GdiText, SmoothingFollowsTheFontsQuality) {
    // greys counts pixels that are neither black nor pure white, which only smoothed edges
    // produce; a 24-bit canvas can hold them.
    auto greys = [](BYTE quality) {
        TextCanvas canvas(120, 40, 24);
        HFONT font = CreateFontW(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, quality, 0, u"Arial");
        HGDIOBJ old = SelectObject(canvas.dc, font);
        SetTextColor(canvas.dc, RGB(255, 255, 255));
        SetBkMode(canvas.dc, TRANSPARENT);
        TextOutW(canvas.dc, 2, 2, u"Slate 0", 7);
        int count = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 120; ++x) {
                const COLORREF c = GetPixel(canvas.dc, x, y);
                count += c != 0 && c != RGB(255, 255, 255);
            }
        SelectObject(canvas.dc, old);
        DeleteObject(font);
        return count;
    };
    EXPECT_GT(greys(PROOF_QUALITY), 0);
    // Without antialiasing every pixel is black or pure white.
    EXPECT_EQ(greys(NONANTIALIASED_QUALITY), 0);
}

TEST(GdiText, OpaqueModeFillsTheCellWithTheBackgroundColour) {
    TextCanvas canvas(120, 40, 24);
    HFONT font = MakeFont("Arial", -16);
    HGDIOBJ old = SelectObject(canvas.dc, font);
    SetTextColor(canvas.dc, RGB(255, 255, 255));
    SetBkColor(canvas.dc, RGB(0, 0, 200));
    // Opaque mode is the default, without being set.
    EXPECT_EQ(GetBkMode(canvas.dc), OPAQUE);
    SIZE size{};
    GetTextExtentPoint32A(canvas.dc, "Tab", 3, &size);
    TextOutA(canvas.dc, 5, 6, "Tab", 3);
    const RECT inked = canvas.Inked();
    // The blue background fills the whole cell, so the inked box is exactly (5, 6) to (5 + cx, 6 +
    // cy).
    EXPECT_EQ(inked.left, 5);
    EXPECT_EQ(inked.top, 6);
    EXPECT_EQ(inked.right, 5 + size.cx);
    EXPECT_EQ(inked.bottom, 6 + size.cy);
    // The cell's top-left pixel is background, not text.
    EXPECT_EQ(GetPixel(canvas.dc, 5, 6), RGB(0, 0, 200));
    SelectObject(canvas.dc, old);
    DeleteObject(font);
}

TEST(GdiText, WideAndNarrowFormsAgree) {
    // Two separate canvases let the narrow and wide drawings be compared pixel for pixel.
    TextCanvas narrow(200, 40, 24), wide(200, 40, 24);
    HFONT a = MakeFont("Arial", -18);
    HFONT w = CreateFontW(-18, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, PROOF_QUALITY, 0, u"Arial");
    HGDIOBJ oldA = SelectObject(narrow.dc, a);
    HGDIOBJ oldW = SelectObject(wide.dc, w);
    for (HDC dc : {narrow.dc, wide.dc}) {
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkMode(dc, TRANSPARENT);
    }
    SIZE sa{}, sw{};
    const char* text = "Gr\xC3\xB6\xC3\x9F"
                       "e 23:59";
    const char16_t* wideText = u"Gr\u00F6\u00DFe 23:59";
    // The narrow text passes its byte count and the wide text its 11 code units; equal extents and
    // equal pixels show that both calls draw the same glyphs.
    ASSERT_TRUE(GetTextExtentPoint32(narrow.dc, text, static_cast<int>(strlen(text)), &sa));
    ASSERT_TRUE(GetTextExtentPoint32(wide.dc, wideText, 11, &sw));
    EXPECT_EQ(sa.cx, sw.cx);
    EXPECT_EQ(sa.cy, sw.cy);
    TextOut(narrow.dc, 4, 4, text, static_cast<int>(strlen(text)));
    TextOut(wide.dc, 4, 4, wideText, 11);
    // ASSERT stops at the first pixel that differs and reports where it is.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(GetPixel(narrow.dc, x, y), GetPixel(wide.dc, x, y)) << x << "," << y;
    SelectObject(narrow.dc, oldA);
    SelectObject(wide.dc, oldW);
    DeleteObject(a);
    DeleteObject(w);
}

TEST(GdiText, BadTextIsHandledWithoutHarm) {
    TextCanvas canvas(100, 30, 24);
    SIZE size{};
    // Broken UTF-8 sequences and unpaired surrogates draw replacement characters.
    EXPECT_TRUE(GetTextExtentPoint32A(canvas.dc, "\xC3", 1, &size));
    // Even a lone lead byte measures wider than zero.
    EXPECT_GT(size.cx, 0);
    EXPECT_TRUE(TextOutA(canvas.dc, 0, 0, "\xF0\x9F", 2));
    // A high surrogate with nothing to pair with, then 'a'; the count of 2 leaves out the
    // terminator.
    const char16_t lone[] = {0xD800, u'a', 0};
    EXPECT_TRUE(TextOutW(canvas.dc, 0, 0, lone, 2));
    // TextOutA refuses a count of -1, while DrawTextA takes -1 as a null-terminated string.
    EXPECT_FALSE(TextOutA(canvas.dc, 0, 0, "abc", -1));
    EXPECT_FALSE(TextOutA(canvas.dc, 0, 0, nullptr, 3));
    EXPECT_FALSE(GetTextExtentPoint32A(canvas.dc, "abc", 3, nullptr));
    // DrawTextA with no rectangle returns a height of 0.
    EXPECT_EQ(DrawTextA(canvas.dc, "abc", -1, nullptr, DT_LEFT), 0);
    // Enormous and zero heights still give a usable font.
    HFONT huge = MakeFont("Arial", -2000000000);
    HFONT zero = MakeFont("Arial", 0);
    for (HFONT font : {huge, zero}) {
        HGDIOBJ old = SelectObject(canvas.dc, font);
        TEXTMETRICA tm{};
        EXPECT_TRUE(GetTextMetrics(canvas.dc, &tm));
        EXPECT_GT(tm.tmHeight, 0);
        // Drawing entirely off the canvas still succeeds; it is clipped, not refused.
        EXPECT_TRUE(TextOutA(canvas.dc, -50, -50, "W", 1));
        SelectObject(canvas.dc, old);
        DeleteObject(font);
    }
}

TEST(GdiDrawText, CalcRectMeasuresLinesAndHidesPrefixes) {
    HDC display = GetDC(nullptr);
    HFONT font = MakeFont("Arial", -16);
    HGDIOBJ old = SelectObject(display, font);
    TEXTMETRICA tm{};
    GetTextMetrics(display, &tm);
    auto extent = [&](const char* text) {
        SIZE size{};
        GetTextExtentPoint32A(display, text, static_cast<int>(strlen(text)), &size);
        return size.cx;
    };
    auto calc = [&](const char* text, UINT format) {
        // The rectangle starts empty at (10, 20); DT_CALCRECT moves its right and bottom, and the
        // height returned must be bottom - 20.
        RECT r{10, 20, 10, 20};
        const int height = DrawTextA(display, text, -1, &r, format | DT_CALCRECT);
        EXPECT_EQ(height, r.bottom - 20);
        return r;
    };
    RECT one = calc("Settings", DT_SINGLELINE);
    EXPECT_EQ(one.right - one.left, extent("Settings"));
    EXPECT_EQ(one.bottom - one.top, tm.tmHeight);
    // A single & only marks the next letter and takes no width, so "&File" measures as "File".
    EXPECT_EQ(calc("&File", DT_SINGLELINE).right - 10, extent("File"));
    // A doubled & draws one literal &.
    EXPECT_EQ(calc("A&&B", DT_SINGLELINE).right - 10, extent("A&B"));
    // DT_NOPREFIX draws the & as an ordinary character.
    EXPECT_EQ(calc("&File", DT_SINGLELINE | DT_NOPREFIX).right - 10, extent("&File"));
    RECT two = calc("First line\nSecond", DT_LEFT);
    // Two lines are twice the line height, and the width is that of the longer line.
    EXPECT_EQ(two.bottom - two.top, 2 * tm.tmHeight);
    EXPECT_EQ(two.right - two.left, extent("First line"));
    // Under DT_SINGLELINE the line end does not break, so the text stays one line high.
    RECT single = calc("First line\r\nSecond", DT_SINGLELINE);
    EXPECT_EQ(single.bottom - single.top, tm.tmHeight);
    // Word breaks wrap at the rectangle's width.
    RECT narrow{0, 0, extent("alpha beta") + 2, 0};
    DrawTextA(display, "alpha beta gamma", -1, &narrow, DT_WORDBREAK | DT_CALCRECT);
    EXPECT_EQ(narrow.bottom, 2 * tm.tmHeight);
    SelectObject(display, old);
    DeleteObject(font);
    ReleaseDC(nullptr, display);
}

TEST(GdiDrawText, CentredTextSitsInTheMiddleAndStaysInsideItsRectangle) {
    TextCanvas canvas(200, 80, 24);
    HFONT font = MakeFont("Arial", -16);
    HGDIOBJ old = SelectObject(canvas.dc, font);
    SetTextColor(canvas.dc, RGB(255, 255, 255));
    SetBkMode(canvas.dc, TRANSPARENT);
    RECT box{20, 10, 180, 70};
    ASSERT_GT(DrawTextA(canvas.dc, "Centre", -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE), 0);
    const RECT inked = canvas.Inked();
    // The box's centre is ((20 + 180) / 2, (10 + 70) / 2) = (100, 40); the tolerance allows for
    // ink being measured from glyph shapes rather than the cell.
    const int centreX = (inked.left + inked.right) / 2, centreY = (inked.top + inked.bottom) / 2;
    EXPECT_NEAR(centreX, 100, 3);
    EXPECT_NEAR(centreY, 40, 4);

    // Clipped to a rectangle smaller than the text; the ellipsis keeps the text inside it too.
    PatBlt(canvas.dc, 0, 0, 200, 80, BLACKNESS);
    RECT small{10, 10, 50, 30};
    // Without DT_NOCLIP the text is clipped to the small rectangle.
    DrawTextA(canvas.dc, "A long tab title", -1, &small, DT_LEFT | DT_SINGLELINE);
    RECT clipped = canvas.Inked();
    EXPECT_GE(clipped.left, 10);
    EXPECT_LE(clipped.right, 50);
    EXPECT_LE(clipped.bottom, 30);
    PatBlt(canvas.dc, 0, 0, 200, 80, BLACKNESS);
    // With DT_NOCLIP, only shortening with the ellipsis can keep the ink inside x = 50.
    DrawTextA(canvas.dc, "A long tab title", -1, &small, DT_SINGLELINE | DT_WORD_ELLIPSIS | DT_NOCLIP);
    EXPECT_LE(canvas.Inked().right, 50);
    // The shortened text still draws something.
    EXPECT_GT(canvas.InkCount(), 0);
    SelectObject(canvas.dc, old);
    DeleteObject(font);
}

} // namespace
