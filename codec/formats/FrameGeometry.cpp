#include "FrameGeometry.h"

namespace {
constexpr int32_t V = VariableFrameBytes;
}

// Codes:                                      0  1       2       3       4       5       6       7       8       9       10
const int32_t FrameBytesTable[FrameFormatCount] = {0, 480000, 240000, 576000, 288000, 120000, 144000, 288000, 240000, 144000, 120000,
                                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                   V, V, V, V, V, V, V, V, V, V, V, V};
const int32_t CodedWidthTable[FrameFormatCount] = {0, 1280, 960, 1440, 960, 720, 720, 720, 720, 720, 720,
                                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                   1440, 1440, 1440, 1440, 960, 960, 1920, 1920, 1920, 1920, 1280, 1280};
const int32_t DisplayWidthTable[FrameFormatCount] = {0, 1920, 1280, 1920, 1280, 720, 720, 720, 720, 720, 720,
                                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                     1920, 1920, 1920, 1920, 1280, 1280, 1920, 1920, 1920, 1920, 1280, 1280};
const int32_t FrameHeightTable[FrameFormatCount] = {0, 1080, 720, 1080, 720, 480, 576, 576, 480, 576, 480,
                                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                    1080, 1080, 1080, 1080, 720, 720, 1080, 1080, 1080, 1080, 720, 720};

int32_t FrameTableValue(const int32_t (&table)[FrameFormatCount], int code) {
    return (code >= 0 && code < FrameFormatCount) ? table[code] : 0;
}
