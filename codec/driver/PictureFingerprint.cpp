#include "PictureFingerprint.h"

uint64_t PictureFingerprint(const uint8_t* picture, int width, int height, int bitDepth) {
    int bytesPerPixel = bitDepth == 32 ? 4 : bitDepth == 24 ? 3 : 0;
    if (!picture || bytesPerPixel == 0 || width <= 0)
        return 0;
    // A top-down picture (negative height) sums to 0 like a short one; callers that want its
    // sum pass the height's size.
    if (height <= 20)
        return 0;
    size_t stride = (size_t(width) * size_t(bytesPerPixel) + 3) & ~size_t(3);
    uint64_t sum = 0;
    for (int y = 8; y < height - 12; y += 8) {
        const uint8_t* row = picture + size_t(y) * stride;
        for (int x = 8; x < width - 12; x += 8) {
            const uint8_t* p = row + size_t(x) * size_t(bytesPerPixel);
            sum += uint64_t(p[0]) + 256u * uint64_t(p[1]) + 65536u * uint64_t(p[2]);
        }
    }
    return sum;
}
