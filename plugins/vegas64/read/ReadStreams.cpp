// The video and sound streams of an opened clip.
#include <cstdio>
#include <cstring>
#include <vector>

#include "FormatProfile.h"
#include "OrvLog.h"
#include "PluginGlobals.h"
#include "QuenlithCodec.h"
#include "ReadFile.h"
#include "TrayProgram.h"
#include "ReportPluginError.h"
#include "V210.h"
#include "winapi/vfw.h"

namespace {

// Pads each 24-bit row up to a multiple of four bytes: width 5 gives 15 bytes, rounded to 16, and
// width 1920 gives 5760, which is already aligned.
size_t RgbStride(int width) {
    return (size_t(width) * 3 + 3) / 4 * 4;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CReadVideoStream

void CReadVideoStream::DeletingDestructor() {
    // Frees the stream itself, so the caller must not touch the object after this call.
    delete this;
}

// Forwards to the owning file; once the stream has no owner, every owner-based call answers
// E_UNEXPECTED instead.
HRESULT CReadVideoStream::GetFileClass(ISfReadFileClass** out) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_owner)
        return E_UNEXPECTED;
    return m_owner->GetFileClass(out);
}

HRESULT CReadVideoStream::GetFile(ISfReadFile** out) {
    if (!out)
        return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_owner)
        return E_UNEXPECTED;
    // The caller receives its own reference and must release it.
    m_owner->AddRef();
    *out = m_owner;
    return S_OK;
}

HRESULT CReadVideoStream::GetFlags(DWORD* value) {
    if (!value)
        return E_INVALIDARG;
    *value = 0;
    return S_OK;
}

// Kind 2 is video, kind 1 is audio; a clip has a single video stream, so index and number are
// always 0.
HRESULT CReadVideoStream::GetStreamKind(LONG* kind, LONG* index, LONG* number) {
    if (!kind || !index || !number)
        return E_INVALIDARG;
    *kind = 2;
    *index = 0;
    *number = 0;
    return S_OK;
}

HRESULT CReadVideoStream::GetLength(LONGLONG* length) {
    if (!length)
        return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_owner)
        return E_UNEXPECTED;
    *length = m_frameRate > 0.0
                  ? LONGLONG(double(m_owner->m_main.GetHostFrameCount()) / m_frameRate * 10000000.0)
                  : 0;
    return S_OK;
}

HRESULT CReadVideoStream::GetStart(LONGLONG* start) {
    if (!start)
        return E_INVALIDARG;
    *start = 0;
    return S_OK;
}

HRESULT CReadVideoStream::SetProperty(LONG value) {
    m_property = value;
    return S_OK;
}

HRESULT CReadVideoStream::Reserved10() {
    return S_OK;
}

HRESULT CReadVideoStream::GetFrameCount(LONGLONG* count) {
    if (!count)
        return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_owner)
        return E_UNEXPECTED;
    *count = m_owner->m_main.GetDuration();
    return S_OK;
}

// Fills the record without clearing it first, which is why GetClearedFormat and CompareFormat zero
// it before calling. A 16-bit header marks 10-bit output and is reported as v210; otherwise
// compression is 0 for plain RGB.
void CReadVideoStream::FillFormat(SfFormatRecord* record) const {
    record->size = SfFormatRecordBytes;
    record->kind = 2;
    record->flags = 64;
    record->video.header = m_header;
    record->video.header.biCompression = m_header.biBitCount == 16 ? MakeFourCC('v', '2', '1', '0') : 0;
    record->video.frameRate = m_frameRate;
    record->video.fieldOrder = m_fieldOrder;
    record->video.pixelAspect = m_pixelAspect;
}

HRESULT CReadVideoStream::GetFormat(void* record) {
    if (!record)
        return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    FillFormat(static_cast<SfFormatRecord*>(record));
    return S_OK;
}

HRESULT CReadVideoStream::GetClearedFormat(void* record) {
    if (!record)
        return E_INVALIDARG;
    std::memset(record, 0, SfFormatRecordBytes);
    return GetFormat(record);
}

// The header and rate are compared before the record is overwritten, so the record always comes
// back holding this stream's format, whichever result is returned.
HRESULT CReadVideoStream::CompareFormat(void* record) {
    if (!record)
        return E_INVALIDARG;
    auto* r = static_cast<SfFormatRecord*>(record);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const bool same =
        std::memcmp(&r->video.header, &m_header, sizeof m_header) == 0 && r->video.frameRate == m_frameRate;
    std::memset(record, 0, SfFormatRecordBytes);
    FillFormat(r);
    return same ? S_OK : S_FALSE;
}

