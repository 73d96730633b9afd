/*
 * Tests ORVString, a text type that owns a copy of its characters and whose length is counted in
 * units of the build's width. The tests cover empty and null construction, assignment from text
 * (including text taken from its own buffer), TrimRight, and Format. Format output is cut to
 * FormatBufferSize - 1 units and keeps its terminator.
 */
#include "ORVString.h"
#include "text_support.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace {

TEST(ORVStringTest, ConstructsEmptyFromNothingOrNull) {
    ORVString empty;
    // A null pointer gives an empty string whose text is still a valid empty text, not null.
    ORVString fromNull(nullptr);
    for (const ORVString* s : {&empty, &fromNull}) {
        EXPECT_TRUE(s->IsEmpty());
        EXPECT_EQ(s->GetLength(), 0);
        ASSERT_NE(s->GetText(), nullptr);
        EXPECT_EQ(s->GetText()[0], 0);
    }
}

TEST(ORVStringTest, CopiesItsText) {
    TCHAR source[] = _T("folder");
    ORVString s(source);
    // Changing the source after construction leaves s unchanged, because the constructor copied
    // the text.
    source[0] = _T('X');
    EXPECT_EQ(U8(s.GetText()), "folder");
    EXPECT_EQ(s.GetLength(), 6);
    EXPECT_FALSE(s.IsEmpty());
    s.Clear();
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(U8(s.GetText()), "");
}

TEST(ORVStringTest, LengthCountsCharactersOfTheWidth) {
    // Two characters of the Latin-1 range: 2 UTF-16 units, 4 UTF-8 bytes.
    ORVString s(OrvFromUtf8("\xC3\xA9\xC3\xA8").c_str());
    EXPECT_EQ(s.GetLength(), sizeof(TCHAR) == 1 ? 4 : 2);
    EXPECT_EQ(U8(s.GetText()), "\xC3\xA9\xC3\xA8");
}

TEST(ORVStringTest, TextAssignmentAnswersACopyOfTheNewValue) {
    ORVString s;
    // Assigning text answers an ORVString by value, so result is separate: changing it later
    // leaves s as "value".
    static_assert(std::is_same_v<decltype(s = _T("x")), ORVString>);
    ORVString result = (s = _T("value"));
    EXPECT_EQ(U8(result.GetText()), "value");
    result = _T("changed");
    EXPECT_EQ(U8(s.GetText()), "value");
    s = nullptr;
    EXPECT_TRUE(s.IsEmpty());
}

TEST(ORVStringTest, AssignsItsOwnText) {
    ORVString s(_T("same"));
    s = s.GetText();
    EXPECT_EQ(U8(s.GetText()), "same");
    // The source points into s's own buffer, two units in, so only the tail "me" remains.
    s = s.GetText() + 2;
    EXPECT_EQ(U8(s.GetText()), "me");
}

TEST(ORVStringTest, TrimRightRemovesEveryTrailingOccurrence) {
    struct Case {
        const TCHAR* text;
        TCHAR c;
        const char* expected;
    };
    const Case cases[] = {
        {_T("C:\\Clips\\Card\\\\\\"), _T('\\'), "C:\\Clips\\Card"},
        {_T("C:\\Clips\\Card"), _T('\\'), "C:\\Clips\\Card"},
        {_T("\\\\\\"), _T('\\'), ""},
        {_T("\\"), _T('\\'), ""},
        {_T(""), _T('\\'), ""},
        {_T("\\a\\"), _T('\\'), "\\a"},
        {_T("name  "), _T(' '), "name"},
        {_T("  name"), _T(' '), "  name"},
    };
    for (const Case& c : cases) {
        ORVString s(c.text);
        ORVString& result = s.TrimRight(c.c);
        // TrimRight answers s itself. It removes only trailing occurrences of the given character;
        // leading ones stay.
        EXPECT_EQ(&result, &s);
        EXPECT_EQ(U8(s.GetText()), c.expected) << U8(c.text);
        EXPECT_EQ(s.GetLength(), static_cast<int>(std::string(c.expected).size()));
    }
}

TEST(ORVStringTest, FormatsWithArguments) {
    ORVString s;
    s.Format(_T("%s-%04d-%x"), _T("clip"), 7, 255u);
    EXPECT_EQ(U8(s.GetText()), "clip-0007-ff");
    s.Format(_T("%d"), 0);
    EXPECT_EQ(U8(s.GetText()), "0");
    s.Format(nullptr);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(ORVStringTest, FormatMayTakeItsOwnText) {
    ORVString s(_T("C:\\Clips"));
    // The first argument is s's own text, which Format must read before it replaces it.
    s.Format(_T("%s\\%s"), s.GetText(), _T("VIDEO"));
    EXPECT_EQ(U8(s.GetText()), "C:\\Clips\\VIDEO");
}

TEST(ORVStringTest, FormatCutsToTheBufferAndKeepsItsTerminator) {
    // One unit of the buffer is kept for the terminator.
    const size_t room = ORVString::FormatBufferSize - 1;
    struct Case {
        size_t length;
        size_t expected;
    };
    const Case cases[] = {{0, 0}, {room - 1, room - 1}, {room, room}, {room + 1, room}, {5000, room}};
    for (const Case& c : cases) {
        OrvText text;
        for (size_t i = 0; i < c.length; ++i)
            text.push_back(static_cast<TCHAR>(_T('a') + i % 26));
        ORVString s;
        s.Format(_T("%s"), text.c_str());
        EXPECT_EQ(static_cast<size_t>(s.GetLength()), c.expected) << c.length;
        EXPECT_EQ(OrvText(s.GetText()), text.substr(0, c.expected)) << c.length;
    }
    // Cut inside a conversion's output, after literal text.
    ORVString s;
    // "%1000d" fills indices 0 to 999 (999 blanks and then '1'), so '|' is at index 1000. The
    // "%100d" field then runs past room and is cut.
    s.Format(_T("%1000d|%100d"), 1, 2);
    EXPECT_EQ(s.GetLength(), static_cast<int>(room));
    EXPECT_EQ(s.GetText()[1000], _T('|'));
}

} // namespace
