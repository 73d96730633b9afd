// The driver's message handling behind DriverProc.
#pragma once

#include "winapi/vfw.h"

// Private messages of the essence reader (no program of the suite sends them).
constexpr UINT QnltMessageOpenMxf = 0x3FF6;
constexpr UINT QnltMessageReadFrame = 0x3FF8;

// Reply of QnltMessageOpenMxf.
struct OpenMxfReply {
    DWORD durationLow;
    float rate;
    INT height;
    INT width;
    INT frameFormat;
};
static_assert(sizeof(OpenMxfReply) == 20);

// Request of QnltMessageReadFrame.
struct ReadFrameRequest {
    INT kind;
    LPVOID data;
    INT third;
    INT fourth; // set to 0
};
static_assert(sizeof(ReadFrameRequest) == 24);

LRESULT DriverMessage(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2);
LRESULT CodecMessage(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2);
LRESULT GetCodecInfo(ICINFO* info, LPARAM size);
LRESULT OpenCodecInstance(ICOPEN* open);
// The configuration dialog and the About box.
LRESULT ConfigureDialog(HWND owner);
LRESULT ShowAboutBox(HWND owner);
