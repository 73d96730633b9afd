/*
 * Holds one P2 MXF clip as a host read file: the path the host gives, its resolved real path, an
 * open descriptor and an MXF reader for the clip's header. SetPath is accepted only while closed;
 * Open then opens the descriptor and, the first time, builds the stream table (a video stream and
 * one sound stream per wanted channel pair). Later Opens reopen the existing streams in place. The
 * table is guarded by m_tableLock, the reader and cached frame format by m_mxfLock, and the
 * streams and metadata object are children that are detached when the file is destroyed.
 */
#include "ReadFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "OrvLog.h"
#include "PluginGlobals.h"
#include "QuenlithSettings.h"
#include "ReadAudioStream.h"
#include "ReadMeta.h"
#include "HostText.h"
#include "ReadVideoStream.h"
#include "VelFilePath.h"
#include "winapi/drives.h"
#include "winapi/utf.h"

namespace vegas32 {

// The owner class is held for the file's whole life and released in the destructor; the reader
// starts without a path until TakePath gives it one.
CFfpExampleReadFile::CFfpExampleReadFile(sf32::ISfReadFileClass* owner)
    : m_owner(owner), m_mxf(std::make_unique<CMxfFile>()) {
    if (m_owner)
        m_owner->AddRef();
}

CFfpExampleReadFile::~CFfpExampleReadFile() {
    // Close runs while the streams are still attached, so each one closes its input before it is
    // detached below.
    Close();
    // The streams and the metadata object go with the file, or, where the host still holds one, at
    // the host's last release of it.
    for (StreamEntry& entry : m_streams) {
        if (entry.audio)
            entry.audio->Detach();
        if (entry.video)
            entry.video->Detach();
        // A detached child may already be freed, so the slots are cleared and never used again.
        entry.audio = nullptr;
        entry.video = nullptr;
    }
    if (m_meta)
        m_meta->Detach();
    m_meta = nullptr;
    m_mxf.reset();
    if (m_owner)
        m_owner->Release();
}

void CFfpExampleReadFile::ClipTimes(int64_t& start, int64_t& end) const {
    // Both times are read under one lock, so a caller never sees the start of one SetClipTimes
    // call with the end of another.
    std::lock_guard<std::mutex> lock(m_timesLock);
    start = m_startTime;
    end = m_endTime;
}

void CFfpExampleReadFile::SetClipTimes(int64_t start, int64_t end) {
    std::lock_guard<std::mutex> lock(m_timesLock);
    m_startTime = start;
    m_endTime = end;
}

std::string CFfpExampleReadFile::ClipValue(const char* name) {
    if (!name)
        return {};
    std::lock_guard<std::mutex> lock(m_mxfLock);
    if (!m_mxf)
        return {};
    const ORVString value = m_mxf->GetClipValue(name);
    // The value is copied by its length rather than up to a terminator.
    return std::string(value.GetText(), size_t(value.GetLength()));
}

bool CFfpExampleReadFile::DrawSlate(BYTE* frame, int width, int height, int bitsPerPixel, int slateIndex) {
    std::lock_guard<std::mutex> lock(m_mxfLock);
    return m_mxf && m_mxf->DrawMetadataSlate(frame, width, height, bitsPerPixel, slateIndex);
}

int CFfpExampleReadFile::ClipFrameFormat() {
    std::lock_guard<std::mutex> lock(m_mxfLock);
    // -1 means not yet parsed for the current path; TakePath and a case-corrected Open set it back
    // to -1, so the header is parsed once per path.
    if (m_frameFormat < 0) {
        // A header that cannot be read leaves the format unknown; the video stream reports it.
        m_frameFormat =
            m_mxf && m_mxf->Parse(m_realPath.c_str(), 1) == CMxfFile::ParseVideo ? m_mxf->GetFormat() : 0;
        // The reader is closed after parsing, so it does not keep the header file open.
        if (m_mxf)
            m_mxf->Close();
    }
    return m_frameFormat;
}

void CFfpExampleReadFile::TakePath(const std::u16string& path) {
    m_path = path;
    // m_path always keeps the host's text; only the resolved, lexically normalised form decides
    // whether the reader is replaced, e.g. "a/./b.MXF" normalises to "a/b.MXF", so the same clip
    // keeps its reader and cached format.
    const std::string native = winapi::ResolveWindowsPath(winapi::ToUtf8(path));
    std::string real =
        native.empty() ? std::string() : std::filesystem::path(native).lexically_normal().string();
    if (real == m_realPath && m_mxf)
        return;
    m_realPath = real;
    // The header and the clip XML are those of the new path.
    std::lock_guard<std::mutex> lock(m_mxfLock);
    m_mxf = std::make_unique<CMxfFile>(m_realPath.c_str());
    m_frameFormat = -1;
}

HRESULT CFfpExampleReadFile::GetFileClass(sf32::ISfReadFileClass** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!m_owner)
        return E_NOTIMPL;
    // The caller receives its own reference to the owner.
    m_owner->AddRef();
    *out = m_owner;
    return S_OK;
}

