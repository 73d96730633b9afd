/*
 * Tests the character-width text layer: length and comparison of text, parsing of integers and
 * doubles, the printf-style formatter, and conversion to and from UTF-8. Numeric conversions are
 * checked against the C library's snprintf through ExpectLikeC. Text, characters, cutting to the
 * buffer and, in the wide build, narrow arguments, unknown conversions and ill-formed input are
 * checked against fixed expected strings. No test shares state with another.
 */
#include "OrvChar.h"
#include "text_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdio>
#include <string>

namespace {

// Formats with our formatter in this build's width and with the C library's narrow snprintf, the
// oracle; the results must agree character for character, and so must the answered lengths.
template <typename... Args> void ExpectLikeC(const char* format, Args... args) {
    // Both buffers hold 512 units; every format used here stays below that, including DBL_MAX
    // under %f (309 digits plus the fraction), so neither output is cut.
    char expected[512];
    int expectedLength = std::snprintf(expected, sizeof expected, format, args...);
    TCHAR actual[512];
    // The format is written as a narrow literal and converted to this build's character width, so
    // one format string drives both formatters.
    OrvText wideFormat = OrvFromUtf8(format);
    // The same variadic arguments go to both calls, so each caller must pass exactly the type the
    // length modifier names; this is why the callers below cast before %ld, %lu, %jd and %td.
    int actualLength = OrvSnprintf(actual, 512, wideFormat.c_str(), args...);
    // The result is converted to UTF-8 so that it can be compared with the narrow oracle in either
    // width.
    EXPECT_EQ(U8(actual), std::string(expected)) << format;
    EXPECT_EQ(actualLength, expectedLength) << format;
}

TEST(OrvCharTest, LengthAndComparison) {
    EXPECT_EQ(OrvStrLen(_T("")), 0u);
    EXPECT_EQ(OrvStrLen(_T("abc")), 3u);
    // A null pointer counts as empty text rather than failing.
    EXPECT_EQ(OrvStrLen(nullptr), 0u);
    const OrvText eAcute = OrvFromUtf8("\xC3\xA9");
    struct Case {
        const TCHAR* a;
        const TCHAR* b;
        int sign;
    };
    const Case cases[] = {
        {_T("abc"), _T("abc"), 0},
        {_T("abc"), _T("abd"), -1},
        {_T("abd"), _T("abc"), 1},
        {_T("ab"), _T("abc"), -1},
        {_T("a"), _T("A"), 1},
        {_T(""), nullptr, 0},
        // Characters above ASCII order after it: comparison is by unsigned unit.
        {_T("z"), eAcute.c_str(), -1},
    };
    for (const Case& c : cases) {
        // Only the sign is checked: (result > 0) - (result < 0) maps any negative, zero or
        // positive result to -1, 0 or 1.
        int result = OrvStrCmp(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << U8(c.a) << " / " << U8(c.b);
    }
}

TEST(OrvCharTest, StringToLong) {
    struct Case {
        const char* text;
        int radix;
        long value;
        // end is the offset of the first unparsed unit; for " 42x" the leading blank is skipped,
        // "42" is read and end stops at 3, on the 'x'.
        ptrdiff_t end;
    };
    // "z" and "" read no digit, so the value is 0 and end stays at the start. Radix 0 picks the
    // base from the prefix: "017" is octal 15 and "0x1F" is hex 31. A 20-digit overflow clamps to
    // LONG_MAX but still consumes every digit. The bytes after "12" are one unit in the wide build
    // and two in the narrow one, yet end is 2 in both.
    const Case cases[] = {
        {" 42x", 10, 42, 3},
        {"-17", 10, -17, 3},
        {"+5", 10, 5, 2},
        {"0x1F", 16, 31, 4},
        {"ff", 16, 255, 2},
        {"z", 10, 0, 0},
        {"", 10, 0, 0},
        {"0x1F", 0, 31, 4},
        {"017", 0, 15, 3},
        {"101", 2, 5, 3},
        {"12\xC3\xA9", 10, 12, 2},
        {"\t\n 8", 10, 8, 4},
        {"99999999999999999999", 10, LONG_MAX, 20},
    };
    for (const Case& c : cases) {
        OrvText text = OrvFromUtf8(c.text);
        TCHAR* end = nullptr;
        EXPECT_EQ(OrvStrToL(text.c_str(), &end, c.radix), c.value) << c.text;
        EXPECT_EQ(end - text.c_str(), c.end) << c.text;
    }
    // A null end pointer is accepted.
    EXPECT_EQ(OrvStrToL(_T("7"), nullptr, 10), 7);
}

TEST(OrvCharTest, ScanIntAndDouble) {
    struct IntCase {
        const TCHAR* text;
        bool ok;
        int value;
    };
    // 99 is a sentinel: each failing case expects it unchanged, so a failed scan must not write
    // its output. Overflow clamps to INT_MAX or INT_MIN, and "0x10" is read as decimal 0 with the
    // scan stopping at 'x'.
    const IntCase ints[] = {
        {_T("42"), true, 42},
        {_T("  -12abc"), true, -12},
        {_T("+3"), true, 3},
        {_T("abc"), false, 99},
        {_T(""), false, 99},
        {_T("-"), false, 99},
        {_T("99999999999"), true, INT_MAX},
        {_T("-99999999999"), true, INT_MIN},
        {_T("0x10"), true, 0},
    };
    for (const IntCase& c : ints) {
        int value = 99;
        EXPECT_EQ(OrvScanInt(c.text, &value), c.ok) << U8(c.text);
        EXPECT_EQ(value, c.value) << U8(c.text);
    }
    struct DoubleCase {
        const TCHAR* text;
        bool ok;
        double value;
    };
    // 7.0 plays the same sentinel role for the failing "." and "x1" cases; a valid prefix such as
    // "3.5e2" succeeds even with text after it.
    const DoubleCase doubles[] = {
        {_T("3.5e2x"), true, 350.0}, {_T(" -0.25"), true, -0.25}, {_T("1"), true, 1.0},
        {_T("."), false, 7.0},       {_T("x1"), false, 7.0},
    };
    for (const DoubleCase& c : doubles) {
        double value = 7.0;
        EXPECT_EQ(OrvScanDouble(c.text, &value), c.ok) << U8(c.text);
        EXPECT_EQ(value, c.value) << U8(c.text);
    }
    // Null text with a null output pointer reports failure for both scanners.
    EXPECT_FALSE(OrvScanInt(nullptr, nullptr));
    EXPECT_FALSE(OrvScanDouble(nullptr, nullptr));
}

TEST(OrvCharTest, FormatsNumbersLikeTheCLibrary) {
    // A trailing '|' makes padding visible in the compared output. The h and hh modifiers narrow
    // the int argument, so INT_MAX and INT_MIN below also test truncation to short and char.
    const char* intFormats[] = {"%d",   "%i",  "%5d|", "%-5d|", "%05d", "%+d",  "% d",   "%.3d",
                                "%x",   "%X",  "%#x",  "%#o",   "%o",   "%u",   "%8.4x", "%-+7d|",
                                "%hhd", "%hd", "%hhu", "%hx",   "%#X",  "%+.0d"};
    for (int value : {0, 1, -1, 42, 300, 70000, INT_MAX, INT_MIN})
        for (const char* f : intFormats)
            ExpectLikeC(f, value);
    for (long long value : {0LL, -5LL, 1LL << 40, LLONG_MIN, LLONG_MAX}) {
        ExpectLikeC("%lld", value);
        ExpectLikeC("%llx", value);
        ExpectLikeC("%20lld|", value);
        ExpectLikeC("%ld", static_cast<long>(value));
        ExpectLikeC("%lu", static_cast<unsigned long>(value));
        ExpectLikeC("%jd", static_cast<intmax_t>(value));
        ExpectLikeC("%td", static_cast<ptrdiff_t>(value));
    }
    for (size_t value : {size_t{0}, size_t{8294400}, SIZE_MAX}) {
        ExpectLikeC("%zu", value);
        ExpectLikeC("%zx", value);
    }
    const char* doubleFormats[] = {"%f",       "%.2f",  "%e",    "%E", "%g",      "%G", "%10.3f|",
                                   "%-10.1e|", "%+.3g", "%#.0f", "%a", "%012.4f", "%F"};
    for (double value : {0.0, -0.5, 29.97, 1e-7, 123456789.125, DBL_MAX})
        for (const char* f : doubleFormats)
            ExpectLikeC(f, value);
    ExpectLikeC("%Lf", 2.5L);
    ExpectLikeC("%*d|", 6, 42);
    // A negative width from '*' means left justification with width 6.
    ExpectLikeC("%*d|", -6, 42);
    ExpectLikeC("%.*f", 3, 1.0 / 3);
    // A negative precision from '*' counts as none, so the C default of six digits applies.
    ExpectLikeC("%.*f", -1, 1.0 / 3);
    ExpectLikeC("%-*.*f|", 9, 2, 3.14159);
    int local = 0;
    ExpectLikeC("%p", static_cast<void*>(&local));
    ExpectLikeC("%20p|", static_cast<void*>(&local));
    ExpectLikeC("100%% of %d%%", 7);
}

TEST(OrvCharTest, FormatsTextAndCharacters) {
    struct Case {
        const TCHAR* format;
        const TCHAR* text;
        const char* expected;
    };
    // A precision cuts text ("%.2s" gives "ab"), but a width narrower than the text never does
    // ("%2s" keeps "abcd").
    const Case cases[] = {
        {_T("[%s]"), _T("abc"), "[abc]"},      {_T("[%6s]"), _T("abc"), "[   abc]"},
        {_T("[%-6s]"), _T("abc"), "[abc   ]"}, {_T("[%.2s]"), _T("abc"), "[ab]"},
        {_T("[%4.1s]"), _T("abc"), "[   a]"},  {_T("[%s]"), _T(""), "[]"},
        {_T("[%2s]"), _T("abcd"), "[abcd]"},
    };
    for (const Case& c : cases) {
        TCHAR buffer[64];
        OrvSnprintf(buffer, 64, c.format, c.text);
        EXPECT_EQ(U8(buffer), c.expected) << U8(c.format);
    }
    TCHAR buffer[64];
    // Width pads %c like any field: "%3c" gives two blanks then 'b', and "%-3c" gives 'c' then two
    // blanks.
    OrvSnprintf(buffer, 64, _T("%c%3c%-3c|"), _T('a'), _T('b'), _T('c'));
    EXPECT_EQ(U8(buffer), "a  bc  |");
    OrvSnprintf(buffer, 64, _T("%*s|%-*s|"), 4, _T("x"), 3, _T("y"));
    EXPECT_EQ(U8(buffer), "   x|y  |");
    // A precision bounds what is read: the text need not be terminated.
    const TCHAR unterminated[3] = {_T('a'), _T('b'), _T('c')};
    OrvSnprintf(buffer, 64, _T("%.3s|%.*s"), unterminated, 2, unterminated);
    EXPECT_EQ(U8(buffer), "abc|ab");
}

TEST(OrvCharTest, CutsToTheBufferAndAnswersTheWholeLength) {
    TCHAR buffer[5];
    for (TCHAR& c : buffer)
        c = _T('#');
    // "abcdef-12" is 9 units; a 5-unit buffer keeps 4 of them plus the terminator, and the call
    // still answers 9.
    EXPECT_EQ(OrvSnprintf(buffer, 5, _T("%s-%d"), _T("abcdef"), 12), 9);
    EXPECT_EQ(U8(buffer), "abcd");
    // A size of 1 leaves room only for the terminator, but the answer is still the full length 3.
    EXPECT_EQ(OrvSnprintf(buffer, 1, _T("xyz")), 3);
    EXPECT_EQ(buffer[0], 0);
    // A null buffer with size 0 only counts: "%05d" of 3 would be "00003", so 5.
    EXPECT_EQ(OrvSnprintf(nullptr, 0, _T("%05d"), 3), 5);
    // A padded field larger than the buffer is counted, not stored.
    EXPECT_EQ(OrvSnprintf(buffer, 5, _T("%100000s|"), _T("x")), 100001);
    EXPECT_EQ(U8(buffer), "    ");
    // A null format answers 0 and still terminates the buffer.
    EXPECT_EQ(OrvSnprintf(buffer, 5, nullptr), 0);
    EXPECT_EQ(buffer[0], 0);
}

TEST(OrvCharTest, ConvertsToAndFromUtf8) {
    // The samples cover one-, two-, three- and four-byte UTF-8 sequences and the empty string;
    // each one must survive the round trip unchanged.
    const std::string samples[] = {
        "", "plain", "Caf\xC3\xA9", "\xE2\x82\xAC 5", "\xF0\x9F\x8E\xA5 clip", "\xE6\x97\xA5\xE6\x9C\xAC"};
    for (const std::string& s : samples) {
        OrvText text = OrvFromUtf8(s);
        EXPECT_EQ(OrvToUtf8(text.c_str()), s);
    }
    EXPECT_EQ(OrvToUtf8(nullptr), "");
    // In a 16-bit width a character outside the 16-bit plane takes two units, while "Café" stays
    // four units because é fits in one.
    if (sizeof(TCHAR) == 2) {
        EXPECT_EQ(OrvFromUtf8("\xF0\x9F\x8E\xA5").size(), 2u); // a surrogate pair
        EXPECT_EQ(OrvFromUtf8("Caf\xC3\xA9").size(), 4u);
    }
}

#ifdef ORV_WIDE

TEST(OrvCharTest, WideFormatsTakeWideTextAndNarrowOnRequest) {
    TCHAR buffer[128];
    // %s and %ls take wide text, %hs takes narrow UTF-8 text, %c takes a wide character and %hc a
    // narrow one; 29.97 under "%5.1f" becomes " 30.0".
    OrvSnprintf(buffer, 128, _T("%s=%d (%hs) %5.1f%% %c%hc %ls"), u"Caf\u00e9", -3, "\xE2\x82\xAC", 29.97,
                u'\u00e9', 'k', u"\U0001F3A5");
    EXPECT_EQ(U8(buffer), "Caf\xC3\xA9=-3 (\xE2\x82\xAC)  30.0% \xC3\xA9k \xF0\x9F\x8E\xA5");
    // Width and precision count UTF-16 units of the converted text.
    OrvSnprintf(buffer, 128, _T("[%4hs][%-3s][%.1hs]"), "\xC3\xA9", u"\u00e9", "ab");
    EXPECT_EQ(U8(buffer), "[   \xC3\xA9][\xC3\xA9  ][a]");
    OrvSnprintf(buffer, 128, _T("%s|%hs"), static_cast<const char16_t*>(nullptr),
                static_cast<const char*>(nullptr));
    // A null pointer of either width prints "(null)".
    EXPECT_EQ(U8(buffer), "(null)|(null)");
    // An 8-bit character above ASCII is a fragment of a sequence, not a character.
    OrvSnprintf(buffer, 128, _T("%hc"), '\xC3');
    EXPECT_EQ(U8(buffer), "\xEF\xBF\xBD");
    // Invalid UTF-8 arguments become replacement characters.
    OrvSnprintf(buffer, 128, _T("%hs"),
                "a\xFF"
                "b\xC3");
    EXPECT_EQ(U8(buffer), "a\xEF\xBF\xBD"
                          "b\xEF\xBF\xBD");
}

TEST(OrvCharTest, WideFormatsPassUnknownConversionsAndNeverWriteThroughN) {
    TCHAR buffer[64];
    int target = 1234;
    // The unknown "%y" is copied as written; "%n" consumes the pointer argument without writing to
    // it, so "%d" then takes 5. The answer 6 is the length of "a%yb|5".
    EXPECT_EQ(OrvSnprintf(buffer, 64, _T("a%yb%n|%d"), &target, 5), 6);
    EXPECT_EQ(U8(buffer), "a%yb|5");
    EXPECT_EQ(target, 1234);
    // A lone '%' at the end of the format is copied as written.
    OrvSnprintf(buffer, 64, _T("end%"));
    EXPECT_EQ(U8(buffer), "end%");
}

TEST(OrvCharTest, UnpairedSurrogatesBecomeReplacementCharacters) {
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
    // Each unpaired high or low surrogate becomes U+FFFD, encoded in UTF-8 as the three bytes EF
    // BF BD.
    EXPECT_EQ(OrvToUtf8(lone), "a\xEF\xBF\xBD"
                               "b\xEF\xBF\xBD");
    // Ill-formed UTF-8 gives one replacement per maximal ill-formed subpart: an encoded surrogate
    // and an overlong form are one per byte, a cut-short sequence is one for its whole start.
    EXPECT_EQ(OrvFromUtf8("\xED\xA0\x80"), OrvText(u"\uFFFD\uFFFD\uFFFD"));
    EXPECT_EQ(OrvFromUtf8("\xC0\xAF"), OrvText(u"\uFFFD\uFFFD"));
    // "\xE2\x82" is a cut-short three-byte start and gives one replacement; the stray continuation
    // byte after the 'x' gives another.
    EXPECT_EQ(OrvFromUtf8("\xE2\x82x\x82"), OrvText(u"\uFFFDx\uFFFD"));
}

#endif

} // namespace
