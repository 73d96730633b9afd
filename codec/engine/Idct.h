// Inverse transforms of the DV family, in place on 64 coefficients in raster order. A block holding
// only F(0,0) = 8m yields m everywhere; the output is the sample value minus 128, saturated to 16
// bits. The results are those of the exact transform rounded to the nearest integer, except where
// the exact value lies next to a rounding boundary, where they may be one off.
#pragma once

#include <cstdint>

// The 8-8 transform of all DVCPRO HD blocks and of DV blocks in mode 0.
void InverseDct88(int16_t* block);
// The same for only the output rows whose bits are set in rows (bit r for row r); the other rows
// keep what they held. A block with nothing but its DC is filled whole. The rows it writes are
// computed on their own, so they may differ from those of the whole transform by one where the
// exact value lies next to a rounding boundary; a reduced-scale decode that reads only some rows
// can skip the rest.
void InverseDct88Rows(int16_t* block, unsigned rows);
// The same from coefficients into a separate sample block (not overlapping them), leaving every
// coefficient zero, so that the next block can be decoded into the same store without clearing it
// first. Sample rows not asked for keep what they held.
void InverseDct88Into(int16_t* coefficients, int16_t* samples, unsigned rows);
// The output rows a decode at this scale reads from a block: every scale-th row (row 0 alone from
// scale 8 on).
inline unsigned IdctRowsForScale(int scale) {
    return scale >= 8 ? 0x01u : scale >= 4 ? 0x11u : scale >= 2 ? 0x55u : 0xFFu;
}
// The 2-4-8 transform of DV blocks in mode 1: rows 0-3 hold the sum of the two fields, rows 4-7
// their difference; the output lines interleave the fields.
void InverseDct248(int16_t* block);

// The same transforms in plain C++ for any processor. The functions above use a vector version
// where the processor has AVX2 and FMA and these elsewhere; they are declared here so that the
// tests hold both versions to the same contract.
namespace idct_portable {
void InverseDct88Rows(int16_t* block, unsigned rows);
void InverseDct88Into(int16_t* coefficients, int16_t* samples, unsigned rows);
void InverseDct248(int16_t* block);
} // namespace idct_portable
