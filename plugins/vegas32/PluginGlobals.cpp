/*
 * Holds the process-wide capability flags and shows every plug-in message, logging each first.
 */
#include "PluginGlobals.h"

#include "OrvLog.h"
#include "winapi/msgbox.h"

namespace vegas32 {

std::atomic<DWORD> ReadCapabilityFlags{0};
std::atomic<DWORD> RenderCapabilityFlags{0};

namespace {
std::atomic<bool> showOnceFlag{true};
} // namespace

void ShowPluginMessage(const char* text, const char* caption, bool once) {
    if (!text)
        text = "";
    LogText(ORV_LOG_WARNING, text);
    // The first once-message clears the flag and is shown; later ones are only logged until the
    // reset.
    if (once && !showOnceFlag.exchange(false))
        return;
    MessageBoxA(nullptr, text, caption, MB_OK | MB_SYSTEMMODAL);
}

void ResetPluginMessageOnceForTests() {
    showOnceFlag = true;
}

} // namespace vegas32
