// A test picture that is hard to encode: ramps, and grain whose strength changes from region to
// region and from seed to seed, so that the encoders' segments take many quantiser numbers and the
// numbers of one seed's frame are poor guesses for the next. RGB24, rows in memory order (the same
// bytes serve as a top-down or a bottom-up picture).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testtools {

inline uint32_t GrainMix(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x9E3779B1u ^ (y + seed * 0x51ED27u + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0xC2B2AE3Du;
    return h ^ (h >> 13);
}

inline std::vector<uint8_t> GrainPicture(int width, int height, int seed) {
    std::vector<uint8_t> p(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int amp = ((x / 80 + y / 64 + seed) % 6) * 12;
            for (int c = 0; c < 3; ++c) {
                const int grain = amp ? int(GrainMix(uint32_t(x), uint32_t(y * 3 + c), uint32_t(seed)) %
                                            uint32_t(2 * amp + 1)) -
                                            amp
                                      : 0;
                const int v = 60 + (x * (c + 1)) / 16 + y / 8 + seed * 13 + grain;
                p[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)] = uint8_t(std::clamp(v, 0, 255));
            }
        }
    return p;
}

} // namespace testtools
