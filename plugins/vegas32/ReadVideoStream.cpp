#include "ReadVideoStream.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "ClipLimits.h"
#include "ClipXmlPath.h"
#include "DifSequence.h"
#include "EssenceReader.h"
#include "FormatProfile.h"
#include "PluginGlobals.h"
#include "QuenlithSettings.h"
#include "HostText.h"
#include "MxfFile.h"
#include "OrvLog.h"
#include "winapi/file.h"
#include "winapi/vfw.h"

namespace vegas32 {

namespace {

constexpr DWORD CompressionQnlt = MakeFourCC('Q', 'N', 'L', 'T');
constexpr DWORD CompressionDvsd = MakeFourCC('d', 'v', 's', 'd');
constexpr DWORD CompressionBitFields = 3; // three colour masks follow the header
constexpr int DvFrameFormat = 6;          // IEC DV 625/50, left to the system's DV decoder
constexpr LONG PixelsPerMetre = 10000;
constexpr size_t MaxPathCharacters = 4096;
constexpr size_t MaxSpareFrames = 4;

// The process-wide decoder handles and the generation they belong to: closing them starts a new
// generation, so a stream knows that the decoder it began is gone.
std::mutex decoderLock;
HIC qnltDecoder = nullptr;
HIC dvDecoder = nullptr;
uint64_t decoderGeneration = 1;

// Opens the decoders not open yet, without decoderLock: the first open loads and starts the codec,
// which may show a box of its own (a worker thread that would not start) and wait for the user
// there, while every other stream's decode goes on. Of two streams opening at once, the first to
// come back keeps its handles and the other closes its own.
void OpenDecoders() {
    bool wantQnlt = false, wantDv = false;
    {
        std::lock_guard<std::mutex> hold(decoderLock);
        wantQnlt = !qnltDecoder;
        wantDv = !dvDecoder;
    }
    HIC qnlt = wantQnlt ? ICOpen(ICTYPE_VIDEO, CompressionQnlt, ICMODE_DECOMPRESS) : nullptr;
    HIC dv = wantDv ? ICOpen(ICTYPE_VIDEO, CompressionDvsd, ICMODE_DECOMPRESS) : nullptr;
    {
        std::lock_guard<std::mutex> hold(decoderLock);
        if (!qnltDecoder)
            std::swap(qnltDecoder, qnlt);
        if (!dvDecoder)
            std::swap(dvDecoder, dv);
    }
    if (qnlt)
        ICClose(qnlt);
    if (dv)
        ICClose(dv);
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The FrameFormat from the picture's geometry and frame size, for a file whose coding label does
// not tell it.
int FrameFormatFromGeometry(int width, int height, int frameSize) {
    if (width == 1920 && height == 1080)
        return frameSize == 480000 ? 1 : 3;
    if (width == 1280 && height == 720)
        return frameSize == 240000 ? 2 : 4;
    if (width == 720 && height == 480)
        return frameSize == 240000 ? 8 : 5;
    if (width == 720 && height == 576)
        return frameSize == 288000 ? 7 : 6;
    return 0;
}

// Why a file holds no picture essence the stream can read, in the user's words.
std::string WhyNoPictureEssence(const std::string& path) {
    CMxfFile walk;
    const int kind = walk.Parse(path.c_str(), 1);
    if (kind == CMxfFile::ParseFailed)
        return walk.GetParseReason();
    if (kind == CMxfFile::ParseAudio)
        return "it is a sound file of a clip, not its video";
    if (!walk.IsHeaderComplete())
        return "the file is not finished: its header is not complete";
    if (IsAvcIntraCode(walk.GetFormat()))
        return "it is an AVC-Intra clip, which this plug-in does not read (the 64-bit plug-in plays it, "
               "and Clipforge converts it)";
    return "it holds no DV, DVCPRO, DVCPRO50 or DVCPRO HD picture essence";
}

bool IsPositiveNumber(const std::string& text) {
    if (text.empty())
        return false;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    return end != text.c_str() && value > 0;
}

} // namespace

void CloseDecoders() {
    std::lock_guard<std::mutex> hold(decoderLock);
    if (qnltDecoder)
        ICClose(qnltDecoder);
    if (dvDecoder)
        ICClose(dvDecoder);
    qnltDecoder = nullptr;
    dvDecoder = nullptr;
    ++decoderGeneration;
}

HRESULT CFfpExampleReadVideoStream::Open(StreamOwner* owner, const char* path, LONG streamIndex, LONG pair,
                                         LONG kind, LONGLONG length, CFfpExampleReadVideoStream** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!owner || !path || std::strlen(path) >= MaxPathCharacters)
        return sf32::SF_E_CANNOTOPENINPUT;
    auto* stream = new (std::nothrow) CFfpExampleReadVideoStream;
    if (!stream)
        return E_OUTOFMEMORY;
    stream->m_owner = owner;
    stream->m_path = path;
    stream->m_streamIndex = streamIndex;
    stream->m_pair = pair;
    stream->m_kind = kind;
    stream->m_length = length;
    const HRESULT opened = stream->OpenInput();
    if (opened != S_OK) {
        delete stream;
        return opened;
    }
    *out = stream;
    return S_OK;
}

CFfpExampleReadVideoStream::~CFfpExampleReadVideoStream() {
    if (m_hFile >= 0)
        winapi::CloseDescriptor(m_hFile);
    EndDecoder();
}

HRESULT CFfpExampleReadVideoStream::OpenInput() {
    if (m_hFile >= 0)
        winapi::CloseDescriptor(m_hFile);
    // Only a regular file: a FIFO or device named like a clip never blocks the host.
    m_hFile = winapi::OpenMediaFile(m_path.c_str(), GENERIC_READ).descriptor;
    return m_hFile >= 0 ? S_OK : sf32::SF_E_CANNOTOPENINPUT;
}

void CFfpExampleReadVideoStream::Detach() {
    {
        // A read under way finishes first: it still asks the owner for the clip's values.
        std::lock_guard<std::recursive_mutex> hold(m_mutex);
        {
            std::lock_guard<std::mutex> life(m_life);
            m_detached = true;
            m_owner = nullptr;
        }
        if (m_hFile >= 0)
            winapi::CloseDescriptor(m_hFile);
        m_hFile = -1;
    }
    std::unique_lock<std::mutex> life(m_life);
    FreeWhenUnused(life);
}

template <typename T, typename F> HRESULT CFfpExampleReadVideoStream::AnswerUnderLock(T* out, F value) {
    if (!Attached())
        return E_UNEXPECTED;
    if (!out)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    *out = value();
    return S_OK;
}

bool CFfpExampleReadVideoStream::Attached() {
    std::lock_guard<std::mutex> life(m_life);
    return !m_detached;
}

void CFfpExampleReadVideoStream::FreeWhenUnused(std::unique_lock<std::mutex>& life) {
    if (!m_detached || m_refs != 0 || !m_delivered.empty())
        return;
    life.unlock();
    delete this;
}

HRESULT CFfpExampleReadVideoStream::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!Attached())
        return E_UNEXPECTED;
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, sf32::IID_ISfReadStream) &&
        !IsEqualGUID(iid, sf32::IID_ISfReadVideoStream))
        return E_NOINTERFACE;
    *out = static_cast<sf32::ISfReadVideoStream*>(this);
    AddRef();
    return S_OK;
}

