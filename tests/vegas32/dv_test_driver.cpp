// A stand-in for the system's DV decoder: it keeps the formats it is begun and asked with and the
// first bytes of each frame it is given, and fills every picture with one grey so a reader can tell
// its output from anything else. Its opens can be held, as a driver's start that shows a box and
// waits for the user holds its opener.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "winapi/vfw.h"

namespace {
struct Seen {
    int begins = 0;
    int decompresses = 0;
    BITMAPINFOHEADER input{};
    BITMAPINFOHEADER output{};
    std::vector<unsigned char> firstBytes;
} seen;

std::mutex holdLock;
std::condition_variable holdChanged;
bool holdOpens = false;
int opensWaiting = 0;
} // namespace

extern "C" {

__attribute__((visibility("default"))) LRESULT DriverProc(DWORD_PTR, HDRVR, UINT message, LPARAM lParam1,
                                                          LPARAM lParam2) {
    switch (message) {
    case DRV_OPEN: {
        std::unique_lock<std::mutex> lock(holdLock);
        ++opensWaiting;
        holdChanged.notify_all();
        holdChanged.wait(lock, [] { return !holdOpens; });
        --opensWaiting;
        return 1;
    }
    case ICM_DECOMPRESS_BEGIN:
        ++seen.begins;
        std::memcpy(&seen.input, reinterpret_cast<const void*>(lParam1), sizeof(BITMAPINFOHEADER));
        std::memcpy(&seen.output, reinterpret_cast<const void*>(lParam2), sizeof(BITMAPINFOHEADER));
        return ICERR_OK;
    case ICM_DECOMPRESS: {
        const auto* request = reinterpret_cast<const ICDECOMPRESS*>(lParam1);
        ++seen.decompresses;
        const auto* in = static_cast<const unsigned char*>(request->lpInput);
        seen.firstBytes.assign(in, in + 16);
        std::memset(request->lpOutput, 0x42, request->lpbiOutput->biSizeImage);
        return ICERR_OK;
    }
    case ICM_DECOMPRESS_END:
        return ICERR_OK;
    default:
        return DefDriverProc(0, nullptr, message, lParam1, lParam2);
    }
}

// What the test reads back: begins, decompresses, the output header of the begin and the first bytes
// of the last frame.
__attribute__((visibility("default"))) void
DvTestDriverSeen(int* begins, int* decompresses, BITMAPINFOHEADER* output, unsigned char firstBytes[16]) {
    *begins = seen.begins;
    *decompresses = seen.decompresses;
    *output = seen.output;
    std::memcpy(firstBytes, seen.firstBytes.data(), seen.firstBytes.size());
}

// Holds every open from now on (true) until released (false).
__attribute__((visibility("default"))) void DvTestDriverHoldOpens(bool hold) {
    std::lock_guard<std::mutex> lock(holdLock);
    holdOpens = hold;
    holdChanged.notify_all();
}

// Waits until an open is held; false when none came within the given milliseconds.
__attribute__((visibility("default"))) bool DvTestDriverOpenHeld(int milliseconds) {
    std::unique_lock<std::mutex> lock(holdLock);
    return holdChanged.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                [] { return opensWaiting > 0; });
}

} // extern "C"
