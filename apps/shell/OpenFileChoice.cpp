/*
 * Shows the open dialog over a zeroed buffer of at least two characters and answers the path up to
 * its first null, or nothing when GetOpenFileNameA answers false.
 */
#include "OpenFileChoice.h"

#include <vector>

#include "winapi/commdlg.h"

std::optional<std::string> ChooseFileToOpen(HWND owner, const char* filter, size_t capacity) {
    std::vector<char> path(capacity < 2 ? 2 : capacity, '\0');
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = static_cast<DWORD>(path.size());
    dialog.Flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST;
    if (!GetOpenFileNameA(&dialog))
        return std::nullopt;
    return std::string(path.data());
}
