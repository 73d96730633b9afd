// Popup menus of the headless window model: a menu is a record of items (id, text, enabled,
// checked, separator). Tracking asks a process-wide sink which item the user picks; the default
// sink picks nothing. The cursor is a settable point of the model.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "winapi/types.h"
#include "winapi/window.h"

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_SEPARATOR = 0x0800;

constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;

constexpr UINT WM_COMMAND = 0x0111;

HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
// MF_STRING (with MF_GRAYED, MF_CHECKED) or MF_SEPARATOR items; FALSE for a dead menu.
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text);
// Answer the item's previous state (MF_GRAYED or MF_CHECKED bits), or -1 when it does not exist.
DWORD EnableMenuItem(HMENU menu, UINT id, UINT enable);
DWORD CheckMenuItem(HMENU menu, UINT id, UINT check);
int GetMenuItemCount(HMENU menu);
// With TPM_RETURNCMD answers the id picked (0 for none); otherwise TRUE when an item was picked,
// whose WM_COMMAND the sink's request names (the model does not deliver messages yet). A pick of a
// greyed item, a separator or an id the menu does not have counts as none.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND window, const RECT* rect);
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);

namespace winapi {
struct MenuItemRecord {
    UINT_PTR id = 0;
    std::string text; // UTF-8
    bool enabled = true;
    bool checked = false;
    bool separator = false;
};
std::optional<std::vector<MenuItemRecord>> GetMenuItems(HMENU menu);

struct MenuTrackRequest {
    HMENU menu = nullptr;
    UINT flags = 0;
    int x = 0; // screen coordinates
    int y = 0;
    HWND window = nullptr;
    std::vector<MenuItemRecord> items;
};
// Answers the id the user picks, 0 for none.
using MenuTrackSink = std::function<UINT_PTR(const MenuTrackRequest&)>;
// Replaces the sink (empty restores the default, which picks nothing); answers the previous one.
MenuTrackSink SetMenuTrackSink(MenuTrackSink sink);
} // namespace winapi