HRESULT CFfpExampleReadFile::GetFileText(char16_t* buffer, LONG length, LONG kind) {
    // The buffer is cleared first, so every kind leaves defined text; kind 2 reports only whether
    // a length is known and writes nothing more.
    CopyHostText(buffer, length, "");
    if (kind == 1) {
        CopyHostText(buffer, length, "Quenlith MXF File");
        return S_OK;
    }
    if (kind == 2)
        return m_fileLength > 0 ? S_OK : S_FALSE;
    return S_FALSE;
}

HRESULT CFfpExampleReadFile::GetStreamText(char16_t* buffer, LONG length, LONG stream, LONG kind) {
    BuildStreamTable();
    // The index is checked against the built count, not MaxStreams; each entry answers through
    // whichever stream object it holds.
    if (stream < 0 || stream >= m_streamCount)
        return E_INVALIDARG;
    const StreamEntry entry = EntryAt(stream);
    if (entry.audio)
        return entry.audio->GetAudioDescription(buffer, length, kind);
    if (entry.video)
        return entry.video->GetVideoDescription(buffer, length, kind);
    return E_FAIL;
}

HRESULT CFfpExampleReadFile::GetFileValue(void* /*buffer*/, LONG length, LONG kind) {
    // The buffer is never written: only the answer distinguishes kind 1 with a known length and
    // room above 7 from every other request.
    return kind == 1 && m_fileLength > 0 && length > 7 ? S_OK : S_FALSE;
}

HRESULT CFfpExampleReadFile::Reserved7() {
    return E_NOTIMPL;
}

