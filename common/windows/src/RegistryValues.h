// Reading and writing single values of the registry. Every value the suite keeps there is a REG_SZ
// text stored without its NUL; numbers are "%d" texts. Unless another key is given, the key is the
// shared settings key.
#pragma once

#include "ORVString.h"
#include "OrvChar.h"
#include "winapi/registry.h"

#define ORV_SETTINGS_KEY _T("SOFTWARE\\ORVANE\\VFW Encoder/Decoder\\QNLT")

enum RegValueKind {
    RegKindInteger = 2, // "%d" text to a 32-bit integer
    RegKindDouble = 4,  // "%lf" text to a double
    RegKindText = 0,    // any other kind: the text itself
};

// Reads one value into data. For text kinds *size is the buffer size in bytes on entry and the
// bytes copied (without the NUL) on return; the text is always NUL-terminated (so a buffer of
// fewer than one character receives nothing). 0 success, -1 value unreadable, -2 key unopenable
// (*size is then 0).
int RegReadValue(HKEY root, void* data, int kind, DWORD* size, const TCHAR* valueName,
                 const TCHAR* keyPath = ORV_SETTINGS_KEY, DWORD accessFlags = 0);

// Writes one value as REG_SZ: kind 2 formats the int at data with "%d", kind 4 the double with "%g",
// other kinds take textLength characters of the text (never past its NUL). The key is created
// when missing. 0 success, -1 failure.
int RegWriteValue(HKEY root, const void* data, int kind, DWORD textLength, const TCHAR* valueName,
                  const TCHAR* keyPath = ORV_SETTINGS_KEY, DWORD accessFlags = 0);

// True when keyPath (with "\" and subKey appended when given) opens for reading.
bool RegKeyExists(HKEY root, const TCHAR* keyPath, const TCHAR* subKey);

// Values of the settings key under HKEY_CURRENT_USER.
int RegReadInt(const TCHAR* valueName, DWORD accessFlags = 0);
const TCHAR* RegReadString(const TCHAR* valueName, ORVString& out, DWORD accessFlags = 0);
int RegWriteInt(const TCHAR* valueName, int value);
