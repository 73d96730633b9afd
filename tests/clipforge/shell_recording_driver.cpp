// A driver library with the codec's file name that only records the messages it is sent, so the
// shell's configuration call can be checked without the codec.
#include <string>
#include <vector>

#include "winapi/vfw.h"

namespace {
std::vector<std::string> g_messages;
} // namespace

extern "C" {

__attribute__((visibility("default"))) LRESULT DriverProc(DWORD_PTR, HDRVR, UINT message, LPARAM lParam1,
                                                          LPARAM lParam2) {
    std::string entry = std::to_string(message);
    if (message == ICM_CONFIGURE)
        entry += ":" + std::to_string(lParam1) + ":" + std::to_string(lParam2);
    g_messages.push_back(entry);
    return message == ICM_CONFIGURE ? 0 : 1;
}

__attribute__((visibility("default"))) std::vector<std::string>* RecordedMessages() {
    return &g_messages;
}

} // extern "C"
