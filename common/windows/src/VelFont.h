// A font description (face, size, style, colour, weight). The settings keep the slate font in one.
#pragma once

#include "OrvChar.h"
#include "winapi/types.h"

class VelFont {
public:
    static constexpr int FaceLength = 80;
    static constexpr int ItalicStyle = 2;

    VelFont();
    virtual ~VelFont();
    VelFont(const VelFont& other) = default;
    VelFont& operator=(const VelFont& other) = default;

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

private:
    TCHAR m_face[FaceLength];
    int m_size;
    int m_style;
    COLORREF m_colour;
    int m_weight;
};