HRESULT CFfpExampleReadFile::Duplicate(sf32::ISfReadFile** out) {
    // The out pointer is cleared before refusing, so the caller never sees a stale value.
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT CFfpExampleReadFile::Close() {
    // Streams keep their slots and objects across a close; only their inputs and the descriptor
    // are let go, so a later Open can reopen them.
    if (m_tableBuilt) {
        for (LONG i = 0; i < MaxStreams; ++i) {
            const StreamEntry entry = EntryAt(i);
            if (entry.audio)
                entry.audio->CloseInput();
            if (entry.video)
                entry.video->CloseInput();
        }
    }
    m_file.Reset();
    return S_OK;
}

HRESULT CFfpExampleReadFile::IsClosed() {
    // S_OK answers "closed", S_FALSE "open".
    return IsOpen() ? S_FALSE : S_OK;
}

HRESULT CFfpExampleReadFile::Open() {
    if (IsOpen())
        Close();
    winapi::MediaFile opened;
    // Starting out as a missing file makes an empty real path take the same failure report without
    // any open attempt, and it also skips the case-insensitive retry.
    opened.error = ENOENT;
    opened.failure = winapi::MediaOpenFailure::System;
    if (!m_realPath.empty())
        opened = winapi::OpenMediaFile(m_realPath.c_str(), GENERIC_READ, OPEN_EXISTING);
    if (opened.descriptor < 0 && opened.failure == winapi::MediaOpenFailure::System &&
        opened.error == ENOENT && !m_realPath.empty()) {
        // P2 names are matched without regard to case, as on the cards' own file system.
        const ORVString found = VelFilePath::FindNoCase(m_realPath.c_str());
        const std::string foundPath(found.GetText(), size_t(found.GetLength()));
        // When the case-insensitive search finds only the same name, the open is not tried a
        // second time.
        if (foundPath != m_realPath) {
            opened = winapi::OpenMediaFile(foundPath.c_str(), GENERIC_READ, OPEN_EXISTING);
            if (opened.descriptor >= 0) {
                m_realPath = foundPath;
                std::lock_guard<std::mutex> lock(m_mxfLock);
                // A path found by the retry becomes the real path, so the reader and the cached
                // frame format are remade for it.
                m_mxf = std::make_unique<CMxfFile>(m_realPath.c_str());
                m_frameFormat = -1;
            }
        }
    }
    if (opened.descriptor < 0) {
        // The host is told the file did not open, rather than finding out from the stream count.
        LogText(ORV_LOG_WARNING, ("Quenlith MXF file does not open: " + winapi::ToUtf8(m_path) + ": " +
                                  winapi::MediaOpenFailureText(opened))
                                     .c_str());
        return sf32::SF_E_CANNOTOPENINPUT;
    }
    // The descriptor is kept before streams open or reopen; every failure below goes through
    // Close, which releases it again.
    m_file.Reset(opened.descriptor);
    if (m_tableBuilt) {
        // A table that is already built is reopened from the possibly corrected path, and its
        // streams are not offered again.
        const HRESULT hr = ReopenStreams();
        if (FAILED(hr)) {
            Close();
            return hr;
        }
        return S_OK;
    }
    // A file whose pictures cannot be read is refused here, with the reason, rather than offered
    // as a stream without a format.
    std::string why;
    if (!OfferStreams(why)) {
        Close();
        ShowPluginMessage((winapi::ToUtf8(m_path) + " cannot be read: " + why).c_str());
        return sf32::SF_E_CANNOTOPENINPUT;
    }
    return S_OK;
}

HRESULT CFfpExampleReadFile::ReopenStreams() {
    const std::string& path = m_realPath;
    HRESULT result = S_OK;
    // Every stream is tried even after a failure, and the first failure is the one returned; each
    // stream is told its own slot index.
    for (LONG i = 0; i < m_streamCount; ++i) {
        HRESULT hr = S_OK;
        const StreamEntry entry = EntryAt(i);
        if (entry.audio)
            hr = entry.audio->ReopenAudioInput(path.c_str(), i);
        else if (entry.video)
            hr = entry.video->ReopenVideoInput(path.c_str(), i);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

HRESULT CFfpExampleReadFile::SetPath(const char16_t* path) {
    // The path cannot change under open streams.
    if (IsOpen())
        return E_FAIL;
    if (!path)
        return E_POINTER;
    std::u16string text(path);
    if (text.size() > size_t(MaxPathCharacters))
        text.resize(size_t(MaxPathCharacters));
    TakePath(text);
    return S_OK;
}

HRESULT CFfpExampleReadFile::GetPath(char16_t* buffer, LONG length) {
    // The host's own text is returned, not the resolved real path.
    return CopyHostText(buffer, length, m_path) ? S_OK : E_POINTER;
}

bool CFfpExampleReadFile::BuildStreamTable() {
    // Nothing is built here: the table is built only by OfferStreams during Open, and this only
    // reports whether that has happened.
    return m_tableBuilt;
}

bool CFfpExampleReadFile::OfferStreams(std::string& why) {
    // The video stream, then a sound stream of each pair "AudioTracks" asks for: tracks 1 and 2 (3
    // and 4 with "AudioTracks" 1), or both pairs with "AudioTracks" 2.
    const int tracks = QuenlithSettings().GetAudioTracks();
    // Setting 2 gives three slots (video, pair 0, pair 1); any other value gives two (video, pair
    // 0).
    const LONG wanted = tracks == 2 ? 3 : 2;
    const LONG pairs[MaxStreams] = {0, 0, 1};
    const std::string& path = m_realPath;
    // The frame format is worked out before m_tableLock is taken, so this method never holds both
    // locks at once.
    const int frameFormat = ClipFrameFormat();
    std::lock_guard<std::mutex> lock(m_tableLock);
    // A second caller that finds the table already built does not add streams again.
    if (m_tableBuilt)
        return true;
    // count is the next free slot, so a skipped pair leaves no gap: if pair 0 has no sound and
    // pair 1 does, pair 1 lands in slot 1 and the count is 2.
    LONG count = 0;
    for (LONG i = 0; i < wanted; ++i) {
        StreamEntry entry;
        entry.kind = i == 0 ? KindVideo : KindAudio;
        entry.pair = pairs[i];
        entry.length = m_fileLength;
        if (entry.kind == KindVideo) {
            if (FAILED(CFfpExampleReadVideoStream::Open(this, path.c_str(), count, entry.pair, entry.kind,
                                                        entry.length, &entry.video))) {
                why = "the file cannot be opened";
                return false;
            }
            // The table stays unbuilt on this refusal, so Open closes the file and a later Open
            // tries everything again.
            if (FAILED(entry.video->EnsureFormats())) {
                why = entry.video->Refusal();
                entry.video->Detach();
                return false;
            }
        } else {
            // A pair without sound of this clip is left out, as missing sound always was; the
            // log says why.
            std::string soundWhy;
            const HRESULT hr =
                CFfpExampleReadAudioStream::Open(this, path.c_str(), count, entry.pair, entry.kind,
                                                 entry.length, frameFormat, &entry.audio, &soundWhy);
            if (SUCCEEDED(hr))
                soundWhy = entry.audio->Refusal();
            if (FAILED(hr) || !soundWhy.empty()) {
                if (entry.audio)
                    entry.audio->Detach();
                LogText(ORV_LOG_WARNING,
                        ("Quenlith MXF file " + winapi::ToUtf8(m_path) + " has no sound stream of pair " +
                         std::to_string(entry.pair) + ": " + soundWhy)
                            .c_str());
                continue;
            }
        }
        m_streams[count++] = entry;
    }
    // The count is published before the flag, and both are set under m_tableLock.
    m_streamCount = count;
    m_tableBuilt = true;
    return true;
}

HRESULT CFfpExampleReadFile::CreateStream(LONG index) {
    if (index < 0 || index >= m_streamCount)
        return E_INVALIDARG;
    // Under the table lock, concurrent callers for one slot make at most one stream; entries built
    // by OfferStreams already hold theirs.
    std::lock_guard<std::mutex> lock(m_tableLock);
    StreamEntry& entry = m_streams[index];
    if (entry.audio || entry.video)
        return S_OK;
    const std::string& path = m_realPath;
    if (entry.kind == KindAudio)
        return CFfpExampleReadAudioStream::Open(this, path.c_str(), index, entry.pair, entry.kind,
                                                entry.length, ClipFrameFormat(), &entry.audio);
    return CFfpExampleReadVideoStream::Open(this, path.c_str(), index, entry.pair, entry.kind, entry.length,
                                            &entry.video);
}

CFfpExampleReadFile::StreamEntry CFfpExampleReadFile::EntryAt(LONG index) {
    std::lock_guard<std::mutex> lock(m_tableLock);
    // A copy is returned, so callers use it outside the lock; a slot outside MaxStreams gives an
    // empty entry with no stream objects.
    return index >= 0 && index < MaxStreams ? m_streams[index] : StreamEntry{};
}

HRESULT CFfpExampleReadFile::GetLength(LONGLONG* length) {
    BuildStreamTable();
    // The length is reported whether or not the file is open, and the call always succeeds.
    if (length)
        *length = m_fileLength;
    return S_OK;
}

HRESULT CFfpExampleReadFile::GetStreamCount(LONG* count) {
    if (count)
        *count = 0;
    // The count is zeroed first, so a closed or unbuilt file reports no streams as well as E_FAIL.
    if (!IsOpen() || !BuildStreamTable())
        return E_FAIL;
    if (count)
        *count = m_streamCount;
    return S_OK;
}

HRESULT CFfpExampleReadFile::GetFileType(LONG* type) {
    if (m_owner)
        return m_owner->GetFileType(type);
    if (type)
        *type = PluginFileType;
    return S_OK;
}

HRESULT CFfpExampleReadFile::GetStreamFormats(LONG first, LONG count, sf32::SfStreamFormat* records) {
    BuildStreamTable();
    // Written as a subtraction so first + count cannot overflow: with 3 streams, first 2 and count
    // 1 pass (2 > 2 is false), while first 2 and count 2 fail (2 > 1).
    if (first < 0 || count < 0 || first > m_streamCount - count)
        return E_INVALIDARG;
    if (!records)
        return count == 0 ? S_OK : E_POINTER;
    HRESULT result = S_OK;
    for (LONG i = 0; i < count; ++i) {
        const LONG index = first + i;
        sf32::SfStreamFormat& record = records[i];
        // Each record is zeroed, so a stream that fails leaves only its kind filled in.
        record = {};
        HRESULT hr = CreateStream(index);
        const StreamEntry entry = EntryAt(index);
        record.kind = entry.kind;
        // The stream's format into the record, then its length.
        auto describe = [&record](auto* stream, auto format, auto length) {
            const HRESULT got =
                stream->GetFormat(&format, LONG(sizeof format), &record.formatBytes, record.record,
                                  LONG(sizeof record.record), &record.recordBytes);
            std::memcpy(record.format, &format, sizeof format);
            return SUCCEEDED(got) ? (stream->*length)(&record.length) : got;
        };
        if (SUCCEEDED(hr) && entry.audio)
            hr = describe(entry.audio, WAVEFORMATEX{}, &CFfpExampleReadAudioStream::GetSampleCount);
        else if (SUCCEEDED(hr) && entry.video)
            hr = describe(entry.video, BITMAPINFOHEADER{}, &CFfpExampleReadVideoStream::GetFrameCount);
        // A stream that fails does not keep the others from theirs.
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

HRESULT CFfpExampleReadFile::GetStreamKind(LONG stream, LONG* kind, LONG* pair) {
    BuildStreamTable();
    if (stream < 0 || stream >= m_streamCount)
        return E_FAIL;
    const StreamEntry entry = EntryAt(stream);
    if (kind)
        *kind = entry.kind;
    if (pair)
        *pair = entry.pair;
    return S_OK;
}

HRESULT CFfpExampleReadFile::FindStream(LONG index, LONG kind, LONG* stream) {
    BuildStreamTable();
    if (index < 0 || index >= m_streamCount)
        return E_FAIL;
    // The index is only range-checked: slot 0 is tried first, and slot 1 only when the count is
    // exactly 2, e.g. video at slot 0 and sound at slot 1 with kind KindAudio gives 1.
    LONG found = -1;
    if (EntryAt(0).kind == kind)
        found = 0;
    else if (m_streamCount == 2 && EntryAt(1).kind == kind)
        found = 1;
    if (found < 0)
        return E_FAIL;
    if (stream)
        *stream = found;
    return S_OK;
}

HRESULT CFfpExampleReadFile::GetStream(sf32::ISfReadStream** out, LONG kind, LONG index, LONG /*unused1*/,
                                       LONG /*unused2*/, const WAVEFORMATEX* proposed) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    BuildStreamTable();
    LONG stream = index;
    // Kind -1 takes index as the slot itself; any other kind is mapped through FindStream.
    if (kind != -1) {
        const HRESULT hr = FindStream(index, kind, &stream);
        if (FAILED(hr))
            return hr;
    }
    StreamEntry entry;
    const HRESULT hr = MadeStream(stream, entry);
    if (FAILED(hr))
        return hr;
    if (entry.audio) {
        // A proposed format is applied before the interface is handed out, and its result is not
        // checked; QueryInterface gives the caller its own reference.
        if (proposed)
            entry.audio->ProposeFormat(proposed, nullptr);
        return entry.audio->QueryInterface(sf32::IID_ISfReadStream, reinterpret_cast<void**>(out));
    }
    return entry.video->QueryInterface(sf32::IID_ISfReadStream, reinterpret_cast<void**>(out));
}

HRESULT CFfpExampleReadFile::MadeStream(LONG stream, StreamEntry& entry) {
    if (stream < 0 || stream >= m_streamCount)
        return E_INVALIDARG;
    // The entry is copied only after the stream exists, so a success always returns the current
    // objects.
    const HRESULT hr = CreateStream(stream);
    if (SUCCEEDED(hr))
        entry = EntryAt(stream);
    return hr;
}

HRESULT CFfpExampleReadFile::ProposeFormat(LONG stream, const WAVEFORMATEX* proposed) {
    BuildStreamTable();
    StreamEntry entry;
    const HRESULT hr = MadeStream(stream, entry);
    if (FAILED(hr))
        return hr;
    // Only sound streams take a proposal; a video slot accepts it and ignores it.
    return entry.audio ? entry.audio->ProposeFormat(proposed, nullptr) : S_OK;
}

HRESULT CFfpExampleReadFile::GetMeta(sf32::ISfReadMeta** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::lock_guard<std::mutex> lock(m_metaLock);
    // The metadata object is made once under m_metaLock and kept until the destructor detaches it;
    // each call gives the caller a new reference.
    if (!m_meta) {
        m_meta = new (std::nothrow) CFfpExampleReadMeta(this);
        if (!m_meta)
            return E_OUTOFMEMORY;
    }
    return m_meta->QueryInterface(sf32::IID_ISfReadMeta, reinterpret_cast<void**>(out));
}

void CFfpExampleReadFile::Destroy() {
    // Destruction detaches every child, so children the host still holds live on until its last
    // release of them.
    delete this;
}

} // namespace vegas32
