/*
 * Supplies the platform's clock calls from the C++ clocks. Wall time comes from the system clock,
 * or from a test value set with SetTestClock, read under one mutex. It is turned into SYSTEMTIME
 * fields by integer arithmetic on milliseconds since 1970. GetLocalTime shifts that count by the C
 * library's zone offset before the same conversion. GetTickCount reads the steady clock instead,
 * so the test clock never affects it.
 */
#include "winapi/clock.h"

#include <chrono>
#include <ctime>
#include <mutex>

namespace {

std::mutex gClockMutex;
// When set, NowMilliseconds answers this fixed count, so GetSystemTime and GetLocalTime report it
// too.
std::optional<int64_t> gTestClock;

// Rounds toward negative infinity where / truncates toward zero: FloorDiv(-1, 1000) is 0 - 1 = -1,
// so an instant just before 1970 falls in the previous second and day.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    // 146097 days make one 400-year era, as era * 400 below shows; floor division keeps negative
    // day counts in the earlier era.
    const int64_t era = FloorDiv(days, 146097);
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Years here run from March with leap day last: mp 0 is March, so January and February (mp 10
    // and 11) add one to the year below.
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

void FillFromEpochMilliseconds(int64_t ms, SYSTEMTIME* out) {
    const int64_t days = FloorDiv(ms, 86400000);
    const int64_t msOfDay = ms - days * 86400000;
    int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    out->wYear = static_cast<WORD>(year);
    out->wMonth = static_cast<WORD>(month);
    out->wDay = static_cast<WORD>(day);
    // Floor modulo keeps days before 1970 in 0..6: day -1 gives 3 - FloorDiv(3, 7) * 7 = 3, one
    // before day 0's 4.
    out->wDayOfWeek = static_cast<WORD>(days + 4 - FloorDiv(days + 4, 7) * 7); // 1970-01-01 was a Thursday
    out->wHour = static_cast<WORD>(msOfDay / 3600000);
    out->wMinute = static_cast<WORD>(msOfDay / 60000 % 60);
    out->wSecond = static_cast<WORD>(msOfDay / 1000 % 60);
    out->wMilliseconds = static_cast<WORD>(msOfDay % 1000);
}

} // namespace

namespace winapi {

int64_t NowMilliseconds() {
    {
        std::lock_guard lock(gClockMutex);
        if (gTestClock)
            return *gTestClock;
    }
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Passing nullopt goes back to the system clock.
void SetTestClock(std::optional<int64_t> millisecondsSinceEpoch) {
    std::lock_guard lock(gClockMutex);
    gTestClock = millisecondsSinceEpoch;
}

} // namespace winapi

void GetSystemTime(SYSTEMTIME* utc) {
    if (utc == nullptr)
        return;
    FillFromEpochMilliseconds(winapi::NowMilliseconds(), utc);
}

void GetLocalTime(SYSTEMTIME* local) {
    if (local == nullptr)
        return;
    const int64_t ms = winapi::NowMilliseconds();
    const int64_t seconds = FloorDiv(ms, 1000);
    std::tm parts{};
    const auto t = static_cast<std::time_t>(seconds);
    // The whole seconds go to localtime_r only to learn the zone offset in force at that instant.
    if (localtime_r(&t, &parts) == nullptr) {
        FillFromEpochMilliseconds(ms, local); // out of the C library's range: UTC is the best answer left
        return;
    }
    // The zone's offset at this instant, applied to the whole milliseconds so the fields stay consistent.
    FillFromEpochMilliseconds(ms + static_cast<int64_t>(parts.tm_gmtoff) * 1000, local);
}

DWORD GetTickCount() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // Keeps the low 32 bits, so the count wraps to 0 after 2^32 ms (about 49.7 days); the steady
    // clock's origin is unspecified, so only differences mean anything.
    return static_cast<DWORD>(static_cast<uint64_t>(ms));
}
