// Inverse transforms of the DV family, in place on 64 coefficients in raster order. A block holding
// only F(0,0) = 8m yields m everywhere; the output is the sample value minus 128, saturated to 16
// bits.
#pragma once

#include <cstdint>

// The 8-8 transform of all DVCPRO HD blocks and of DV blocks in mode 0.
void InverseDct88(int16_t* block);
// The 2-4-8 transform of DV blocks in mode 1: rows 0-3 hold the sum of the two fields, rows 4-7
// their difference; the output lines interleave the fields.
void InverseDct248(int16_t* block);
