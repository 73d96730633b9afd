// A cheap signature of a decoded 24/32-bit picture, so that compression can recognise a frame the
// decompressor produced and reuse its compressed original instead of coding it again.
#pragma once

#include <cstddef>
#include <cstdint>

// Sum of the 24-bit values of every eighth pixel of every eighth row, away from the edges. Pictures
// of 20 rows or fewer (a negative, top-down height among them), and depths other than 24 and 32,
// give 0. Rows are DIB rows (padded to 4).
uint64_t PictureFingerprint(const uint8_t* picture, int width, int height, int bitDepth);
