#include "RenderFile.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "CardPlace.h"
#include "CompressedFrameBuffer.h"
#include "ExportMxf.h"
#include "ExportRoad.h"
#include "HostIterators.h"
#include "OrvChar.h"
#include "OrvLog.h"
#include "PassThroughCache.h"
#include "RenderFileClass.h"
#include "RenderTemplates.h"
#include "hostsdk/SfRecords.h"
#include "winapi/file.h"
#include "winapi/msgbox.h"

std::atomic<int> DifWidescreenFlag{0};

namespace {

bool RunChunk(MxfSource& source, const TCHAR* outputPath, VideoIterator* video, AudioIterator* audio,
              CCaller* caller, int32_t* frameCounter) {
    return RunP2Export(source, outputPath, video, audio, caller, frameCounter);
}

std::atomic<ChunkExportFunction> ChunkExport{&RunChunk};
std::atomic<int64_t> ChunkLimit{0};

// What the host answers when the output cannot be opened.
constexpr HRESULT OutputUnopenable = HRESULT(0x8004E006u);

// Template records larger than this are not taken: no template of ours comes near it.
constexpr size_t LargestTemplateRecord = 1 << 20;

void ShowRenderMessage(const char16_t* text) {
    MessageBoxW(nullptr, text, u"Quenlith Apex", MB_SYSTEMMODAL);
}

} // namespace

ChunkExportFunction SetChunkExport(ChunkExportFunction function) {
    return ChunkExport.exchange(function ? function : &RunChunk);
}

int64_t SetRenderChunkLimit(int64_t frames) {
    return ChunkLimit.exchange(std::max<int64_t>(frames, 0));
}

int64_t RenderChunkFrames(int64_t frameBytes) {
    if (frameBytes <= 0)
        return 0;
    const int64_t fits = int64_t(0xFFF00000u) / frameBytes;
    return fits <= 5 ? 0 : (fits - 5) / 5 * 5;
}

int32_t DifFrameBytes(int32_t frameFormat) {
    static constexpr int32_t bytes[] = {0,      480000, 240000, 576000, 288000, 120000,
                                        144000, 288000, 240000, 144000, 120000};
    return frameFormat >= 0 && size_t(frameFormat) < std::size(bytes) ? bytes[frameFormat] : 0;
}

CRenderFile::CRenderFile(CRenderFileClass* owner, const void* templateRecord) : m_owner(owner) {
    if (m_owner)
        m_owner->AddRef();
    m_streams = new (std::nothrow) SfReadStreams();
    if (templateRecord) {
        m_hadTemplate = true;
        uint32_t size;
        std::memcpy(&size, templateRecord, 4);
        if (size >= TemplateRecord::FixedBytes && size <= LargestTemplateRecord) {
            try {
                const auto* bytes = static_cast<const uint8_t*>(templateRecord);
                m_template.assign(bytes, bytes + size);
            } catch (const std::bad_alloc&) {
                m_template.clear();
            }
        }
    }
}

CRenderFile::~CRenderFile() {
    delete m_streams;
    if (m_host)
        m_host->Release();
    if (m_output >= 0)
        close(m_output);
    if (m_owner)
        m_owner->Release();
}

int32_t CRenderFile::TemplateValue(size_t offset) const {
    int32_t value = 0;
    if (offset + 4 <= m_template.size())
        std::memcpy(&value, m_template.data() + offset, 4);
    return value;
}

HRESULT CRenderFile::GetFileClass(ISfRenderFileClass** out) {
    if (!out)
        return E_INVALIDARG;
    *out = m_owner;
    if (m_owner)
        m_owner->AddRef();
    return S_OK;
}

