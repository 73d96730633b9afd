#include "MxfFormats.h"

namespace {
constexpr int32_t V = MxfVariableFrameBytes;
}

// Codes:                              0  1       2       3       4       5       6       7       8       9       10
const int32_t MxfFrameBytesTable[MxfFormatCount] = {0, 480000, 240000, 576000, 288000, 120000, 144000, 288000, 240000, 144000, 120000,
                                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                    V, V, V, V, V, V, V, V, V, V, V, V};
const int32_t MxfCodedWidthTable[MxfFormatCount] = {0, 1280, 960, 1440, 960, 720, 720, 720, 720, 720, 720,
                                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                    1440, 1440, 1440, 1440, 960, 960, 1920, 1920, 1920, 1920, 1280, 1280};
const int32_t MxfDisplayWidthTable[MxfFormatCount] = {0, 1920, 1280, 1920, 1280, 720, 720, 720, 720, 720, 720,
                                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      1920, 1920, 1920, 1920, 1280, 1280, 1920, 1920, 1920, 1920, 1280, 1280};
const int32_t MxfHeightTable[MxfFormatCount] = {0, 1080, 720, 1080, 720, 480, 576, 576, 480, 576, 480,
                                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                1080, 1080, 1080, 1080, 720, 720, 1080, 1080, 1080, 1080, 720, 720};

int32_t MxfTableValue(const int32_t (&table)[MxfFormatCount], int code) {
    return (code >= 0 && code < MxfFormatCount) ? table[code] : 0;
}

MxfLabelFormat FormatFromCodingLabel(uint8_t byte13, uint8_t byte14, uint8_t byte15) {
    MxfLabelFormat result{KeepFormat, MxfPixelAspectSquare};
    // Pixel aspect of each DV-family code, indexed by code.
    static const float kDvAspect[11] = {1.0f,
                                        MxfPixelAspectHD1080_60,
                                        MxfPixelAspect4By3,
                                        MxfPixelAspect4By3,
                                        MxfPixelAspect4By3,
                                        MxfPixelAspect525,
                                        MxfPixelAspect625,
                                        MxfPixelAspect625,
                                        MxfPixelAspect525,
                                        MxfPixelAspect625,
                                        MxfPixelAspect525};
    // Byte 15 of the AVC-Intra labels, in code order.
    static const uint8_t kAvcVariants[6] = {0x01, 0x02, 0x03, 0x04, 0x08, 0x09};
    switch (byte13) {
    case 0x01: // IEC DV
        if (byte14 == 0x01 || byte14 == 0x02)
            result.code = byte14 == 0x01 ? 5 : 6;
        break;
    case 0x02: { // DV-based
        static const int kDvBased[9] = {0, 10, 9, 8, 7, 1, 3, 2, 4};
        if (byte14 >= 0x01 && byte14 <= 0x08)
            result.code = kDvBased[byte14];
        break;
    }
    case 0x32: // AVC
        result.code = 0;
        if (byte14 == 0x21 || byte14 == 0x31) {
            if (byte14 == 0x21)
                result.pixelAspect = MxfPixelAspect4By3;
            int base = byte14 == 0x21 ? 32 : 38;
            for (int i = 0; i < 6; ++i)
                if (byte15 == kAvcVariants[i])
                    result.code = base + i;
        }
        return result;
    default:
        result.code = 0;
        return result;
    }
    if (result.code > 0)
        result.pixelAspect = kDvAspect[result.code];
    return result;
}
