/*
 * Hands stereo sound to the installed writer as four channels: the data is split into left and
 * right for channels 0 and 1, and channels 2 and 3 get as many zero bytes. SetCardAudioWriter
 * swaps in a writer and returns the one it replaces.
 */
#include "CardAudio.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "SoundSplit.h"

namespace {

CardAudioWriter gWriter;

} // namespace

CardAudioWriter SetCardAudioWriter(CardAudioWriter writer) {
    CardAudioWriter previous = std::move(gWriter);
    gWriter = std::move(writer);
    return previous;
}

void SplitAudioToChannels(const uint8_t* data, DWORD length) {
    // With no writer installed, the sound is dropped.
    if (data == nullptr || !gWriter)
        return;
    std::vector<uint8_t> left, right;
    try {
        p2::SplitStereo(data, length, left, right);
    } catch (const std::bad_alloc&) {
        return; // the chunk is dropped, as when the buffers cannot be had
    }
    const uint32_t bytes = uint32_t(left.size());
    gWriter(0, left.data(), bytes);
    gWriter(1, right.data(), bytes);
    // Channels 3 and 4 are silent.
    std::fill(left.begin(), left.end(), uint8_t(0));
    gWriter(2, left.data(), bytes);
    gWriter(3, left.data(), bytes);
}
