#include "MxfFormats.h"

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
