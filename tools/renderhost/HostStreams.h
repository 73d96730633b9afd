// The host's side of a render, for a program or a test that renders through the plug-in as the editor
// does: a video stream and an audio stream fed by functions (from memory, files or a pipe), and a
// progress object that shows the frames done and answers the cancel.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "hostsdk/ComObject.h"
#include "hostsdk/SfInterfaces.h"
#include "hostsdk/SfRecords.h"

namespace renderhost {

// What the slots 3 to 10 of a host stream answer.
template <typename Derived, typename Interface> class HostStream : public ComObject<Derived, Interface> {
public:
    HRESULT GetFileClass(ISfReadFileClass** out) override { return Clear(out); }
    HRESULT GetFile(ISfReadFile** out) override { return Clear(out); }
    HRESULT GetFlags(DWORD* value) override {
        if (!value)
            return E_POINTER;
        *value = 0;
        return S_OK;
    }
    HRESULT GetStreamKind(LONG* kind, LONG* index, LONG* number) override {
        if (kind)
            *kind = static_cast<Derived*>(this)->Kind();
        if (index)
            *index = 0;
        if (number)
            *number = 0;
        return S_OK;
    }
    HRESULT GetLength(LONGLONG* length) override {
        if (!length)
            return E_POINTER;
        *length = static_cast<Derived*>(this)->Length();
        return S_OK;
    }
    HRESULT GetStart(LONGLONG* start) override {
        if (!start)
            return E_POINTER;
        *start = 0;
        return S_OK;
    }
    HRESULT SetProperty(LONG) override { return S_OK; }
    HRESULT Reserved10() override { return E_NOTIMPL; }

protected:
    HostStream() : ComObject<Derived, Interface>(1) {} // the maker holds the first reference

private:
    template <typename T> static HRESULT Clear(T** out) {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
};

struct VideoFormat {
    int32_t width = 0;
    int32_t height = 0;
    double frameRate = 0;
    DWORD fieldOrder = 0; // 0 progressive
    double pixelAspect = 1.0;
    int64_t frames = 0;
};

// Writes frame index (bytes = width x height x 4, BGRA rows bottom-up) into out; false when it has
// no such frame.
using FrameSource = std::function<bool(int64_t index, uint8_t* out, size_t bytes)>;

class HostVideoStream final : public HostStream<HostVideoStream, ISfHostVideoStream> {
public:
    // Made with one reference, which the maker releases.
    static HostVideoStream* Create(const VideoFormat& format, FrameSource source);

    LONG Kind() const { return 2; }
    LONGLONG Length() const { return m_format.frames; }
    HRESULT GetFrameCount(LONGLONG* count) override;
    HRESULT GetFormat(void* record) override;
    HRESULT GetClearedFormat(void* record) override;
    HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT Reserved15() override { return E_NOTIMPL; }
    HRESULT ReadFrame(LONGLONG index, void* token, void* frame, LONGLONG* release) override;
    HRESULT ReleaseFrame(LONGLONG release) override;

    // The picture bytes a frame takes: width x height x 4.
    size_t FrameBytes() const { return size_t(m_format.width) * size_t(m_format.height) * 4; }
    // Tests: the image size the format record and the frame record claim instead of the true one.
    void ClaimImageSize(DWORD formatBytes, DWORD frameBytes);
    // The frame indexes read, in order, and how many reads were given back.
    std::vector<int64_t> Reads() const;
    int64_t Releases() const { return m_releases; }

private:
    friend ComObject;
    HostVideoStream(const VideoFormat& format, FrameSource source)
        : m_format(format), m_source(std::move(source)) {}
    ~HostVideoStream() = default;
    void Fill(SfFormatRecord* record) const;

    VideoFormat m_format;
    FrameSource m_source;
    DWORD m_claimedFormatBytes = 0;
    DWORD m_claimedFrameBytes = 0;
    mutable std::mutex m_lock;
    std::vector<int64_t> m_reads;
    std::atomic<int64_t> m_releases{0};
};

// Writes up to count stereo 16-bit samples from sample first into out; answers how many it wrote.
using SampleSource = std::function<int64_t(int64_t first, int16_t* out, int64_t count)>;

class HostAudioStream final : public HostStream<HostAudioStream, ISfReadAudioStream> {
public:
    static HostAudioStream* Create(int64_t samples, SampleSource source);

    LONG Kind() const { return 1; }
    LONGLONG Length() const { return m_samples; }
    HRESULT GetSampleCount(LONGLONG* count) override;
    HRESULT GetBlockAlign(LONG* bytes) override;
    HRESULT GetFormat(void* record) override;
    HRESULT GetClearedFormat(void* record) override;
    HRESULT CompareFormat(const void*) override { return S_OK; }
    HRESULT ReadAudio(LONGLONG firstSample, void* token, LONGLONG count, LONGLONG* delivered) override;
    HRESULT Reserved17() override { return E_NOTIMPL; }
    HRESULT Reserved18() override { return E_NOTIMPL; }

    // Tests: the block size the stream claims (4 unless set).
    void ClaimBlockAlign(LONG bytes) { m_blockAlign = bytes; }

private:
    friend ComObject;
    HostAudioStream(int64_t samples, SampleSource source) : m_samples(samples), m_source(std::move(source)) {}
    ~HostAudioStream() = default;

    int64_t m_samples;
    SampleSource m_source;
    LONG m_blockAlign = 4;
};

// The progress object: keeps the total and the frames done, tells onDone (when given) of each count,
// and answers a cancel once cancelAt frames are done (never when negative) or when onDone says so.
class HostProgress final : public ISfProgress {
public:
    using DoneFunction = std::function<bool(int64_t done, int64_t total)>; // false: cancel
    explicit HostProgress(int64_t cancelAt = -1, DoneFunction onDone = {})
        : m_cancelAt(cancelAt), m_onDone(std::move(onDone)) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override { return --m_refCount; } // lives with its maker
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT SetTotal(LONGLONG frames) override;
    HRESULT SetDone(LONGLONG frames) override;
    int64_t Total() const { return m_total; }
    int64_t Done() const { return m_done; }
    int64_t Cancels() const { return m_cancels; }

private:
    std::atomic<ULONG> m_refCount{1};
    int64_t m_cancelAt;
    DoneFunction m_onDone;
    std::atomic<int64_t> m_total{-1};
    std::atomic<int64_t> m_done{-1};
    std::atomic<int64_t> m_cancels{0};
};

} // namespace renderhost
