// The headless window model: windows are records (class name, text, id, style, rectangle, parent or
// owner, visibility, and per-class data such as a tooltip's tools) kept by the layer. There is no
// screen; a primary screen of settable size (default 1920 x 1080) gives the desktop its rectangle.
// Child windows (WS_CHILD) keep their rectangle in their parent's client coordinates, other windows
// in screen coordinates; windows have no frame, so the client area is the whole window.
//
// Every call checks its handle against the live records and is thread-safe (one lock for the model).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "winapi/gdi.h"
#include "winapi/types.h"

struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
struct HMENU__;
typedef HMENU__* HMENU;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// Tooltip control.
#define TOOLTIPS_CLASSA "tooltips_class32"
#define TOOLTIPS_CLASSW u"tooltips_class32"
constexpr DWORD TTS_ALWAYSTIP = 0x01;
constexpr DWORD TTS_NOPREFIX = 0x02;
constexpr UINT TTF_IDISHWND = 0x0001;
constexpr UINT TTF_CENTERTIP = 0x0002;
constexpr UINT TTF_SUBCLASS = 0x0010;
constexpr UINT WM_USER = 0x0400;
constexpr UINT TTM_ACTIVATE = WM_USER + 1;
constexpr UINT TTM_SETMAXTIPWIDTH = WM_USER + 24;
constexpr UINT TTM_GETMAXTIPWIDTH = WM_USER + 25;
constexpr UINT TTM_ADDTOOLA = WM_USER + 4;
constexpr UINT TTM_DELTOOLA = WM_USER + 5;
constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
constexpr UINT TTM_ADDTOOLW = WM_USER + 50;
constexpr UINT TTM_DELTOOLW = WM_USER + 51;
// A tool whose text is asked of its window when the tip shows.
#define LPSTR_TEXTCALLBACKA (reinterpret_cast<LPSTR>(static_cast<intptr_t>(-1)))
#define LPSTR_TEXTCALLBACKW (reinterpret_cast<LPWSTR>(static_cast<intptr_t>(-1)))

struct TOOLINFOA {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    LPSTR lpszText;
    LPARAM lParam;
    void* lpReserved;
};
struct TOOLINFOW {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    LPWSTR lpszText;
    LPARAM lParam;
    void* lpReserved;
};

// Window placement.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
#define HWND_TOP (static_cast<HWND>(nullptr))
#define HWND_DESKTOP (static_cast<HWND>(nullptr))

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXICON = 11; // 32
constexpr int SM_CYICON = 12; // 32

// Creation. The class name is kept as given (UTF-8 for the W form); a child's menu argument is its
// control id. The parent of a child must be a live window; a popup's parent argument is its owner.
// Answers null on a bad parent or a missing class name.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Destroys the window, its children and the windows it owns.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window);
BOOL ShowWindow(HWND window, int command);
BOOL IsIconic(HWND window);
// The window the user works with: the last top-level window brought forward (null when it is gone).
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
// The parent of a child window, the owner of any other (null for none).
HWND GetParent(HWND window);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND window);
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWL_ID = -12;
// The style, extended style or control id (0 for other indexes).
LONG GetWindowLongA(HWND window, int index);
LONG GetWindowLongW(HWND window, int index);

BOOL GetWindowRect(HWND window, LPRECT rect); // screen coordinates
BOOL GetClientRect(HWND window, LPRECT rect); // (0, 0, width, height)
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL ScreenToClient(HWND window, LPPOINT point);
BOOL ClientToScreen(HWND window, LPPOINT point);
// Maps points from one window's client coordinates to another's (null: the screen). Answers the
// horizontal offset in the low word and the vertical one in the high word; 0 with the last error
// set on failure, as the platform does.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);

BOOL SetWindowTextA(HWND window, LPCSTR text);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextA(HWND window, LPSTR text, int count);
int GetWindowTextW(HWND window, LPWSTR text, int count);

HWND GetFocus();
// Answers the window that had the focus; null or a dead window clears it.
HWND SetFocus(HWND window);

// Primary screen size in pixels.
int GetSystemMetrics(int index);

// Progress bar control: the position (PBM_SETPOS answers the previous one).
#define PROGRESS_CLASSA "msctls_progress32"
constexpr UINT PBM_SETPOS = WM_USER + 2;
constexpr UINT PBM_GETPOS = WM_USER + 8;

