// The encoders' colour conversion of RGB pixels into the centred Y, Cb and Cr samples their DCT
// takes, sixteen pixels at a time: the run of one 4:2:2 macroblock row.
#pragma once

#include <cstdint>

// The formulas one pixel (Y) or one pixel pair (Cb, Cr, from the sums of the pair's components) at a
// time; the batch below gives the same integers.
int16_t EncodeLuma(int b, int g, int r, bool bt709);
void EncodeChroma(int sumB, int sumG, int sumR, bool bt709, int16_t& cb, int16_t& cr);

// Converts 16 pixels of bytesPerPixel (3 or 4) bytes, B, G, R first, read from exactly
// 16 x bytesPerPixel bytes at `pixels`: Y of pixels 0-7 into y0[0..7] and of pixels 8-15 into
// y1[0..7], Cb and Cr of the pairs (0,1) ... (14,15) into cb[0..7] and cr[0..7]. With oddPairs the
// pairs are (1,2) ... (13,14) instead, in cb[0..6] and cr[0..6]; entry 7 is then meaningless.
void ConvertRgb16(const uint8_t* pixels, int bytesPerPixel, bool bt709, int16_t* y0, int16_t* y1, int16_t* cb,
                  int16_t* cr, bool oddPairs = false);