// Full-size frame bytes. For example, 1920x1080 RGB is 5760 times 1080, or 6,220,800 bytes.
HRESULT CReadVideoStream::GetFrameBytes(LONG* bytes) {
    if (!bytes)
        return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int width = m_header.biWidth, height = m_header.biHeight;
    *bytes = LONG(m_header.biBitCount == 16 ? V210RowBytes(width) * size_t(height)
                                            : RgbStride(width) * size_t(height));
    return S_OK;
}

// Turns a requested scale into a pixel divisor. A 10-bit stream is never reduced: 0.5 still gives
// 1 and returns 1.0. A request of 0.1 gives divisor 8 and returns 0.125. A scale with no divisor,
// such as 0.3 or 2.0, resets to 1 and returns 0.0 to show that it was not taken.
double CReadVideoStream::ApplyScale(double scale) {
    const bool tenBit = m_header.biBitCount == 16;
    if (scale == 1.0 || (tenBit && scale < 1.0))
        m_divisor = 1;
    else if (scale == 0.5)
        m_divisor = 2;
    else if (scale == 0.25)
        m_divisor = 4;
    else if (scale <= 0.125)
        m_divisor = 8;
    else {
        m_divisor = 1;
        return 0.0;
    }
    return 1.0 / m_divisor;
}

// ReadMutex is taken before m_lock, the same order FillFrameFormat and ReadFrame use. S_OK is
// returned even for a refused scale; the 0.0 in result tells the caller.
HRESULT CReadVideoStream::SetScale(double scale, double* result) {
    std::lock_guard<std::recursive_mutex> readLock(ReadMutex);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const double applied = ApplyScale(scale);
    if (result)
        *result = applied;
    return S_OK;
}

// A divisor other than 1, 2, 4 or 8 gives S_FALSE and leaves scale unchanged.
HRESULT CReadVideoStream::GetScale(double* scale) {
    if (!scale)
        return E_INVALIDARG;
    switch (m_divisor) {
    case 1:
    case 2:
    case 4:
    case 8:
        *scale = 1.0 / m_divisor;
        return S_OK;
    default:
        return S_FALSE;
    }
}

HRESULT CReadVideoStream::GetFrameRate(double* rate) {
    if (!rate)
        return E_INVALIDARG;
    *rate = m_frameRate;
    return S_OK;
}

// The caller must hold both locks. Applying the request's scale also changes m_divisor, so the
// stream keeps the scale of the last frame asked for. With no request, scale 1.0 is used. For
// example, 1920x1080 RGB at 0.25 gives divisor 4, a 480x270 image, stride 1440 and 388,800 bytes.
// For 10-bit the divisor is always 1, so the full-width v210 row is the output row.
HRESULT CReadVideoStream::FillFrameFormatLocked(LONGLONG position, const void* request, void* frame) {
    if (!frame)
        return E_INVALIDARG;
    auto* record = static_cast<SfFrameRecord*>(frame);
    std::memset(record, 0, sizeof *record);
    const double scale = request ? static_cast<const SfFrameRequest*>(request)->scale : 1.0;
    record->scale = ApplyScale(scale);
    const bool tenBit = m_header.biBitCount == 16;
    const int d = m_divisor;
    const int width = m_header.biWidth / d, height = m_header.biHeight / d;
    const size_t stride = tenBit ? V210RowBytes(m_header.biWidth) : RgbStride(width);
    record->position = position;
    record->imageSize = DWORD(stride * size_t(height));
    record->flags = 64;
    record->frameRate = m_frameRate;
    record->fieldOrder = m_fieldOrder;
    record->pixelAspect = m_pixelAspect;
    record->header = m_header;
    record->header.biWidth = width;
    record->header.biHeight = height;
    record->header.biSizeImage = record->imageSize;
    record->header.biBitCount = tenBit ? 16 : 24;
    record->header.biCompression = tenBit ? MakeFourCC('v', '2', '1', '0') : 0;
    record->stride = LONG(stride);
    return S_OK;
}

HRESULT CReadVideoStream::FillFrameFormat(LONGLONG position, const void* request, void* frame) {
    std::lock_guard<std::recursive_mutex> readLock(ReadMutex);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return FillFrameFormatLocked(position, request, frame);
}

