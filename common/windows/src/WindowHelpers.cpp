#include "WindowHelpers.h"

#include <string>

#include "winapi/utf.h"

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
    // The display name is one name of a folder; the chosen path is asked for below at its own length.
    TCHAR displayName[MAX_PATH] = {};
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
#else
    LPITEMIDLIST item = SHBrowseForFolderA(&info);
#endif
    if (!item)
        return false;
    // A folder deeper than MAX_PATH characters is a folder all the same: the buffer grows until the
    // path fits, up to the longest path the platform has.
    constexpr DWORD LongestPath = 32768;
    std::u16string chosen;
    bool converted = false;
    for (DWORD capacity = MAX_PATH; !converted && capacity <= LongestPath; capacity *= 2) {
        chosen.assign(capacity, u'\0');
        converted = SHGetPathFromIDListEx(item, chosen.data(), capacity, GPFIDL_DEFAULT) != FALSE;
    }
    ILFree(item);
    if (!converted)
        return false;
    chosen.resize(std::char_traits<char16_t>::length(chosen.c_str()));
#ifdef ORV_WIDE
    path = ORVString(chosen.c_str());
#else
    path = ORVString(winapi::ToUtf8(chosen).c_str());
#endif
    return true;
}
