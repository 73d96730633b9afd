/*
 * Converts between UTF-16 and UTF-8 without ever failing: a malformed part in either direction
 * becomes U+FFFD and the rest converts normally. The UTF-16 side joins valid surrogate pairs into
 * one code point and encodes each code point in one to four bytes. The UTF-8 side decodes each
 * sequence while checking the byte ranges that rule out overlong forms, surrogates and values past
 * U+10FFFF, then splits supplementary code points back into surrogate pairs.
 */
#include "winapi/utf.h"

#include <cstdint>

namespace winapi {
namespace {

constexpr char32_t Replacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
    // The byte count follows the range: U+00E9, below 0x800, gives the two bytes C3 A9.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

std::string Utf16ToUtf8(const char16_t* text, size_t length) {
    std::string out;
    // Sized for mostly ASCII text; longer output simply grows.
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const char16_t c = text[i];
        if (IsHighSurrogate(c) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
            // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            const char32_t full = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            AppendUtf8(out, full);
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            AppendUtf8(out, Replacement); // an unpaired half has no code point of its own
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

} // namespace

std::string ToUtf8(const std::u16string& text) {
    return Utf16ToUtf8(text.data(), text.size());
}

std::string ToUtf8(const char16_t* text) {
    if (text == nullptr)
        return {};
    // The length is taken up to the first NUL.
    return ToUtf8(std::u16string(text));
}

// Ill-formed input becomes one U+FFFD per maximal ill-formed subpart, the usual practice, so that a
// bad byte never swallows the good characters after it.
std::u16string ToUtf16(const std::string& utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t c = 0;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        // C0 and C1 could only start overlong two-byte forms, so they fall to the error branch
        // together with F5 and above and stray continuation bytes.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            c = lead & 0x0F;
            if (lead == 0xE0)
                lo = 0xA0; // overlong
            if (lead == 0xED)
                hi = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            c = lead & 0x07;
            if (lead == 0xF0)
                lo = 0x90; // overlong
            if (lead == 0xF4)
                hi = 0x8F; // beyond U+10FFFF
        } else {
            out.push_back(Replacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            // Running past the end counts as a bad byte, so a truncated sequence ends in one
            // U+FFFD.
            const unsigned char b = j < n ? s[j] : 0;
            const unsigned char min = k == 0 ? lo : 0x80;
            const unsigned char max = k == 0 ? hi : 0xBF;
            // For E2 82 41 the third byte fails, so E2 82 become one U+FFFD and 41 is decoded next
            // as 'A'.
            if (j >= n || b < min || b > max) {
                ok = false;
                break;
            }
            c = (c << 6) | (b & 0x3F);
        }
        if (!ok) {
            out.push_back(Replacement);
            i = j; // the lead and the valid continuation bytes seen so far form one subpart
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            // 0x1F600 - 0x10000 = 0xF600, giving D800 + 0x3D and DC00 + 0x200, that is D83D DE00.
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i = j;
    }
    return out;
}

} // namespace winapi
