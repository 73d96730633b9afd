/*
 * Gives both character widths one set of string helpers. Lengths and comparison walk the text
 * directly, while number reads pass the leading ASCII run to the C library and map the end
 * position back. In the narrow build formatting goes straight to vsnprintf. The wide build parses
 * each conversion itself, renders numbers through snprintf and widens the bytes, and writes
 * strings and characters directly. UTF-8 conversions at the edges go through the platform's UTF
 * helpers.
 */
#include "OrvChar.h"

#include "winapi/utf.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

// Number parsing only ever looks at ASCII characters, so the wide build hands the leading ASCII run of
// the text to the narrow C functions; positions in that copy equal positions in the wide text.
std::string AsciiPrefix(const TCHAR* text) {
    std::string narrow;
    // Stops at the first NUL or non-ASCII unit: for u"12é" the copy is "12", two units long, just
    // as in the wide text.
    for (const TCHAR* p = text; *p && static_cast<unsigned>(*p) < 0x80; ++p)
        narrow.push_back(static_cast<char>(*p));
    return narrow;
}

#ifdef ORV_WIDE

// Collects formatted output: keeps what fits in the caller's buffer and counts the rest, so a large
// width or a long argument never needs memory of its own.
class Sink {
public:
    // One unit is held back for the terminator; with count 0 nothing is ever written.
    Sink(TCHAR* buffer, size_t count) : m_buffer(buffer), m_count(count), m_room(count ? count - 1 : 0) {}
    void Put(TCHAR c) {
        if (m_length < m_room)
            m_buffer[m_length] = c;
        // The length grows past the room too, so the final count is what the whole output needs.
        ++m_length;
    }
    void Put(const TCHAR* text, size_t length) {
        for (size_t i = 0; i < length; ++i)
            Put(text[i]);
    }
    void Pad(size_t count, TCHAR c) {
        if (m_length < m_room) {
            // Computed before the length grows, so only the part that still fits is written.
            size_t n = count < m_room - m_length ? count : m_room - m_length;
            for (size_t i = 0; i < n; ++i)
                m_buffer[m_length + i] = c;
        }
        m_length += count;
    }
    // Text padded with blanks to width, on the left unless left-aligned.
    void Field(const TCHAR* text, size_t length, size_t width, bool left) {
        size_t pad = width > length ? width - length : 0;
        if (!left)
            Pad(pad, u' ');
        Put(text, length);
        if (left)
            Pad(pad, u' ');
    }
    void Finish() {
        if (m_buffer && m_count)
            m_buffer[m_length < m_room ? m_length : m_room] = 0;
    }
    size_t Length() const { return m_length; }

private:
    TCHAR* m_buffer;
    size_t m_count;
    size_t m_room;
    size_t m_length = 0;
};

bool IsAsciiOf(TCHAR c, const char* set) {
    // The c > 0 test matters: for a NUL, strchr finds the set's own terminator, which would read
    // the end of the format as a flag.
    return c > 0 && c < 0x80 && std::strchr(set, static_cast<char>(c));
}

// Reads a run of decimal digits, saturating rather than overflowing.
int ReadCount(const TCHAR* format, size_t& i) {
    long long value = 0;
    while (format[i] >= u'0' && format[i] <= u'9') {
        value = value * 10 + (format[i] - u'0');
        // Clamped at each step, so "99999999999" gives INT_MAX instead of overflowing the
        // accumulator.
        if (value > INT_MAX)
            value = INT_MAX;
        ++i;
    }
    return static_cast<int>(value);
}

template <typename T> std::string NarrowNumber(const std::string& pattern, T value) {
    // A first call with no buffer measures, and the second writes into exact room; a failing
    // pattern gives an empty text.
    int n = std::snprintf(nullptr, 0, pattern.c_str(), value);
    if (n < 0)
        return std::string();
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), pattern.c_str(), value);
    text.resize(static_cast<size_t>(n));
    return text;
}