// The host's references are the read file's: each one is passed on to it. The stream keeps its own
// count too, for the time after its owner has gone.
ULONG CFfpExampleReadVideoStream::AddRef() {
    StreamOwner* owner = nullptr;
    ULONG refs = 0;
    {
        std::lock_guard<std::mutex> life(m_life);
        refs = ++m_refs;
        owner = m_owner;
    }
    return owner ? owner->File()->AddRef() : refs;
}

ULONG CFfpExampleReadVideoStream::Release() {
    StreamOwner* owner = nullptr;
    {
        std::unique_lock<std::mutex> life(m_life);
        if (m_refs == 0)
            return 0; // a release the host never took: nothing to give back
        const ULONG refs = --m_refs;
        if (m_detached) {
            FreeWhenUnused(life);
            return refs;
        }
        owner = m_owner;
    }
    return owner->File()->Release();
}

template <typename F> HRESULT CFfpExampleReadVideoStream::WithFile(HRESULT missing, F use) {
    std::lock_guard<std::mutex> life(m_life);
    if (m_detached)
        return E_UNEXPECTED;
    sf32::ISfReadFile* file = m_owner->File();
    return file ? use(file) : missing;
}

HRESULT CFfpExampleReadVideoStream::GetFileClass(sf32::ISfReadFileClass** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return WithFile(E_NOTIMPL, [out](sf32::ISfReadFile* file) { return file->GetFileClass(out); });
}

HRESULT CFfpExampleReadVideoStream::GetFile(sf32::ISfReadFile** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return WithFile(E_FAIL, [out](sf32::ISfReadFile* file) {
        file->AddRef();
        *out = file;
        return S_OK;
    });
}

