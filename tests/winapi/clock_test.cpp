/*
 * Tests the winapi clock: SetTestClock fixes NowMilliseconds, and GetSystemTime must split that
 * instant into the right calendar fields, checked against a table and against gmtime_r over a wide
 * span. GetLocalTime must apply the TZ zone, and clearing the test clock must bring back the real
 * clock. TearDown clears the test clock after each test.
 */
#include "winapi/clock.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace {

class ClockTest : public ::testing::Test {
protected:
    // Without this a fixed clock would stay in force for every later test in the process.
    void TearDown() override { winapi::SetTestClock(std::nullopt); }
};

// gmtime_r is the oracle for the calendar fields; day of week included.
void ExpectMatchesGmtime(int64_t ms, const SYSTEMTIME& st) {
    // Division rounds toward zero, so negative values are floored by hand: ms = -1 gives (-1 -
    // 999) / 1000 = -1 second, which is 23:59:59 on the previous day.
    const auto seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm parts{};
    ASSERT_NE(gmtime_r(&seconds, &parts), nullptr);
    EXPECT_EQ(st.wYear, parts.tm_year + 1900);
    EXPECT_EQ(st.wMonth, parts.tm_mon + 1);
    EXPECT_EQ(st.wDay, parts.tm_mday);
    EXPECT_EQ(st.wDayOfWeek, parts.tm_wday);
    EXPECT_EQ(st.wHour, parts.tm_hour);
    EXPECT_EQ(st.wMinute, parts.tm_min);
    EXPECT_EQ(st.wSecond, parts.tm_sec);
    // The same floor for the remainder: ms = -1 gives ((-1 % 1000) + 1000) % 1000 = 999.
    EXPECT_EQ(st.wMilliseconds, ((ms % 1000) + 1000) % 1000);
}

TEST_F(ClockTest, SystemTimeFollowsTheTestClock) {
    struct Case {
        int64_t ms;
        WORD year, month, day, dayOfWeek, hour, minute, second, milli;
    };
    const Case cases[] = {
        {0, 1970, 1, 1, 4, 0, 0, 0, 0},
        {951782400123, 2000, 2, 29, 2, 0, 0, 0, 123},      // leap day of a century leap year
        {1797292799999, 2026, 12, 14, 1, 23, 59, 59, 999}, // last millisecond of a Monday
        {4102444800000, 2100, 1, 1, 5, 0, 0, 0, 0},        // 2100 is not a leap year
        {-1, 1969, 12, 31, 3, 23, 59, 59, 999},
        {-11644473600000, 1601, 1, 1, 1, 0, 0, 0, 0}, // the platform's epoch
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        winapi::SetTestClock(c.ms);
        // The test clock must come back unchanged, negative values included.
        EXPECT_EQ(winapi::NowMilliseconds(), c.ms);
        SYSTEMTIME st{};
        GetSystemTime(&st);
        EXPECT_EQ(st.wYear, c.year);
        EXPECT_EQ(st.wMonth, c.month);
        EXPECT_EQ(st.wDay, c.day);
        EXPECT_EQ(st.wDayOfWeek, c.dayOfWeek);
        EXPECT_EQ(st.wHour, c.hour);
        EXPECT_EQ(st.wMinute, c.minute);
        EXPECT_EQ(st.wSecond, c.second);
        EXPECT_EQ(st.wMilliseconds, c.milli);
    }
}

TEST_F(ClockTest, SystemTimeAgreesWithGmtimeAcrossCenturies) {
    // The step is 37 days, 7 hours and 61.001 seconds, so successive samples fall on different
    // hours, minutes, seconds and milliseconds instead of always at midnight.
    for (int64_t ms = -2208988800000; ms < 7258118400000; ms += 86400000LL * 37 + 3600000LL * 7 + 61001) {
        winapi::SetTestClock(ms);
        SYSTEMTIME st{};
        GetSystemTime(&st);
        ExpectMatchesGmtime(ms, st);
        // Stops at the first instant that disagrees rather than repeating the failure for every
        // later sample.
        if (HasFailure())
            return;
    }
}

TEST_F(ClockTest, LocalTimeAppliesTheZone) {
    const char* saved = std::getenv("TZ");
    const std::string savedTz = saved ? saved : "";
    // In the POSIX TZ form a negative offset lies east of UTC, so local time is UTC + 3 hours;
    // tzset makes the C library read the new value.
    setenv("TZ", "XST-3", 1); // three hours east of UTC, no daylight saving
    tzset();
    winapi::SetTestClock(1797292799999); // 2026-12-14 23:59:59.999 UTC
    SYSTEMTIME local{};
    GetLocalTime(&local);
    // The zone is restored before any check, so a failure cannot leave the changed zone in force
    // for later tests.
    if (saved)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(local.wYear, 2026);
    EXPECT_EQ(local.wMonth, 12);
    EXPECT_EQ(local.wDay, 15);
    EXPECT_EQ(local.wDayOfWeek, 2);
    EXPECT_EQ(local.wHour, 2);
    EXPECT_EQ(local.wMinute, 59);
    EXPECT_EQ(local.wSecond, 59);
    EXPECT_EQ(local.wMilliseconds, 999);
}

TEST_F(ClockTest, WithoutTestClockTheRealClockRuns) {
    winapi::SetTestClock(5);
    winapi::SetTestClock(std::nullopt);
    // time() truncates to whole seconds, so the real clock may run up to a second past before; the
    // bounds allow one second below and a minute above.
    const int64_t before = static_cast<int64_t>(std::time(nullptr)) * 1000;
    const int64_t now = winapi::NowMilliseconds();
    EXPECT_GE(now, before - 1000);
    EXPECT_LE(now, before + 60000);
    SYSTEMTIME st{};
    GetSystemTime(&st);
    EXPECT_GE(st.wYear, 2024);
    // A null pointer must be ignored rather than written.
    GetSystemTime(nullptr); // no crash
    GetLocalTime(nullptr);
    const DWORD t1 = GetTickCount();
    const DWORD t2 = GetTickCount();
    // Unsigned subtraction stays correct across the 32-bit wrap: t1 = 0xFFFFFFF0 and t2 = 0x10
    // give 0x20.
    EXPECT_LE(static_cast<DWORD>(t2 - t1), 60000u); // steady, modulo the wrap
}

} // namespace
