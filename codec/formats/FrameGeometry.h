// The geometry of each FrameFormat code: compressed frame bytes, coded and display widths, height.
#pragma once

#include <cstdint>

// Geometry tables, indexed by FrameFormat (0-43). Codes 11-31 are unassigned (all 0); 32-43 are
// the AVC-Intra codes, whose frame bytes VariableFrameBytes mean a variable size.
constexpr int FrameFormatCount = 44;
constexpr int VariableFrameBytes = 999999;
extern const int32_t FrameBytesTable[FrameFormatCount];
extern const int32_t CodedWidthTable[FrameFormatCount];
extern const int32_t DisplayWidthTable[FrameFormatCount];
extern const int32_t FrameHeightTable[FrameFormatCount];

// The table entry of a code, 0 for codes outside the tables (codes read from files may be anything).
int32_t FrameTableValue(const int32_t (&table)[FrameFormatCount], int code);
