/*
 * Reads the sound of a P2 clip as one stereo stream from two MXF channel files, one per track.
 * Open builds a stream and opens its files through OpenAudioStream and then OpenChannelFiles.
 * InitAudioFormat derives the format lazily on the first call that needs it and again after each
 * reopen. Every host call takes the stream's recursive lock and fails with E_UNEXPECTED once the
 * file has detached the stream. Calls that may show a message gather it under the lock and show it
 * afterwards. Release and Detach free the stream when its link reports that nothing holds it any
 * more.
 */
#include "ReadAudioStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "OrvChar.h"
#include "OrvLog.h"
#include "PluginGlobals.h"
#include "QuenlithSettings.h"
#include "HostText.h"

namespace vegas32 {

namespace {

// DV and DVCPRO 25 clips carry only two sound channels.
bool HasTwoChannelsOnly(int frameFormat) {
    return frameFormat == 5 || frameFormat == 6 || frameFormat == 9 || frameFormat == 10;
}

// Samples read per step: the channel buffers of one step stay small whatever the host asks for.
constexpr int64_t SamplesPerStep = 1 << 16;

} // namespace

// On failure the stream's refusal is handed to why before the stream is deleted, and out stays
// null.
HRESULT CFfpExampleReadAudioStream::Open(sf32::ISfReadFile* file, const char* path, LONG streamIndex,
                                         LONG pair, LONG kind, LONGLONG length, int frameFormat,
                                         CFfpExampleReadAudioStream** out, std::string* why) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* stream = new (std::nothrow) CFfpExampleReadAudioStream(file);
    if (!stream)
        return E_OUTOFMEMORY;
    const HRESULT hr = stream->OpenAudioStream(path, streamIndex, pair, kind, length, frameFormat);
    if (FAILED(hr)) {
        if (why)
            *why = stream->m_refusal;
        delete stream;
        return hr;
    }
    *out = stream;
    return S_OK;
}

HRESULT CFfpExampleReadAudioStream::OpenAudioStream(const char* path, LONG streamIndex, LONG pair, LONG kind,
                                                    LONGLONG length, int frameFormat) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_streamIndex = streamIndex;
    m_pair = pair;
    m_kind = kind;
    m_length = length;
    m_formatMade = false;
    m_channels[0] = 0;
    m_channels[1] = 1;
    // Pair 1, or the setting that chooses tracks 3 and 4, reads channels 2 and 3; otherwise the
    // stream reads channels 0 and 1, which are tracks 1 and 2.
    if (pair == 1 || QuenlithSettings().GetAudioTracks() == 1) {
        if (HasTwoChannelsOnly(frameFormat)) {
            m_refusal = "the clip's format carries two sound channels, not tracks 3 and 4";
            return E_FAIL;
        }
        m_channels[0] = 2;
        m_channels[1] = 3;
    }
    m_sound = std::make_unique<CMxfFile>();
    return OpenChannelFiles(path);
}

HRESULT CFfpExampleReadAudioStream::OpenChannelFiles(const char* path) {
    m_sound->CloseAudioFiles();
    m_refusal.clear();
    if (!path || !path[0]) {
        m_refusal = "the clip has no path";
        return E_FAIL;
    }
    // The clip's video first: the sound files are judged against its pictures and its package.
    m_sound->Parse(path, 1);
    m_sound->GetMainFile().Close();
    if (!m_sound->ReadAllAudioHeaders(path, m_channels[0], m_channels[1], 1)) {
        m_refusal = m_sound->GetAudioRefusal();
        // Channels are zero-based, so tracks are named one higher: channels 2 and 3 read as tracks
        // 3 and 4.
        if (m_refusal.empty())
            m_refusal = "the sound files of tracks " + std::to_string(m_channels[0] + 1) + " and " +
                        std::to_string(m_channels[1] + 1) +
                        " are in neither the AUDIO folder beside the clip's folder nor the clip's own folder";
        m_sound->CloseAudioFiles();
        return E_FAIL;
    }
    // Both files are read from the same offset, where P2 puts the sound, and no further than the
    // sound each holds: a header that claims more (or puts its sound elsewhere) is not followed past
    // its own essence.
    m_heldSamples = std::numeric_limits<int64_t>::max();
    for (int channel : m_channels) {
        CMxfFile walk;
        const ORVString& file = m_sound->GetAudioFile(channel).GetPath();
        // Each channel file is parsed again on its own and must hold sound that starts at the
        // stream's data start.
        if (walk.Parse(file.GetText(), 1) != CMxfFile::ParseAudio ||
            walk.GetAudioEssenceOffset() != m_dataStart) {
            m_refusal = OrvToUtf8(file.GetText()) + ": its sound does not begin where a P2 sound file's does";
            LogText(ORV_LOG_ERROR, ("Quenlith MXF sound file refused: " + m_refusal).c_str());
            m_sound->CloseAudioFiles();
            return E_FAIL;
        }
        // Two bytes a sample: a file with 96000 essence bytes holds 48000 samples, and the stream
        // keeps the smaller count of the two files.
        m_heldSamples = std::min(m_heldSamples, walk.GetAudioEssenceLength() / 2);
    }
    m_formatMade = false; // the sample count is the files' now open
    return S_OK;
}

