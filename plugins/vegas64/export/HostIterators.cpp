#include "HostIterators.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "hostsdk/SfRecords.h"

namespace {

SfMemoryToken TokenFor(std::vector<uint8_t>& bytes) {
    return SfMemoryToken{bytes.data(), bytes.size(), bytes.size(), DWORD(getpid()), 0};
}

// Sizes the buffer, false when memory runs out.
bool Resize(std::vector<uint8_t>& bytes, size_t size) {
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace

bool MxfCaller::Continue(int /*stage*/, int64_t frameIndex) {
    if (!m_progress)
        return true;
    if (static_cast<ISfProgress*>(m_progress)->SetDone(frameIndex) == S_OK)
        return true;
    aborted = true;
    cancelled = true;
    return false;
}

bool VegasVideoIterator::ReadAt(uint8_t* buffer, void* /*info*/, int32_t frameIndex, int32_t* stride) {
    if (!m_stream || !buffer)
        return false;
    SfFormatRecord format{}, cleared{};
    m_stream->GetFormat(&format);
    m_stream->GetClearedFormat(&cleared);
    // The picture lands in the export's buffer: a size the buffer cannot hold (or none at all) is
    // refused before anything is read.
    const size_t frameBytes = format.video.header.biSizeImage;
    if (frameBytes == 0 || frameBytes > m_bufferBytes)
        return false;
    if (!Resize(m_frame, frameBytes))
        return false;
    SfMemoryToken token = TokenFor(m_frame);
    SfFrameRecord record{};
    LONGLONG release = 0;
    const HRESULT hr = m_stream->ReadFrame(frameIndex, &token, &record, &release);
    bool copied = false;
    if (hr == S_OK && record.imageSize <= m_bufferBytes) {
        uint64_t mapped = 0;
        if (const void* data = SfMapToken(&token, &mapped)) {
            std::memcpy(buffer, data, std::min<uint64_t>(mapped, frameBytes));
            if (stride)
                *stride = record.stride;
            copied = true;
        }
    }
    m_stream->ReleaseFrame(release);
    return copied;
}

bool VegasVideoIterator::Next(uint8_t** buffers, void* info, int32_t* stride) {
    const bool read = buffers && ReadAt(buffers[0], info, count, stride);
    ++count;
    return read;
}

bool VegasAudioIterator::ReadAt(uint8_t* buffer, int32_t* received, int32_t wanted) {
    if (received)
        *received = 0;
    if (!m_stream || !buffer || wanted <= 0)
        return false;
    LONG block = 0;
    m_stream->GetBlockAlign(&block);
    if (block < 0)
        return false;
    // A stream without a block size is taken as 16-bit stereo.
    const int64_t blockBytes = block == 0 ? 4 : block;
    const int64_t samples = wanted / blockBytes;
    HRESULT hr = S_FALSE;
    LONGLONG delivered = 0;
    if (samples > 0) {
        if (!Resize(m_samples, size_t(samples * blockBytes)))
            return false;
        SfMemoryToken token = TokenFor(m_samples);
        hr = m_stream->ReadAudio(m_position, &token, samples, &delivered);
        delivered = std::clamp<LONGLONG>(delivered, 0, samples);
        size_t bytes = 0;
        if (hr != S_FALSE && delivered > 0) {
            uint64_t mapped = 0;
            const void* data = SfMapToken(&token, &mapped);
            if (!data) {
                if (received)
                    *received = -1;
                m_position += samples;
                return hr == S_OK;
            }
            bytes = size_t(std::min<uint64_t>(mapped, uint64_t(delivered * blockBytes)));
            std::memcpy(buffer, data, bytes);
        }
        std::memset(buffer + bytes, 0, size_t(wanted) - bytes);
    } else {
        std::memset(buffer, 0, size_t(wanted));
    }
    // A short or empty read is made up with silence, and the position moves on by all that was
    // asked, so what follows stays in step with the pictures.
    m_position += samples;
    if (received)
        *received = wanted;
    return hr == S_OK;
}

bool VegasAudioIterator::Next(uint8_t*& buffer, int32_t* received, int32_t wanted) {
    const bool read = ReadAt(buffer, received, wanted);
    ++count;
    return read;
}
