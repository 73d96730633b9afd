/*
 * Fills startup information, giving as title the first command-line argument, read once from
 * /proc/self/cmdline and cached.
 */
#include "winapi/startup.h"

#include <fstream>
#include <iterator>
#include <string>

namespace {
std::string& StartupTitle() {
    static std::string title = [] {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Arguments are NUL-separated, so this keeps only the first.
        return std::string(all.c_str());
    }();
    return title;
}
} // namespace

void GetStartupInfoA(STARTUPINFOA* info) {
    if (!info)
        return;
    info->cb = sizeof(STARTUPINFOA);
    info->lpReserved = nullptr;
    info->lpDesktop = nullptr;
    info->lpTitle = StartupTitle().data();
}