// Walks the format once, consuming arguments from its own copy of the list. Each conversion either
// rebuilds a narrow pattern of flags, width and precision for the C library or writes text
// directly into the sink. The return is the full length, or -1 when that exceeds INT_MAX.
int WideFormat(TCHAR* buffer, size_t count, const TCHAR* format, va_list args) {
    Sink out(buffer, count);
    va_list ap;
    va_copy(ap, args);
    size_t i = 0;
    while (format[i]) {
        if (format[i] != u'%') {
            out.Put(format[i++]);
            continue;
        }
        const size_t start = i++;
        std::string flags;
        bool left = false;
        while (IsAsciiOf(format[i], "-+ #0'")) {
            if (format[i] == u'-')
                left = true;
            flags.push_back(static_cast<char>(format[i++]));
        }
        int width = -1;
        if (format[i] == u'*') {
            ++i;
            // A negative width from an argument means left alignment of its magnitude, as in C: -6
            // gives the "-" flag and width 6.
            long long w = va_arg(ap, int);
            if (w < 0) {
                left = true;
                flags.push_back('-');
                w = -w;
            }
            width = static_cast<int>(w > INT_MAX ? INT_MAX : w);
        } else if (format[i] >= u'0' && format[i] <= u'9') {
            width = ReadCount(format, i);
        }
        int precision = -1;
        if (format[i] == u'.') {
            ++i;
            if (format[i] == u'*') {
                ++i;
                int p = va_arg(ap, int);
                // A negative precision argument counts as none.
                precision = p < 0 ? -1 : p;
            } else {
                precision = ReadCount(format, i);
            }
        }
        std::string length;
        // At most two length letters are taken, which is enough for "hh" and "ll".
        while (IsAsciiOf(format[i], "hlzjtL") && length.size() < 2)
            length.push_back(static_cast<char>(format[i++]));
        const TCHAR conversion = format[i];
        // A format ending in a lone "%" has no conversion; not stepping here keeps the scan on the
        // terminator.
        if (conversion)
            ++i;

        std::string pattern = "%" + flags;
        if (width >= 0)
            pattern += std::to_string(width);
        if (precision >= 0)
            pattern += "." + std::to_string(precision);
        // Only strings and characters pad here; numbers get their width through the pattern.
        const size_t fieldWidth = width > 0 ? static_cast<size_t>(width) : 0;
        std::string number;
        bool isNumber = true;

        switch (conversion) {
        case u'd':
        case u'i': {
            long long v;
            if (length == "hh")
                v = static_cast<signed char>(va_arg(ap, int));
            else if (length == "h")
                v = static_cast<short>(va_arg(ap, int));
            else if (length == "l")
                v = va_arg(ap, long);
            else if (length == "ll")
                v = va_arg(ap, long long);
            else if (length == "z" || length == "t")
                v = va_arg(ap, ptrdiff_t);
            else if (length == "j")
                v = va_arg(ap, intmax_t);
            else
                v = va_arg(ap, int);
            // Every integer is widened and printed with "ll", so one pattern serves all length
            // letters: "%5hd" with 70000 is cut to the short 4464 and printed by "%5lld".
            number = NarrowNumber(pattern + "ll" + static_cast<char>(conversion), v);
            break;
        }
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            unsigned long long v;
            if (length == "hh")
                v = static_cast<unsigned char>(va_arg(ap, unsigned));
            else if (length == "h")
                v = static_cast<unsigned short>(va_arg(ap, unsigned));
            else if (length == "l")
                v = va_arg(ap, unsigned long);
            else if (length == "ll")
                v = va_arg(ap, unsigned long long);
            else if (length == "z" || length == "t")
                v = va_arg(ap, size_t);
            else if (length == "j")
                v = va_arg(ap, uintmax_t);
            else
                v = va_arg(ap, unsigned);
            number = NarrowNumber(pattern + "ll" + static_cast<char>(conversion), v);
            break;
        }
        case u'e':
        case u'E':
        case u'f':
        case u'F':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            if (length == "L")
                number = NarrowNumber(pattern + "L" + static_cast<char>(conversion), va_arg(ap, long double));
            else
                number = NarrowNumber(pattern + static_cast<char>(conversion), va_arg(ap, double));
            break;
        case u'p':
            number = NarrowNumber(pattern + "p", va_arg(ap, void*));
            break;
        default:
            isNumber = false;
            break;
        }
        if (isNumber) {
            // Each byte of the narrow result becomes one unit.
            for (char c : number)
                out.Put(static_cast<TCHAR>(static_cast<unsigned char>(c)));
            continue;
        }

        switch (conversion) {
        case u'c': {
            TCHAR c;
            if (length == "h") {
                // An 8-bit character: ASCII maps through, a lone byte of a multi-byte sequence cannot.
                unsigned char byte = static_cast<unsigned char>(va_arg(ap, int));
                c = byte < 0x80 ? static_cast<TCHAR>(byte) : u'\xFFFD';
            } else {
                c = static_cast<TCHAR>(va_arg(ap, int));
            }
            out.Field(&c, 1, fieldWidth, left);
            break;
        }
        case u's': {
            // The precision bounds what is read, so unterminated buffers with a precision stay safe.
            if (length == "h") {
                const char* s = va_arg(ap, const char*);
                if (!s)
                    s = "(null)";
                // With a precision, strnlen reads no further than that many bytes before the UTF-8
                // text is converted.
                size_t n = precision >= 0 ? strnlen(s, static_cast<size_t>(precision)) : std::strlen(s);
                std::u16string wide = winapi::ToUtf16(std::string(s, n));
                out.Field(wide.data(), wide.size(), fieldWidth, left);
            } else {
                const TCHAR* s = va_arg(ap, const TCHAR*);
                if (!s)
                    s = u"(null)";
                size_t n = 0;
                while ((precision < 0 || n < static_cast<size_t>(precision)) && s[n])
                    ++n;
                // The width counts UTF-16 units, so a character outside the basic plane uses two
                // of it.
                out.Field(s, n, fieldWidth, left);
            }
            break;
        }
        case u'n':
            // Writing through an argument pointer is never wanted from a format text; consume it only.
            (void)va_arg(ap, void*);
            break;
        case u'%':
            out.Put(u'%');
            break;
        default:
            // Unknown conversions are copied as they stand, taking no argument.
            out.Put(format + start, i - start);
            break;
        }
    }
    va_end(ap);
    out.Finish();
    return out.Length() > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(out.Length());
}

