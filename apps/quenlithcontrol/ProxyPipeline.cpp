#include "ProxyPipeline.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "Engine.h"
#include "FormatProfile.h"
#include "HDEncode.h"
#include "ProxyPictures.h"
#include "ProxyProtocol.h"
#include "RegistryValues.h"

namespace quenlithcontrol {

namespace {

constexpr size_t WorkBufferBytes = 1048576;
constexpr int OpenTries = 5;
// The parameter sets in front of a clip's first frame; the later frames of a card's clip go without.
constexpr size_t ParameterSetBytes = 512;
// Frames seen before "most frames do not decode" is judged on the frames so far.
constexpr int64_t UndecodableJudgedAfter = 25;

YuvPlanes PlanesOf(const AvcPicture& picture) {
    return {picture.luma, picture.cb, picture.cr, picture.lumaStride, picture.chromaStride};
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool TryAllocate(std::vector<uint8_t>& buffer, size_t bytes) {
    try {
        buffer.assign(bytes, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The bytes of an AVC-Intra frame with its parameter sets: each class writes frames of one size
// per line count and rate.
size_t AvcIntraFrameBytes(int code) {
    const FormatProfile& p = ProfileOf(code);
    const bool class100 = p.family == FormatFamily::AvcIntra100;
    if (p.lines720)
        return class100 ? (p.fiftyHz ? 284672 : 236544) : (p.fiftyHz ? 140800 : 116736);
    return class100 ? (p.fiftyHz ? 568832 : 472576) : (p.fiftyHz ? 281088 : 232960);
}

bool FitsFormat(size_t size, int code) {
    const size_t known = AvcIntraFrameBytes(code);
    return size == known || size + ParameterSetBytes == known;
}

} // namespace

ProxyPipeline::ProxyPipeline(ProxyJobContext context, const ProxyJob& job)
    : m_context(context), m_job(job), m_name(FileNameOf(job.path)) {}

ProxyPipeline::~ProxyPipeline() {
    WaitForDecodes();
}

void ProxyPipeline::Fail(const std::string& what) {
    if (!m_failed)
        m_failure = what;
    m_failed = true;
}

void ProxyPipeline::WaitForDecodes() {
    for (auto& p : m_pending)
        if (p.valid())
            p.wait(); // frames read ahead of a stop are not used
}

ProxyOutcome ProxyPipeline::Run(bool& stopped) {
    ORVString folder;
    RegReadString(_T("ProxyOutputFolder"), folder);
    m_proxyPath = p2::ProxyPathFor(m_job.path, folder.GetText() ? folder.GetText() : "");
    for (auto step : {&ProxyPipeline::OpenSource, &ProxyPipeline::CheckSource}) {
        const ProxyOutcome outcome = (this->*step)();
        if (outcome != ProxyOutcome::Done)
            return outcome;
    }
    m_context.host.ShowProgress(m_name, 0);
    if (const ProxyOutcome outcome = OpenPlaceholder(); outcome != ProxyOutcome::Done)
        return outcome;
    if (WriteHeader() && SkipToEssence())
        WriteFrames(stopped);
    WaitForDecodes();
    Finish(stopped);
    if (m_failed) {
        m_context.host.Message("Could not write proxy file '" + ShownPath(m_proxyPath) + "': " + m_failure);
        return ProxyOutcome::WriteFailed;
    }
    if (stopped || m_context.queue.Count() == 0)
        return ProxyOutcome::Stopped;
    m_context.queue.SetProgress(m_job.id, 100);
    m_context.host.ShowProgress(m_name, 100);
    return ProxyOutcome::Done;
}

// Only a regular file is opened, and without waiting: a FIFO or device named as the source never
// holds the job up.
ProxyOutcome ProxyPipeline::OpenSource() {
    const std::string& path = m_job.path;
    if (const std::string problem = p2::ProxyPathProblem(path); !problem.empty()) {
        m_context.host.Log("Proxy request refused (" + problem + "): " + ShownPath(path));
        return ProxyOutcome::PathRefused;
    }
    const winapi::MediaFile opened = winapi::OpenMediaFile(path.c_str(), GENERIC_READ);
    if (opened.descriptor < 0) {
        m_context.host.Log("Proxy source cannot be opened (" + winapi::MediaOpenFailureText(opened) +
                           "): " + ShownPath(path));
        return ProxyOutcome::SourceMissing;
    }
    m_source.Reset(opened.descriptor);
    return ProxyOutcome::Done;
}

// The clip must be AVC-Intra at a rate of its format, its frames of its format's size, all of them
// inside the file, and its first frame a picture of its format.
ProxyOutcome ProxyPipeline::CheckSource() {
    const std::string& path = m_job.path;
    auto reject = [&](const char* text, ProxyOutcome outcome, const std::string& why) {
        if (!why.empty())
            m_context.host.Log("Proxy source refused (" + why + "): " + ShownPath(path));
        m_context.host.Message(text);
        return outcome;
    };
    if (m_mxf.Parse(path.c_str(), 1) == CMxfFile::ParseFailed)
        return reject("Not a Video P2 MXF file", ProxyOutcome::NotP2, "");
    m_code = m_mxf.GetFormat();
    if (!(m_code & 0x20) || !IsAvcIntraCode(m_code))
        return reject("Not AVC-Intra format", ProxyOutcome::NotAvcIntra, "");
    const ProxyGeometry g = ChooseProxyGeometry(m_code, m_mxf.GetFrameRate());
    if (g.format == 0)
        return reject("Not a Video P2 MXF file", ProxyOutcome::NotP2,
                      "its edit rate is not one of its format");
    m_geometry = g;
    m_proxyFormat = g.format;

    m_duration = m_mxf.GetDuration();
    m_firstSize = m_mxf.GetFrameSize();
    m_nextSize = m_duration > 1 ? m_mxf.GetNextFrameSize() : m_firstSize;
    m_essenceOffset = m_mxf.GetVideoEssenceOffset();
    const int64_t fileSize = winapi::FileSize(m_source.Get());
    const bool sizesFit = m_duration > 0 && FitsFormat(m_firstSize, m_code) && FitsFormat(m_nextSize, m_code);
    const bool essenceFits =
        sizesFit && m_essenceOffset >= 0 && fileSize > 0 &&
        m_essenceOffset + int64_t(m_firstSize) <= fileSize &&
        m_duration - 1 <= (fileSize - m_essenceOffset - int64_t(m_firstSize)) / int64_t(m_nextSize);
    if (!sizesFit)
        return reject("Not a Video P2 MXF file", ProxyOutcome::NotP2,
                      "its frame sizes are not those of its format");
    if (!essenceFits)
        return reject("Not a Video P2 MXF file", ProxyOutcome::NotP2, "its frames do not fit its essence");

    if (!Allocate()) {
        Fail("the work buffers could not be allocated");
        m_context.host.Message("Could not write proxy file '" + ShownPath(m_proxyPath) + "': " + m_failure);
        return ProxyOutcome::WriteFailed;
    }
    // A clip whose label names another format than its frames have would give a proxy of grey.
    const int64_t got = winapi::ReadAt(m_source.Get(), m_essenceOffset, m_frame0.data(), m_firstSize);
    const AvcDecodeResult first = got == int64_t(m_firstSize)
                                      ? m_decoders[0]->Decode(m_frame0.data(), m_firstSize, m_code)
                                      : AvcDecodeResult{};
    const FormatProfile& source = ProfileOf(m_code);
    if (!first.Ok() || first.picture.width != source.codedWidth || first.picture.height != source.height)
        return reject("Not AVC-Intra format", ProxyOutcome::NotAvcIntra,
                      "its first frame is not a picture of its format");
    return ProxyOutcome::Done;
}

bool ProxyPipeline::Allocate() {
    // The picture is packed at the proxy's coded size, which the encoder takes as it is (no
    // scratch picture).
    const FormatProfile& proxy = ProfileOf(m_proxyFormat);
    m_packedBytes = HDEncodeInputBytes(proxy.codedWidth, proxy.height, 2);
    bool allocated = TryAllocate(m_frame0, WorkBufferBytes) && TryAllocate(m_encoded, WorkBufferBytes);
    for (int k = 0; k < Slots; ++k)
        allocated = allocated && TryAllocate(m_frame[k], WorkBufferBytes);
    for (int k = 0; k < Pictures; ++k)
        allocated = allocated && TryAllocate(m_packed[k], m_packedBytes);
    // The decoders share the processors between them.
    const int decoderThreads = std::max(1, CountProcessors() / Slots);
    for (auto& d : m_decoders)
        d = std::make_unique<AvcIntraDecoder>(decoderThreads);
    return allocated;
}

// The placeholder is opened once, without following a link, and only a regular file of the user's
// with a placeholder's (or an unfinished proxy's) head is taken: every later read and write of the
// job goes through this one descriptor, so nothing swapped in at the path meanwhile is written.
ProxyOutcome ProxyPipeline::OpenPlaceholder() {
    winapi::MediaFile opened;
    for (int attempt = 0; attempt < OpenTries && !m_context.ending; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_context.openRetryMs));
        opened = winapi::OpenOwnMediaFile(m_proxyPath.c_str(), GENERIC_READ | GENERIC_WRITE);
        if (opened.descriptor >= 0 || opened.failure != winapi::MediaOpenFailure::System)
            break;
    }
    if (opened.descriptor < 0 && m_context.ending)
        return ProxyOutcome::Stopped;
    m_proxy.Reset(opened.descriptor);
    if (!m_proxy && opened.failure == winapi::MediaOpenFailure::System) {
        // The path goes in whole: the output folder setting may be long, and a cut one could end
        // inside a character.
        m_context.host.Message(
            "Could not open proxy file '" + ShownPath(m_proxyPath) +
            "'. Check the Quenlith Apex Proxy Output Folder settings and make sure you have "
            "write permissions to the folder specified.  If no folder is specified then you "
            "must have write permissions to the folder where the source media resides.");
        return ProxyOutcome::ProxyUnopenable;
    }
    uint8_t head[p2::ProxyHeadBytes] = {};
    if (!p2::ReadProxyHead(m_proxy.Get(), head) || !p2::IsUnfinishedProxy(head)) {
        const std::string why = m_proxy ? "not a placeholder" : winapi::MediaOpenFailureText(opened);
        m_context.host.Log("Proxy file '" + ShownPath(m_proxyPath) + "' is left as it is (" + why + ")");
        return ProxyOutcome::NotPlaceholder;
    }
    return ProxyOutcome::Done;
}

bool ProxyPipeline::WriteHeader() {
    const FormatProfile& proxy = ProfileOf(m_proxyFormat);
    const ProxyGeometry& g = m_geometry;
    m_proxyFrameBytes = uint32_t(proxy.frameBytes);
    m_writer.Init(MxfWriter::KindVideo);
    m_writer.ClearComplete();
    // The proxy's timecode starts where its source's does (a clip without one starts at 0).
    const int base = m_mxf.GetTimecodeBase();
    if (base > 0)
        m_writer.SetStartTimecode(m_mxf.GetStartPosition(), base, m_mxf.GetDropFrame() ? 1 : 0);
    MxfHeaderSpec headerFields{.frameBytes = m_proxyFrameBytes,
                               .width = proxy.displayWidth,
                               .storedHeight = g.storedHeight,
                               .frameLayout = g.frameLayout,
                               .componentDepth = 10,
                               .horizontalSubsampling = 2,
                               .verticalSubsampling = 1,
                               .format = m_proxyFormat,
                               .aspectNumerator = 16,
                               .aspectDenominator = 9,
                               .clipName = "0001AA",
                               .duration = m_duration,
                               .rateNumerator = g.rateNumerator,
                               .rateDenominator = g.rateDenominator};
    headerFields.materialNumber.fill(0x30);
    if (!m_writer.WriteHeader(m_proxy.Get(), headerFields)) {
        Fail("the header could not be written");
        return false;
    }
    return true;
}

// The source's essence starts where its reader found it.
bool ProxyPipeline::SkipToEssence() {
    if (winapi::SetFilePosition(m_source.Get(), m_essenceOffset, FILE_BEGIN) != m_essenceOffset) {
        Fail("the source could not be read");
        return false;
    }
    return true;
}

ProxyPipeline::Decoded ProxyPipeline::DecodeSlot(int64_t j, int slot, size_t size) {
    Decoded d;
    d.read = true;
    const uint8_t* data = m_frame[slot].data();
    d.group.ParseAvcFrame(data, size, j == 0 ? 1 : 0);
    // A decoder without the parameter sets gets them from frame 0; a frame that will not decode
    // shows frame 0's picture.
    AvcIntraDecoder& decoder = *m_decoders[slot];
    const FormatProfile& source = ProfileOf(m_code);
    auto fits = [&](const AvcDecodeResult& r) {
        return r.Ok() && r.picture.width == source.codedWidth && r.picture.height == source.height;
    };
    if (j > 0 && decoder.CurrentCode() != m_code)
        decoder.Decode(m_frame0.data(), m_firstSize, m_code);
    AvcDecodeResult result = decoder.Decode(data, size, m_code);
    if (!fits(result)) {
        d.substituted = true;
        if (!m_decodeErrorLogged.exchange(true))
            m_context.host.Log("Frame " + std::to_string(j) + " of " + ShownPath(m_job.path) +
                               " could not be decoded (" + AvcDecodeStatusText(result.status) +
                               "); frame 0 stands in for such frames");
        result = decoder.Decode(m_frame0.data(), m_firstSize, m_code);
    }
    d.pictureOk = fits(result);
    // Packed and narrowed to the proxy's coded width in one pass (class 50 keeps its width); the
    // decoder's planes go back to it as soon as the result does. A grey picture stands in for a
    // frame that would not decode at all, keeping the proxy's frame count.
    uint8_t* picture = m_packed[j % Pictures].data();
    if (!d.pictureOk) {
        std::memset(picture, 0x80, m_packedBytes);
        d.packed = true;
    } else {
        d.packed = PackScaledYuv422(PlanesOf(result.picture), picture, m_packedBytes, source.codedWidth,
                                    source.height, source.family == FormatFamily::AvcIntra50,
                                    ProfileOf(m_proxyFormat).codedWidth);
    }
    return d;
}

// Frames are read in order on the job thread; each is decoded and packed in its slot by the slot's
// own decoder on a thread of its own.
void ProxyPipeline::Issue(int64_t j) {
    const int slot = int(j % Slots);
    const size_t size = j == 0 ? m_firstSize : m_nextSize;
    if (winapi::ReadUpTo(m_source.Get(), m_frame[slot].data(), size) != size) {
        std::promise<Decoded> unread;
        unread.set_value(Decoded{});
        m_pending[slot] = unread.get_future();
        return;
    }
    auto decode = [this, j, slot, size] { return DecodeSlot(j, slot, size); };
    try {
        m_pending[slot] = std::async(std::launch::async, decode);
    } catch (const std::system_error&) {
        m_pending[slot] = std::async(std::launch::deferred, decode);
    }
}

// Slots of source frame and decoder: the next frames are decoded and packed, each by a decoder of
// its own, while the current one is encoded and written; frame j + Slots starts before frame j is
// encoded, so that three decodes stay in flight during the encode.
void ProxyPipeline::WriteFrames(bool& stopped) {
    const FormatProfile& proxy = ProfileOf(m_proxyFormat);
    const int proxyFd = m_proxy.Get();

    int lastPercent = -1;
    for (int64_t j = 0; j < std::min<int64_t>(m_duration, Slots); ++j)
        Issue(j);
    for (int64_t j = 0; j < m_duration; ++j) {
        const int slot = int(j % Slots);
        if (j % 10 == 0 &&
            (RegReadInt(_T("UseProxy")) == 0 || m_context.queue.Count() == 0 || m_context.ending)) {
            stopped = true;
            return;
        }
        const Decoded current = m_pending[slot].get();
        if (!current.read) {
            Fail("frame " + std::to_string(j) + " could not be read from the source");
            return;
        }
        // A clip whose frames mostly fail to decode would give a proxy of its first picture.
        if (current.substituted || !current.pictureOk)
            ++m_undecodable;
        if (m_undecodable * 2 > m_duration ||
            (j + 1 >= UndecodableJudgedAfter && m_undecodable * 2 > j + 1)) {
            Fail("most of the clip's frames could not be decoded");
            return;
        }
        if (!current.packed) {
            Fail("the picture could not be scaled");
            return;
        }
        if (j + Slots < m_duration)
            Issue(j + Slots);
        // The packed pictures are YUY2, coded as they are: no colour matrix is applied to them.
        if (!m_hdEncoder.Encode(m_encoded.data(), m_encoded.size(), nullptr, 0, m_packed[j % Pictures].data(),
                                m_packedBytes, proxy.codedWidth, proxy.height, 1, m_proxyFormat, 2, 0, 1,
                                0)) {
            Fail("frame " + std::to_string(j) + " could not be encoded");
            return;
        }
        m_writer.SetDifTimecode(current.group.hours, current.group.minutes, current.group.seconds,
                                current.group.frames, 0);
        if (!m_writer.WriteFrame(proxyFd, m_encoded.data(), m_proxyFormat, m_proxyFrameBytes)) {
            Fail("frame " + std::to_string(j) + " could not be written");
            return;
        }
        const int percent = int(j * 100 / m_duration);
        m_context.queue.SetProgress(m_job.id, percent);
        if (percent != lastPercent)
            m_context.host.ShowProgress(m_name, percent);
        lastPercent = percent;
    }
}

// A stopped run leaves the proxy unfinished: the writer refuses a footer for essence short of the
// header's duration, and the job starts again from frame 0 anyway. The completion byte is written
// last, and only for a run that went to its end.
void ProxyPipeline::Finish(bool stopped) {
    if (!m_failed && !stopped) {
        if (!m_writer.WriteFooter(m_proxy.Get(), m_proxyFrameBytes, m_geometry.rateNumerator,
                                  m_geometry.rateDenominator, m_proxyFormat))
            Fail("the footer could not be written");
        else if (m_context.queue.Count() > 0 && !m_writer.MarkComplete(m_proxy.Get()))
            Fail("the proxy could not be marked complete");
    }
    if (m_proxy && !m_writer.Close(m_proxy.Release()) && !stopped)
        Fail("the proxy could not be closed");
}

} // namespace quenlithcontrol
