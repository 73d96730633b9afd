// The FrameFormat codes as the P2 reader knows them: the engine's codes 1-10 and the AVC-Intra
// codes 32-43, with the geometry each stands for (FrameGeometry.h, shared with the engine; the
// frame bytes of the AVC-Intra codes vary and come from the index table).
#pragma once

#include <cstdint>

#include "FrameGeometry.h"

struct MxfLabelFormat {
    int code;          // the new FrameFormat; KeepFormat leaves the previous one
    float pixelAspect; // the pixel aspect the label sets
};
constexpr int KeepFormat = -1;
// Reads bytes 13, 14 and 15 of a PictureEssenceCoding label.
MxfLabelFormat FormatFromCodingLabel(uint8_t byte13, uint8_t byte14, uint8_t byte15);
