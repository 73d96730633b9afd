/*
 * Tests winapi::ToUtf16 and ToUtf8 against fixed cases and against the C library's iconv.
 * Ill-formed UTF-8 must become one U+FFFD per maximal subpart, and each unpaired UTF-16 surrogate
 * must become one encoded replacement character. The random round trip builds well-formed UTF-16,
 * converts it with ToUtf8, and then requires both iconv and ToUtf16 to give back the starting
 * text.
 */
#include "winapi/utf.h"

#include <iconv.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

// The C library's converter as an independent oracle for well-formed text.
std::u16string IconvToUtf16(const std::string& utf8) {
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in = utf8;
    // Each UTF-8 byte yields at most two UTF-16LE bytes, so four bytes per input byte plus four
    // always leaves room.
    std::string out(in.size() * 4 + 4, '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    EXPECT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1));
    iconv_close(cd);
    // outLeft counts the unused bytes, so the written length is the buffer size minus it. UTF-16LE
    // puts the low byte first, and the loop joins each byte pair into one unit.
    const size_t bytes = out.size() - outLeft;
    std::u16string result(bytes / 2, u'\0');
    for (size_t i = 0; i < result.size(); ++i)
        result[i] = static_cast<char16_t>(static_cast<unsigned char>(out[2 * i]) |
                                          (static_cast<unsigned char>(out[2 * i + 1]) << 8));
    return result;
}

struct Utf8Case {
    const char* label;
    std::string utf8;
    std::u16string utf16;
};

// Overlong forms, encoded surrogates and values past U+10FFFF give one replacement per byte,
// because their second byte lies outside the range the lead byte allows. A truncated but valid
// prefix, such as two bytes of a three-byte sequence, gives a single replacement. The embedded-NUL
// case passes explicit lengths so that the NUL is part of both strings.
TEST(Utf, IllFormedUtf8BecomesOneReplacementPerMaximalSubpart) {
    const Utf8Case cases[] = {
        {"ascii", "abc", u"abc"},
        {"empty", "", u""},
        {"embedded nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"two-byte", "\xC3\xA9", u"\u00E9"},
        {"three-byte", "\xE6\x97\xA5", u"\u65E5"},
        {"four-byte to pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"max code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"lone continuation", "a\x80z", u"a\uFFFDz"},
        {"overlong two-byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated three-byte then ascii", "\xE6\x97z", u"\uFFFDz"},
        {"truncated four-byte at end", "\xF0\x9F\x98", u"\uFFFD"},
        {"invalid lead", "\xFF\xFE", u"\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(winapi::ToUtf16(c.utf8), c.utf16);
    }
}

TEST(Utf, Utf16ToUtf8HandlesPairsAndLoneSurrogates) {
    const Utf8Case cases[] = {
        {"pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"lone high at end", "a\xEF\xBF\xBD", std::u16string(u"a") + char16_t(0xD83D)},
        {"lone low", "\xEF\xBF\xBDz", std::u16string(1, char16_t(0xDE00)) + u"z"},
        {"high then ascii", "\xEF\xBF\xBDx", std::u16string(1, char16_t(0xD83D)) + u"x"},
        {"reversed pair", "\xEF\xBF\xBD\xEF\xBF\xBD", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}},
        {"bmp", "\xE2\x82\xAC", u"\u20AC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(winapi::ToUtf8(c.utf16), c.utf8);
    }
    // A null pointer gives an empty string.
    EXPECT_EQ(winapi::ToUtf8(static_cast<const char16_t*>(nullptr)), "");
    // The literal is split so that the 'e' is not read as a further hex digit of the preceding
    // \x9F escape.
    EXPECT_EQ(winapi::ToUtf8(u"Gr\u00FC\u00DFe"), "Gr\xC3\xBC\xC3\x9F"
                                                  "e");
}

TEST(Utf, WellFormedTextAgreesWithIconvBothWays) {
    // A fixed seed makes every run build the same 200 strings, so any failure repeats.
    std::mt19937 rng(1234);
    // The four choices match the UTF-8 lengths of one, two, three and four bytes; the first range
    // starts at 1, which keeps NUL out of the text.
    std::uniform_int_distribution<uint32_t> plane(0, 3);
    for (int round = 0; round < 200; ++round) {
        std::u16string text;
        for (int i = 0; i < 40; ++i) {
            uint32_t cp = 0;
            switch (plane(rng)) {
            case 0:
                cp = std::uniform_int_distribution<uint32_t>(1, 0x7F)(rng);
                break;
            case 1:
                cp = std::uniform_int_distribution<uint32_t>(0x80, 0x7FF)(rng);
                break;
            case 2:
                // Surrogate values are not characters, so any value drawn from that range is
                // replaced by 0x4E00.
                cp = std::uniform_int_distribution<uint32_t>(0x800, 0xFFFD)(rng);
                if (cp >= 0xD800 && cp <= 0xDFFF)
                    cp = 0x4E00;
                break;
            default:
                cp = std::uniform_int_distribution<uint32_t>(0x10000, 0x10FFFF)(rng);
                break;
            }
            // Supplementary code points split into a high and a low surrogate. For U+1F600, 0xF600
            // >> 10 is 0x3D, giving 0xD83D, and 0xF600 & 0x3FF is 0x200, giving 0xDE00.
            if (cp >= 0x10000) {
                text += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                text += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                text += static_cast<char16_t>(cp);
            }
        }
        const std::string utf8 = winapi::ToUtf8(text);
        // ASSERT ends the test at the first bad round instead of reporting every later one.
        ASSERT_EQ(IconvToUtf16(utf8), text);
        ASSERT_EQ(winapi::ToUtf16(utf8), text);
    }
}

} // namespace
