// The hot loops of the engine are plain C++ that the compiler vectorises. The baseline processor
// (SSE2) lacks the 32-bit minimum and maximum those loops lean on, so on x86-64 the hottest
// functions are also compiled for AVX2 and the loader picks the version the processor can run.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ENGINE_HOT_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ENGINE_HOT_CLONES
#endif

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
// Whether the processor has SSSE3's byte shuffle, which the paths compiled for it alone need.
inline bool HaveByteShuffle() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return have;
}
#endif

// Writes four pixels held as 0x00RRGGBB words as twelve B, G, R bytes: three 32-bit stores instead
// of four 3-byte copies, which the compiler cannot merge on its own.
inline void StoreFourPixels24(uint8_t* out, const uint32_t* packed) {
    const uint32_t w0 = packed[0] | packed[1] << 24;
    const uint32_t w1 = packed[1] >> 8 | packed[2] << 16;
    const uint32_t w2 = packed[2] >> 16 | packed[3] << 8;
    std::memcpy(out, &w0, 4);
    std::memcpy(out + 4, &w1, 4);
    std::memcpy(out + 8, &w2, 4);
}
