// Window placement and the folder chooser.
#pragma once

#include "ORVString.h"
#include "OrvChar.h"
#include "winapi/window.h"

// Moves the window so that its centre is the centre of the primary screen, keeping its size, z-order
// and activation. A window larger than the screen gets negative coordinates. Not a window: nothing.
void CenterWindow(HWND window);
// The window's rectangle in its parent's client coordinates (the screen's when it has none).
// 0 when the window or the rectangle is missing.
int GetWindowRectInParent(HWND window, RECT* rect);
// The folder chooser, owned by the window with the focus; flags 0 mean BIF_BROWSEINCLUDEFILES, and
// param goes to the chooser as its parameter. True with the chosen path in path; false (path
// unchanged) when nothing was chosen or the choice is not a file-system path.
bool BrowseForFolder(ORVString& path, const TCHAR* title, UINT flags, LPARAM param);
