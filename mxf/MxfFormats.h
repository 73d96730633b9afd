// The FrameFormat codes as the P2 reader knows them: the engine's codes 1-10 and the AVC-Intra
// codes 32-43, with the geometry each stands for. The reader keeps its own copy of the four
// geometry tables (same values as the engine's) so the MXF layer does not depend on the engine.
#pragma once

#include <cstdint>

constexpr int MxfFormatCount = 44;
// Frame bytes of the AVC-Intra codes: the size varies and comes from the index table.
constexpr int32_t MxfVariableFrameBytes = 999999;
// Bit of the AVC-Intra codes.
constexpr int MxfAvcIntraBit = 0x20;

extern const int32_t MxfFrameBytesTable[MxfFormatCount];
extern const int32_t MxfCodedWidthTable[MxfFormatCount];
extern const int32_t MxfDisplayWidthTable[MxfFormatCount];
extern const int32_t MxfHeightTable[MxfFormatCount];

// The table entry of a code, 0 for codes outside the tables.
int32_t MxfTableValue(const int32_t (&table)[MxfFormatCount], int code);

// The pixel aspects the descriptor's coding label gives.
constexpr float MxfPixelAspectSquare = 1.0f;
constexpr float MxfPixelAspectHD1080_60 = 1.5f;
constexpr float MxfPixelAspect4By3 = 4.0f / 3.0f;
constexpr float MxfPixelAspect525 = 1.2121f;
constexpr float MxfPixelAspect625 = 1.4568f;

struct MxfLabelFormat {
    int code;          // the new FrameFormat; KeepFormat leaves the previous one
    float pixelAspect; // the pixel aspect the label sets
};
constexpr int KeepFormat = -1;
// Reads bytes 13, 14 and 15 of a PictureEssenceCoding label.
MxfLabelFormat FormatFromCodingLabel(uint8_t byte13, uint8_t byte14, uint8_t byte15);
