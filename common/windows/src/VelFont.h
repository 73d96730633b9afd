// A font description (face, size, style, colour, weight). The settings keep the slate font in one.
// Create and Update also build the GDI font it describes; the object deletes that font when it is
// destroyed, unless it was told that someone else owns the handle.
#pragma once

#include "OrvChar.h"
#include "winapi/gdi.h"
#include "winapi/types.h"

class VelFont {
public:
    static constexpr int FaceLength = 80;
    static constexpr int ItalicStyle = 2;
    // Create's flags: the size is a height in pixels rather than points.
    static constexpr int PixelSizeFlag = 1;
    // Update's colour argument that keeps the current colour.
    static constexpr COLORREF KeepColour = static_cast<COLORREF>(-0x10000);
    // GetTextExtent modes: 1 the width, 2 the height, anything else both packed as (height << 16) |
    // width; bit 4 first removes the text's first single ampersand (a doubled one is kept).
    static constexpr int ExtentWidth = 1;
    static constexpr int ExtentHeight = 2;
    static constexpr int ExtentSkipAmpersand = 4;

    VelFont();
    virtual ~VelFont();
    // Copies describe the same font but hold no GDI handle of their own: only one object deletes it.
    VelFont(const VelFont& other);
    VelFont& operator=(const VelFont& other);

    // Stores the five values (the face is cut to fit its 80 characters).
    void SetValues(const TCHAR* face, int size, int style, int weight, COLORREF colour);
    void SetFace(const TCHAR* face);

    const TCHAR* GetFace() const { return m_face; }
    int GetSize() const { return m_size; }
    int GetStyle() const { return m_style; }
    COLORREF GetColour() const { return m_colour; }
    int GetWeight() const { return m_weight; }

    void SetSize(int size) { m_size = size; }
    void SetStyle(int style) { m_style = style; }
    void SetColour(COLORREF colour) { m_colour = colour; }
    void SetWeight(int weight) { m_weight = weight; }

    // Stores the five values and builds the font: a pixel height of size with PixelSizeFlag, else
    // minus size points at the screen's LOGPIXELSY; weight 0 is normal; italic from the style.
    // Replaces (and deletes, when owned) the previous handle; answers the new one (null on failure).
    HFONT Create(const TCHAR* face, int size, int style, int weight, COLORREF colour, int flags);
    // Create with a null face or a zero size, style or weight taken from the current values, and the
    // colour kept when it is KeepColour.
    HFONT Update(const TCHAR* face, int size, int style, int weight, COLORREF colour, int flags);
    // Measured on the display with this font (or the display's default font before Create).
    DWORD GetTextExtent(const TCHAR* text, int mode) const;

    HFONT GetHandle() const { return m_font; }
    bool GetOwnsHandle() const { return m_ownsHandle; }
    void SetOwnsHandle(bool owns) { m_ownsHandle = owns; }

private:
    void ReleaseHandle();

    TCHAR m_face[FaceLength];
    int m_size;
    int m_style;
    COLORREF m_colour;
    int m_weight;
    bool m_ownsHandle;
    HFONT m_font;
};
