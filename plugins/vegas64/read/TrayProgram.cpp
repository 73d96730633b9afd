#include "TrayProgram.h"

#include <spawn.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "OrvChar.h"
#include "OrvLog.h"
#include "ProxyProtocol.h"
#include "RegistryValues.h"
#include "VelFilePath.h"
#include "winapi/messages.h"
#include "winapi/msgbox.h"

extern char** environ;

namespace {

// The tray program's quality window.
constexpr const char* TrayWindowCaption = "Qen";

// The user is asked to start the tray program once a process: the host makes a read class for every
// clip it reads, and the answer would not change between them.
std::atomic<bool> AskedToStart{false};

} // namespace

const ProxyMessageIds& ProxyMessages() {
    static const ProxyMessageIds ids{
        RegisterWindowMessageA(p2::NewPathMessage), RegisterWindowMessageA(p2::AddToPathMessage),
        RegisterWindowMessageA(p2::NewFileNameMessage), RegisterWindowMessageA(p2::AddToFileNameMessage),
        RegisterWindowMessageA(p2::StartMakingProxyMessage)};
    return ids;
}

void EnsureTrayProgram() {
    if (FindWindowA(nullptr, TrayWindowCaption) != nullptr)
        return;
    ORVString key;
    key.Format(_T("SOFTWARE\\ORVANE\\%s"), _T("QuenlithWindows"));
    TCHAR folder[256] = {};
    DWORD size = sizeof folder;
    if (RegReadValue(HKEY_LOCAL_MACHINE, folder, RegKindText, &size, _T("InstallPath"), key.GetText(),
                     KEY_WOW64_64KEY) != 0 ||
        folder[0] == 0) {
        if (!AskedToStart.exchange(true))
            MessageBoxW(nullptr,
                        u"Quenlith Control not running. Please launch the Quenlith Control application",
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

void ForgetTrayStartRequestForTests() {
    AskedToStart = false;
}

bool RequestProxy(const std::u16string& path) {
    VelFilePath split(path.c_str());
    // The request carries 8-bit text: the plug-in's UTF-16 path is converted here, at its edge.
    const std::string text = OrvToUtf8(split.GetFullPath().GetText());
    if (text.size() > p2::ProxyPathLimit) {
        LogText(ORV_LOG_WARNING,
                ("Proxy not requested: the path is too long for the request: " + text).c_str());
        return false;
    }
    const UINT newPath = ProxyMessages().newPath;
    const UINT addToPath = ProxyMessages().addToPath;
    const UINT start = ProxyMessages().startMakingProxy;
    bool first = true;
    for (const p2::ProxyRequestPiece& piece : p2::ProxyRequestPieces(text)) {
        PostMessageA(HWND_BROADCAST, first ? newPath : addToPath, WPARAM(piece.wParam), LPARAM(piece.lParam));
        first = false;
    }
    // A failed post is not reported: the next open asks again.
    PostMessageA(HWND_BROADCAST, start, 0, 0);
    return true;
}
