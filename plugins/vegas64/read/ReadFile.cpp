/*
 * Serves an opened clip to the host through COM-style interfaces. CReadFile reads the clip's
 * header through m_main, and an optional proxy through m_proxy. It builds the bitmap and wave
 * formats the host asks about and hands out one video stream and up to two sound stream objects,
 * all made up front. Open must run before format or stream queries give real values, and Close and
 * the destructor undo it. Streams and metadata objects keep a raw back pointer that the file
 * clears under each object's own lock before letting them go. Start and end timecodes are worked
 * out once from the first frame and served through the metadata object.
 */
#include "ReadFile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "DifSequence.h"
#include "BinaryGroupInfo.h"
#include "CompressedFrameBuffer.h"
#include "FormatProfile.h"
#include "OrvLog.h"
#include "ProxyProtocol.h"
#include "PluginGlobals.h"
#include "RegistryValues.h"
#include "ReportPluginError.h"
#include "V210.h"
#include "VelFilePath.h"
#include "OrvChar.h"
#include "winapi/file.h"
#include "winapi/vfw.h"

namespace {

// Returned by GetMetaString for a tag it does not know, after it has emptied the host's buffer.
constexpr HRESULT MetaNotFound = HRESULT(0x8004E00A);

// Copies text into the host's buffer of length characters, cut to fit; false when nothing fits.
bool CopyText(char16_t* buffer, LONG length, const std::u16string& text) {
    // A null buffer or one of no characters gets nothing. Otherwise at most length minus one
    // characters are copied and a terminator is always written: for length 4 and text "Stereo",
    // "Ste" and a zero land in the buffer.
    if (!buffer || length <= 0)
        return false;
    const size_t n = std::min(text.size(), size_t(length) - 1);
    std::memcpy(buffer, text.data(), n * sizeof(char16_t));
    buffer[n] = 0;
    return true;
}

// Turns each byte into one UTF-16 unit without decoding, which matches for the ASCII numbers and
// labels this file builds.
std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Takes exactly GetLength characters of the clip value, so no terminator is relied on.
std::u16string ClipText(const ORVString& text) {
    return std::u16string(text.GetText(), text.GetText() + text.GetLength());
}

// Passes 0, 1 and 2 through unchanged and maps every other order, negative ones included, to 255.
DWORD FieldOrderValue(int order) {
    return order >= 0 && order <= 2 ? DWORD(order) : 255;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CReadFile

CReadFile::CReadFile(ISfReadFileClass* owner) : m_owner(owner) {
    // Ties the proxy reader's frame mapping to the main reader once, before anything is opened;
    // nothing later repeats it.
    m_proxy.MapFramesAs(&m_main);
    // The reference taken on the class object here is dropped in the destructor.
    if (m_owner)
        m_owner->AddRef();
}

CReadFile::~CReadFile() {
    // Closes the files first, then cuts every stream and metadata object loose, so any the host
    // still holds find a null owner instead of this object.
    Close();
    ReleaseStreams();
    {
        std::lock_guard<std::mutex> lock(m_metaLock);
        // Detach takes each object's own lock, so a GetMetaString already running finishes before
        // its owner pointer is cleared.
        for (CReadMeta* meta : m_metas)
            meta->Detach();
        m_metas.clear();
    }
    if (m_owner)
        m_owner->Release();
}

void CReadFile::ReleaseStreams() {
    // Each stream's owner is cleared under that stream's lock before the file drops its reference,
    // so a call already inside the stream finishes with a live owner and later calls see null.
    // Pointers are reset to null, so a second call does nothing.
    if (m_video) {
        {
            std::lock_guard<std::recursive_mutex> lock(m_video->m_lock);
            m_video->m_owner = nullptr;
        }
        m_video->Release();
        m_video = nullptr;
    }
    for (CReadAudioStream*& audio : m_audio) {
        if (!audio)
            continue;
        {
            std::lock_guard<std::mutex> lock(audio->m_lock);
            audio->m_owner = nullptr;
        }
        audio->Release();
        audio = nullptr;
    }
}

HRESULT CReadFile::CreateStreams() {
    // Always starts from scratch. If any allocation fails, whatever was made is released and every
    // pointer is null again.
    ReleaseStreams();
    m_video = new (std::nothrow) CReadVideoStream(this);
    if (!m_video)
        return E_OUTOFMEMORY;
    for (CReadAudioStream*& audio : m_audio) {
        audio = new (std::nothrow) CReadAudioStream(this);
        if (!audio) {
            ReleaseStreams();
            return E_OUTOFMEMORY;
        }
    }
    // Video only until Open finds sound headers and raises the count.
    m_streamCount = 1;
    return S_OK;
}

// Hands back a new reference on the class object passed at construction, or E_FAIL when there was
// none.
HRESULT CReadFile::GetFileClass(ISfReadFileClass** out) {
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (!m_owner)
        return E_FAIL;
    // The caller releases what it is given.
    return m_owner->QueryInterface(IID_ISfReadFileClass, reinterpret_cast<void**>(out));
}

HRESULT CReadFile::GetFileInfoText(char16_t* buffer, LONG length, LONG type) {
    // Type 1 gives the fixed format name. Type 2 prints GetDuration100ns cut to 32 bits and
    // divided by 1000, answering S_FALSE when it is zero. Any other type gives S_FALSE with the
    // buffer untouched.
    if (type == 1)
        return CopyText(buffer, length, u"Quenlith MXF File") ? S_OK : S_FALSE;
    if (type == 2) {
        LogText(ORV_LOG_ERROR, "CReadFile::GetFileInfoText: SFFIO_FILE_TEXT_TOTALDATARATE");
        const uint32_t source = uint32_t(m_main.GetDuration100ns());
        CopyText(buffer, length, Widen(std::to_string(source / 1000) + " KBytes/second"));
        return source == 0 ? S_FALSE : S_OK;
    }
    return S_FALSE;
}

HRESULT CReadFile::GetStreamText(char16_t* buffer, LONG length, LONG stream, LONG type) {
    // Stream 0 is the video and later streams are sound. A stream at or past m_streamCount, which
    // Open sets, is refused.
    if (stream < 0 || stream >= m_streamCount)
        return E_UNEXPECTED;
    std::u16string text;
    // Type 1 names the stream: the clip's user name for video, a fixed label for sound.
    if (type == 1) {
        text = stream == 0 ? ClipText(m_main.GetClipValue(_T("UserClipName"))) : u"Uncompressed";
    } else if (type == 2) {
        if (stream == 0) {
            std::string size =
                std::to_string(m_outputHeader.biWidth) + "x" + std::to_string(m_outputHeader.biHeight);
            // The size text gains a pulldown note. For example, 1920x1080 with Pulldown23 becomes
            // "1920x1080, 2:3 P/D".
            switch (m_main.GetPulldown()) {
            case MxfPlugin::PulldownNone:
                break;
            case MxfPlugin::Pulldown2332:
                size += ", 24PA";
                break;
            case MxfPlugin::Pulldown23:
                size += ", 2:3 P/D";
                break;
            case MxfPlugin::Pulldown22:
                size += ", 2:2 P/D";
                break;
            default:
                size += ", Unspecified P/D";
            }
            text = Widen(size);
        } else if (m_audioFormat.nChannels == 1) {
            text = u"Mono";
        } else {
            const int tracks = m_main.Settings().audioTracks;
            text = tracks == 0   ? u"Stereo (Tracks 1,2)"
                   : tracks == 1 ? u"Stereo (Tracks 3,4)"
                                 : u"Quad (Tracks 1,2,3,4 HD Only)";
        }
    } else if (type == 3) {
        // Multiplies in 64 bits before dividing: 24 bits times 1920 times 1080 is 49766400, giving
        // 49766.
        text = Widen(std::to_string(int64_t(m_outputHeader.biBitCount) * m_outputHeader.biWidth *
                                    m_outputHeader.biHeight / 1000) +
                     " bytes/second");
    } else {
        return S_FALSE;
    }
    return CopyText(buffer, length, text) ? S_OK : S_FALSE;
}

HRESULT CReadFile::GetFileValue(void* buffer, LONG length, LONG type) {
    // Types 1 and 5 both write GetDuration100ns cut to 32 bits into the first 4 bytes. Only type 1
    // turns a zero into S_FALSE.
    if (type != 1 && type != 5)
        return S_FALSE;
    if (!buffer || length < 4)
        return S_FALSE;
    const uint32_t value = uint32_t(m_main.GetDuration100ns());
    std::memcpy(buffer, &value, 4);
    return (type == 1 && value == 0) ? S_FALSE : S_OK;
}

HRESULT CReadFile::GetStreamInfo(void* buffer, LONG length, LONG stream, LONG type) {
    if (stream < 0 || stream >= m_streamCount)
        return E_UNEXPECTED;
    if (!buffer)
        return S_FALSE;
    // Type 1 writes unterminated text: a four-character code for video, chosen by whether the
    // format is 6, and a 12-character label for sound. The buffer must hold 4 or 12 bytes.
    if (type == 1) {
        if (stream == 0) {
            if (length < 4)
                return S_FALSE;
            std::memcpy(buffer, m_main.GetFormat() == 6 ? "dvsd" : "QNLT", 4);
            return S_OK;
        }
        if (length < 12)
            return S_FALSE;
        std::memcpy(buffer, "Uncompressed", 12);
        return S_OK;
    }
    // Type 2 stores the same 64-bit product as GetStreamText type 3, cut to 32 bits.
    if (type == 2) {
        if (length < 4)
            return S_FALSE;
        const uint32_t value = uint32_t(int64_t(m_outputHeader.biBitCount) * m_outputHeader.biWidth *
                                        m_outputHeader.biHeight / 1000);
        std::memcpy(buffer, &value, 4);
        return S_OK;
    }
    // Type 6 is only logged; it and every other type answer S_FALSE.
    if (type == 6)
        LogText(ORV_LOG_ERROR, "CReadFile::GetStreamInfo: SFFIO_STREAM_INFO_AVERAGEFRAMERATE");
    return S_FALSE;
}

// The copy shares the class object and path and gets fresh streams, but it is not opened, so the
// caller must call Open. Its first AddRef starts its count at 1, which lets the Release on failure
// free it.
HRESULT CReadFile::Duplicate(ISfReadFile** out) {
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    auto* copy = new (std::nothrow) CReadFile(m_owner);
    if (!copy)
        return E_OUTOFMEMORY;
    copy->AddRef();
    copy->m_path = m_path;
    const HRESULT hr = copy->CreateStreams();
    if (FAILED(hr)) {
        copy->Release();
        return hr;
    }
    *out = copy;
    return S_OK;
}

HRESULT CReadFile::Close() {
    // Takes the same recursive mutex as Open, so Open can call it while holding the lock. Nothing
    // is torn down unless the main file is held, so a second Close does nothing.
    std::lock_guard<std::recursive_mutex> lock(ReadMutex);
    if (m_mainFile) {
        m_mainFile.reset();
        m_main.CloseFiles();
        m_proxy.CloseFiles();
        m_placeholder.Reset();
        m_proxyFile.reset();
    }
    return S_OK;
}

HRESULT CReadFile::IsOpen() {
    // Openness is judged only by whether the main pooled file is held.
    return m_mainFile ? S_OK : S_FALSE;
}

HRESULT CReadFile::Open() {
    // Runs under the shared read mutex and reopens from scratch if already open. The order is
    // settings, pooled file, header, then the optional proxy. Only once the format is accepted are
    // the stream count, bitmap headers and start time set.
    std::lock_guard<std::recursive_mutex> lock(ReadMutex);
    if (IsOpen() == S_OK)
        Close();
    // Every read of the clip and its proxy follows the settings as they are now.
    const ClipReadSettings taken = ReadClipSettings();
    m_main.UseSettings(taken);
    m_proxy.UseSettings(taken);
    m_mainFile = PooledFile::Open(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ);
    if (!m_mainFile) {
        ReportPluginError(u"Could not open file", u"", false);
        return E_FAIL;
    }
    // A clip is opened only with its header whole: an unfinished file shows no frames.
    const bool opened = m_main.Open(m_path.c_str(), 1);
    if (!opened || !m_main.IsHeaderComplete()) {
        // When the header opened but is unfinished, the fixed refusal text is shown; otherwise the
        // reader's own reason is used.
        const std::string reason =
            opened ? ClipRefusalText(ClipRefusal::Unfinished) : m_main.OpenFailureReason();
        m_main.CloseFiles();
        m_mainFile.reset();
        ORVString text;
        text.Format(
            _T("Unable to open the file '%s'. There could be a permissions problem or the file is not a ")
            _T("valid Video P2 MXF file."),
            m_path.c_str());
        // The reader's reason follows, when it gave one.
        const OrvText why = OrvFromUtf8(reason.empty() ? reason : "\r\n" + reason);
        ReportPluginError((OrvText(text.GetText()) + why).c_str(), u"", false);
        return E_FAIL;
    }
    const int code = m_main.GetFormat();
    const ClipReadSettings& settings = m_main.Settings();
    bool proxyUnusable = false;
    // A proxy is sought only for AVC-Intra formats with the setting on, and not when one is
    // already held.
    if (settings.useProxy && IsAvcIntraCode(code) && !m_proxyFile)
        PrepareProxy(code, &proxyUnusable);
    if (proxyUnusable) {
        // A proxy that is not an MXF file is left aside: the clip plays from its own file.
        ReportPluginError(u"Proxy .MXF file not in MXF format", u"", false);
        m_proxyFile.reset();
        m_proxy.CloseFiles();
        m_placeholder.Reset();
    }
    // The main file is released before refusing, so IsOpen reports closed afterwards.
    if (code == FormatDV625) {
        m_main.CloseFiles();
        m_mainFile.reset();
        ReportPluginError(u"Consumer DV-PAL format: Not supported in 64-bit plugin", u"", false);
        return E_FAIL;
    }
    // Each pair of tracks whose headers read adds one sound stream. Setting 0 asks for the first
    // pair, 1 the second, and any other value both, so m_streamCount ends between 1 and 3.
    const int tracks = settings.audioTracks;
    m_streamCount = 1;
    if (tracks == 0) {
        m_streamCount += m_main.ReadAllAudioHeaders(m_path.c_str(), 0, 1, 0) ? 1 : 0;
    } else if (tracks == 1) {
        m_streamCount += m_main.ReadAllAudioHeaders(m_path.c_str(), 2, 3, 0) ? 1 : 0;
    } else {
        m_streamCount += m_main.ReadAllAudioHeaders(m_path.c_str(), 0, 1, 0) ? 1 : 0;
        m_streamCount += m_main.ReadAllAudioHeaders(m_path.c_str(), 2, 3, 0) ? 1 : 0;
    }
    // The ten-bit flag is sampled once per open, and both headers below depend on it.
    m_tenBit = Yuv10BitOutput.load();
    // The stored width is the file's word; the frames of the format decode only to its display or
    // coded width, so a damaged file naming any other width gets the display width (the host
    // would otherwise size every picture from it).
    const FormatProfile& profile = ProfileOf(code);
    // For example, with a profile of coded width 1440 and display width 1920, a stored 1440 stays
    // and a stored 1000 becomes 1920. AVC-Intra or native mode forces 1440 either way.
    int width = m_main.GetWidth();
    if (width != profile.codedWidth)
        width = profile.displayWidth;
    if (IsAvcIntraCode(code) || settings.native != 0)
        width = profile.codedWidth;
    const int height = m_main.GetHeight();
    // Describes the file's own frames: 16 or 24 bits by the ten-bit flag, and an image size of one
    // compressed frame.
    m_compressedHeader = {40,
                          width,
                          height,
                          1,
                          WORD(m_tenBit ? 16 : 24),
                          code == FormatDV625 ? MakeFourCC('d', 'v', 's', 'd')
                                              : MakeFourCC('Q', 'N', 'L', 'T'),
                          m_main.GetFrameSize(),
                          10000,
                          10000,
                          0,
                          0};
    // What the host receives. In ten-bit mode this is v210 with V210RowBytes per row. Otherwise it
    // is 24-bit RGB of width times height times 3 bytes, so 1920x1080 gives 6220800.
    m_outputHeader = {40,
                      width,
                      height,
                      1,
                      WORD(m_tenBit ? 16 : 24),
                      m_tenBit ? MakeFourCC('v', '2', '1', '0') : DWORD(0),
                      DWORD(m_tenBit ? V210RowBytes(width) * size_t(height) : size_t(width) * height * 3),
                      10000,
                      10000,
                      0,
                      0};
    // Sound is always described as 16-bit stereo PCM at 48000 Hz (4 bytes per sample frame, 192000
    // bytes a second), fixed here rather than read from the file.
    m_audioFormat = {1, 2, 48000, 192000, 4, 16, 0};
    // Works only until it first succeeds; later opens keep the times of that first success.
    ComputeStartTime();
    m_main.ApplyClipPulldown();
    return S_OK;
}

void CReadFile::ComputeStartTime() {
    // Reads frame 0 raw, takes its timecode and turns it into 100-ns units for the metadata tags.
    // It gives up quietly, leaving the times unset and open to a retry on the next Open, when the
    // frame size is zero or too big, or the frame cannot be allocated or read in full.
    if (m_timesComputed)
        return;
    const int code = m_main.GetFormat();
    const DWORD bytes = m_main.GetFrameSize();
    const double rate = m_main.GetFrameRate();
    // No frame read takes more than the buffer every decode reads from; nor does this one.
    if (bytes == 0 || bytes > CompressedFrameBytes)
        return;
    std::vector<uint8_t> frame;
    try {
        frame.resize(bytes);
    } catch (const std::bad_alloc&) {
        return;
    }
    if (m_main.ReadFrame(frame.data(), 0, bytes) != bytes)
        return;
    int32_t h = 0, m = 0, s = 0, f = 0, drop = 0;
    // AVC-Intra frames are parsed with mode 1 first, then mode 0 if that leaves no valid group.
    // Other formats carry a DV timecode pack, the only source of the drop flag.
    if (IsAvcIntraCode(code)) {
        BinaryGroupInfo info;
        info.ParseAvcFrame(frame.data(), frame.size(), 1);
        if (!info.groupValid)
            info.ParseAvcFrame(frame.data(), frame.size(), 0);
        info.GetTimecode(&h, &m, &s, &f);
    } else {
        ReadDVTimecodePack(&h, &m, &s, &f, &drop, frame.data(), frame.size());
    }
    // Format codes in this list count 25 frames a second. Others count 24 when the rate rounds to
    // 24, else 30.
    static constexpr int FiftyHz[] = {3, 4, 6, 7, 9, 33, 35, 37, 39, 41, 43};
    bool listed = false;
    for (int c : FiftyHz)
        listed = listed || c == code;
    const int base = listed ? 25 : int(rate + 0.5) == 24 ? 24 : 30;
    // In whole numbers: a 1.001 rate's hour is 36036000000 units, which the same sum in doubles misses
    // by one (and a host that floors shows the frame before).
    const int64_t nominal = ((int64_t(h) * 60 + m) * 60 + s) * base + f;
    // For example, 01:00:00:00 at base 30 without drop gives nominal 108000, numerator
    // 1081080000000000 and denominator 30000, so the start is 36036000000. Any rate outside the
    // list, 24 included, gets the 1001/1000 factor unless the timecode marks drop frame.
    int64_t numerator = nominal * 10000000;
    int64_t denominator = base;
    if (!listed && drop == 0) {
        numerator *= 1001;
        denominator *= 1000;
    }
    m_startTime = numerator / denominator;
    // The end is the last frame's start: count minus one frames at the real rate past the start.
    // With no rate the end equals the start.
    const int64_t count = m_main.GetDuration();
    m_endTime = rate > 0.0 ? m_startTime + int64_t(double(count - 1) / rate * 10000000.0) : m_startTime;
    m_timesComputed = true;
}

// The placeholder is opened, or made, without following a link and only as a regular file of the
// user's, so that a file planted at the proxy path is never written or waited on.
void CReadFile::PrepareProxy(int, bool* proxyUnusable) {
    // An empty output folder passes an empty string to the path rule.
    ORVString folder;
    RegReadString(_T("ProxyOutputFolder"), folder);
    // The tray program works the proxy's place out from the path the request carries, in 8-bit
    // text; the same rule on the same text here.
    const std::string clip = OrvToUtf8(VelFilePath(m_path.c_str()).GetFullPath().GetText());
    const std::string narrow =
        p2::ProxyPathFor(clip, folder.IsEmpty() ? std::string() : OrvToUtf8(folder.GetText()));
    m_proxyPath = OrvFromUtf8(narrow);
    // The pooled file is opened to read the proxy, and the descriptor to check and write its head.
    // Both must succeed before the proxy is read as MXF.
    m_proxyFile = PooledFile::Open(m_proxyPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    m_placeholder.Reset(winapi::OpenOwnMediaFile(narrow.c_str(), GENERIC_READ | GENERIC_WRITE).descriptor);
    if (!m_proxyFile || !m_placeholder) {
        m_proxyFile.reset();
        // Made only where no file is: a proxy that exists but did not open is never written over.
        m_placeholder.Reset(
            winapi::OpenOwnMediaFile(narrow.c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_NEW).descriptor);
        if (!m_placeholder) {
            ReportPluginError(u"Could not create proxy-- no PROXY folder in P2 Card folder?", u"", false);
            return;
        }
        // Only a placeholder written in full marks a proxy as needed. The pooled file is reopened
        // over the new placeholder for later reads.
        if (p2::WritePlaceholder(m_placeholder.Get()))
            m_proxyRequestNeeded = true;
        m_proxyFile = PooledFile::Open(m_proxyPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        return;
    }
    if (!m_proxy.Open(m_proxyPath.c_str(), 3)) {
        uint8_t head[p2::ProxyHeadBytes] = {};
        // A placeholder, or a proxy the tray program is still writing: waited for.
        if (p2::ReadProxyHead(m_placeholder.Get(), head) && p2::IsUnfinishedProxy(head)) {
            m_proxyReady = false;
            m_proxyRequestNeeded = true;
            return;
        }
        *proxyUnusable = true;
        return;
    }
    // A proxy that opens but whose header is not yet whole is kept, marked not ready, with a
    // request still needed.
    m_proxyReady = m_proxy.IsHeaderComplete();
    if (!m_proxyReady)
        m_proxyRequestNeeded = true;
}

bool CReadFile::ProxyCompleted() {
    // Reads the placeholder's head through the descriptor kept since PrepareProxy, and returns
    // false with no member changed until the head marks the proxy complete. If the reopen fails,
    // m_proxyReady is untouched, so a later call can try again.
    uint8_t head[p2::ProxyHeadBytes] = {};
    if (!p2::ReadProxyHead(m_placeholder.Get(), head) || !p2::IsProxyComplete(head))
        return false;
    // The tray program wrote over the placeholder: read it afresh, past any block read before.
    m_proxyFile = PooledFile::Open(m_proxyPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!m_proxyFile || !m_proxy.Open(m_proxyPath.c_str(), 3)) {
        m_proxyFile.reset();
        return false;
    }
    m_proxyReady = true;
    return true;
}

HRESULT CReadFile::SetPath(const char16_t* path) {
    // A null path is stored as empty; nothing is opened until Open.
    m_path = path ? path : u"";
    return S_OK;
}

HRESULT CReadFile::GetPath(char16_t* buffer, LONG length) {
    // There must be room for the terminator: a 10-character path needs length 11, and length 10
    // gives E_FAIL with the buffer untouched.
    if (!buffer || length <= 0 || m_path.size() >= size_t(length))
        return E_FAIL;
    std::memcpy(buffer, m_path.c_str(), (m_path.size() + 1) * sizeof(char16_t));
    return S_OK;
}

HRESULT CReadFile::GetDuration(LONGLONG* duration) {
    if (!duration)
        return E_INVALIDARG;
    // Frames over the rate in 100-ns units, so 250 frames at 25 give 100000000. With no rate, as
    // before Open, the answer is 0.
    const double rate = m_main.GetFrameRate();
    *duration = rate > 0.0 ? LONGLONG(double(m_main.GetDuration()) / rate * 10000000.0) : 0;
    return S_OK;
}

HRESULT CReadFile::GetStreamCount(LONG* count) {
    if (!count)
        return E_INVALIDARG;
    *count = m_streamCount;
    return S_OK;
}

HRESULT CReadFile::GetCapabilities(DWORD* value) {
    if (!value)
        return E_POINTER;
    *value = 3;
    return S_OK;
}

HRESULT CReadFile::GetStreamFormats(void* records, LONG first, LONG count) {
    // Records lie back to back, each as long as the larger of the size the host set in it and
    // SfFormatRecordBytes. Each is zeroed to that size before filling, so the host must have set
    // every size field.
    if (!records || first < 0 || count < 0 || first >= m_streamCount || first + count > m_streamCount)
        return E_UNEXPECTED;
    auto* at = static_cast<uint8_t*>(records);
    for (LONG i = 0; i < count; ++i) {
        auto* record = reinterpret_cast<SfFormatRecord*>(at);
        const DWORD size = std::max(record->size, SfFormatRecordBytes);
        std::memset(record, 0, size);
        record->size = size;
        const LONG stream = first + i;
        // Stream 0 is filled as video (kind 2) and every later stream as sound (kind 1) with the
        // same fixed wave format.
        if (stream == 0) {
            record->kind = 2;
            record->flags = 64;
            record->count = m_main.GetHostFrameCount();
            record->video.header = m_outputHeader;
            record->video.frameRate = m_main.GetHostFrameRate();
            record->video.fieldOrder = FieldOrderValue(m_main.GetFieldOrder());
            record->video.pixelAspect = m_main.GetPixelAspect();
        } else {
            record->kind = 1;
            record->flags = 32;
            record->count = m_main.GetAudioDuration();
            SfSetWaveFormat(record, m_audioFormat);
        }
        at += size;
    }
    return S_OK;
}

// Video is kind 2 number 0; sound stream n is kind 1 number n minus 1.
HRESULT CReadFile::GetStreamKind(LONG stream, LONG* kind, LONG* number) {
    if (stream < 0 || stream >= m_streamCount || !kind || !number)
        return E_INVALIDARG;
    *kind = stream == 0 ? 2 : 1;
    *number = stream == 0 ? 0 : stream - 1;
    return S_OK;
}

HRESULT CReadFile::GetStreamNumber(LONG stream, LONG* number) {
    // A negative stream is E_UNEXPECTED, while one at or past the count, or a null pointer, is
    // E_INVALIDARG. The number is the stream index itself.
    if (stream < 0)
        return E_UNEXPECTED;
    if (stream >= m_streamCount || !number)
        return E_INVALIDARG;
    *number = stream;
    return S_OK;
}

HRESULT CReadFile::GetStream(void** out, DWORD flags, LONG stream) {
    if (!out)
        return E_INVALIDARG;
    // Both stream objects exist after a successful CreateStreams. Flag 2 asks for video at stream
    // 0 and flag 1 for sound at stream 1 or 2; any other pairing is E_INVALIDARG.
    if (!m_video || !m_audio[0])
        return E_FAIL;
    if (stream < 0)
        return E_INVALIDARG;
    if (stream >= m_streamCount)
        return E_UNEXPECTED;
    // Formats are copied into the stream under its lock each time it is handed out, so a stream
    // taken after a new Open sees the new headers.
    if (stream == 0 && (flags & 2) != 0) {
        {
            std::lock_guard<std::recursive_mutex> lock(m_video->m_lock);
            m_video->m_header = m_outputHeader;
            m_video->m_frameRate = m_main.GetHostFrameRate();
            m_video->m_pixelAspect = 1.0;
            m_video->m_fieldOrder = BYTE(FieldOrderValue(m_main.GetFieldOrder()));
        }
        m_video->AddRef();
        *out = static_cast<ISfReadVideoStream*>(m_video);
        return S_OK;
    }
    // A zero sample rate means Open never set the wave format, so sound is refused. Stream 1 uses
    // the first object, 2 the second.
    if (stream >= 1 && stream <= 2 && (flags & 1) != 0 && m_audioFormat.nSamplesPerSec != 0) {
        CReadAudioStream* audio = m_audio[stream - 1];
        {
            std::lock_guard<std::mutex> lock(audio->m_lock);
            audio->m_format = m_audioFormat;
            audio->m_index = stream;
        }
        audio->AddRef();
        *out = static_cast<ISfReadAudioStream*>(audio);
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT CReadFile::Reserved21() {
    return S_OK;
}

HRESULT CReadFile::GetMeta(ISfReadMeta** out) {
    if (!out)
        return E_INVALIDARG;
    // Each call makes a new metadata object, recorded so the destructor can detach it; the host's
    // reference is the only one.
    auto* meta = new (std::nothrow) CReadMeta(this);
    if (!meta)
        return E_OUTOFMEMORY;
    {
        std::lock_guard<std::mutex> lock(m_metaLock);
        m_metas.push_back(meta);
    }
    meta->AddRef();
    *out = meta;
    return S_OK;
}

void CReadFile::ForgetMeta(CReadMeta* meta) {
    // Called from a metadata object's destructor; removes every entry equal to meta.
    std::lock_guard<std::mutex> lock(m_metaLock);
    std::erase(m_metas, meta);
}

HRESULT CReadFile::Reserved23() {
    return E_NOTIMPL;
}

// ---------------------------------------------------------------------------------------------
// CReadMeta

CReadMeta::~CReadMeta() {
    // Holds its own lock while reporting to the file, so Detach cannot clear the owner between the
    // check and the call.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_owner)
        m_owner->ForgetMeta(this);
}

void CReadMeta::Detach() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_owner = nullptr;
}

HRESULT CReadMeta::Reserved3() {
    return E_NOTIMPL;
}
HRESULT CReadMeta::Reserved4() {
    return E_NOTIMPL;
}
HRESULT CReadMeta::Reserved5() {
    return E_NOTIMPL;
}
HRESULT CReadMeta::Reserved7() {
    return E_NOTIMPL;
}

HRESULT CReadMeta::GetMetaString(DWORD tag, char16_t* buffer, LONG length) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_owner)
        return E_UNEXPECTED;
    // Tags are four ASCII letters packed with the first letter lowest, so TCOD is 0x444F4354.
    auto tagOf = [](const char* t) {
        return DWORD(uint8_t(t[0])) | DWORD(uint8_t(t[1])) << 8 | DWORD(uint8_t(t[2])) << 16 |
               DWORD(uint8_t(t[3])) << 24;
    };
    // TCOD gives the start time and TCDO the end time from ComputeStartTime, in decimal 100-ns
    // units; both are 0 when no timecode was read.
    if (tag == tagOf("TCOD") || tag == tagOf("TCDO")) {
        const int64_t value = tag == tagOf("TCOD") ? m_owner->m_startTime : m_owner->m_endTime;
        CopyText(buffer, length, Widen(std::to_string(value)));
        return S_OK;
    }
    // clang-format off
    static const struct { const char* tag; const TCHAR* element; } Keys[] = {
        {"VMIN", _T("TakeNo.")}, {"VMAJ", _T("SceneNo.")}, {"ICRD", _T("StartDate")}, {"INAM", _T("UserClipName")},
        {"ISFT", _T("ProgramName")}, {"ISRC", _T("DataSource")}, {"TAPE", _T("UserClipName")}, {"CMNT", _T("CreationDate")},
    };
    // clang-format on
    for (const auto& key : Keys) {
        // Each other known tag reads one clip element, and INAM and TAPE both read the user clip
        // name. Take and scene numbers gain a word in front, so take 3 gives "Take 3".
        if (tag != tagOf(key.tag))
            continue;
        const std::u16string value = ClipText(m_owner->m_main.GetClipValue(key.element));
        const std::u16string prefix = std::strcmp(key.tag, "VMIN") == 0   ? u"Take "
                                      : std::strcmp(key.tag, "VMAJ") == 0 ? u"Scene "
                                                                          : u"";
        CopyText(buffer, length, prefix + value);
        return S_OK;
    }
    // An unknown tag leaves an empty string in the buffer, when it has room, before reporting not
    // found.
    CopyText(buffer, length, u"");
    return MetaNotFound;
}
