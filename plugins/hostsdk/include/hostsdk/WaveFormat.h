// The sound format record both editor hosts and their plug-ins pass: the platform's WAVEFORMATEX,
// 18 bytes, packed on two bytes.
#pragma once

#include "winapi/types.h"

#pragma pack(push, 2)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