// The frame record is filled first, even when nothing is decoded, so the host always learns the
// delivered size and format.
HRESULT CReadVideoStream::ReadFrame(LONGLONG position, const void* request, void* token, void* frame,
                                    LONG* bytes) {
    std::lock_guard<std::recursive_mutex> readLock(ReadMutex);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_owner)
        return E_UNEXPECTED;
    // Without a frame record the host could not tell what was delivered: refused, as the
    // frame-format call refuses it.
    auto* record = static_cast<SfFrameRecord*>(frame);
    HRESULT hr = FillFrameFormatLocked(position, request, record);
    if (FAILED(hr))
        return hr;
    CReadFile& file = *m_owner;
    const int code = file.m_main.GetFormat();
    const ClipReadSettings& settings = file.m_main.Settings();
    const bool useProxy = settings.useProxy;
    const bool blocky = settings.blocky;
    const bool proxyMark = settings.proxyMark;
    const bool tenBit = m_header.biBitCount == 16;
    uint64_t capacity = 0;
    uint8_t* data = static_cast<uint8_t*>(SfMapToken(token, &capacity));
    hr = S_OK;
    // An out-of-range position only marks the result S_FALSE.
    if (position < 0 || position >= file.m_main.GetDuration())
        hr = S_FALSE;
    const DecodeTarget target{data, size_t(capacity), int(record->header.biWidth),
                              int(record->header.biHeight), tenBit ? 16 : 24};
    const bool avc = IsAvcIntraCode(code);
    // The proxy is used only for AVC-Intra clips when the setting asks for it, the picture is
    // reduced or blocky, the proxy file is ready and the host buffer holds a whole frame.
    if (useProxy && avc && (m_divisor != 1 || blocky) && file.m_proxyReady && data &&
        capacity >= record->imageSize) {
        if (file.m_proxy.DecodeFrame(position, target, file.m_proxyFile.get(), m_divisor, tenBit)) {
            if (bytes)
                *bytes = LONG(record->imageSize);
            // The proxy mark is drawn only at divisors up to 4.
            if (proxyMark && m_divisor <= 4) {
                if (tenBit)
                    DrawProxyMarkV210(data, target.width, target.height, m_divisor);
                else
                    DrawProxyMarkRgb(data, target.width, target.height, m_divisor);
            }
        } else {
            hr = S_FALSE;
        }
    } else if (!data || capacity < record->imageSize) {
        // A missing or short host buffer gets no decode and no byte count.
        return hr;
    } else if (file.m_main.DecodeFrame(position, target, file.m_mainFile.get(), m_divisor, tenBit)) {
        if (bytes)
            *bytes = LONG(record->imageSize);
    } else {
        hr = S_FALSE;
    }
    // When there is no proxy yet, it is requested at most once per stream, and only if the file
    // says a request is needed.
    if (useProxy && avc && !file.m_proxyReady) {
        if (!m_proxyRequested && file.m_proxyRequestNeeded) {
            RequestProxy(file.m_path);
            m_proxyRequested = true;
        }
        // For a placeholder file, once the tray program has finished the proxy, the frame is read
        // from the proxy over whatever the main decode gave.
        if (file.m_placeholder && file.ProxyCompleted()) {
            if (data && capacity >= record->imageSize &&
                file.m_proxy.DecodeFrame(position, target, file.m_proxyFile.get(), m_divisor, tenBit)) {
                if (bytes)
                    *bytes = LONG(record->imageSize);
            } else {
                char text[128];
                std::snprintf(text, sizeof text,
                              "Could not read frame from Quenlith Proxy MXF file (Frame %ld DataSize %ld)",
                              long(position), long(file.m_main.GetFrameSize()));
                // The message is plain ASCII, so widening byte by byte gives the same UTF-16 text.
                const std::u16string wide(text, text + std::strlen(text));
                ReportPluginError(wide.c_str(), u"", true);
                hr = S_FALSE;
            }
        }
    }
    return hr;
}

// The reserved slots of both streams refuse with E_NOTIMPL; Reserved10 alone answers S_OK.
HRESULT CReadVideoStream::Reserved18() {
    return E_NOTIMPL;
}

HRESULT CReadVideoStream::Reserved19() {
    return E_NOTIMPL;
}

// ---------------------------------------------------------------------------------------------
// CReadAudioStream

void CReadAudioStream::DeletingDestructor() {
    delete this;
}

HRESULT CReadAudioStream::GetFileClass(ISfReadFileClass** out) {
    if (!out)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_owner)
        return E_UNEXPECTED;
    return m_owner->GetFileClass(out);
}

HRESULT CReadAudioStream::GetFile(ISfReadFile** out) {
    if (!out)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_owner)
        return E_UNEXPECTED;
    m_owner->AddRef();
    *out = m_owner;
    return S_OK;
}

HRESULT CReadAudioStream::GetFlags(DWORD* value) {
    if (!value)
        return E_INVALIDARG;
    *value = 0;
    return S_OK;
}

// Index and number are both this stream's pair index; ReadAudio reads the pair for index 2 as the
// later tracks.
HRESULT CReadAudioStream::GetStreamKind(LONG* kind, LONG* index, LONG* number) {
    if (!kind || !index || !number)
        return E_INVALIDARG;
    *kind = 1;
    *index = m_index;
    *number = m_index;
    return S_OK;
}

