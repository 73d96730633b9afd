// DV dequantisation tables and scan orders, shared by the DV decoder and the DV encoder.
#pragma once

#include <cstdint>

constexpr int DvTableRows = 22;
extern const int32_t DvStepTable[DvTableRows][4];
extern const uint8_t DvAreaTable88[64];
extern const uint8_t DvAreaTable248[64];
// Filled by BuildDvDequantisationTables (through BuildDVTables) and read-only afterwards.
extern int16_t DvWeightTable88[DvTableRows][64];
extern int16_t DvWeightTable248[DvTableRows][64];
extern int16_t DvReciprocal88[DvTableRows][64];
extern int16_t DvReciprocal248[DvTableRows][64];
// The decoder's scaled scans (BlockState::scaledScan), by DCT mode, table row and whether the block
// is of class 3: for each scan position the raster index it fills (low 6 bits) and, above it, the
// factor an amplitude is multiplied by before a shift right of 5. Class 3 takes its weights at twice
// that (a shift of 4), so every block dequantises as its codes are read.
extern uint32_t DvScaledScans[2][DvTableRows][2][64];

// Scan orders in raster indexes (8 x vertical frequency + horizontal frequency).
// clang-format off
inline constexpr uint8_t Zigzag88[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// clang-format on
extern const uint8_t Zigzag248[64];

// The table row of a DV block from its quantiser number and class.
inline int DvTableRow(int qno, int blockClass) {
    static constexpr int classOffset[4] = {0, 3, 6, 5};
    return (15 - (qno & 15)) + classOffset[blockClass & 3];
}

void BuildDvDequantisationTables();
