// The clock. Tests can set it to a fixed instant so that time stamps are predictable.
#pragma once

#include <cstdint>
#include <optional>

#include "winapi/types.h"

void GetSystemTime(SYSTEMTIME* utc);
void GetLocalTime(SYSTEMTIME* local);
// Milliseconds since an arbitrary start; wraps like the platform's.
DWORD GetTickCount();

namespace winapi {
// Milliseconds since 1970-01-01 UTC, from the test clock when one is set.
int64_t NowMilliseconds();
// Sets (or with nullopt clears) a fixed time, in milliseconds since 1970-01-01 UTC.
void SetTestClock(std::optional<int64_t> millisecondsSinceEpoch);
} // namespace winapi