HRESULT CFfpExampleReadAudioStream::ReopenAudioInput(const char* path, LONG streamIndex) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // A detached stream's files are closed, and it is not reopened.
    if (m_detached)
        return E_UNEXPECTED;
    m_streamIndex = streamIndex;
    if (!m_sound)
        m_sound = std::make_unique<CMxfFile>();
    // Reopening keeps the pair and channels chosen at open and only opens the files again; the
    // format is remade on the next call that needs it.
    return OpenChannelFiles(path);
}

void CFfpExampleReadAudioStream::Detach() {
    bool freeNow = false;
    {
        // A read in progress finishes first.
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_detached = true;
        if (m_sound)
            m_sound->CloseAudioFiles();
        freeNow = m_link.Detach();
    }
    // The lock is a member, so the stream is deleted only after the guard has released it.
    if (freeNow)
        delete this;
}

std::string CFfpExampleReadAudioStream::Refusal() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // An empty refusal with no usable format still gives the host a reason.
    if (m_refusal.empty() && !InitAudioFormat())
        return "its sound files give no sample rate that can be played";
    return m_refusal;
}

bool CFfpExampleReadAudioStream::InitAudioFormat() {
    if (m_formatMade)
        return true;
    if (!m_sound)
        return false;
    const float rate = m_sound->GetAudioSampleRate();
    // Rejects a rate below 1, a rate that is not a number, and one so high that four bytes a
    // sample would overflow nAvgBytesPerSec.
    if (!(rate >= 1.0f) || rate > float(std::numeric_limits<LONG>::max() / 4))
        return false;
    m_format = {};
    m_format.wFormatTag = 0;
    m_format.nChannels = 2;
    m_format.nSamplesPerSec = DWORD(rate);
    m_format.wBitsPerSample = WORD(m_sound->GetAudioQuantizationBits());
    // Two channels of two bytes each make four bytes a sample, so 48000 Hz gives 192000 bytes a
    // second.
    m_format.nBlockAlign = 4;
    m_format.nAvgBytesPerSec = 4 * m_format.nSamplesPerSec;
    m_format.cbSize = 0;
    m_dataStart = AudioDataStart;
    // The header's duration is kept between 0 and the samples both files hold.
    m_totalSamples = std::clamp<int64_t>(m_sound->GetAudioDuration(), 0, m_heldSamples);
    m_extra.fill(0);
    const DWORD extraSize = ExtraBytes;
    // The extra bytes begin with their own size as a DWORD, and the rest are zero.
    std::memcpy(m_extra.data(), &extraSize, sizeof extraSize);
    m_formatMade = true;
    return true;
}

HRESULT CFfpExampleReadAudioStream::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // All three interfaces answer with the same pointer, with one reference added.
    if (!(iid == IID_IUnknown || iid == sf32::IID_ISfReadStream || iid == sf32::IID_ISfReadAudioStream))
        return E_NOINTERFACE;
    *out = static_cast<sf32::ISfReadAudioStream*>(this);
    AddRef();
    return S_OK;
}

ULONG CFfpExampleReadAudioStream::AddRef() {
    return m_link.AddRef();
}

ULONG CFfpExampleReadAudioStream::Release() {
    bool freeNow = false;
    // The link reports whether nothing holds the stream any more; only then is it deleted, here or
    // in Detach.
    const ULONG left = m_link.Release(freeNow);
    if (freeNow)
        delete this;
    return left;
}

HRESULT CFfpExampleReadAudioStream::GetFileClass(sf32::ISfReadFileClass** out) {
    if (out)
        *out = nullptr;
    sf32::ISfReadFile* file = m_link.File();
    // out was cleared first, so a detached stream leaves null and returns E_UNEXPECTED.
    return file ? file->GetFileClass(out) : E_UNEXPECTED;
}

HRESULT CFfpExampleReadAudioStream::GetFile(sf32::ISfReadFile** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    sf32::ISfReadFile* file = m_link.File();
    if (!file)
        return E_UNEXPECTED;
    file->AddRef();
    *out = file;
    return S_OK;
}

