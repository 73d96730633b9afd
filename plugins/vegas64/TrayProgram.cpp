/*
 * Starts the tray program when its window is not found, and asks it for a proxy by broadcasting
 * the clip's path eight bytes per posted message, followed by a start message.
 */
#include "TrayProgram.h"

#include <spawn.h>

#include <cstring>
#include <string>
#include <vector>

#include "OrvChar.h"
#include "OrvLog.h"
#include "RegistryValues.h"
#include "VelFilePath.h"
#include "winapi/messages.h"
#include "winapi/msgbox.h"

// posix_spawn hands the host's own environment to the started program through this.
extern char** environ;

namespace {

// The tray program's quality window.
constexpr const char* TrayWindowCaption = "Qen";

UINT Registered(const char* name) {
    return RegisterWindowMessageA(name);
}

} // namespace

void EnsureTrayProgram() {
    // A window with this caption means the program already runs, so nothing is read or started.
    if (FindWindowA(nullptr, TrayWindowCaption) != nullptr)
        return;
    ORVString key;
    key.Format(_T("SOFTWARE\\ORVANE\\%s"), _T("QuenlithWindows"));
    TCHAR folder[256] = {};
    DWORD size = sizeof folder;
    // The install folder comes from the 64-bit view of the registry; a failed read or an empty
    // folder shows the user a box and starts nothing.
    if (RegReadValue(HKEY_LOCAL_MACHINE, folder, RegKindText, &size, _T("InstallPath"), key.GetText(),
                     KEY_WOW64_64KEY) != 0 ||
        folder[0] == 0) {
        MessageBoxW(nullptr, u"Quenlith Control not running. Please launch the Quenlith Control application",
                    u"Quenlith Apex", MB_OK);
        return;
    }
    const std::string program = OrvToUtf8(folder) + "/QuenlithControl";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    // Not waited for: the tray program outlives the host's use of it.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        LogText(ORV_LOG_WARNING, ("Could not start " + program).c_str());
}

bool RequestProxy(const std::u16string& path) {
    VelFilePath split(path.c_str());
    const std::string text = OrvToUtf8(split.GetFullPath().GetText());
    if (text.size() > RequestPathLimit) {
        LogText(ORV_LOG_WARNING,
                ("Proxy not requested: the path is too long for the request: " + text).c_str());
        return false;
    }
    // The UTF-8 path gets its terminator and is padded with zeros to a multiple of 8: an 8-byte
    // path becomes 16 bytes and goes out in two messages.
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    while (bytes.size() % 8 != 0)
        bytes.push_back(0);
    const UINT newPath = Registered("Quenlith Message New Path");
    const UINT addToPath = Registered("Quenlith Message Add To Path");
    const UINT start = Registered("Quenlith Message Start Making Proxy");
    for (size_t at = 0; at < bytes.size(); at += 8) {
        auto word = [&](size_t from) {
            // Four bytes as a little-endian word: the first four of each eight go in wParam, the
            // next four in lParam.
            return uint32_t(bytes[from]) | uint32_t(bytes[from + 1]) << 8 | uint32_t(bytes[from + 2]) << 16 |
                   uint32_t(bytes[from + 3]) << 24;
        };
        // The first message begins a new path and each later one appends to it, so the receiver
        // rebuilds the bytes in posting order.
        PostMessageA(HWND_BROADCAST, at == 0 ? newPath : addToPath, WPARAM(word(at)), LPARAM(word(at + 4)));
    }
    // A failed post is not reported: the next open asks again.
    PostMessageA(HWND_BROADCAST, start, 0, 0);
    return true;
}
