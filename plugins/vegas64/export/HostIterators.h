// What the render hands the export: the host's video and audio streams as the export's pull
// iterators, and the host's progress object as the export's caller.
#pragma once

#include <cstdint>
#include <vector>

#include "MxfSource.h"
#include "hostsdk/SfInterfaces.h"

// The bytes of one export input buffer: the largest host picture the export takes (1920 x 1080 at up
// to 8 bytes a pixel).
constexpr size_t ExportInputFrameBytes = size_t(1920) * 1080 * 8;

class MxfCaller final : public CCaller {
public:
    explicit MxfCaller(IUnknown* progress) : m_progress(progress) {}
    void OnAbstract() override {}
    // Tells the host how many frames are done; a non-zero answer is the host's cancel.
    bool Continue(int stage, int64_t frameIndex) override;

    bool errorFlag = false;
    // Set only by the host's cancel; aborted is set by the export's failures too.
    bool cancelled = false;

private:
    IUnknown* m_progress; // the host's, not held
};

// Frames of the host's render video stream, by frame index; the index goes on from chunk to chunk.
class VegasVideoIterator final : public VideoIterator {
public:
    // bufferBytes: what the export's buffer holds; a picture larger than that is refused.
    VegasVideoIterator(ISfHostVideoStream* stream, size_t bufferBytes = ExportInputFrameBytes)
        : m_stream(stream), m_bufferBytes(bufferBytes) {}
    bool ReadAt(uint8_t* buffer, void* info, int32_t frameIndex, int32_t* stride) override;
    bool Next(uint8_t** buffers, void* info, int32_t* stride) override;

private:
    ISfHostVideoStream* m_stream; // the host's, not held
    size_t m_bufferBytes;
    std::vector<uint8_t> m_frame; // the host's picture lands here first
};

// Sound of the host's render audio stream, read on from where the last read stopped.
class VegasAudioIterator final : public AudioIterator {
public:
    explicit VegasAudioIterator(ISfReadAudioStream* stream) : m_stream(stream) {}
    bool ReadAt(uint8_t* buffer, int32_t* received, int32_t wanted) override;
    bool Next(uint8_t*& buffer, int32_t* received, int32_t wanted) override;
    int64_t Position() const { return m_position; }

private:
    ISfReadAudioStream* m_stream; // the host's, not held
    int64_t m_position = 0;       // in samples
    std::vector<uint8_t> m_samples;
};
