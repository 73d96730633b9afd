// The process-wide buffer that every compressed frame read from a clip lands in before it is decoded.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest DV-family frame (DVCPRO HD 1080/50).
constexpr size_t CompressedFrameBytes = 576000;

// Allocated on first use; null when memory ran out.
uint8_t* CompressedFrameBuffer();