HRESULT CFfpExampleReadAudioStream::GetFlags(DWORD* flags) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return E_UNEXPECTED;
    if (flags)
        *flags = 0;
    return S_OK;
}

HRESULT CFfpExampleReadAudioStream::GetStreamKind(LONG* kind, LONG* pair, LONG* index) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return E_UNEXPECTED;
    if (kind)
        *kind = m_kind;
    if (pair)
        *pair = m_pair;
    if (index)
        *index = m_streamIndex;
    return S_OK;
}

// Reports the length given at open, not the samples the files hold.
HRESULT CFfpExampleReadAudioStream::GetLength(LONGLONG* length) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return E_UNEXPECTED;
    if (length)
        *length = m_length;
    return S_OK;
}

HRESULT CFfpExampleReadAudioStream::GetStart(LONGLONG* start, LONGLONG* offset) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return E_UNEXPECTED;
    if (start)
        *start = 0;
    if (offset)
        *offset = 0;
    return S_OK;
}

HRESULT CFfpExampleReadAudioStream::SetThreadId(DWORD threadId) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return E_UNEXPECTED;
    m_threadId = threadId;
    return S_OK;
}

HRESULT CFfpExampleReadAudioStream::CloseInput() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return E_UNEXPECTED;
    if (m_sound)
        m_sound->CloseAudioFiles();
    return S_OK;
}

HRESULT CFfpExampleReadAudioStream::GetSampleCount(LONGLONG* count) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return E_UNEXPECTED;
    // Zeroed first, so a stream without a usable format reports zero samples.
    if (count)
        *count = 0;
    if (!InitAudioFormat())
        return E_FAIL;
    if (count)
        *count = m_totalSamples;
    return S_OK;
}

HRESULT CFfpExampleReadAudioStream::GetFormat(WAVEFORMATEX* format, LONG room, LONG* formatBytes, BYTE* extra,
                                              LONG extraRoom, LONG* extraBytes) {
    CallMessages messages;
    // Messages gathered under the lock are shown only after FormatUnderLock has released it.
    const HRESULT result = FormatUnderLock(format, room, formatBytes, extra, extraRoom, extraBytes, messages);
    messages.Show();
    return result;
}

HRESULT CFfpExampleReadAudioStream::FormatUnderLock(WAVEFORMATEX* format, LONG room, LONG* formatBytes,
                                                    BYTE* extra, LONG extraRoom, LONG* extraBytes,
                                                    CallMessages& messages) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return E_UNEXPECTED;
    if (!InitAudioFormat()) {
        messages.Add("No audio found (m_pwfxSrc == 0).");
        return E_FAIL;
    }
    // Sizes are reported even without buffers, so the host can ask for them first. A buffer too
    // small for its part fails with E_OUTOFMEMORY.
    if (formatBytes)
        *formatBytes = LONG(sizeof(WAVEFORMATEX));
    if (extraBytes)
        *extraBytes = LONG(ExtraBytes);
    if (format) {
        if (room < LONG(sizeof(WAVEFORMATEX)))
            return E_OUTOFMEMORY;
        std::memcpy(format, &m_format, sizeof(WAVEFORMATEX));
    }
    if (extra) {
        if (extraRoom < LONG(ExtraBytes))
            return E_OUTOFMEMORY;
        std::memcpy(extra, m_extra.data(), ExtraBytes);
    }
    return S_OK;
}

HRESULT CFfpExampleReadAudioStream::ProposeFormat(const WAVEFORMATEX* proposed, const BYTE* extra) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return E_UNEXPECTED;
    if (!InitAudioFormat() || !proposed)
        return E_INVALIDARG;
    m_proposed = m_format;
    if (extra)
        std::memcpy(m_extra.data(), extra, ExtraBytes);
    // Only the host's extra bytes are taken, and the stream's format is never changed. S_FALSE
    // tells the host its proposal differs in channels, rate, bits or tag.
    const bool differs =
        proposed->nChannels != m_format.nChannels || proposed->nSamplesPerSec != m_format.nSamplesPerSec ||
        proposed->wBitsPerSample != m_format.wBitsPerSample || proposed->wFormatTag != m_format.wFormatTag;
    return differs ? S_FALSE : S_OK;
}

HRESULT CFfpExampleReadAudioStream::Reserved14() {
    return E_NOTIMPL;
}

HRESULT CFfpExampleReadAudioStream::ReadAudio(LONGLONG start, LONGLONG count, void* buffer, LONGLONG* read) {
    CallMessages messages;
    const HRESULT result = ReadAudioUnderLock(start, count, buffer, read, messages);
    messages.Show();
    return result;
}

