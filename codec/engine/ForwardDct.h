// The 16-bit fixed-point 8x8 forward DCT that every encoder object owns: an orthonormal 2-D DCT-II,
// so a flat block of value m gives F(0,0) = 8m and zero elsewhere.
#pragma once

#include <cstdint>

class ForwardDct {
public:
    ForwardDct();

    // Replaces 64 samples in row order with the 64 coefficients, F(v, u) at index 8v + u (v the
    // vertical frequency). The block must be 16-byte aligned.
    void Transform(int16_t* block) const;
    // The same arithmetic one lane at a time: the reference the vector path must match bit for bit,
    // and the path on processors without 16-bit vector lanes.
    void TransformPortable(int16_t* block) const;

    // Row pass basis B(k, j) in 1/2048 units: c(k)/2 cos((2j+1)k pi/16), truncated.
    int16_t RowBasis(int k, int j) const { return m_row[k][j]; }

private:
    alignas(16) int16_t m_row[8][8];
    // The same basis laid out for the vector row pass: for each input pair (x0,x1) ... (x6,x7), the
    // even outputs (y0,y2,y4,y6) then the odd outputs (y1,y3,y5,y7).
    alignas(16) int16_t m_rowPairs[4][2][8];
};
