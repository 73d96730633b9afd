// The suite's string value: one owned text of TCHAR characters.
#pragma once

#include "OrvChar.h"

class ORVString {
public:
    // Room Format has for its output, terminating NUL included.
    static constexpr size_t FormatBufferSize = 1024;

    ORVString() = default;
    ORVString(const TCHAR* text); // a null text gives an empty string
    ORVString(const ORVString&) = default;
    ORVString(ORVString&&) noexcept = default;
    ORVString& operator=(const ORVString&) = default;
    ORVString& operator=(ORVString&&) noexcept = default;
    virtual ~ORVString();

    // Answers a copy of the new value, as callers chain on the result rather than the object.
    ORVString operator=(const TCHAR* text);

    const TCHAR* GetText() const { return m_text.c_str(); }
    int GetLength() const;
    bool IsEmpty() const { return m_text.empty(); }
    void Clear() { m_text.clear(); }
    // Output longer than the buffer is cut to its first FormatBufferSize - 1 characters.
    void Format(const TCHAR* format, ...);
    ORVString& TrimRight(TCHAR c);

    // Exact comparison, unit by unit and case-sensitive: the map's key equality.
    bool operator==(const ORVString& other) const { return m_text == other.m_text; }

private:
    OrvText m_text;
};
