// Notification-area icons of the headless window model: each icon is a record (window, id, callback
// message, icon, tip, balloon) that tests read; mouse actions on an icon are the callback message
// posted to its window (wParam the icon id, lParam the mouse message), as the shell sends them.
// Icons are resource numbers here: LoadIconA answers a handle that names the number.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "winapi/types.h"
#include "winapi/window.h"

struct HICON__;
typedef HICON__* HICON;

#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))

constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;
constexpr UINT NIF_MESSAGE = 0x01;
constexpr UINT NIF_ICON = 0x02;
constexpr UINT NIF_TIP = 0x04;
constexpr UINT NIF_INFO = 0x10;
constexpr DWORD NIIF_NONE = 0;

struct NOTIFYICONDATAA {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    CHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    CHAR szInfo[256];
    UINT uTimeout;
    CHAR szInfoTitle[64];
    DWORD dwInfoFlags;
};

// A handle naming the icon resource (a number below 0x10000); null for a name, which there is none of.
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
// Adds, changes or removes the icon of (window, id). FALSE for a dead window, an add of an icon that
// exists, or a change or removal of one that does not.
BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data);

namespace winapi {
struct TrayIconRecord {
    HWND window = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;
    int icon = 0; // the resource number
    std::string tip;
    std::string balloon;
    std::string balloonTitle;
    UINT balloonTimeout = 0;
    DWORD balloonFlags = 0;
};
std::vector<TrayIconRecord> GetTrayIcons();
// The resource number of an icon handle (0 for null).
int IconResource(HICON icon);
// Makes Shell_NotifyIconA fail (true) as when the shell is not there, or work again.
void SetTrayUnavailable(bool unavailable);
} // namespace winapi
