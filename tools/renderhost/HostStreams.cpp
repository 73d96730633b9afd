/*
 * Host-side streams and a progress object that a plug-in renders against. The video stream
 * describes itself from its VideoFormat and serves each frame by mapping the caller's token to
 * memory and asking its FrameSource to fill it, logging every index read under a lock and counting
 * releases. The audio stream does the same for stereo 16-bit samples through its SampleSource.
 * Claimed sizes, when nonzero, replace the true image size in both records so tests can feed wrong
 * values. The progress object keeps the total and the frames done, and turns a SetDone into a
 * cancel from either the cancelAt threshold or the onDone callback.
 */
#include "HostStreams.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace renderhost {

HostVideoStream* HostVideoStream::Create(const VideoFormat& format, FrameSource source) {
    // With nothrow, an allocation failure gives null instead of throwing.
    return new (std::nothrow) HostVideoStream(format, std::move(source));
}

void HostVideoStream::Fill(SfFormatRecord* record) const {
    // Zeroing first leaves every field not set below, reserved ones included, at zero.
    std::memset(record, 0, sizeof *record);
    record->size = SfFormatRecordBytes;
    record->kind = 2;
    record->count = m_format.frames;
    BITMAPINFOHEADER& header = record->video.header;
    header.biSize = sizeof header;
    header.biWidth = m_format.width;
    header.biHeight = m_format.height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    // A claim of zero means none, so e.g. 1920x1080 reports 1920*1080*4 = 8294400.
    header.biSizeImage = m_claimedFormatBytes ? m_claimedFormatBytes : DWORD(FrameBytes());
    record->video.frameRate = m_format.frameRate;
    record->video.fieldOrder = m_format.fieldOrder;
    record->video.pixelAspect = m_format.pixelAspect;
}

HRESULT HostVideoStream::GetFrameCount(LONGLONG* count) {
    if (!count)
        return E_POINTER;
    *count = m_format.frames;
    return S_OK;
}

HRESULT HostVideoStream::GetFormat(void* record) {
    if (!record)
        return E_POINTER;
    Fill(static_cast<SfFormatRecord*>(record));
    return S_OK;
}

HRESULT HostVideoStream::GetClearedFormat(void* record) {
    return GetFormat(record);
}

HRESULT HostVideoStream::ReadFrame(LONGLONG index, void* token, void* frame, LONGLONG* release) {
    // Zeroing release first leaves it 0 on every path but success.
    if (release)
        *release = 0;
    if (!frame)
        return E_POINTER;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Every call with a frame record is logged, out-of-range indexes included, before any
        // check; the lock keeps Reads() consistent with concurrent reads.
        m_reads.push_back(index);
    }
    auto* record = static_cast<SfFrameRecord*>(frame);
    // The record is described before the range check, so an out-of-range index still gets a filled
    // record along with S_FALSE.
    std::memset(record, 0, sizeof *record);
    record->position = index;
    record->scale = 1.0;
    record->imageSize = m_claimedFrameBytes ? m_claimedFrameBytes : DWORD(FrameBytes());
    record->frameRate = m_format.frameRate;
    record->fieldOrder = m_format.fieldOrder;
    record->pixelAspect = m_format.pixelAspect;
    // Rows are packed with no padding, matching FrameBytes.
    record->stride = LONG(m_format.width) * 4;
    // With 100 frames only indexes 0 to 99 are served.
    if (index < 0 || index >= m_format.frames)
        return S_FALSE;
    uint64_t capacity = 0;
    auto* data = static_cast<uint8_t*>(SfMapToken(token, &capacity));
    // The mapped memory must hold a whole frame.
    if (!data || capacity < FrameBytes())
        return E_INVALIDARG;
    // A missing source, or one that has no such frame, gives S_FALSE with release left 0.
    if (!m_source || !m_source(index, data, FrameBytes()))
        return S_FALSE;
    if (release)
        *release = index + 1;
    return S_OK;
}

HRESULT HostVideoStream::ReleaseFrame(LONGLONG /*release*/) {
    // Only calls are counted; the value passed is not looked at.
    ++m_releases;
    return S_OK;
}

void HostVideoStream::ClaimImageSize(DWORD formatBytes, DWORD frameBytes) {
    m_claimedFormatBytes = formatBytes;
    m_claimedFrameBytes = frameBytes;
}

std::vector<int64_t> HostVideoStream::Reads() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_reads;
}

HostAudioStream* HostAudioStream::Create(int64_t samples, SampleSource source) {
    return new (std::nothrow) HostAudioStream(samples, std::move(source));
}

HRESULT HostAudioStream::GetSampleCount(LONGLONG* count) {
    if (!count)
        return E_POINTER;
    *count = m_samples;
    return S_OK;
}

HRESULT HostAudioStream::GetBlockAlign(LONG* bytes) {
    if (!bytes)
        return E_POINTER;
    *bytes = m_blockAlign;
    return S_OK;
}

HRESULT HostAudioStream::GetFormat(void* record) {
    if (!record)
        return E_POINTER;
    auto* format = static_cast<SfFormatRecord*>(record);
    std::memset(format, 0, sizeof *format);
    format->size = SfFormatRecordBytes;
    format->kind = 1;
    format->count = m_samples;
    // The format is 48 kHz, 16-bit stereo whatever the source holds, i.e. 4 bytes per sample, the
    // default block align.
    SfSetWaveFormat(format, SfMakePcmWaveFormat(48000, 16, 2));
    return S_OK;
}

HRESULT HostAudioStream::GetClearedFormat(void* record) {
    return GetFormat(record);
}

HRESULT HostAudioStream::ReadAudio(LONGLONG firstSample, void* token, LONGLONG count, LONGLONG* delivered) {
    if (delivered)
        *delivered = 0;
    if (count < 0 || firstSample < 0)
        return E_INVALIDARG;
    uint64_t capacity = 0;
    auto* data = static_cast<int16_t*>(SfMapToken(token, &capacity));
    // Each stereo 16-bit sample takes 4 bytes: a 4096-byte buffer holds at most 1024 samples.
    if (!data || capacity / 4 < uint64_t(count))
        return E_INVALIDARG;
    // With 1000 samples, first 990 and count 32 give 10; first 1200 gives 0, so the source is not
    // called.
    const int64_t wanted = std::min<int64_t>(count, std::max<int64_t>(m_samples - firstSample, 0));
    const int64_t got =
        wanted > 0 && m_source ? std::clamp<int64_t>(m_source(firstSample, data, wanted), 0, wanted) : 0;
    if (delivered)
        *delivered = got;
    return got > 0 ? S_OK : S_FALSE;
}

HRESULT HostProgress::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    // Only IID_IUnknown is answered; any other iid gets null and E_NOINTERFACE.
    if (iid == IID_IUnknown) {
        *out = this;
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT HostProgress::SetTotal(LONGLONG frames) {
    m_total = frames;
    return S_OK;
}

HRESULT HostProgress::SetDone(LONGLONG frames) {
    m_done = frames;
    // A negative cancelAt never cancels; with cancelAt 50, SetDone(49) goes on and SetDone(50)
    // cancels.
    bool go = !(m_cancelAt >= 0 && frames >= m_cancelAt);
    // onDone is called even when the threshold has already cancelled, so it sees every count.
    if (m_onDone && !m_onDone(frames, m_total))
        go = false;
    if (go)
        return S_OK;
    ++m_cancels;
    return S_FALSE;
}

} // namespace renderhost
