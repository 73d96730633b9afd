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

// Scan orders in raster indexes (8 x vertical frequency + horizontal frequency).
extern const uint8_t Zigzag88[64];
extern const uint8_t Zigzag248[64];

// The table row of a DV block from its quantiser number and class.
inline int DvTableRow(int qno, int blockClass) {
    static constexpr int classOffset[4] = {0, 3, 6, 5};
    return (15 - (qno & 15)) + classOffset[blockClass & 3];
}

void BuildDvDequantisationTables();
