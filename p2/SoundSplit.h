// The sound of a codec AVI on its way to a clip's mono sound files: interleaved 16-bit stereo split
// into the left and the right channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace p2 {

// Appends the left and right samples of length / 4 sample pairs of data to left and right (2 bytes a
// sample, as they came); a trailing partial pair is dropped.
void SplitStereo(const uint8_t* data, size_t length, std::vector<uint8_t>& left, std::vector<uint8_t>& right);

} // namespace p2
