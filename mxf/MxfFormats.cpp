#include "MxfFormats.h"

MxfLabelFormat FormatFromCodingLabel(uint8_t byte13, uint8_t byte14, uint8_t byte15) {
    for (int code = 0; code < FrameFormatCount; ++code) {
        const MxfFormatLabels& row = ProfileOf(code).mxf;
        if (row.coding[0] != 0 && row.coding[0] == byte13 && row.coding[1] == byte14 &&
            (row.anyByte15 || row.coding[2] == byte15))
            return {code, row.pixelAspect};
    }
    // A DV-family label of a kind not listed leaves the format as it was; any other label is unknown.
    MxfLabelFormat result{byte13 == 0x01 || byte13 == 0x02 ? KeepFormat : 0, MxfPixelAspectSquare};
    // The AVC-Intra 50 labels give 4:3 pixels even for a variant not listed.
    if (byte13 == 0x32 && byte14 == 0x21)
        result.pixelAspect = MxfPixelAspect4By3;
    return result;
}
