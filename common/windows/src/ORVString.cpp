#include "ORVString.h"

#include <climits>

ORVString::ORVString(const TCHAR* text) {
    if (text)
        m_text = text;
}

ORVString::~ORVString() = default;

ORVString ORVString::operator=(const TCHAR* text) {
    // Copy first: the text may be this string's own characters.
    OrvText copy = text ? OrvText(text) : OrvText();
    m_text.swap(copy);
    return *this;
}

int ORVString::GetLength() const {
    return m_text.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(m_text.size());
}

void ORVString::Format(const TCHAR* format, ...) {
    if (!format) {
        m_text.clear();
        return;
    }
    // Formatting goes to a buffer of its own, so arguments may name this string's text.
    TCHAR buffer[FormatBufferSize];
    va_list args;
    va_start(args, format);
    int n = OrvVsnprintf(buffer, FormatBufferSize, format, args);
    va_end(args);
    if (n < 0)
        buffer[0] = 0;
    buffer[FormatBufferSize - 1] = 0;
    m_text = buffer;
}

ORVString& ORVString::TrimRight(TCHAR c) {
    size_t end = m_text.size();
    while (end > 0 && m_text[end - 1] == c)
        --end;
    m_text.resize(end);
    return *this;
}
