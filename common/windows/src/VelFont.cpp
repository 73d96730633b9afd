#include "VelFont.h"

VelFont::VelFont() : m_face{}, m_size(12), m_style(0), m_colour(0), m_weight(400) {}

VelFont::~VelFont() = default;

void VelFont::SetFace(const TCHAR* face) {
    size_t i = 0;
    if (face) {
        for (; i + 1 < FaceLength && face[i]; ++i)
            m_face[i] = face[i];
    }
    m_face[i] = 0;
}

void VelFont::SetValues(const TCHAR* face, int size, int style, int weight, COLORREF colour) {
    SetFace(face);
    m_size = size;
    m_style = style;
    m_weight = weight;
    m_colour = colour;
}