HRESULT CFfpExampleReadVideoStream::GetFlags(DWORD* flags) {
    if (!Attached())
        return E_UNEXPECTED;
    if (flags)
        *flags = 0;
    return S_OK;
}

HRESULT CFfpExampleReadVideoStream::GetStreamKind(LONG* kind, LONG* pair, LONG* index) {
    if (!Attached())
        return E_UNEXPECTED;
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    if (kind)
        *kind = m_kind;
    if (pair)
        *pair = m_pair;
    if (index)
        *index = m_streamIndex;
    return S_OK;
}

HRESULT CFfpExampleReadVideoStream::GetLength(LONGLONG* length) {
    return AnswerUnderLock(length, [this] { return m_duration; });
}

HRESULT CFfpExampleReadVideoStream::GetStart(LONGLONG* start, LONGLONG* offset) {
    if (!Attached())
        return E_UNEXPECTED;
    if (start)
        *start = 0;
    if (offset)
        *offset = 0;
    return S_OK;
}

HRESULT CFfpExampleReadVideoStream::SetThreadId(DWORD threadId) {
    if (!Attached())
        return E_UNEXPECTED;
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    m_threadId = threadId;
    return S_OK;
}

HRESULT CFfpExampleReadVideoStream::CloseInput() {
    if (!Attached())
        return E_UNEXPECTED;
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    if (m_hFile >= 0)
        winapi::CloseDescriptor(m_hFile);
    m_hFile = -1;
    return S_OK;
}

HRESULT CFfpExampleReadVideoStream::Reserved11() {
    return Attached() ? E_NOTIMPL : E_UNEXPECTED;
}
HRESULT CFfpExampleReadVideoStream::Reserved17() {
    return Attached() ? E_NOTIMPL : E_UNEXPECTED;
}
HRESULT CFfpExampleReadVideoStream::Reserved18() {
    return Attached() ? E_NOTIMPL : E_UNEXPECTED;
}
HRESULT CFfpExampleReadVideoStream::Reserved19() {
    return Attached() ? E_NOTIMPL : E_UNEXPECTED;
}

HRESULT CFfpExampleReadVideoStream::GetFrameRate(double* rate) {
    return AnswerUnderLock(rate, [this] { return m_frameRate; });
}

HRESULT CFfpExampleReadVideoStream::GetFrameCount(LONGLONG* count) {
    return AnswerUnderLock(count, [this] { return m_frameCount; });
}

HRESULT CFfpExampleReadVideoStream::EnsureFormats() {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    if (m_formatsBuilt)
        return S_OK;
    if (m_hFile < 0)
        return Refuse("the file is closed");
    return OpenVideoStream();
}

HRESULT CFfpExampleReadVideoStream::OpenVideoStream() {
    const int native = QuenlithSettings().GetNative();
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    if (m_hFile >= 0)
        winapi::CloseDescriptor(m_hFile);
    m_hFile = -1;

    EssenceReader reader;
    MxfEssenceInfo info;
    if (reader.Open(m_path.c_str(), info) != 1)
        return Refuse(WhyNoPictureEssence(m_path));
    // The frame size and the duration are known positive here, so this much is only arithmetic.
    if (info.duration > reader.PictureLength() / info.frameSize)
        return Refuse(Format("its header claims %lld frames where its essence has room for %lld",
                             static_cast<long long>(info.duration),
                             static_cast<long long>(reader.PictureLength() / info.frameSize)));
    // Every frame the stream will read must lie inside the file as it is now; nothing is sized from
    // the descriptor before that holds.
    const HRESULT opened = OpenInput();
    if (opened != S_OK)
        return Refuse("the file cannot be opened", opened);
    // A copy cut short inside its frames opens with the whole frames it holds; frames past the cut
    // are refused as frames past the end are.
    m_cbFrameSize = info.frameSize;
    m_fileFrames = info.duration;
    m_heldFrames = HeldFileFrames();
    // The descriptor's numbers are the file's: a clip the readers' one gate refuses (a picture,
    // rate or length no clip has, no whole frame) is refused before anything is sized from it.
    const int frameFormat = info.frameFormat > 0
                                ? info.frameFormat
                                : FrameFormatFromGeometry(info.width, info.height, info.frameSize);
    const ClipRefusal refusal =
        CheckVideoClip({info.rate, info.duration, m_heldFrames, frameFormat, info.width, info.height});
    if (refusal != ClipRefusal::None) {
        LogText(ORV_LOG_WARNING,
                ("Quenlith MXF file does not open: " + m_path + ": " + ClipRefusalText(refusal)).c_str());
        winapi::CloseDescriptor(m_hFile);
        m_hFile = -1;
        return Refuse(ClipRefusalText(refusal));
    }
    const double rate = info.rate;

    m_frameFormat = frameFormat;
    if (!m_startComputed)
        ComputeStartTime(reader, info.frameSize, m_heldFrames, rate);
    reader.Close();

    int width = info.width;
    m_nativeWidth = 0;
    if (native) {
        if (info.width == 1280 && info.height == 720)
            width = 960;
        else if (info.frameSize == 576000)
            width = 1440;
        else if (info.frameSize == 480000)
            width = 1280;
        if (width != info.width)
            m_nativeWidth = width;
    }
    m_input = BITMAPINFOHEADER{};
    m_input.biSize = sizeof(BITMAPINFOHEADER);
    m_input.biWidth = width;
    m_input.biHeight = info.height;
    m_input.biPlanes = 1;
    m_input.biBitCount = 24;
    m_input.biCompression = frameFormat == DvFrameFormat ? CompressionDvsd : CompressionQnlt;
    m_input.biSizeImage = DWORD(info.frameSize);
    m_input.biXPelsPerMeter = PixelsPerMetre;
    m_input.biYPelsPerMeter = PixelsPerMetre;
    m_frameRate = rate;
    m_frameCount = info.duration;
    // A copy cut short is the clip it holds: its length, count and end are those of its whole frames.
    m_duration = std::llround(double(m_heldFrames) / rate * 10000000.0);

    if (!m_outputBuilt)
        BuildOutputFormat();
    ReadClipXml();
    ApplyPulldown();
    m_frameCount = HostFramesHeld();

    BuildRecord();
    m_refusal.clear();
    m_formatsBuilt = true;
    return S_OK;
}