HRESULT CRenderFile::SetPath(const char16_t* path) {
    try {
        m_path = path ? path : u"";
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CRenderFile::GetPath(char16_t* buffer, LONG length) {
    if (!buffer || length <= 0)
        return E_INVALIDARG;
    const size_t n = std::min(m_path.size(), size_t(length) - 1);
    std::copy_n(m_path.data(), n, buffer);
    buffer[n] = 0;
    return S_OK;
}

HRESULT CRenderFile::GetStreamCount(LONG* count) {
    if (!count)
        return E_INVALIDARG;
    if (m_template.empty())
        return E_FAIL;
    // The counts come from the host's record: a count below 0 or a sum past 32 bits is no count.
    const int64_t audio = TemplateValue(TemplateRecord::AudioCount),
                  video = TemplateValue(TemplateRecord::VideoCount);
    if (audio < 0 || video < 0 || audio + video > INT32_MAX)
        return E_FAIL;
    *count = LONG(audio + video);
    return S_OK;
}

HRESULT CRenderFile::AddStream(ISfReadStream* stream, LONG index) {
    if (!m_streams)
        return E_UNEXPECTED;
    return m_streams->Add(stream, index);
}

HRESULT CRenderFile::SetHostObject(IUnknown* host) {
    HoldReference(m_host, host);
    return S_OK;
}

HRESULT CRenderFile::SetupStreamWriters() {
    ORVAssert(false, "CRenderFile::SetupStreamWriters");
    return E_UNEXPECTED;
}

HRESULT CRenderFile::OpenOutput() {
    if (!m_streams || m_path.empty())
        return E_UNEXPECTED;
    if (m_output >= 0)
        return S_OK;
    // The file is made when missing and never cut short: the export writes its card folder beside
    // it, and a file of the user's at that path keeps its bytes. Only a regular file is taken.
    // The host names it its way (drive letters through the drive table); never among a card's clips.
    const std::string native = NativePath(ORVString(m_path.c_str()));
    if (p2::FindCardContents(native).kind != p2::CardContentsPlace::Outside)
        return OutputUnopenable;
    const winapi::MediaFile output = winapi::OpenMediaFile(native.c_str(), GENERIC_WRITE, OPEN_ALWAYS);
    if (output.descriptor < 0)
        return OutputUnopenable;
    m_output = output.descriptor;
    return S_OK;
}

HRESULT CRenderFile::CreateStreamList(void** out) {
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    ORVAssert(false, "CRenderFile::CreateStreamList");
    return S_OK;
}

HRESULT CRenderFile::FindStreams(ISfReadAudioStream** audio, ISfHostVideoStream** video) const {
    HRESULT result = m_template.empty() ? E_UNEXPECTED : S_OK;
    for (size_t i = 0; m_streams && i < m_streams->Count(); ++i) {
        ISfReadStream* stream = m_streams->At(i);
        void* found = nullptr;
        result = stream->QueryInterface(IID_ISfReadAudioStream, &found);
        if (result == S_OK && found) {
            // The collection keeps the stream alive for the render: the question's reference goes back.
            *audio = static_cast<ISfReadAudioStream*>(found);
            (*audio)->Release();
            continue;
        }
        found = nullptr;
        result = stream->QueryInterface(IID_SfHostVideoStream, &found);
        if (result == S_OK && found) {
            *video = static_cast<ISfHostVideoStream*>(found);
            (*video)->Release();
        }
    }
    return result;
}

HRESULT CRenderFile::Render(IUnknown* progress) {
    ISfReadAudioStream* audio = nullptr;
    ISfHostVideoStream* video = nullptr;
    HRESULT result = FindStreams(&audio, &video);
    if (result != S_OK)
        return result;
    // Both are needed: every clip carries pictures and sound.
    if (!video || !audio) {
        ORVAssert(false,
                  video ? "CRenderFile::Render: no audio stream" : "CRenderFile::Render: no video stream");
        return E_INVALIDARG;
    }

    SfFormatRecord format{}, cleared{};
    video->GetFormat(&format);
    video->GetClearedFormat(&cleared);
    // No P2 format runs faster than 60 frames a second; far beyond that the rate is not one at all.
    const double rate = format.video.frameRate;
    if (!std::isfinite(rate) || rate <= 0 || rate > 1000) {
        ORVAssert(false, "CRenderFile::Render: the video stream has no frame rate");
        return E_INVALIDARG;
    }
    const bool rate50 = rate == 25.0 || rate == 50.0;
    const int64_t height = std::llabs(int64_t(format.video.header.biHeight));

    int32_t code = TemplateRecordFrameFormat(m_template.data(), m_template.size());
    if (code == 0) {
        if (height == 480)
            code = 8;
        else if (height == 576)
            code = 7;
        else if (height == 720)
            code = rate50 ? 4 : 2;
        else if (height == 1080)
            code = rate50 ? 3 : 1;
        else {
            ShowRenderMessage(u"Unable to determine desired P2 format; using 720/60P");
            code = 2;
        }
    }
    // AVC-Intra frames can only be passed through, never encoded: frames of a clip the plug-in read,
    // each chunk's clip made in the sizes of the clip its first frame came from. Without such a
    // frame there is nothing to render. No frame the plug-in reads is larger than its
    // compressed-frame buffer, which sizes the chunks.
    int32_t frameBytes = DifFrameBytes(code);
    const bool avcIntra = code >= 32 && code <= 43;
    if (avcIntra) {
        if (!HoldsPassThroughFrame(code)) {
            ShowRenderMessage(u"There is no AVC-Intra encoder: choose a DVCPRO HD or DVCPRO50 template");
            return E_INVALIDARG;
        }
        frameBytes = int32_t(CompressedFrameBytes);
    }
    int64_t chunkFrames = RenderChunkFrames(frameBytes);
    if (chunkFrames <= 0) {
        ORVAssert(false, "CRenderFile::Render: the template's P2 format is unknown");
        return E_INVALIDARG;
    }

    if (const int64_t limit = ChunkLimit.load(); limit > 0)
        chunkFrames = std::min(chunkFrames, limit);

    MxfSource source;
    // (An AVC-Intra chunk takes its sizes from its first frame's clip.)
    source.firstFrameBytes = avcIntra ? 0 : frameBytes;
    source.nextFrameBytes = avcIntra ? 0 : frameBytes;
    source.format = code;
    // The export encodes the pictures at the size the host rendered them, or refuses a size the
    // format does not take.
    source.pictureWidth = std::max<int32_t>(format.video.header.biWidth, 0);
    source.pictureHeight = int32_t(std::min<int64_t>(height, INT32_MAX));
    source.timecodeBase = int32_t(rate + 0.1);
    source.frameRate = float(rate);
    source.progressive = format.video.fieldOrder == 0 ? 1 : 0;
    if (code >= 5 && code <= 10) {
        const bool fourByThree = format.video.pixelAspect < 1.1;
        source.aspectRatio = fourByThree ? 4.0f / 3.0f : 16.0f / 9.0f;
        DifWidescreenFlag = fourByThree ? 0 : 1;
    } else {
        source.aspectRatio = 16.0f / 9.0f;
    }

    LONGLONG total = 0;
    video->GetFrameCount(&total);
    total = std::max<LONGLONG>(total, 0);
    if (progress)
        static_cast<ISfProgress*>(progress)->SetTotal(total);

    MxfCaller caller(progress);
    VegasVideoIterator videoFrames(video);
    VegasAudioIterator audioSamples(audio);
    int32_t frameCounter = 0;
    const ChunkExportFunction exportChunk = ChunkExport.load();
    for (int64_t remaining = total; remaining > 0;) {
        source.frameCount = std::min(chunkFrames, remaining);
        const int32_t before = frameCounter;
        if (!exportChunk(source, m_path.c_str(), &videoFrames, &audioSamples, &caller, &frameCounter))
            return caller.cancelled ? E_ABORT : E_FAIL;
        // A chunk that wrote nothing would be followed by another that writes nothing; it fails the
        // render, and says so.
        if (frameCounter == before) {
            caller.ShowMessage(ORVString(u"A chunk of the render wrote no frame: the render stops there\r\n"),
                               0, true);
            return E_FAIL;
        }
        remaining -= source.frameCount;
    }
    return result;
}
