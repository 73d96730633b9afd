/*
 * Tests the debug-output layer. A hook installed with SetDebugOutputHook receives each
 * OutputDebugStringA and OutputDebugStringW text as UTF-8, and null strings are dropped. With no
 * hook, the text reaches standard error only when QUENLITH_DEBUG_OUTPUT is "1". TearDown clears
 * both the hook and the variable, so each test starts with neither.
 */
#include "winapi/debugout.h"

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

class DebugOutputTest : public ::testing::Test {
protected:
    void TearDown() override {
        winapi::SetDebugOutputHook({});
        unsetenv("QUENLITH_DEBUG_OUTPUT");
    }
};

TEST_F(DebugOutputTest, HookReceivesUtf8Text) {
    std::vector<std::string> seen;
    // SetDebugOutputHook answers the hook it replaced; TearDown left none, so previous is empty
    // here.
    const auto previous = winapi::SetDebugOutputHook([&](const std::string& text) { seen.push_back(text); });
    EXPECT_FALSE(previous);
    OutputDebugStringA("MaxQuality = 1\n");
    // The UTF-16 text holds ü, ß and one character written as a surrogate pair; the hook must see
    // them as two-, two- and four-byte UTF-8 sequences.
    OutputDebugStringW(u"Gr\u00FC\u00DFe \U0001F600");
    OutputDebugStringA(nullptr);
    OutputDebugStringW(nullptr);
    // The two null calls never reach the hook, so only two texts arrive.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "MaxQuality = 1\n");
    EXPECT_EQ(seen[1], "Gr\xC3\xBC\xC3\x9F"
                       "e \xF0\x9F\x98\x80");
    EXPECT_TRUE(winapi::SetDebugOutputHook({}));
}

TEST_F(DebugOutputTest, WithoutHookTextGoesToStandardErrorOnlyWhenAsked) {
    struct Case {
        const char* env; // nullptr: unset
        const char* expected;
    };
    // Only the exact value "1" turns the standard-error copy on; "yes" and "0" leave it off, like
    // an unset variable.
    const Case cases[] = {{nullptr, ""}, {"0", ""}, {"yes", ""}, {"1", "shown\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        if (c.env)
            setenv("QUENLITH_DEBUG_OUTPUT", c.env, 1);
        else
            unsetenv("QUENLITH_DEBUG_OUTPUT");
        ::testing::internal::CaptureStderr();
        OutputDebugStringA("shown\n");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
    }
}

TEST_F(DebugOutputTest, ThreadsWriteWhileTheHookChanges) {
    std::mutex mutex;
    size_t count = 0;
    auto hook = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(text, "line\n");
        ++count;
    };
    winapi::SetDebugOutputHook(hook);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i)
                OutputDebugStringA("line\n");
        });
    // The same hook is reinstalled 200 times while the writers run; 4 threads of 500 lines must
    // still give 2000 calls, none lost during a swap.
    for (int i = 0; i < 200; ++i)
        winapi::SetDebugOutputHook(hook);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(count, 2000u);
}

} // namespace
