// The row size of a v210 picture: six pixels in four 32-bit words.
#pragma once

#include <cstddef>

constexpr size_t V210RowBytes(int width) {
    return width <= 0 ? 0 : size_t(width + 5) / 6 * 16;
}
