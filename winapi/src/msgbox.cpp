#include "winapi/msgbox.h"

#include <cstdio>
#include <iterator>
#include <mutex>

#include "winapi/utf.h"

namespace {

std::mutex gSinkMutex;
winapi::MessageBoxSink gSink;

int ShowThroughSink(winapi::MessageBoxRequest request) {
    winapi::MessageBoxSink sink;
    {
        std::lock_guard lock(gSinkMutex);
        sink = gSink;
    }
    // Called outside the lock so that a sink may itself replace the sink or show another box.
    if (sink)
        return sink(request);
    const std::string line = request.caption + ": " + request.text + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return winapi::DefaultMessageBoxAnswer(request.type);
}

} // namespace

namespace winapi {

MessageBoxSink SetMessageBoxSink(MessageBoxSink sink) {
    std::lock_guard lock(gSinkMutex);
    MessageBoxSink previous = std::move(gSink);
    gSink = std::move(sink);
    return previous;
}

int DefaultMessageBoxAnswer(UINT type) {
    static constexpr int Buttons[][3] = {
        {IDOK, 0, 0},                 // MB_OK
        {IDOK, IDCANCEL, 0},          // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE}, // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},      // MB_YESNOCANCEL
        {IDYES, IDNO, 0},             // MB_YESNO
        {IDRETRY, IDCANCEL, 0},       // MB_RETRYCANCEL
    };
    const UINT set = type & 0xF;
    if (set >= std::size(Buttons))
        return IDOK;
    const UINT index = (type >> 8) & 0xF;
    // A default button the set does not have falls back to the first, as the platform does.
    if (index >= 3 || Buttons[set][index] == 0)
        return Buttons[set][0];
    return Buttons[set][index];
}

} // namespace winapi

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    return ShowThroughSink({text ? text : "", caption ? caption : "Error", type});
}

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    return ShowThroughSink({winapi::ToUtf8(text), caption ? winapi::ToUtf8(caption) : "Error", type});
}