int64_t CFfpExampleReadVideoStream::HostFramesHeld() const {
    // Host frames map to file frames in order: those held are a first run of them.
    int64_t low = 0, high = std::max<int64_t>(m_frameCount, 0);
    while (low < high) {
        const int64_t middle = low + (high - low) / 2;
        const int64_t file = FileFrameOf(middle);
        if (file >= 0 && file < m_heldFrames)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

HRESULT CFfpExampleReadVideoStream::Refuse(std::string why, HRESULT result) {
    m_refusal = std::move(why);
    return result;
}

std::string CFfpExampleReadVideoStream::Refusal() {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    return m_refusal;
}

int64_t CFfpExampleReadVideoStream::HeldFileFrames() const {
    const int64_t fileSize = m_hFile >= 0 ? winapi::FileSize(m_hFile) : -1;
    if (m_cbFrameSize <= 0 || fileSize <= m_cbStartOfData)
        return 0;
    return std::min(m_fileFrames, (fileSize - m_cbStartOfData) / m_cbFrameSize);
}

void CFfpExampleReadVideoStream::ComputeStartTime(EssenceReader& reader, int frameSize, int64_t frameCount,
                                                  double rate) {
    m_startComputed = true;
    // The reader stands at the first frame.
    std::vector<uint8_t> first(static_cast<size_t>(frameSize));
    if (!reader.ReadNextEssenceFrame(first.data(), first.size()))
        return;
    int32_t hours = 0, minutes = 0, seconds = 0, frames = 0, dropFrame = 0;
    if (!ReadDVTimecodePack(&hours, &minutes, &seconds, &frames, &dropFrame, first.data(), first.size()))
        return;
    const int format = m_frameFormat;
    // Every 50 Hz clip counts its timecode in 25 frames a second, 720/50p too (its pairs of frames
    // share one count), and runs at the wall clock's pace.
    const bool twentyFive = format > 0 && format < FrameFormatCount && IsFiftyHzCode(format);
    const double perSecond = twentyFive ? 25.0 : (int(rate + 0.5) == 24 ? 24.0 : 30.0);
    double start = hours * 3600.0 + minutes * 60.0 + seconds + frames / perSecond;
    if (!twentyFive && dropFrame == 0)
        start *= 1.001;
    // Rounded to the nearest unit: the sums in seconds are a hair off in binary (3603.6 s would be
    // cut to 36035999999).
    const int64_t startTime = std::llround(start * 10000000.0);
    const int64_t endTime = startTime + std::llround(double(frameCount - 1) / rate * 10000000.0);
    if (m_owner)
        m_owner->SetClipTimes(startTime, endTime);
}

void CFfpExampleReadVideoStream::ReadClipXml() {
    ClipPulldownAndAspect clip = ReadClipPulldownAndAspect(ClipXmlPathInClipFolder(m_path));
    if (!clip.found)
        clip = ReadClipPulldownAndAspect(ClipXmlPathBeside(m_path));
    m_clipXmlFound = clip.found;
    m_pulldown = clip.pulldown;
    m_aspect = clip.aspect;
}

void CFfpExampleReadVideoStream::ApplyPulldown() {
    const int rate = int(m_frameRate + 0.1);
    const LONG height = m_input.biHeight;
    double factor = 1.0;
    if (rate == 60 && height == 720) {
        if (m_pulldown == "2:3")
            factor = 0.4;
        else if (m_pulldown == "2:2")
            factor = 0.5;
    } else if (rate == 50 && height == 720) {
        if (m_pulldown == "2:2")
            factor = 0.5;
    } else if (rate == 30 && (height == 1080 || height == 480)) {
        if (m_pulldown == "2:3:3:2")
            factor = 0.8;
    }
    if (factor != 1.0) {
        m_frameRate *= factor;
        m_frameCount = int64_t(double(m_frameCount) * factor);
    }
}

void CFfpExampleReadVideoStream::BuildOutputFormat() {
    m_output = BITMAPINFOHEADER{};
    m_output.biSize = sizeof(BITMAPINFOHEADER);
    m_output.biPlanes = 1;
    m_output.biBitCount = m_frameFormat == DvFrameFormat ? 32 : 24;
    m_output.biCompression = BI_RGB;
    m_output.biXPelsPerMeter = PixelsPerMetre;
    m_output.biYPelsPerMeter = PixelsPerMetre;
    m_output.biWidth = m_input.biWidth / m_divisor;
    m_output.biHeight = m_input.biHeight / m_divisor;
    m_output.biSizeImage =
        DWORD(m_output.biBitCount / 8) * DWORD(m_output.biWidth) * DWORD(m_output.biHeight);
    m_outputBuilt = true;
}

void CFfpExampleReadVideoStream::BuildRecord() {
    int32_t fieldOrder = 0;
    if (m_clipXmlFound && m_pulldown.empty()) {
        if (m_frameFormat == 1 || m_frameFormat == 3)
            fieldOrder = 1;
        else if (m_frameFormat >= 5 && m_frameFormat <= 10)
            fieldOrder = 2;
    }
    double aspect = 1.0;
    if (m_nativeWidth == 960 || m_nativeWidth == 1440)
        aspect = double(4.0f / 3.0f);
    else if (m_nativeWidth == 1280)
        aspect = 1.5;
    if (m_frameFormat >= 5 && m_frameFormat <= 10) {
        const bool wide = !m_clipXmlFound || m_aspect == "16:9";
        const bool lines625 = m_frameFormat == 6 || m_frameFormat == 7 || m_frameFormat == 9;
        aspect = wide ? (lines625 ? 1.4568 : 1.2121) : (lines625 ? 1.0926 : 0.9091);
    }
    if (!(aspect > 0.0))
        aspect = 1.0;
    std::memset(m_record, 0, sizeof m_record);
    const int32_t head[4] = {64, -1, 0, fieldOrder};
    std::memcpy(m_record, head, sizeof head);
    std::memcpy(m_record + 16, &m_frameRate, sizeof(double));
    std::memcpy(m_record + 24, &aspect, sizeof(double));
}

HRESULT CFfpExampleReadVideoStream::GetFormat(BITMAPINFOHEADER* format, LONG room, LONG* formatBytes,
                                              BYTE* record, LONG recordRoom, LONG* recordBytes) {
    if (!Attached())
        return E_UNEXPECTED;
    const HRESULT built = EnsureFormats();
    if (built != S_OK)
        return built;
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    const LONG colours = m_input.biCompression == CompressionBitFields ? 12 : LONG(4 * m_input.biClrUsed);
    const LONG size = LONG(sizeof(BITMAPINFOHEADER)) + colours;
    if (formatBytes)
        *formatBytes = size;
    if (format) {
        if (room < size)
            return E_OUTOFMEMORY;
        std::memcpy(format, &m_input, sizeof m_input);
    }
    if (recordBytes)
        *recordBytes = LONG(sizeof m_record);
    if (record) {
        if (recordRoom < LONG(sizeof m_record))
            return E_OUTOFMEMORY;
        std::memcpy(record, m_record, sizeof m_record);
    }
    return S_OK;
}

int64_t CFfpExampleReadVideoStream::FileFrameOf(int64_t i) const {
    // The mappings hold no further than the clip: a frame outside it is no file frame.
    if (i < 0 || i >= m_frameCount)
        return -1;
    const int f = m_frameFormat;
    if ((f == 1 || f == 5 || f == 8 || f == 10) && m_pulldown == "2:3:3:2")
        return (i / 4) * 5 + (i % 4) + (i % 4 > 1 ? 1 : 0);
    if (f == 2 && m_pulldown == "2:3")
        return (i / 2) * 5 + (i % 2 != 0 ? 2 : 0);
    if ((f == 2 || f == 4) && m_pulldown == "2:2")
        return 2 * i;
    return i;
}

std::string CFfpExampleReadVideoStream::SeekFailureText() const {
    return Format(
        "Bad file seek? m_hFile = %d, m_llFramePos = %lld, m_cbStartOfData = %lld, m_cbFrameSize = %d",
        m_hFile, static_cast<long long>(m_llFramePos), static_cast<long long>(m_cbStartOfData),
        m_cbFrameSize);
}

bool CFfpExampleReadVideoStream::FirstFailure(Failure failure) {
    const bool first = (m_failuresShown & failure) == 0;
    m_failuresShown |= failure;
    return first;
}

HRESULT CFfpExampleReadVideoStream::SeekVideoFrame(LONGLONG frame, int origin, LONGLONG* position,
                                                   Messages& messages) {
    int64_t target = 0;
    if (origin == 0)
        target = frame;
    else if (origin == 1   ? __builtin_add_overflow(m_llFramePos, frame, &target)
             : origin == 2 ? __builtin_sub_overflow(m_llFramePos, frame, &target)
                           : true)
        return E_INVALIDARG;
    m_llFramePos = target;
    int64_t offset = 0;
    const int64_t fileFrame = FileFrameOf(target);
    if (fileFrame < 0 || __builtin_mul_overflow(fileFrame, int64_t(m_cbFrameSize), &offset) ||
        __builtin_add_overflow(offset, m_cbStartOfData, &offset) || m_hFile < 0 ||
        winapi::SetFilePosition(m_hFile, offset, FILE_BEGIN) != offset) {
        messages.Add(SeekFailureText(), PluginCaption, true, FirstFailure(SeekFailure));
        return sf32::SF_E_FRAMESEEK;
    }
    if (position)
        *position = m_llFramePos;
    return S_OK;
}

std::unique_ptr<CFfpExampleReadVideoStream::DeliveredFrame> CFfpExampleReadVideoStream::TakeFrameBuffer() {
    std::unique_ptr<DeliveredFrame> frame;
    {
        std::lock_guard<std::mutex> life(m_life);
        if (!m_spares.empty()) {
            frame = std::move(m_spares.back());
            m_spares.pop_back();
        }
    }
    if (!frame)
        frame.reset(new (std::nothrow) DeliveredFrame);
    if (!frame)
        return nullptr;
    const size_t size = m_output.biSizeImage;
    if (frame->room < size || !frame->pixels) {
        // Left uncleared: the decode or the slate writes every byte before the host sees it.
        frame->pixels.reset(new (std::nothrow) uint8_t[std::max<size_t>(size, 1)]);
        frame->room = frame->pixels ? size : 0;
        if (!frame->pixels)
            return nullptr;
    }
    frame->format = m_output;
    std::memcpy(frame->record, m_record, sizeof m_record);
    return frame;
}

bool CFfpExampleReadVideoStream::ReadCompressedFrame(uint8_t* data, Messages& messages) {
    const size_t read = winapi::ReadUpTo(m_hFile, data, size_t(m_cbFrameSize));
    if (read != size_t(m_cbFrameSize)) {
        messages.Add(
            Format("Could not read frame from Quenlith MXF file (%ld, %ld)", long(m_cbFrameSize), long(read)),
            PluginCaption, false, FirstFailure(ReadFailure));
        return false;
    }
    return true;
}

bool CFfpExampleReadVideoStream::StartDecoder(std::unique_lock<std::mutex>& hold, Messages& messages) {
    if (m_decoder && m_decoderGeneration == decoderGeneration)
        return true;
    m_decoder = nullptr;
    if (!qnltDecoder) {
        hold.unlock();
        OpenDecoders();
        hold.lock();
    }
    const bool dv = m_input.biCompression == CompressionDvsd;
    HIC decoder = dv ? dvDecoder : qnltDecoder;
    if (!decoder) {
        messages.Add(dv ? "Could not find DV-PAL Codec\nContact Orvane support"
                        : "Could not find Quenlith Codec\nQuenlith not installed?",
                     CodecCaption, false, FirstFailure(DecoderFailure));
        return false;
    }
    const LRESULT begun =
        ICSendMessage(decoder, ICM_DECOMPRESS_BEGIN, DWORD_PTR(&m_input), DWORD_PTR(&m_output));
    if (begun != ICERR_OK) {
        // The two numbers of the DV text: the decoder's answer and the clip's FrameFormat.
        messages.Add(dv ? Format("DV-PAL codec could not be inited %d %d\r\nDV-PAL codec not installed?",
                                 int(begun), m_frameFormat)
                        : std::string("Quenlith codec could not be started\r\nQuenlith not installed?"),
                     PluginCaption, false, FirstFailure(DecoderFailure));
        return false;
    }
    m_decoder = decoder;
    m_decoderGeneration = decoderGeneration;
    return true;
}

void CFfpExampleReadVideoStream::EndDecoder() {
    std::lock_guard<std::mutex> hold(decoderLock);
    if (m_decoder && m_decoderGeneration == decoderGeneration)
        ICSendMessage(static_cast<HIC>(m_decoder), ICM_DECOMPRESS_END, 0, 0);
    m_decoder = nullptr;
}

bool CFfpExampleReadVideoStream::Decode(uint8_t* data, DeliveredFrame& frame, LONGLONG hostFrame,
                                        Messages& messages) {
    // Only a DIF frame goes to the decoder.
    if (data[0] != 0x1F || data[2] != 0) {
        messages.Add(
            Format("Bad compressed block? width = %d, height = %d, data = %02X, %02X, ixFrame = %lld",
                   int(m_input.biWidth), int(m_input.biHeight), data[0], data[2],
                   static_cast<long long>(hostFrame)) +
                "\n" + SeekFailureText(),
            PluginCaption, true, FirstFailure(BlockFailure));
        return false;
    }
    std::unique_lock<std::mutex> hold(decoderLock);
    if (!StartDecoder(hold, messages))
        return false;
    return ICDecompress(static_cast<HIC>(m_decoder), 0, &m_input, data, &frame.format, frame.pixels.get()) ==
           ICERR_OK;
}

HRESULT CFfpExampleReadVideoStream::ReadFrame(LONGLONG frame, void** buffer, const BITMAPINFOHEADER** format,
                                              const BYTE** record, LONGLONG* position, DWORD flags) {
    Messages messages;
    const HRESULT result = ReadFrameUnderLock(frame, buffer, format, record, position, flags, messages);
    // Shown once the read holds no lock: a box waiting for the user stops no read of this clip or
    // of any other.
    messages.Show();
    return result;
}

HRESULT CFfpExampleReadVideoStream::ReadFrameUnderLock(LONGLONG frame, void** buffer,
                                                       const BITMAPINFOHEADER** format, const BYTE** record,
                                                       LONGLONG* position, DWORD flags, Messages& messages) {
    if (buffer)
        *buffer = nullptr;
    if (position)
        *position = 0;
    if (!Attached())
        return E_UNEXPECTED;
    if (!buffer)
        return E_POINTER;
    if (EnsureFormats() != S_OK)
        return S_FALSE;
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    StreamOwner* const owner = m_owner; // set and cleared under this mutex
    if (!owner)
        return E_UNEXPECTED;
    // A frame before the first, past the end or past where a cut copy ends is none of the clip's.
    if ((flags & 2) != 0 || frame < 0 || frame >= m_frameCount || FileFrameOf(frame) >= m_heldFrames)
        return S_FALSE;
    LONGLONG at = 0;
    if (SeekVideoFrame(frame, 0, &at, messages) != S_OK) {
        // Nothing is read from a position that is not the frame's. These show with the seek's own
        // box, the first time the stream's seek fails, and are only logged after that.
        const bool show = messages.LastShows();
        messages.Add("Bad file seek", PluginCaption, false, show);
        messages.Add(Format("ixFrame = %lld, pixFrameOut = %lld, m_llFramePos = %lld",
                            static_cast<long long>(frame), static_cast<long long>(at),
                            static_cast<long long>(m_llFramePos)),
                     PluginCaption, true, show);
        return S_FALSE;
    }
    std::unique_ptr<DeliveredFrame> out = TakeFrameBuffer();
    if (!out)
        return S_FALSE;
    // The compressed frame's buffer is the stream's, kept from frame to frame.
    try {
        m_compressed.resize(size_t(m_cbFrameSize));
    } catch (const std::bad_alloc&) {
        return S_FALSE;
    }

    bool slate = false;
    // Only frames 0 and 1 can be the slate: the clip's values are asked for no other.
    if ((frame == 0 || frame == 1) && !IsPositiveNumber(owner->ClipValue("OffsetInShot"))) {
        const int slateFlag = QuenlithSettings().GetSlateFlag();
        slate = (frame == 0 && slateFlag == 1) || (frame == 1 && slateFlag == 2);
    }
    bool made = false;
    if (slate) {
        // The slate may leave parts of the picture unpainted: they are black.
        std::memset(out->pixels.get(), 0, out->format.biSizeImage);
        // One slate per picture size: the divisor names it.
        made = owner->DrawSlate(out->pixels.get(), out->format.biWidth, out->format.biHeight,
                                out->format.biBitCount, m_divisor);
    } else {
        made = ReadCompressedFrame(m_compressed.data(), messages) &&
               Decode(m_compressed.data(), *out, frame, messages);
    }
    if (!made)
        return S_FALSE;

    void* pixels = out->pixels.get();
    if (format)
        *format = &out->format;
    if (record)
        *record = out->record;
    {
        std::lock_guard<std::mutex> life(m_life);
        m_delivered.emplace(pixels, std::move(out));
    }
    *buffer = pixels;
    if (position)
        *position = at;
    return S_OK;
}

// The picture is the host's from ReadFrame until it comes back here; the stream keeps no lock for
// it in between, so the host may hold frames while it asks the stream anything else.
HRESULT CFfpExampleReadVideoStream::ReleaseFrame(void* buffer) {
    if (!buffer)
        return S_OK;
    std::unique_lock<std::mutex> life(m_life);
    auto held = m_delivered.find(buffer);
    if (held == m_delivered.end())
        return E_INVALIDARG;
    std::unique_ptr<DeliveredFrame> frame = std::move(held->second);
    m_delivered.erase(held);
    // A few given-back pictures are kept, for a host that holds frames while it reads the next.
    if (m_spares.size() < MaxSpareFrames)
        m_spares.push_back(std::move(frame));
    FreeWhenUnused(life);
    return S_OK;
}

HRESULT CFfpExampleReadVideoStream::SetScale(double scale) {
    if (!Attached())
        return E_UNEXPECTED;
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    int divisor = 0;
    if (scale == 1.0)
        divisor = 1;
    else if (scale == 0.5 && m_frameFormat != DvFrameFormat)
        divisor = 2;
    else if (scale == 0.25 && m_frameFormat != DvFrameFormat)
        divisor = 4;
    if (divisor == 0)
        return S_FALSE;
    m_divisor = divisor;
    if (m_outputBuilt) {
        m_output.biWidth = m_input.biWidth / divisor;
        m_output.biHeight = m_input.biHeight / divisor;
        m_output.biSizeImage =
            DWORD(m_output.biBitCount / 8) * DWORD(m_output.biWidth) * DWORD(m_output.biHeight);
    }
    return S_OK;
}

HRESULT CFfpExampleReadVideoStream::GetScale(double* scale) {
    return AnswerUnderLock(scale, [this] { return 1.0 / m_divisor; });
}

HRESULT CFfpExampleReadVideoStream::GetVideoDescription(char16_t* text, LONG length, LONG kind) {
    CopyHostText(text, length, std::string());
    if (!Attached())
        return E_UNEXPECTED;
    if (EnsureFormats() != S_OK)
        return S_FALSE;
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    std::string value;
    const int w = int(m_input.biWidth), h = int(m_input.biHeight);
    switch (kind) {
    case 1:
        value = "Orvane Quenlith Apex 1.3.2";
        break;
    case 2:
        if (m_pulldown == "2:3:3:2")
            value = Format("%dx%d, 24PA", w, h);
        else if (!m_pulldown.empty())
            value = Format("%dx%d, %s P/D", w, h, m_pulldown.c_str());
        else
            value = Format("%dx%d", w, h);
        if (value.size() >= 40)
            value.clear();
        break;
    case 3:
        value = Format("%d Bytes/Sec", int(int64_t(m_input.biBitCount) * h * w / 1000));
        break;
    default:
        return S_FALSE;
    }
    CopyHostText(text, length, value);
    return S_OK;
}

HRESULT CFfpExampleReadVideoStream::ReopenVideoInput(const char* path, LONG streamIndex) {
    if (!Attached())
        return E_UNEXPECTED;
    if (!path || std::strlen(path) >= MaxPathCharacters)
        return sf32::SF_E_CANNOTOPENINPUT;
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    m_path = path;
    const HRESULT opened = OpenInput();
    if (opened != S_OK)
        return opened;
    m_streamIndex = streamIndex;
    if (!m_formatsBuilt)
        return OpenVideoStream();
    m_heldFrames = HeldFileFrames();
    return S_OK;
}

// The stream is the read file's: the file lets it go through Detach, never through this slot.
void CFfpExampleReadVideoStream::Destroy() {}

} // namespace vegas32
