// One input through the readers, as the fuzzers and the mutation test drive them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mxffuzz {
// Walks the bytes as an MXF file and reads what the walk offers (frames, audio). Answers the walk's
// result.
int RunMxfFile(const uint8_t* data, size_t size);
// Loads the bytes as a clip XML and reads a few values.
int RunMxfClip(const uint8_t* data, size_t size);
} // namespace mxffuzz
