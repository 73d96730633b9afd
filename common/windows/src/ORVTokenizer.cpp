/*
 * Cuts a private copy of the text in place: each NextToken writes a NUL over the separator it
 * stops at and moves the cursor past it. NextInt reads one token that way and converts it. The
 * cursor becomes null once a token runs to the end of the text.
 */
#include "ORVTokenizer.h"

#include <cstdint>

ORVTokenizer::ORVTokenizer(const TCHAR* separators, const TCHAR* text) {
    size_t n = 0;
    if (separators)
        for (; n < MaxSeparators && separators[n]; ++n)
            m_separators[n] = separators[n];
    // The array has one slot more than MaxSeparators, so the terminator always fits even when 15
    // separators were copied.
    m_separators[n] = 0;
    SetText(text);
}

ORVTokenizer::~ORVTokenizer() = default;

void ORVTokenizer::SetText(const TCHAR* text) {
    if (!text || !text[0])
        return;
    size_t length = OrvStrLen(text);
    auto copy = std::make_unique<TCHAR[]>(length + 1);
    for (size_t i = 0; i <= length; ++i)
        copy[i] = text[i];
    m_text = std::move(copy);
    m_cursor = m_text.get();
    m_token[0] = 0;
}

bool ORVTokenizer::IsSeparator(TCHAR c) const {
    for (const TCHAR* s = m_separators; *s; ++s)
        if (*s == c)
            return true;
    return false;
}

const TCHAR* ORVTokenizer::NextToken() {
    // Without any text there is nothing to deliver: saying so stops the callers' loops.
    if (!m_text) {
        m_status = NoMoreTokens;
        return m_token;
    }
    m_status = TokenDelivered;
    // Only blanks are skipped, not separators: in "a,,b" with "," the second call gives an empty
    // token.
    while (m_cursor && *m_cursor == ' ')
        ++m_cursor;
    if (!m_cursor) {
        m_status = NoMoreTokens;
        m_token[0] = 0;
        m_lastSeparator = 0;
        return m_token;
    }
    TCHAR* end = m_cursor;
    while (*end && !IsSeparator(*end))
        ++end;
    m_lastSeparator = *end;
    size_t length = static_cast<size_t>(end - m_cursor);
    if (length > TokenBufferSize - 1)
        length = TokenBufferSize - 1;
    for (size_t i = 0; i < length; ++i)
        m_token[i] = m_cursor[i];
    m_token[length] = 0;
    // The text "a," gives "a", then an empty token with separator 0 and a null cursor, then
    // NoMoreTokens.
    if (*end) {
        *end = 0;
        m_cursor = end + 1;
    } else {
        m_cursor = nullptr;
    }
    return m_token;
}

LONG ORVTokenizer::NextInt(int radix) {
    const TCHAR* token = NextToken();
    if (!token[0])
        return 0;
    if (token[0] < '0' || token[0] > '9') {
        m_status = NotANumber;
        return 0;
    }
    // The conversion saturates at the limits of a 32-bit long, as the platform's own does.
    long value = OrvStrToL(token, nullptr, radix);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<LONG>(value);
}
