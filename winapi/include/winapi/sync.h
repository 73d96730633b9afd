// Named mutexes and the thread's last error. A named mutex is a lock file in the runtime folder's
// "mutex" folder (winapi/messages.h names the runtime folder): every handle holds a shared lock on it,
// so the name exists while any process holds a handle and is gone when the last one closes or its
// process ends, however it ends. Named mutexes here tell only whether the name existed; waiting on
// them is not offered.
#pragma once

#include "winapi/types.h"

constexpr DWORD ERROR_ALREADY_EXISTS = 183;

DWORD GetLastError();
void SetLastError(DWORD error);

// Creates or opens the named mutex. The last error is ERROR_ALREADY_EXISTS when a handle of that name
// was open anywhere already (this process included), else 0. Null (with the last error set) when the
// lock file cannot be made. A null name gives a handle that names nothing.
HANDLE CreateMutexA(void* attributes, BOOL initialOwner, LPCSTR name);
// Closes a handle of CreateMutexA; FALSE for any other value.
BOOL CloseHandle(HANDLE handle);
