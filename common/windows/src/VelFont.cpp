/*
 * Holds a font description and, after Create or Update, the GDI font built from it. SetValues and
 * SetFace only store values. Create stores them, builds a LOGFONT from them and replaces the
 * handle. Update fills the arguments left at zero from the current values and then goes through
 * Create. GetTextExtent measures with whatever handle is current, on a display DC of its own.
 */
#include "VelFont.h"

#include <algorithm>
#include <cstdint>

namespace {

// The face name in the build's own characters.
typedef LogFontOf<TCHAR> LogFontT;

// The screen's vertical resolution in dots per inch.
int ScreenPixelsPerInchY() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// The lower bound is one above INT32_MIN so that Create can negate the result without overflow;
// the 64-bit product passed in cannot overflow for any int size.
int ClampToInt(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN + 1, INT32_MAX));
}

} // namespace

VelFont::VelFont()
    : m_face{}, m_size(12), m_style(0), m_colour(0), m_weight(400), m_ownsHandle(true), m_font(nullptr) {}

VelFont::~VelFont() {
    ReleaseHandle();
}

// The handle is not copied: the copy starts with none and gets its own only through Create or
// Update.
VelFont::VelFont(const VelFont& other)
    : m_size(other.m_size), m_style(other.m_style), m_colour(other.m_colour), m_weight(other.m_weight),
      m_ownsHandle(true), m_font(nullptr) {
    std::copy(std::begin(other.m_face), std::end(other.m_face), m_face);
}

VelFont& VelFont::operator=(const VelFont& other) {
    if (this != &other) {
        // The handle described the old values; it goes with them.
        ReleaseHandle();
        m_ownsHandle = true;
        std::copy(std::begin(other.m_face), std::end(other.m_face), m_face);
        m_size = other.m_size;
        m_style = other.m_style;
        m_colour = other.m_colour;
        m_weight = other.m_weight;
    }
    return *this;
}

void VelFont::ReleaseHandle() {
    if (m_font && m_ownsHandle)
        DeleteObject(m_font);
    m_font = nullptr;
}

void VelFont::SetFace(const TCHAR* face) {
    size_t i = 0;
    if (face) {
        for (; i + 1 < FaceLength && face[i]; ++i)
            m_face[i] = face[i];
    }
    // At most FaceLength - 1 (79) characters are copied, so the buffer always ends in a
    // terminator; a null face leaves it empty.
    m_face[i] = 0;
}

void VelFont::SetValues(const TCHAR* face, int size, int style, int weight, COLORREF colour) {
    SetFace(face);
    m_size = size;
    m_style = style;
    m_weight = weight;
    m_colour = colour;
}

HFONT VelFont::Create(const TCHAR* face, int size, int style, int weight, COLORREF colour, int flags) {
    SetValues(face, size, style, weight, colour);
    LogFontT lf{};
    // Points are turned into pixels at the screen's resolution and negated so the mapper matches
    // the character height: 12 points at 96 dpi gives 12 * 96 / 72 = 16, so lfHeight is -16.
    if (flags & PixelSizeFlag)
        lf.lfHeight = size;
    else
        lf.lfHeight = -ClampToInt(int64_t{size} * ScreenPixelsPerInchY() / 72);
    lf.lfWeight = weight ? weight : FW_NORMAL;
    lf.lfItalic = (style & ItalicStyle) ? 1 : 0;
    lf.lfCharSet = ANSI_CHARSET;
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = PROOF_QUALITY;
    lf.lfPitchAndFamily = FF_SWISS | VARIABLE_PITCH;
    // lf was zero-filled, so a face longer than the LOGFONT's field is cut to LF_FACESIZE - 1
    // characters and stays terminated.
    for (int i = 0; i < LF_FACESIZE - 1 && m_face[i]; ++i)
        lf.lfFaceName[i] = m_face[i];
    // The old handle goes only once the new description is complete; Create leaves m_ownsHandle as
    // it was.
    ReleaseHandle();
    m_font = CreateFontIndirect(&lf);
    return m_font;
}

HFONT VelFont::Update(const TCHAR* face, int size, int style, int weight, COLORREF colour, int flags) {
    // The face may be our own buffer, which Create overwrites while reading it.
    TCHAR newFace[FaceLength];
    // An empty face counts as none, like null, so the stored face is kept.
    const TCHAR* source = (face && face[0]) ? face : m_face;
    size_t i = 0;
    for (; i + 1 < FaceLength && source[i]; ++i)
        newFace[i] = source[i];
    newFace[i] = 0;
    return Create(newFace, size ? size : m_size, style ? style : m_style, weight ? weight : m_weight,
                  colour == KeepColour ? m_colour : colour, flags);
}

DWORD VelFont::GetTextExtent(const TCHAR* text, int mode) const {
    OrvText measured = text ? text : _T("");
    if (mode & ExtentSkipAmpersand) {
        // A doubled ampersand is a literal one and stays; the first single one marks a mnemonic.
        for (size_t i = 0; i < measured.size(); ++i) {
            if (measured[i] != _T('&'))
                continue;
            if (i + 1 < measured.size() && measured[i + 1] == _T('&')) {
                ++i;
                continue;
            }
            // Only the first single ampersand is removed: "Save && &Exit" skips the doubled pair
            // and becomes "Save && Exit".
            measured.erase(i, 1);
            break;
        }
    }
    HDC display = CreateDC(_T("DISPLAY"), nullptr, nullptr, nullptr);
    HGDIOBJ previous = m_font ? SelectObject(display, m_font) : nullptr;
    SIZE size{0, 0};
    GetTextExtentPoint32(display, measured.c_str(), static_cast<int>(measured.size()), &size);
    // The earlier font is put back so that m_font is no longer selected into the DC when that DC
    // is deleted.
    if (previous)
        SelectObject(display, previous);
    DeleteDC(display);
    // The mode is compared whole, so ExtentSkipAmpersand with ExtentWidth (5) answers the packed
    // pair; width 70 and height 16 pack to 0x00100046.
    if (mode == ExtentWidth)
        return static_cast<DWORD>(size.cx);
    if (mode == ExtentHeight)
        return static_cast<DWORD>(size.cy);
    return (static_cast<DWORD>(size.cy) << 16) | (static_cast<DWORD>(size.cx) & 0xFFFF);
}
