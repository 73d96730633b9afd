#include "MxfFormats.h"

namespace {

// A byte 15 of this value in a row matches any byte: the DV-family labels are told apart by byte 14.
constexpr int AnyByte = -1;

struct LabelRow {
    uint8_t byte13;
    uint8_t byte14;
    int byte15;
    int code;
    float pixelAspect;
};

const LabelRow kLabels[] = {
    {0x01, 0x01, AnyByte, 5, MxfPixelAspect525},       // IEC DV 525/59.94
    {0x01, 0x02, AnyByte, 6, MxfPixelAspect625},       // IEC DV 625/50
    {0x02, 0x01, AnyByte, 10, MxfPixelAspect525},      // DVCPRO 525/59.94
    {0x02, 0x02, AnyByte, 9, MxfPixelAspect625},       // DVCPRO 625/50
    {0x02, 0x03, AnyByte, 8, MxfPixelAspect525},       // DVCPRO50 525/59.94
    {0x02, 0x04, AnyByte, 7, MxfPixelAspect625},       // DVCPRO50 625/50
    {0x02, 0x05, AnyByte, 1, MxfPixelAspectHD1080_60}, // DVCPRO HD 1080/59.94i
    {0x02, 0x06, AnyByte, 3, MxfPixelAspect4By3},      // DVCPRO HD 1080/50i
    {0x02, 0x07, AnyByte, 2, MxfPixelAspect4By3},      // DVCPRO HD 720/59.94p
    {0x02, 0x08, AnyByte, 4, MxfPixelAspect4By3},      // DVCPRO HD 720/50p
    {0x32, 0x21, 0x01, 32, MxfPixelAspect4By3},        // AVC-Intra 50 1080/59.94i
    {0x32, 0x21, 0x02, 33, MxfPixelAspect4By3},        // AVC-Intra 50 1080/50i
    {0x32, 0x21, 0x03, 34, MxfPixelAspect4By3},        // AVC-Intra 50 1080/29.97p
    {0x32, 0x21, 0x04, 35, MxfPixelAspect4By3},        // AVC-Intra 50 1080/25p
    {0x32, 0x21, 0x08, 36, MxfPixelAspect4By3},        // AVC-Intra 50 720/59.94p
    {0x32, 0x21, 0x09, 37, MxfPixelAspect4By3},        // AVC-Intra 50 720/50p
    {0x32, 0x31, 0x01, 38, MxfPixelAspectSquare},      // AVC-Intra 100 1080/59.94i
    {0x32, 0x31, 0x02, 39, MxfPixelAspectSquare},      // AVC-Intra 100 1080/50i
    {0x32, 0x31, 0x03, 40, MxfPixelAspectSquare},      // AVC-Intra 100 1080/29.97p
    {0x32, 0x31, 0x04, 41, MxfPixelAspectSquare},      // AVC-Intra 100 1080/25p
    {0x32, 0x31, 0x08, 42, MxfPixelAspectSquare},      // AVC-Intra 100 720/59.94p
    {0x32, 0x31, 0x09, 43, MxfPixelAspectSquare},      // AVC-Intra 100 720/50p
};

} // namespace

MxfLabelFormat FormatFromCodingLabel(uint8_t byte13, uint8_t byte14, uint8_t byte15) {
    for (const LabelRow& row : kLabels)
        if (row.byte13 == byte13 && row.byte14 == byte14 && (row.byte15 == AnyByte || row.byte15 == byte15))
            return {row.code, row.pixelAspect};
    // A DV-family label of a kind not listed leaves the format as it was; any other label is unknown.
    MxfLabelFormat result{byte13 == 0x01 || byte13 == 0x02 ? KeepFormat : 0, MxfPixelAspectSquare};
    // The AVC-Intra 50 labels give 4:3 pixels even for a variant not listed.
    if (byte13 == 0x32 && byte14 == 0x21)
        result.pixelAspect = MxfPixelAspect4By3;
    return result;
}
