// The library's exports: everything a client reaches goes through these two.
#include "CodecMessage.h"

extern "C" {

LRESULT DriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2) {
    return DriverMessage(driverId, driver, message, lParam1, lParam2);
}

LRESULT ConfigureQuenlith(HWND parent) {
    return ConfigureDialog(parent);
}

} // extern "C"
