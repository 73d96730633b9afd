// The few system services the tray program asks the platform for: the version, the system's text of
// an error code, system libraries looked up by name with their functions, the window icon messages
// and an icon drawn into a device context.
#pragma once

#include <string>

#include "winapi/gdi.h"
#include "winapi/tray.h"
#include "winapi/types.h"
#include "winapi/window.h"

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
// The version this layer stands in for (6.1 unless winapi::SetReportedVersion says otherwise); FALSE
// for a wrong structure size or when the version is made unavailable.
BOOL GetVersionExA(OSVERSIONINFOA* info);

constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
// The system's text of an error code ("...\r\n"), FORMAT_MESSAGE_FROM_SYSTEM only; answers the
// characters written (cut to fit), or 0 with the last error ERROR_MR_MID_NOT_FOUND for a code it has
// no text of.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     void* arguments);

// Cast back to the function's own type before a call.
typedef void (*FARPROC)();
// The system libraries are built in: "user32.dll" (any case) exports ChangeWindowMessageFilter. An
// unknown name gives null and ERROR_MOD_NOT_FOUND, an unknown function null and ERROR_PROC_NOT_FOUND.
HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

constexpr UINT WM_QUERYDRAGICON = 0x0037;
constexpr UINT WM_GETICON = 0x007F;
constexpr UINT WM_SETICON = 0x0080;
constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;
// Icons have no pictures here: an icon is drawn as a 32 x 32 square in a colour of its own number,
// framed in black, so a painting shows which icon went where.
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
COLORREF IconColour(HICON icon);

namespace winapi {
// What GetVersionExA reports; a major version of 0 makes it fail.
void SetReportedVersion(DWORD major, DWORD minor);
// Makes a system library (function empty) or one of its functions missing, or present again.
void SetSystemExportMissing(const std::string& library, const std::string& function, bool missing);
} // namespace winapi
