// A popup menu owned for the lifetime of the object: built item by item, then tracked at a point or
// at the cursor.
#pragma once

#include "winapi/menu.h"
#include "winapi/types.h"

class CVelPopupMenu {
public:
    CVelPopupMenu();
    ~CVelPopupMenu();
    CVelPopupMenu(const CVelPopupMenu&) = delete;
    CVelPopupMenu& operator=(const CVelPopupMenu&) = delete;

    // A string item, greyed when not enabled.
    bool AppendItem(UINT id, const char* text, bool enabled = true);
    bool AppendSeparator();
    void EnableItem(UINT id, bool enable);
    void CheckItem(UINT id, bool check);
    // Tracks the menu at (x, y), given in the window's client coordinates when clientCoordinates is
    // set and a window is given, else in screen coordinates. With notify the pick goes to the window
    // as WM_COMMAND and the result is TrackPopupMenu's; otherwise the picked id (0 for none).
    int TrackAt(HWND window, int x, int y, bool clientCoordinates, bool notify);
    int TrackAtCursor(HWND window, bool notify);
    HMENU GetHandle() const { return m_menu; }

private:
    HMENU m_menu = nullptr;
};