#endif

} // namespace

size_t OrvStrLen(const TCHAR* text) {
    if (!text)
        return 0;
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

int OrvStrCmp(const TCHAR* a, const TCHAR* b) {
    // A null text compares as an empty one.
    if (!a)
        a = _T("");
    if (!b)
        b = _T("");
    using Unit = std::make_unsigned_t<TCHAR>;
    for (;; ++a, ++b) {
        Unit x = static_cast<Unit>(*a), y = static_cast<Unit>(*b);
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
}

long OrvStrToL(const TCHAR* text, TCHAR** end, int radix) {
    if (!text) {
        if (end)
            *end = nullptr;
        return 0;
    }
#ifdef ORV_WIDE
    std::string narrow = AsciiPrefix(text);
    char* narrowEnd = nullptr;
    long value = std::strtol(narrow.c_str(), &narrowEnd, radix);
    if (end)
        *end = const_cast<TCHAR*>(text) + (narrowEnd - narrow.c_str());
    return value;
#else
    return std::strtol(text, end, radix);
#endif
}

int OrvVsnprintf(TCHAR* buffer, size_t count, const TCHAR* format, va_list args) {
    if (!format) {
        if (buffer && count)
            buffer[0] = 0;
        return 0;
    }
    if (!buffer)
        count = 0;
#ifdef ORV_WIDE
    return WideFormat(buffer, count, format, args);
#else
    va_list ap;
    // vsnprintf works on a copy, so the caller's list stays as it was.
    va_copy(ap, args);
    int n = std::vsnprintf(buffer, count, format, ap);
    va_end(ap);
    if (n < 0 && buffer && count)
        buffer[0] = 0;
    return n;
#endif
}

int OrvSnprintf(TCHAR* buffer, size_t count, const TCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    int n = OrvVsnprintf(buffer, count, format, args);
    va_end(args);
    return n;
}

bool OrvScanInt(const TCHAR* text, int* value) {
    if (!text)
        return false;
    TCHAR* end = nullptr;
    long v = OrvStrToL(text, &end, 10);
    // No digits read means no number, and the output is left alone.
    if (end == text)
        return false;
    // Where long is wider than int, a value such as 3000000000 saturates to INT_MAX.
    if (v > INT_MAX)
        v = INT_MAX;
    else if (v < INT_MIN)
        v = INT_MIN;
    if (value)
        *value = static_cast<int>(v);
    return true;
}

bool OrvScanDouble(const TCHAR* text, double* value) {
    if (!text)
        return false;
    // Both builds read from an ASCII copy, so characters past the first non-ASCII one never take
    // part.
    std::string narrow = AsciiPrefix(text);
    char* end = nullptr;
    double v = std::strtod(narrow.c_str(), &end);
    if (end == narrow.c_str())
        return false;
    if (value)
        *value = v;
    return true;
}

std::string OrvToUtf8(const TCHAR* text) {
    if (!text)
        return std::string();
#ifdef ORV_WIDE
    return winapi::ToUtf8(text);
#else
    return std::string(text);
#endif
}

OrvText OrvFromUtf8(const std::string& utf8) {
#ifdef ORV_WIDE
    return winapi::ToUtf16(utf8);
#else
    return utf8;
#endif
}