// Windows with a procedure (winapi/messages.h) get their messages there. For the others the model
// answers itself (tooltips: add, delete and count tools, the maximum tip width; progress bars: the
// position); anything else answers 0.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

inline HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                           int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return CreateWindowExA(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance,
                           param);
}
inline HWND CreateWindowEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                           int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return CreateWindowExW(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance,
                           param);
}

// Folder chooser (the shell's shape). An item list names the chosen folder; ILFree releases it.
struct ITEMIDLIST__;
typedef ITEMIDLIST__* LPITEMIDLIST;
typedef const ITEMIDLIST__* LPCITEMIDLIST;
typedef int(BFFCALLBACK)(HWND window, UINT message, LPARAM lParam, LPARAM data);
constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_EDITBOX = 0x0010;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
constexpr UINT BIF_BROWSEINCLUDEFILES = 0x4000;
struct BROWSEINFOA {
    HWND hwndOwner;
    LPCITEMIDLIST pidlRoot;
    LPSTR pszDisplayName; // MAX_PATH characters: receives the chosen item's display name
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK* lpfn;
    LPARAM lParam;
    int iImage;
};
struct BROWSEINFOW {
    HWND hwndOwner;
    LPCITEMIDLIST pidlRoot;
    LPWSTR pszDisplayName;
    LPCWSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK* lpfn;
    LPARAM lParam;
    int iImage;
};
// Null when the chooser was cancelled.
LPITEMIDLIST SHBrowseForFolderA(BROWSEINFOA* info);
LPITEMIDLIST SHBrowseForFolderW(BROWSEINFOW* info);
// Writes the item's file-system path into MAX_PATH characters; FALSE when the item has none or the
// path does not fit.
BOOL SHGetPathFromIDListA(LPCITEMIDLIST item, LPSTR path);
BOOL SHGetPathFromIDListW(LPCITEMIDLIST item, LPWSTR path);
// The same into a buffer of capacity characters, for paths of any length; FALSE when the item has
// none or it does not fit (the caller may try a larger buffer).
constexpr DWORD GPFIDL_DEFAULT = 0;
BOOL SHGetPathFromIDListEx(LPCITEMIDLIST item, LPWSTR path, DWORD capacity, DWORD options);
void ILFree(LPITEMIDLIST item);

namespace winapi {
// The primary screen (default 1920 x 1080).
void SetPrimaryScreenSize(int width, int height);

// A copy of a window's record, for tests and later parts of the model.
struct ToolRecord {
    UINT flags = 0;
    HWND window = nullptr; // the window holding the tool
    UINT_PTR id = 0;       // the tool's id (a window handle with TTF_IDISHWND)
    std::string text;      // UTF-8; empty for a callback tool
    bool textCallback = false;
    LPARAM param = 0;
};
struct WindowRecord {
    std::string className; // UTF-8, as given
    std::string text;      // UTF-8
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    HWND parent = nullptr; // children only
    HWND owner = nullptr;  // other windows
    HINSTANCE instance = nullptr;
    RECT rect{}; // parent-client coordinates for children, else screen
    bool visible = false;
    bool iconic = false; // minimised: from SW_MINIMIZE or SW_SHOWMINIMIZED to SW_RESTORE or SW_SHOWNORMAL
    std::vector<ToolRecord> tools; // tooltips
    int maxTipWidth = -1;          // tooltips
    int progressPosition = 0;      // progress bars
};
std::optional<WindowRecord> GetWindowRecord(HWND window);
// Live windows owned by or children of the window (direct ones only), in creation order.
std::vector<HWND> GetRelatedWindows(HWND window);

// What the folder chooser was asked.
struct FolderChooserRequest {
    HWND owner = nullptr;
    std::string title; // UTF-8
    UINT flags = 0;
    LPARAM param = 0;
};
// The chooser's answer: nothing for cancel; an empty path for an item that is not a folder of the
// file system; else the chosen path (UTF-8).
using FolderChooserSink = std::function<std::optional<std::string>(const FolderChooserRequest&)>;
// Replaces the sink (empty restores the default, which cancels); answers the previous one.
FolderChooserSink SetFolderChooserSink(FolderChooserSink sink);
} // namespace winapi
