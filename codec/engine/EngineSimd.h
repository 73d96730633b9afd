// The hot loops of the engine are plain C++ that the compiler vectorises. The baseline processor
// (SSE2) lacks the 32-bit minimum and maximum those loops lean on, so on x86-64 the hottest
// functions are also compiled for AVX2 and the loader picks the version the processor can run.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ENGINE_HOT_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ENGINE_HOT_CLONES
#endif
