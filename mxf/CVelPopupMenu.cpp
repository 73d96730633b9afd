/*
 * Wraps one popup menu handle, created with the object and destroyed with it. Items are appended
 * and changed by command id, and TrackAt shows the menu.
 */
#include "CVelPopupMenu.h"

#include "winapi/gdi.h"
#include "winapi/window.h"

CVelPopupMenu::CVelPopupMenu() : m_menu(CreatePopupMenu()) {}

CVelPopupMenu::~CVelPopupMenu() {
    if (m_menu)
        DestroyMenu(m_menu);
}

bool CVelPopupMenu::AppendItem(UINT id, const char* text, bool enabled) {
    if (!AppendMenuA(m_menu, MF_STRING, id, text))
        return false;
    if (!enabled)
        EnableItem(id, false);
    return true;
}

bool CVelPopupMenu::AppendSeparator() {
    return AppendMenuA(m_menu, MF_SEPARATOR, 0, nullptr) != FALSE;
}

void CVelPopupMenu::EnableItem(UINT id, bool enable) {
    EnableMenuItem(m_menu, id, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
}

void CVelPopupMenu::CheckItem(UINT id, bool check) {
    CheckMenuItem(m_menu, id, MF_BYCOMMAND | (check ? MF_CHECKED : MF_UNCHECKED));
}

int CVelPopupMenu::TrackAt(HWND window, int x, int y, bool clientCoordinates, bool notify) {
    POINT point{x, y};
    if (window && clientCoordinates)
        ClientToScreen(window, &point);
    // With TPM_RETURNCMD and TPM_NONOTIFY the call answers the picked id and sends nothing;
    // TPM_LEFTBUTTON alone sends the pick to the window.
    const UINT flags = notify ? TPM_LEFTBUTTON : (TPM_RETURNCMD | TPM_NONOTIFY);
    return TrackPopupMenu(m_menu, flags, point.x, point.y, 0, window, nullptr);
}

int CVelPopupMenu::TrackAtCursor(HWND window, bool notify) {
    POINT point{};
    GetCursorPos(&point);
    // GetCursorPos gives screen coordinates, so no conversion is asked for.
    return TrackAt(window, point.x, point.y, false, notify);
}
