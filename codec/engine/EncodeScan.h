// The zigzag reordering of a block of 64 coefficients, as the encoders code them.
#pragma once

#include <cstdint>

// scan[p] = block[Zigzag88[p]] for p = 0-63. The two must not overlap.
void ZigzagScan(const int16_t* block, int16_t* scan);
