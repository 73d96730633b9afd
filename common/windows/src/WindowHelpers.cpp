#include "WindowHelpers.h"

void CenterWindow(HWND window) {
    if (!IsWindow(window))
        return;
    RECT rect;
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    POINT place{(GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2};
    // A child is placed in its parent's client coordinates; the centre is still the screen's.
    if (static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & WS_CHILD)
        ScreenToClient(GetParent(window), &place);
    SetWindowPos(window, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int GetWindowRectInParent(HWND window, RECT* rect) {
    if (!rect || !GetWindowRect(window, rect))
        return 0;
    POINT corners[2] = {{rect->left, rect->top}, {rect->right, rect->bottom}};
    MapWindowPoints(HWND_DESKTOP, GetParent(window), corners, 2);
    *rect = RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    return 1;
}

bool BrowseForFolder(ORVString& path, const TCHAR* title, UINT flags, LPARAM param) {
    TCHAR displayName[MAX_PATH] = {};
    TCHAR chosen[MAX_PATH] = {};
#ifdef ORV_WIDE
    BROWSEINFOW info{};
#else
    BROWSEINFOA info{};
#endif
    info.hwndOwner = GetFocus();
    info.pszDisplayName = displayName;
    info.lpszTitle = title;
    info.ulFlags = flags ? flags : BIF_BROWSEINCLUDEFILES;
    info.lParam = param;
#ifdef ORV_WIDE
    LPITEMIDLIST item = SHBrowseForFolderW(&info);
    const bool converted = item && SHGetPathFromIDListW(item, chosen);
#else
    LPITEMIDLIST item = SHBrowseForFolderA(&info);
    const bool converted = item && SHGetPathFromIDListA(item, chosen);
#endif
    if (item)
        ILFree(item);
    if (!converted)
        return false;
    path = ORVString(chosen);
    return true;
}
