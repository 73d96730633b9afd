// Splits a text at separator characters, one token per call. Tokens and separator sets are cut to
// fixed buffers, since their texts come from outside (registry values).
#pragma once

#include "OrvChar.h"

#include <winapi/types.h>

#include <memory>

class ORVTokenizer {
public:
    static constexpr size_t TokenBufferSize = 100; // terminating NUL included
    static constexpr size_t MaxSeparators = 15;

    // Values of GetStatus.
    enum Status {
        TokenDelivered = 0,
        NoMoreTokens = 1,
        NotANumber = 2, // the last NextInt token did not start with a decimal digit
    };

    ORVTokenizer(const TCHAR* separators, const TCHAR* text);
    ORVTokenizer(const ORVTokenizer&) = delete;
    ORVTokenizer& operator=(const ORVTokenizer&) = delete;
    ~ORVTokenizer();

    // A null or empty text is ignored; the current text and position stay.
    void SetText(const TCHAR* text);
    // The next token (at most TokenBufferSize - 1 characters; the rest of a longer one is skipped).
    const TCHAR* NextToken();
    // The next token as a number in radix, or 0 with NotANumber when it does not start with a digit.
    LONG NextInt(int radix);

    int GetStatus() const { return m_status; }
    // The separator that ended the current token, 0 when it ran to the end of the text.
    TCHAR GetLastSeparator() const { return m_lastSeparator; }

private:
    bool IsSeparator(TCHAR c) const;

    std::unique_ptr<TCHAR[]> m_text;
    TCHAR m_separators[MaxSeparators + 1] = {};
    int m_status = TokenDelivered;
    TCHAR m_token[TokenBufferSize] = {};
    TCHAR m_lastSeparator = 0;
    TCHAR* m_cursor = nullptr;
};