HRESULT CFfpExampleReadAudioStream::ReadAudioUnderLock(LONGLONG start, LONGLONG count, void* buffer,
                                                       LONGLONG* read, CallMessages& messages) {
    // Cleared before the lock, so every failure, a detached stream included, reports 0 read.
    if (read)
        *read = 0;
    // Held to every return: the host's other threads wait on this stream, never on a lock left taken.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return E_UNEXPECTED;
    if (!buffer || start < 0 || count < 0)
        return E_INVALIDARG;
    if (!InitAudioFormat() || !m_sound)
        return E_FAIL;
    // Two bytes a sample in each channel file, from the data start; a start so far out that the
    // offset would not fit 64 bits cannot be sought.
    const bool offsetFits = start <= (std::numeric_limits<int64_t>::max() - m_dataStart) / 2;
    // The seek comes before the range check, so even a start at or past the end fails as "Seek
    // failed" when the channel files cannot be positioned.
    if (!offsetFits || !m_sound->ReadAudio(m_dataStart + 2 * start, m_channels[0], m_channels[1])) {
        messages.Add("Seek failed");
        return E_FAIL;
    }
    // The position moves to start even when nothing is then read.
    m_samplePosition = start;
    // A start past the end is S_FALSE with nothing read.
    if (start >= m_totalSamples)
        return S_FALSE;
    // Example: start 0, count 100000 and 150000 samples give wanted 100000, read in steps of 65536
    // and 34464.
    const int64_t wanted = std::min<int64_t>(count, m_totalSamples - start);
    auto* out = static_cast<BYTE*>(buffer);
    int64_t done = 0;
    while (done < wanted) {
        const int64_t step = std::min(SamplesPerStep, wanted - done);
        DWORD bytes = 0;
        // Each step asks for two bytes a sample from each channel and writes four bytes a sample
        // into the buffer, so bytes/2 is the samples read. A step of at most 65536 keeps 2*step
        // within a DWORD.
        if (!m_sound->ReadAudioPair(DWORD(2 * step), out + 4 * done, &bytes, m_channels[0], m_channels[1]))
            break;
        done += bytes / 2;
        // A channel file that ends before its header says: what is there is all there is.
        if (int64_t(bytes / 2) < step)
            break;
    }
    // Nothing read where something was wanted is a failure; a short read that got some samples
    // succeeds with its count.
    if (done == 0 && wanted > 0)
        return E_FAIL;
    m_samplePosition += done;
    if (read)
        *read = done;
    return S_OK;
}

HRESULT CFfpExampleReadAudioStream::Reserved16() {
    return E_NOTIMPL;
}

HRESULT CFfpExampleReadAudioStream::Reserved17() {
    return S_OK;
}

HRESULT CFfpExampleReadAudioStream::GetAudioDescription(char16_t* text, LONG length, LONG kind) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return E_UNEXPECTED;
    // The text is emptied first, so every S_FALSE return leaves an empty string.
    CopyHostText(text, length, "");
    if (!InitAudioFormat())
        return S_FALSE;
    char line[96];
    switch (kind) {
    case 1:
        CopyHostText(text, length, "Uncompressed");
        return S_OK;
    case 2: {
        const char* layout = "Mono";
        if (m_format.nChannels != 1) {
            // A two-channel stream is named by the audio-tracks setting: 0 is tracks 1,2, 1 is
            // tracks 3,4, and anything else is quad.
            const int tracks = QuenlithSettings().GetAudioTracks();
            layout = tracks == 0   ? "Stereo (Tracks 1,2)"
                     : tracks == 1 ? "Stereo (Tracks 3,4)"
                                   : "Quad (Tracks 1,2,3,4 HD Only)";
        }
        // For example "48000 Hz, 16 Bit, Stereo (Tracks 1,2)".
        std::snprintf(line, sizeof line, "%d Hz, %d Bit, %s", int(m_format.nSamplesPerSec),
                      int(m_format.wBitsPerSample), layout);
        CopyHostText(text, length, line);
        return S_OK;
    }
    case 3:
        // Example: 48000 Hz gives 192000 bytes a second, which the mask leaves unchanged, shown as
        // 1536.
        std::snprintf(line, sizeof line, "%d Bytes/Sec", int((m_format.nAvgBytesPerSec & 0x1FFFFFFF) / 125));
        CopyHostText(text, length, line);
        return S_OK;
    default:
        return S_FALSE;
    }
}

void CFfpExampleReadAudioStream::Destroy() {
    // The file frees its streams (Detach); one the file still holds is not the host's to free.
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    if (!m_detached)
        return;
    // The lock is a member of the stream, so it is released before the delete.
    lock.unlock();
    delete this;
}

} // namespace vegas32
