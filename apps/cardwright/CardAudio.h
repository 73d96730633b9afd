// The sound of the AVI on its way to a clip's four mono sound files: channels 1 and 2 carry the
// AVI's left and right samples, channels 3 and 4 silence of the same length.
#pragma once

#include <cstdint>
#include <functional>

#include "winapi/types.h"

// Takes one channel's 16-bit samples (channel 0-3 for channels 1 to 4). The worker points it at the
// sound files of the clip being written and keeps any failure itself.
using CardAudioWriter = std::function<void(int channel, const uint8_t* data, uint32_t bytes)>;
// Replaces the writer; an empty one drops the sound. Answers the previous writer.
CardAudioWriter SetCardAudioWriter(CardAudioWriter writer);

// The sound sink of the AVI reader: the chunk is interleaved 16-bit stereo; length / 4 sample pairs
// are split into the four channels, a trailing partial pair is dropped.
void SplitAudioToChannels(const uint8_t* data, DWORD length);
