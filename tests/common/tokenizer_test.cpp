#include "ORVTokenizer.h"
#include "text_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

struct Step {
    std::string token;
    int status;
    TCHAR separator;
};

std::vector<Step> Steps(ORVTokenizer& tokenizer, int count) {
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        std::string token = U8(tokenizer.NextToken());
        steps.push_back({token, tokenizer.GetStatus(), tokenizer.GetLastSeparator()});
    }
    return steps;
}

TEST(ORVTokenizerTest, SplitsAtSeparators) {
    struct Case {
        const TCHAR* separators;
        const TCHAR* text;
        std::vector<Step> expected;
    };
    const Case cases[] = {
        // Adjacent separators give an empty token; a closing separator gives one more empty token.
        {_T(","),
         _T("a,,b,"),
         {{"a", 0, ','}, {"", 0, ','}, {"b", 0, ','}, {"", 0, 0}, {"", 1, 0}, {"", 1, 0}}},
        // Leading blanks are skipped; blanks inside and at the end stay.
        {_T(","), _T("  a b ,  c"), {{"a b ", 0, ','}, {"c", 0, 0}, {"", 1, 0}}},
        {_T(",;"), _T("x;y,z"), {{"x", 0, ';'}, {"y", 0, ','}, {"z", 0, 0}, {"", 1, 0}}},
        {_T(","), _T("single"), {{"single", 0, 0}, {"", 1, 0}}},
        {_T(""), _T("a,b"), {{"a,b", 0, 0}, {"", 1, 0}}},
        {nullptr, _T("a,b"), {{"a,b", 0, 0}, {"", 1, 0}}},
        // Only the space counts as a blank.
        {_T(","), _T("\tt"), {{"\tt", 0, 0}, {"", 1, 0}}},
        {_T(","), _T("  "), {{"", 0, 0}, {"", 1, 0}}},
        {_T(","), _T(","), {{"", 0, ','}, {"", 0, 0}, {"", 1, 0}}},
        // A blank can be a separator too; blanks are skipped before separators are looked for.
        {_T(" "), _T("a  b"), {{"a", 0, ' '}, {"b", 0, 0}, {"", 1, 0}}},
    };
    for (const Case& c : cases) {
        ORVTokenizer tokenizer(c.separators, c.text);
        std::vector<Step> steps = Steps(tokenizer, static_cast<int>(c.expected.size()));
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(U8(c.text) + " step " + std::to_string(i));
            EXPECT_EQ(steps[i].token, c.expected[i].token);
            EXPECT_EQ(steps[i].status, c.expected[i].status);
            EXPECT_EQ(steps[i].separator, c.expected[i].separator);
        }
    }
}

TEST(ORVTokenizerTest, StatusValues) {
    EXPECT_EQ(ORVTokenizer::TokenDelivered, 0);
    EXPECT_EQ(ORVTokenizer::NoMoreTokens, 1);
    EXPECT_EQ(ORVTokenizer::NotANumber, 2);
}

TEST(ORVTokenizerTest, ReadsNumbers) {
    struct Read {
        int radix;
        LONG value;
        int status;
    };
    struct Case {
        const TCHAR* text;
        std::vector<Read> reads;
    };
    const Case cases[] = {
        // Leading blanks skipped, the trailing blank ends the conversion; x is not a number.
        {_T("  7 ,x"), {{10, 7, 0}, {10, 0, 2}, {10, 0, 1}}},
        {_T("-5,+5"), {{10, 0, 2}, {10, 0, 2}}},
        // A letter digit in first place is not a number; a leading 0 makes it one.
        {_T("ff,0ff,FF"), {{16, 0, 2}, {16, 255, 0}, {16, 0, 2}}},
        {_T("12abc,0x1A,777"), {{10, 12, 0}, {16, 26, 0}, {8, 511, 0}}},
        // An empty token gives 0 with the status of the token read.
        {_T(",5"), {{10, 0, 0}, {10, 5, 0}, {10, 0, 1}}},
        // Beyond 32 bits the value saturates.
        {_T("99999999999,2147483647,2147483648"),
         {{10, LONG(INT32_MAX), 0}, {10, LONG(INT32_MAX), 0}, {10, LONG(INT32_MAX), 0}}},
        {_T("1920,1080"), {{10, 1920, 0}, {10, 1080, 0}}},
        // Radix outside what the conversion knows gives 0, no fault.
        {_T("5"), {{99, 0, 0}}},
    };
    for (const Case& c : cases) {
        ORVTokenizer tokenizer(_T(","), c.text);
        for (size_t i = 0; i < c.reads.size(); ++i) {
            SCOPED_TRACE(U8(c.text) + " read " + std::to_string(i));
            EXPECT_EQ(tokenizer.NextInt(c.reads[i].radix), c.reads[i].value);
            EXPECT_EQ(tokenizer.GetStatus(), c.reads[i].status);
        }
    }
}

