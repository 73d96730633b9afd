// The start-up information of the process. Its title is the program as it was started (the first
// word of its command line), as the platform gives it for a program started without a title.
#pragma once

#include "winapi/types.h"

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
};

// lpTitle points to text owned by the layer that lives as long as the process.
void GetStartupInfoA(STARTUPINFOA* info);
