/*
 * Checks at compile time that the fixed-width integer, character and result types have the widths
 * and signedness stated, and that SYSTEMTIME has its 16-byte layout, so a mismatch stops the build
 * instead of failing at run time.
 */
#include "winapi/types.h"

#include <type_traits>

// Sizes and signedness that file formats and binary interfaces depend on, whatever long is here.
static_assert(sizeof(BYTE) == 1 && sizeof(WORD) == 2 && sizeof(DWORD) == 4 && sizeof(LONG) == 4);
static_assert(sizeof(ULONG) == 4 && sizeof(UINT) == 4 && sizeof(INT) == 4 && sizeof(BOOL) == 4);
static_assert(sizeof(SHORT) == 2 && sizeof(USHORT) == 2 && sizeof(LONGLONG) == 8 && sizeof(DWORD64) == 8);
static_assert(sizeof(WCHAR) == 2 && sizeof(HRESULT) == 4);
static_assert(std::is_unsigned_v<DWORD> && std::is_signed_v<LONG> && std::is_signed_v<HRESULT>);
// The _PTR types and the message parameters must hold a pointer, so they follow the pointer size
// instead of a fixed width.
static_assert(sizeof(LONG_PTR) == sizeof(void*) && sizeof(ULONG_PTR) == sizeof(void*));
static_assert(sizeof(WPARAM) == sizeof(void*) && sizeof(LPARAM) == sizeof(void*));
static_assert(sizeof(SYSTEMTIME) == 16 && offsetof(SYSTEMTIME, wDayOfWeek) == 4 &&
              offsetof(SYSTEMTIME, wMilliseconds) == 14);
