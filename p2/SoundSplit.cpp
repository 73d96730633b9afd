/*
 * Splits interleaved 16-bit stereo into per-channel byte vectors, appending after what each
 * already holds: 10 bytes give 2 pairs, left taking bytes 0,1,4,5 and right 2,3,6,7.
 */
#include "SoundSplit.h"

namespace p2 {

void SplitStereo(const uint8_t* data, size_t length, std::vector<uint8_t>& left,
                 std::vector<uint8_t>& right) {
    if (data == nullptr)
        return;
    const size_t pairs = length / 4;
    const size_t l = left.size(), r = right.size();
    left.resize(l + pairs * 2);
    right.resize(r + pairs * 2);
    for (size_t i = 0; i < pairs; ++i) {
        left[l + 2 * i] = data[4 * i];
        left[l + 2 * i + 1] = data[4 * i + 1];
        right[r + 2 * i] = data[4 * i + 2];
        right[r + 2 * i + 1] = data[4 * i + 3];
    }
}

} // namespace p2
