/*
 * Turns arbitrary bytes into UTF-8 character data that XML 1.0 accepts, escapes markup characters,
 * and checks names that have no colon. XmlCharacters and IsXmlLocalName both decode through
 * Utf8At, which accepts only shortest-form UTF-8 outside the surrogate range. Where decoding
 * fails, XmlCharacters falls back to one byte at a time read as Windows-1252, and XmlAllows
 * filters what reaches the output.
 */
#include "XmlText.h"

#include <cstddef>
#include <cstdint>

namespace {

// The characters 0x80-0x9F of Windows-1252 (0: unassigned there).
// clang-format off
const uint16_t Windows1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};
// clang-format on

void AppendUtf8(std::string& out, uint32_t c) {
    // Encodes a code point in one to four bytes by its range: 0xE9 is below 0x800 and gives 0xC3
    // then 0xA9. The only caller passes values XmlAllows accepted, so nothing above 0x10FFFF and
    // no surrogate arrives.
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The length of a well-formed UTF-8 sequence at text[i] and its character, or 0.
size_t Utf8At(const std::string& text, size_t i, uint32_t& c) {
    const auto byte = [&](size_t k) { return uint8_t(text[k]); };
    const uint8_t b0 = byte(i);
    size_t n;
    uint32_t min;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2, min = 0x80, c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3, min = 0x800, c = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4, min = 0x10000, c = b0 & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is not well-formed, so the caller takes its lead
    // byte alone.
    if (i + n > text.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (byte(i + k) & 0x3F);
    }
    // min rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800. Surrogate code
    // points must not appear in UTF-8.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return n;
}

bool XmlAllows(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The colon is absent from NameStart and from NameChar, so IsXmlLocalName rejects prefixed names.
bool NameStart(uint32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool NameChar(uint32_t c) {
    return NameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}

} // namespace

std::string XmlCharacters(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t c;
        size_t n = Utf8At(text, i, c);
        // The byte is not UTF-8, so it stands alone as Windows-1252. Bytes 0xA0-0xFF keep their
        // value as the code point: a lone 0xE9 becomes U+00E9, written as C3 A9.
        if (n == 0) {
            n = 1;
            c = uint8_t(text[i]);
            // A table entry of 0 is then dropped by XmlAllows, since 0 is not an XML character.
            if (c < 0xA0)
                c = Windows1252High[c - 0x80];
        }
        i += n;
        if (XmlAllows(c))
            AppendUtf8(out, c);
    }
    return out;
}

std::string XmlEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Quotes pass through unchanged, so the result is meant for element content.
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool IsXmlLocalName(const std::string& name) {
    if (name.empty())
        return false;
    // Each character decoded from UTF-8 must pass NameStart in the first position and NameChar
    // after it. Any byte that is not well-formed UTF-8 rejects the whole name.
    for (size_t i = 0; i < name.size();) {
        uint32_t c;
        const size_t n = Utf8At(name, i, c);
        if (n == 0 || !(i == 0 ? NameStart(c) : NameChar(c)))
            return false;
        i += n;
    }
    return true;
}
