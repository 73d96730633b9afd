/*
 * Tests the message-box shim: MessageBoxA and MessageBoxW hand each request to a replaceable sink.
 * With no sink set, the default prints "caption: text" to stderr and at once returns the default
 * button of the type's button set. DefaultMessageBoxAnswer is checked over a table of button sets
 * and default-button flags. The other tests install sinks that record requests and script answers,
 * a sink that replaces itself during a call, and sink swaps while several threads show boxes.
 * TearDown puts the default sink back so that no test's sink outlives it.
 */
#include "winapi/msgbox.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

class MessageBoxTest : public ::testing::Test {
protected:
    // Passing an empty function restores the default sink; without this, a lambda capturing a
    // finished test's locals would stay installed.
    void TearDown() override { winapi::SetMessageBoxSink({}); }
};

TEST_F(MessageBoxTest, DefaultAnswerIsTheDefaultButtonOfTheSet) {
    struct Case {
        UINT type;
        int answer;
    };
    // Each row pairs a type with the answer the default gives. For example, MB_YESNOCANCEL |
    // MB_DEFBUTTON3 picks the third button, Cancel, while MB_YESNO | MB_DEFBUTTON3 names a third
    // button the pair lacks and gets Yes.
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_DEFBUTTON2, IDOK}, // a default the set lacks falls back to the first button
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNO | MB_DEFBUTTON3, IDYES},
        {MB_YESNOCANCEL, IDYES},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_RETRYCANCEL, IDRETRY},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_ABORTRETRYIGNORE, IDABORT},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
        {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_TOPMOST | MB_SYSTEMMODAL,
         IDNO}, // other bits ignored
    };
    for (const auto& c : cases) {
        // The type is traced as a number so that a failing row can be found in the table.
        SCOPED_TRACE(c.type);
        EXPECT_EQ(winapi::DefaultMessageBoxAnswer(c.type), c.answer);
    }
}

TEST_F(MessageBoxTest, DefaultSinkPrintsCaptionAndTextAndAnswersAtOnce) {
    ::testing::internal::CaptureStderr();
    const int answer = MessageBoxA(nullptr, "Disk is full", "Quenlith", MB_YESNOCANCEL | MB_DEFBUTTON3);
    const int wide = MessageBoxW(nullptr, u"Gr\u00FC\u00DFe", u"Titel", MB_OK);
    // Null text and caption still answer at once: the caption prints as "Error" and the text as
    // nothing, as the expected output below shows.
    const int untitled = MessageBoxA(nullptr, nullptr, nullptr, MB_RETRYCANCEL);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_EQ(wide, IDOK);
    EXPECT_EQ(untitled, IDRETRY);
    // The wide text arrives as UTF-8. The literal is split because a following "e" would otherwise
    // be read as a further hex digit of the escape.
    EXPECT_EQ(printed, "Quenlith: Disk is full\nTitel: Gr\xC3\xBC\xC3\x9F"
                       "e\nError: \n");
}

TEST_F(MessageBoxTest, SinkCapturesTextsAndScriptsAnswers) {
    std::vector<winapi::MessageBoxRequest> seen;
    const auto previous = winapi::SetMessageBoxSink([&](const winapi::MessageBoxRequest& r) {
        seen.push_back(r);
        // The first call gets IDNO and later ones IDRETRY, so the two answers show which call
        // reached the sink.
        return seen.size() == 1 ? IDNO : IDRETRY;
    });
    EXPECT_FALSE(previous); // the default was in place
    EXPECT_EQ(MessageBoxA(nullptr, "Overwrite?", "Cardwright", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, u"\u65E5\u672C", u"QNLT", MB_RETRYCANCEL), IDRETRY);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, "Overwrite?");
    EXPECT_EQ(seen[0].caption, "Cardwright");
    EXPECT_EQ(seen[0].type, MB_YESNO | MB_ICONQUESTION);
    // Wide text reaches the sink converted to UTF-8, like the printed form.
    EXPECT_EQ(seen[1].text, "\xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_EQ(seen[1].caption, "QNLT");

    // Clearing returns the scripted sink, which is therefore non-empty; from then on, calls print
    // and answer by default, so seen stays at two.
    const auto mine = winapi::SetMessageBoxSink({});
    EXPECT_TRUE(mine);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "back", "to default", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to default: back\n");
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(MessageBoxTest, SinkMayReplaceItselfWhileShowing) {
    // The running sink installs its successor: the first call still gets IDABORT from the sink
    // being replaced, and only the next call reaches the new one.
    winapi::SetMessageBoxSink([](const winapi::MessageBoxRequest&) {
        winapi::SetMessageBoxSink([](const winapi::MessageBoxRequest&) { return IDIGNORE; });
        return IDABORT;
    });
    EXPECT_EQ(MessageBoxA(nullptr, "a", "b", MB_ABORTRETRYIGNORE), IDABORT);
    EXPECT_EQ(MessageBoxA(nullptr, "a", "b", MB_ABORTRETRYIGNORE), IDIGNORE);
}

// Four threads make 500 calls each, 2000 in all, while this thread reinstalls the same sink 200
// times. Each call must reach a sink exactly once, whatever the timing of the swaps. The counter
// is atomic because calls run concurrently.
TEST_F(MessageBoxTest, ThreadsShowBoxesWhileTheSinkChanges) {
    std::atomic<int> counted{0};
    auto counting = [&](const winapi::MessageBoxRequest&) {
        counted.fetch_add(1);
        return IDYES;
    };
    winapi::SetMessageBoxSink(counting);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i)
                EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_YESNO), IDYES);
        });
    for (int i = 0; i < 200; ++i)
        winapi::SetMessageBoxSink(counting);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counted.load(), 2000);
}

} // namespace
