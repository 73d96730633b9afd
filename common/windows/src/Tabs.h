// The "TABS" control: an owner-painted strip of up to six text tabs over a framed page area. It
// tracks the selected tab and tells its parent of a click on another tab; the pages themselves are
// the tab holder's business.
#pragma once

#include "OrvChar.h"
#include "winapi/dialog.h"

// Messages of the control (each answers 0).
constexpr UINT TABS_ADDTAB = WM_USER + 2;         // wParam: index 0-5; lParam: NUL-terminated title
constexpr UINT TABS_SELECT = WM_USER + 4;         // lParam: index
constexpr UINT TABS_GETRECT = WM_USER + 5;        // wParam: index; lParam: out RECT (screen coordinates)
constexpr UINT TABS_ENABLE = WM_USER + 6;         // wParam: index; lParam: 0 disables, else enables
constexpr UINT TABS_SETBKCOLOR = WM_USER + 7;     // lParam: COLORREF
constexpr UINT TABS_SETTEXTCOLOR = WM_USER + 8;   // lParam: COLORREF
constexpr UINT TABS_SETBORDERCOLOR = WM_USER + 9; // lParam: COLORREF
// The high word of a click notification's lParam (the low word is the tab index).
constexpr WORD TABS_CLICKED = 1034;

constexpr int TabsMaxTabs = 6;
constexpr int TabsTitleChars = 30;

LRESULT TabsWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Registers the class for the module (once per process; later calls answer the same atom).
ATOM RegisterTabsClass(HINSTANCE instance);
// The font all strips share, null while no strip lives.
HFONT GetTabsFont();
