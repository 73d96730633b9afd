// A driver library that only records what it is sent, to check the loading sequence of the Video
// for Windows layer. It refuses an open whose ICOPEN asks for mode 99.
#include <string>
#include <vector>

#include "winapi/vfw.h"

namespace {
std::vector<std::string> g_log;
int g_next = 0;
} // namespace

extern "C" {

__attribute__((visibility("default"))) LRESULT DriverProc(DWORD_PTR id, HDRVR, UINT message, LPARAM,
                                                          LPARAM lParam2) {
    std::string entry = std::to_string(message) + "@" + std::to_string(id);
    if (message == DRV_OPEN) {
        auto* open = reinterpret_cast<ICOPEN*>(lParam2);
        if (open) {
            entry += " type=" + std::string(reinterpret_cast<const char*>(&open->fccType), 4);
            if (open->dwFlags == 99) {
                g_log.push_back(entry);
                return 0;
            }
        }
        g_log.push_back(entry);
        return ++g_next + 100;
    }
    g_log.push_back(entry);
    return message == DRV_CLOSE ? 7 : 1;
}

__attribute__((visibility("default"))) std::vector<std::string>* RecordedMessages() {
    return &g_log;
}

} // extern "C"