HRESULT CReadAudioStream::GetLength(LONGLONG* length) {
    if (!length)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_owner)
        return E_UNEXPECTED;
    // Length comes from the clip's host frame count and rate, so the audio and video lengths
    // agree.
    const double rate = m_owner->m_main.GetHostFrameRate();
    *length = rate > 0.0 ? LONGLONG(double(m_owner->m_main.GetHostFrameCount()) / rate * 10000000.0) : 0;
    return S_OK;
}

HRESULT CReadAudioStream::GetStart(LONGLONG* start) {
    if (!start)
        return E_INVALIDARG;
    *start = 0;
    return S_OK;
}

HRESULT CReadAudioStream::SetProperty(LONG value) {
    m_property = value;
    return S_OK;
}

HRESULT CReadAudioStream::Reserved10() {
    return S_OK;
}

HRESULT CReadAudioStream::GetSampleCount(LONGLONG* count) {
    if (!count)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_owner)
        return E_UNEXPECTED;
    *count = m_owner->m_main.GetAudioDuration();
    return S_OK;
}

// Four bytes per sample frame, matching the 4 × total output offset and the capacity / 4 limit in
// ReadAudio.
HRESULT CReadAudioStream::GetBlockAlign(LONG* bytes) {
    if (!bytes)
        return E_INVALIDARG;
    *bytes = 4;
    return S_OK;
}

HRESULT CReadAudioStream::GetFormat(void* record) {
    if (!record)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_owner)
        return E_UNEXPECTED;
    auto* r = static_cast<SfFormatRecord*>(record);
    std::memset(r, 0, SfFormatRecordBytes);
    r->size = SfFormatRecordBytes;
    r->kind = 1;
    r->flags = 32;
    r->count = m_owner->m_main.GetAudioDuration();
    SfSetWaveFormat(r, m_format);
    return S_OK;
}

// GetFormat already clears the record, so this simply returns the same thing.
HRESULT CReadAudioStream::GetClearedFormat(void* record) {
    return GetFormat(record);
}

// Only the wave format is compared, and, unlike the video stream, the record is left as given.
HRESULT CReadAudioStream::CompareFormat(const void* record) {
    if (!record)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    return std::memcmp(&static_cast<const SfFormatRecord*>(record)->wave, &m_format, sizeof m_format) == 0
               ? S_OK
               : S_FALSE;
}

// For example, a host buffer of 8192 bytes asked for 4000 samples delivers at most 2048 samples.
HRESULT CReadAudioStream::ReadAudio(LONGLONG firstSample, void* token, LONGLONG count, LONGLONG* delivered) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_owner)
        return E_UNEXPECTED;
    uint64_t capacity = 0;
    auto* out = static_cast<uint8_t*>(SfMapToken(token, &capacity));
    LONGLONG total = 0;
    // Never past what the host's buffer holds.
    LONGLONG remaining = out && count > 0 ? std::min<LONGLONG>(count, LONGLONG(capacity / 4)) : 0;
    MxfPlugin& clip = m_owner->m_main;
    // An Open of the file on another thread changes the clip and its settings under this lock.
    std::lock_guard<std::recursive_mutex> readLock(ReadMutex);
    // Each stream reads its own pair: the second always tracks 3 and 4.
    const int first = (m_index == 2 || clip.Settings().audioTracks == 1) ? 2 : 0;
    const int second = first + 1;
    const int64_t clipSamples = clip.GetAudioDuration();
    // Each pass positions the clip at the current sample, then reads at most 2^20 samples, never
    // past the clip's end.
    while (remaining > 0 && firstSample >= 0 && firstSample < clipSamples) {
        if (!clip.ReadAudio(0x8000 + 2 * firstSample, first, second))
            break;
        const int64_t n = std::min<int64_t>({remaining, clipSamples - firstSample, int64_t(1) << 20});
        DWORD got = 0;
        // The count passed to ReadAudioPair, and returned in got, is two per sample: asking for
        // 1000 samples passes 2000, and 2000 back advances the output by 4000 bytes.
        if (!clip.ReadAudioPair(DWORD(2 * n), out + 4 * total, &got, first, second))
            break;
        const int64_t samples = got / 2;
        // A read that makes no progress ends the loop instead of spinning forever.
        if (samples == 0)
            break;
        firstSample += samples;
        total += samples;
        remaining -= samples;
    }
    if (delivered)
        *delivered = total;
    // Nothing delivered, including a start outside the clip, gives S_FALSE, with delivered set to
    // 0.
    return total > 0 ? S_OK : S_FALSE;
}

HRESULT CReadAudioStream::Reserved17() {
    return E_NOTIMPL;
}

HRESULT CReadAudioStream::Reserved18() {
    return E_NOTIMPL;
}
