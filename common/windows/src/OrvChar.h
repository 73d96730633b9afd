// The character width of the foundation. One source serves both builds: 8-bit characters (UTF-8
// here) for the 32-bit deliverables, UTF-16 for the 64-bit plug-in (ORV_WIDE). wchar_t is 32 bits
// on this platform, so the wide build uses char16_t and its own formatting.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#ifdef ORV_WIDE
typedef char16_t TCHAR;
#define _T(x) u##x
#else
typedef char TCHAR;
#define _T(x) x
#endif

typedef std::basic_string<TCHAR> OrvText;

size_t OrvStrLen(const TCHAR* text);
int OrvStrCmp(const TCHAR* a, const TCHAR* b);
// Standard string-to-long rules (leading white space, sign, radix digits), in either width.
long OrvStrToL(const TCHAR* text, TCHAR** end, int radix);
// printf-style formatting into count characters, always NUL-terminated when count > 0; answers the
// length the whole output would have. In the wide build %s and %c take wide arguments, %hs and %hc
// 8-bit ones (as the platform's wide functions do).
int OrvVsnprintf(TCHAR* buffer, size_t count, const TCHAR* format, va_list args);
int OrvSnprintf(TCHAR* buffer, size_t count, const TCHAR* format, ...);
// "%d" and "%lf" reads: leading white space and a sign allowed; false when no number starts there.
bool OrvScanInt(const TCHAR* text, int* value);
bool OrvScanDouble(const TCHAR* text, double* value);
// Conversions at the edges (log file, registry store, file names).
std::string OrvToUtf8(const TCHAR* text);
OrvText OrvFromUtf8(const std::string& utf8);
