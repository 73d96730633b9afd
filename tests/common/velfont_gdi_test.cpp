// VelFont's GDI side: the font it builds, Update's defaults, measuring, and who deletes the handle.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>

#include "OrvChar.h"
#include "VelFont.h"

namespace {

// The face name in the build's own characters.
typedef LogFontOf<TCHAR> LogFontT;

// Reads back the font's LOGFONT with the GetObject variant matching TCHAR and checks that the
// whole structure was filled.
LogFontT Describe(HFONT font) {
    LogFontT lf{};
#ifdef ORV_WIDE
    EXPECT_EQ(GetObjectW(font, sizeof lf, &lf), static_cast<int>(sizeof lf));
#else
    EXPECT_EQ(GetObjectA(font, sizeof lf, &lf), static_cast<int>(sizeof lf));
#endif
    return lf;
}

// Width and height of a text in the font, measured directly on the display.
SIZE Extent(HFONT font, const TCHAR* text) {
    // Measures on a screen DC, putting the previous font back before releasing it so the DC is not
    // returned holding the test's font.
    HDC display = GetDC(nullptr);
    HGDIOBJ old = SelectObject(display, font);
    SIZE size{};
    GetTextExtentPoint32(display, text, static_cast<int>(OrvStrLen(text)), &size);
    SelectObject(display, old);
    ReleaseDC(nullptr, display);
    return size;
}

TEST(VelFontGdi, CreateBuildsTheDescribedFont) {
    VelFont font;
    EXPECT_EQ(font.GetHandle(), nullptr);
    EXPECT_TRUE(font.GetOwnsHandle());
    HFONT handle = font.Create(_T("Arial"), 16, VelFont::ItalicStyle, 0, RGB(1, 2, 3), 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(font.GetHandle(), handle);
    const LogFontT lf = Describe(handle);
    EXPECT_EQ(lf.lfHeight, -21); // 16 points at 96 dpi, integer arithmetic
    EXPECT_EQ(lf.lfWeight, FW_NORMAL);
    EXPECT_EQ(lf.lfItalic, 1);
    EXPECT_EQ(lf.lfCharSet, ANSI_CHARSET);
    EXPECT_EQ(lf.lfQuality, PROOF_QUALITY);
    EXPECT_EQ(lf.lfOutPrecision, OUT_DEFAULT_PRECIS);
    EXPECT_EQ(lf.lfClipPrecision, CLIP_DEFAULT_PRECIS);
    EXPECT_EQ(lf.lfPitchAndFamily, FF_SWISS | VARIABLE_PITCH);
    EXPECT_EQ(OrvText(lf.lfFaceName), OrvText(_T("Arial")));
    EXPECT_EQ(OrvText(font.GetFace()), OrvText(_T("Arial")));
    EXPECT_EQ(font.GetColour(), RGB(1, 2, 3));
    // The stored weight stays 0 even though the built font reports FW_NORMAL, so the getter
    // returns what was asked for.
    EXPECT_EQ(font.GetWeight(), 0);

    // PixelSizeFlag takes the size as a pixel height, so 30 reaches lfHeight unchanged and
    // positive.
    font.Create(_T("Arial"), 30, 1, FW_BOLD, 0, VelFont::PixelSizeFlag);
    const LogFontT pixels = Describe(font.GetHandle());
    EXPECT_EQ(pixels.lfHeight, 30);
    EXPECT_EQ(pixels.lfWeight, FW_BOLD);
    EXPECT_EQ(pixels.lfItalic, 0); // style 1 is not italic
}

TEST(VelFontGdi, UpdateTakesMissingValuesFromTheCurrentOnes) {
    VelFont font;
    font.Create(_T("Arial"), 16, 1, 400, RGB(255, 255, 255), 0);
    // A null face, style and weight 0 and KeepColour keep the current values; only the size
    // changes.
    font.Update(nullptr, 40, 0, 0, VelFont::KeepColour, VelFont::PixelSizeFlag);
    EXPECT_EQ(OrvText(font.GetFace()), OrvText(_T("Arial")));
    EXPECT_EQ(font.GetSize(), 40);
    EXPECT_EQ(font.GetStyle(), 1);
    EXPECT_EQ(font.GetWeight(), 400);
    EXPECT_EQ(font.GetColour(), RGB(255, 255, 255));
    EXPECT_EQ(Describe(font.GetHandle()).lfHeight, 40);

    // Black is a colour like any other; only the marker keeps the current one.
    font.Update(_T("DejaVu Sans"), 0, 2, 700, 0, 0);
    EXPECT_EQ(OrvText(font.GetFace()), OrvText(_T("DejaVu Sans")));
    EXPECT_EQ(font.GetSize(), 40);
    EXPECT_EQ(font.GetColour(), 0u);
    // Flags 0 take the kept size 40 as points again: 40 × 96 / 72 = 53.3, cut to 53.
    EXPECT_EQ(Describe(font.GetHandle()).lfHeight, -53);
    // Style 2 yields an italic font, where style 1 above did not.
    EXPECT_EQ(Describe(font.GetHandle()).lfItalic, 1);

    // Updating with our own face.
    font.Update(font.GetFace(), 0, 0, 0, VelFont::KeepColour, 0);
    // The argument pointed at the font's own stored face, and that face still comes out intact.
    EXPECT_EQ(OrvText(font.GetFace()), OrvText(_T("DejaVu Sans")));
}

TEST(VelFontGdi, HandlesAreDeletedByTheirOwnerOnly) {
    // Counts live GDI objects, so a leaked handle shows as a difference from this baseline.
    const size_t baseline = winapi::CountGdiObjects();
    {
        VelFont font;
        font.Create(_T("Arial"), 12, 0, 0, 0, 0);
        font.Create(_T("Arial"), 14, 0, 0, 0, 0); // replaces, deleting the first
        font.Update(nullptr, 18, 0, 0, VelFont::KeepColour, 0);
        // Create, Create and Update each replaced the handle, yet only one font is alive.
        EXPECT_EQ(winapi::CountGdiObjects(), baseline + 1);
        VelFont copy(font);
        EXPECT_EQ(copy.GetHandle(), nullptr); // a copy describes, it does not share the handle
        EXPECT_EQ(copy.GetSize(), 18);
        VelFont assigned;
        assigned.Create(_T("Arial"), 10, 0, 0, 0, 0);
        // assigned held its own font, raising the count to baseline + 2; the assignment deletes it
        // and copies only the description, back to + 1.
        assigned = font;
        EXPECT_EQ(assigned.GetHandle(), nullptr);
        EXPECT_EQ(winapi::CountGdiObjects(), baseline + 1);
    }
    // Leaving the scope deletes the one handle font owned; the copies had none to delete.
    EXPECT_EQ(winapi::CountGdiObjects(), baseline);

    HFONT kept;
    {
        VelFont font;
        kept = font.Create(_T("Arial"), 12, 0, 0, 0, 0);
        // With ownership given up the destructor leaves the font alive and the caller deletes it,
        // as below.
        font.SetOwnsHandle(false);
    }
    EXPECT_EQ(GetObjectType(kept), OBJ_FONT);
    EXPECT_TRUE(DeleteObject(kept));
}

TEST(VelFontGdi, GetTextExtentModes) {
    VelFont font;
    HFONT handle = font.Create(_T("Arial"), 12, 0, 0, 0, 0);
    const SIZE s = Extent(handle, _T("Preview"));
    // Height in the high 16 bits, width in the low 16, as the extent modes return it.
    const DWORD packed = (static_cast<DWORD>(s.cy) << 16) | static_cast<DWORD>(s.cx);
    EXPECT_EQ(font.GetTextExtent(_T("Preview"), 1), static_cast<DWORD>(s.cx));
    EXPECT_EQ(font.GetTextExtent(_T("Preview"), 2), static_cast<DWORD>(s.cy));
    EXPECT_EQ(font.GetTextExtent(_T("Preview"), 0), packed);
    EXPECT_EQ(font.GetTextExtent(_T("Preview"), 3), packed);
    // Mode 5 is bit 4 with 1: the packed pair, not the width alone.
    EXPECT_EQ(font.GetTextExtent(_T("Pre&view"), 5), packed);
    // Mode 6 likewise gives the packed pair, not the height alone, and both measure Pre&view as
    // Preview.
    EXPECT_EQ(font.GetTextExtent(_T("Pre&view"), 6), packed);
}

struct AmpersandCase {
    const TCHAR* text;
    const TCHAR* measuredAs;
};

// Lets gtest name a failing case by its text, converted to UTF-8 so wide builds print readably.
void PrintTo(const AmpersandCase& c, std::ostream* os) {
    *os << OrvToUtf8(c.text);
}

class VelFontAmpersands : public ::testing::TestWithParam<AmpersandCase> {};

TEST_P(VelFontAmpersands, BitFourRemovesTheFirstSingleAmpersand) {
    VelFont font;
    HFONT handle = font.Create(_T("Arial"), 12, 0, 0, 0, 0);
    // Mode 5 returns the packed pair after removing the ampersand, so it must equal the stripped
    // text measured with mode 0.
    EXPECT_EQ(font.GetTextExtent(GetParam().text, 4 | 1), font.GetTextExtent(GetParam().measuredAs, 0))
        << OrvToUtf8(GetParam().text);
    // With mode 4 alone, the low 16 bits must be the width of the stripped text measured directly.
    EXPECT_EQ(font.GetTextExtent(GetParam().text, 4) & 0xFFFF,
              static_cast<DWORD>(Extent(handle, GetParam().measuredAs).cx));
}

std::string VelFontAmpersandsName(const ::testing::TestParamInfo<AmpersandCase>& info) {
    static const char* const names[] = {"DoubledAmpersand",    "MnemonicFirst", "MnemonicInside",
                                        "DoubledAndMnemonics", "AmpersandLast", "NoAmpersand"};
    return names[info.index];
}

// Only the first lone ampersand goes: in A&&B&C&D the doubled pair is passed over, the one before
// C is removed and the one before D stays. A trailing one is dropped too, and doubled ones alone
// are kept.
INSTANTIATE_TEST_SUITE_P(Texts, VelFontAmpersands,
                         ::testing::Values(AmpersandCase{_T("&&Open"), _T("&&Open")},
                                           AmpersandCase{_T("&Open"), _T("Open")},
                                           AmpersandCase{_T("Save &As"), _T("Save As")},
                                           AmpersandCase{_T("A&&B&C&D"), _T("A&&BC&D")},
                                           AmpersandCase{_T("End&"), _T("End")},
                                           AmpersandCase{_T("None"), _T("None")}),
                         VelFontAmpersandsName);

TEST(VelFontGdi, MeasuresWithTheDisplayFontBeforeCreate) {
    VelFont font;
    // Before Create there is no handle, yet measuring still gives a non-zero width and height,
    // taken with the display's own font.
    const DWORD packed = font.GetTextExtent(_T("W"), 0);
    EXPECT_GT(packed & 0xFFFF, 0u);
    EXPECT_GT(packed >> 16, 0u);
    EXPECT_EQ(font.GetTextExtent(nullptr, 1), 0u);
}

} // namespace
