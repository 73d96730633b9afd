// The common file-open dialog (the shape of the common dialog library). There is no user here: what
// the dialog answers comes from a sink, which tests set, or from the QUENLITH_OPEN_FILE environment
// variable, which a shell sets to the file a user would pick.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "winapi/window.h"

typedef UINT_PTR (*LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter; // pairs of display text and pattern, each NUL-ended, the list ended by another
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex; // 1-based; receives the pair in use
    LPSTR lpstrFile;    // in: initial name; out: the chosen path
    DWORD nMaxFile;     // characters at lpstrFile, the NUL included
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCSTR lpTemplateName;
};

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

// The reason the last dialog answered FALSE: 0 for cancel.
constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
constexpr DWORD CDERR_INITIALIZATION = 0x0002;
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

// TRUE with the path in lpstrFile (and the name part in lpstrFileTitle when given); FALSE for cancel
// or an error (CommDlgExtendedError tells which).
BOOL GetOpenFileNameA(OPENFILENAMEA* dialog);
DWORD CommDlgExtendedError();

namespace winapi {
// What the file-open dialog was asked.
struct OpenFileRequest {
    HWND owner = nullptr;
    std::string title;
    // (display text, pattern) in order.
    std::vector<std::pair<std::string, std::string>> filters;
    DWORD filterIndex = 0;
    std::string initialFolder;
    DWORD flags = 0;
};
// The dialog's answer: nothing for cancel, else the chosen path.
using OpenFileSink = std::function<std::optional<std::string>(const OpenFileRequest&)>;
// Replaces the sink (empty restores the default, which answers QUENLITH_OPEN_FILE when it is set and
// not empty, else cancels); answers the previous one.
OpenFileSink SetOpenFileSink(OpenFileSink sink);
} // namespace winapi
