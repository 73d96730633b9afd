// The bulk of the encode narrowing of display-width rows: the same groups as the stretch pass's
// row loops (3 pixels to 2, 4 to 3), several at a time. Each function codes whole groups from
// source pixel `si` and output pixel `oi` while the row loop would, stops early enough that its
// wide reads and writes stay inside the row (the row loop finishes the rest) and advances si and
// oi past what it wrote. bytesPerPixel is 3 or 4; anything else codes nothing.
#pragma once

#include <cstdint>

// 3 to 2: out 2k = (3 s0 + s1) >> 2, out 2k + 1 = (3 s2 + s1) >> 2, per component.
void NarrowGroups32(const uint8_t* source, int sourcePixels, uint8_t* out, int outPixels, int bytesPerPixel,
                    int& si, int& oi);
// 4 to 3: (53 s0 + 11 s1) >> 6, (s1 + s2 + 1) >> 1, (53 s3 + 11 s2) >> 6, per component.
void NarrowGroups43(const uint8_t* source, int sourcePixels, uint8_t* out, int outPixels, int bytesPerPixel,
                    int& si, int& oi);