TEST(ORVTokenizerTest, LongTokensAreCutAndTheirRestSkipped) {
    const size_t room = ORVTokenizer::TokenBufferSize - 1;
    for (size_t length : {room - 1, room, room + 1, size_t{500}}) {
        OrvText token;
        for (size_t i = 0; i < length; ++i)
            token.push_back(static_cast<TCHAR>(_T('0') + i % 10));
        OrvText text = token + _T(",next,") + token;
        ORVTokenizer tokenizer(_T(","), text.c_str());
        OrvText first = tokenizer.NextToken();
        EXPECT_EQ(first, token.substr(0, room)) << length;
        EXPECT_EQ(tokenizer.GetLastSeparator(), _T(','));
        EXPECT_EQ(U8(tokenizer.NextToken()), "next");
        EXPECT_EQ(OrvText(tokenizer.NextToken()), token.substr(0, room));
        EXPECT_EQ(tokenizer.GetStatus(), 0);
        EXPECT_EQ(U8(tokenizer.NextToken()), "");
        EXPECT_EQ(tokenizer.GetStatus(), 1);
    }
}

TEST(ORVTokenizerTest, KeepsFifteenSeparators) {
    // The 16th and 17th characters (p, q) are cut from the set.
    ORVTokenizer tokenizer(_T("abcdefghijklmnopq"), _T("1o2p3q4a5"));
    EXPECT_EQ(U8(tokenizer.NextToken()), "1");
    EXPECT_EQ(tokenizer.GetLastSeparator(), _T('o'));
    EXPECT_EQ(U8(tokenizer.NextToken()), "2p3q4");
    EXPECT_EQ(tokenizer.GetLastSeparator(), _T('a'));
    EXPECT_EQ(U8(tokenizer.NextToken()), "5");
}

TEST(ORVTokenizerTest, SetTextIgnoresMissingTextAndRestartsOnANewOne) {
    ORVTokenizer tokenizer(_T(","), _T("a,b"));
    EXPECT_EQ(U8(tokenizer.NextToken()), "a");
    tokenizer.SetText(nullptr);
    tokenizer.SetText(_T(""));
    EXPECT_EQ(U8(tokenizer.NextToken()), "b");
    EXPECT_EQ(U8(tokenizer.NextToken()), "");
    EXPECT_EQ(tokenizer.GetStatus(), 1);

    // The status is left as it was until the next token is read.
    TCHAR replacement[] = _T("c,d");
    tokenizer.SetText(replacement);
    EXPECT_EQ(tokenizer.GetStatus(), 1);
    replacement[0] = _T('X'); // the tokenizer works on its own copy
    EXPECT_EQ(U8(tokenizer.NextToken()), "c");
    EXPECT_EQ(tokenizer.GetStatus(), 0);
    tokenizer.SetText(_T("e"));
    EXPECT_EQ(U8(tokenizer.NextToken()), "e");
}

TEST(ORVTokenizerTest, WithoutAnyTextThereAreNoTokens) {
    for (const TCHAR* text : {static_cast<const TCHAR*>(nullptr), _T("")}) {
        ORVTokenizer tokenizer(_T(","), text);
        EXPECT_EQ(U8(tokenizer.NextToken()), "");
        EXPECT_EQ(tokenizer.GetStatus(), 1);
        EXPECT_EQ(tokenizer.NextInt(10), 0);
        EXPECT_EQ(tokenizer.GetStatus(), 1);
        tokenizer.SetText(_T("4"));
        EXPECT_EQ(tokenizer.NextInt(10), 4);
        EXPECT_EQ(tokenizer.GetStatus(), 0);
    }
}

TEST(ORVTokenizerTest, WideCharactersPassThrough) {
    OrvText text = OrvFromUtf8("Caf\xC3\xA9,\xE2\x82\xAC");
    ORVTokenizer tokenizer(_T(","), text.c_str());
    EXPECT_EQ(U8(tokenizer.NextToken()), "Caf\xC3\xA9");
    EXPECT_EQ(U8(tokenizer.NextToken()), "\xE2\x82\xAC");
}

} // namespace
