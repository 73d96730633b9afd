// A driver library with the codec's file name that stands in for the configuration dialog: each
// ICM_CONFIGURE appends a line to the file named by QUENLITH_TEST_DRIVER_LOG, waits while the file
// named by QUENLITH_TEST_DRIVER_BLOCK exists (the dialog is open), and writes "MaxQuality" from
// QUENLITH_TEST_DRIVER_MAXQUALITY when that is set (the user's choice in the dialog).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "winapi/registry.h"
#include "winapi/vfw.h"

namespace {
const char* const SettingsKey = "SOFTWARE\\ORVANE\\VFW Encoder/Decoder\\QNLT";

void Configure() {
    if (const char* log = std::getenv("QUENLITH_TEST_DRIVER_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fputs("configure\n", f);
            std::fclose(f);
        }
    }
    if (const char* block = std::getenv("QUENLITH_TEST_DRIVER_BLOCK"))
        while (std::filesystem::exists(block))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (const char* value = std::getenv("QUENLITH_TEST_DRIVER_MAXQUALITY")) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, KEY_ALL_ACCESS, &key, nullptr) ==
            ERROR_SUCCESS) {
            RegSetValueExA(key, "MaxQuality", REG_SZ, reinterpret_cast<const BYTE*>(value),
                           DWORD(std::string(value).size()));
            RegCloseKey(key);
        }
    }
}
} // namespace

extern "C" __attribute__((visibility("default"))) LRESULT DriverProc(DWORD_PTR, HDRVR, UINT message, LPARAM,
                                                                     LPARAM) {
    if (message == ICM_CONFIGURE) {
        Configure();
        return 0;
    }
    return 1;
}
