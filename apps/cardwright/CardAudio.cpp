#include "CardAudio.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace {

CardAudioWriter gWriter;

} // namespace

CardAudioWriter SetCardAudioWriter(CardAudioWriter writer) {
    CardAudioWriter previous = std::move(gWriter);
    gWriter = std::move(writer);
    return previous;
}

void SplitAudioToChannels(const uint8_t* data, DWORD length) {
    if (data == nullptr || !gWriter)
        return;
    const size_t pairs = length / 4;
    const uint32_t bytes = uint32_t(pairs * 2);
    std::vector<uint8_t> left, right;
    try {
        left.resize(bytes + 16);
        right.resize(bytes + 16);
    } catch (const std::bad_alloc&) {
        return; // the chunk is dropped, as when the buffers cannot be had
    }
    for (size_t i = 0; i < pairs; ++i) {
        left[2 * i] = data[4 * i];
        left[2 * i + 1] = data[4 * i + 1];
        right[2 * i] = data[4 * i + 2];
        right[2 * i + 1] = data[4 * i + 3];
    }
    gWriter(0, left.data(), bytes);
    gWriter(1, right.data(), bytes);
    std::fill(left.begin(), left.end(), uint8_t(0));
    gWriter(2, left.data(), bytes);
    gWriter(3, left.data(), bytes);
}
