/*
 * Logs each report as a warning, then shows it in a system-modal box; one process-wide flag limits
 * show-once reports to a single box.
 */
#include "ReportPluginError.h"

#include <atomic>

#include "OrvLog.h"
#include "winapi/msgbox.h"

namespace {
std::atomic<bool> showOnceFlag{true};
} // namespace

void ReportPluginError(const char16_t* text, const char16_t* /*caption*/, bool showOnce) {
    if (!text)
        text = u"";
    LogText(ORV_LOG_WARNING, text);
    // exchange answers true only for the first show-once report; reports without showOnce leave
    // the flag alone and always show their box.
    if (showOnce && !showOnceFlag.exchange(false))
        return;
    MessageBoxW(nullptr, text, u"Quenlith MXF Plug-in", MB_OK | MB_SYSTEMMODAL);
}

void ResetPluginErrorShowOnceForTests() {
    showOnceFlag = true;
}
