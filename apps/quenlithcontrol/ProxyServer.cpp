#include "ProxyServer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>

#include "AvcIntraDecode.h"
#include "BinaryGroupInfo.h"
#include "Engine.h"
#include "FormatProfile.h"
#include "HDEncode.h"
#include "MxfFile.h"
#include "MxfWriter.h"
#include "ProxyPictures.h"
#include "RegistryValues.h"
#include "UnbufferedFile.h"
#include "winapi/file.h"

namespace quenlithcontrol {

const char* const NewPathMessage = "Quenlith Message New Path";
const char* const AddToPathMessage = "Quenlith Message Add To Path";
const char* const StartMakingProxyMessage = "Quenlith Message Start Making Proxy";
const char* const NewFileNameMessage = "Quenlith Message New File Name";
const char* const AddToFileNameMessage = "Quenlith Message Add to File Name";
const char* const ProxyServerCaption = "Quenlith Apex Proxy Server";

namespace {

YuvPlanes PlanesOf(const AvcPicture& picture) {
    return {picture.luma, picture.cb, picture.cr, picture.lumaStride, picture.chromaStride};
}

constexpr DWORD WorkBufferBytes = 1048576;
constexpr size_t PictureBufferBytes = 9216000;
constexpr int OpenTries = 5;

void PutLittle32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The job thread, and the threads it starts, yield to the user's work: the lowest priority of the
// normal class (a nice level of 10), not idle scheduling, which would stop a job on a busy machine.
bool LowerPriority() {
    return setpriority(PRIO_PROCESS, id_t(gettid()), 10) == 0;
}

// The placeholder the plug-in makes, or a proxy left unfinished: a first key 06 0E ?? 34 whose third
// byte is 00.
bool IsPlaceholder(int fd) {
    uint8_t key[4] = {};
    return pread(fd, key, sizeof(key), 0) == ssize_t(sizeof(key)) && key[0] == 0x06 && key[1] == 0x0E &&
           key[2] == 0x00 && key[3] == 0x34;
}

// A regular file opened for reading and writing, never created.
int OpenExisting(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool TryAllocate(std::vector<uint8_t>& buffer, size_t bytes) {
    try {
        buffer.assign(bytes, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace

void ReceiveBuffer::NewPath(WPARAM wParam, LPARAM lParam) {
    m_offset = 0;
    m_overflow = false;
    m_started = true;
    AddToPath(wParam, lParam);
}

void ReceiveBuffer::AddToPath(WPARAM wParam, LPARAM lParam) {
    if (!m_started)
        return; // a piece of a path whose beginning never came: TakePath refuses it
    if (m_offset + 8 > ReceiveBufferBytes) {
        m_overflow = true;
        return;
    }
    PutLittle32(&m_bytes[m_offset], uint32_t(wParam));
    PutLittle32(&m_bytes[m_offset + 4], uint32_t(lParam));
    m_offset += 8;
}

std::optional<std::string> ReceiveBuffer::TakePath(std::string& reason) {
    const bool started = m_started;
    const bool overflow = m_overflow;
    const size_t offset = m_offset;
    m_started = m_overflow = false;
    m_offset = 0;
    if (!started) {
        reason = "no path was sent";
        return std::nullopt;
    }
    if (overflow) {
        reason = "the path is longer than the receive buffer";
        return std::nullopt;
    }
    const size_t limit = std::min(offset, JobPathBytes);
    const auto* end = static_cast<const uint8_t*>(std::memchr(m_bytes, 0, limit));
    if (!end) {
        reason = "the path has no terminating zero within " + std::to_string(JobPathBytes) + " bytes";
        return std::nullopt;
    }
    if (end == m_bytes) {
        reason = "the path is empty";
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(m_bytes), size_t(end - m_bytes));
}

bool ProxyQueue::Add(const std::string& path) {
    std::lock_guard guard(m_lock);
    m_jobs.resize(size_t(m_count)); // nodes beyond the jobs in use are dropped
    for (ProxyJob& job : m_jobs) {
        if (job.path != path)
            continue;
        if (job.progress < 100 && !job.failed)
            return false;
        job.progress = 0;
        job.failed = false;
        return true;
    }
    m_jobs.push_back(ProxyJob{m_nextId++, path, 0, false});
    ++m_count;
    return true;
}

bool ProxyQueue::HasPending() const {
    return NextPending().has_value();
}

int ProxyQueue::Count() const {
    std::lock_guard guard(m_lock);
    return m_count;
}

std::optional<ProxyJob> ProxyQueue::NextPending() const {
    std::lock_guard guard(m_lock);
    for (int i = 0; i < m_count; ++i)
        if (m_jobs[size_t(i)].progress < 100 && !m_jobs[size_t(i)].failed)
            return m_jobs[size_t(i)];
    return std::nullopt;
}

bool ProxyQueue::SetProgress(uint64_t id, int progress) {
    std::lock_guard guard(m_lock);
    for (int i = 0; i < m_count; ++i)
        if (m_jobs[size_t(i)].id == id) {
            m_jobs[size_t(i)].progress = std::clamp(progress, 0, 100);
            return true;
        }
    return false;
}

bool ProxyQueue::MarkFailed(uint64_t id) {
    std::lock_guard guard(m_lock);
    for (int i = 0; i < m_count; ++i)
        if (m_jobs[size_t(i)].id == id) {
            m_jobs[size_t(i)].failed = true;
            return true;
        }
    return false;
}

void ProxyQueue::Clear() {
    std::lock_guard guard(m_lock);
    m_count = 0;
}

void ProxyQueue::Free() {
    std::lock_guard guard(m_lock);
    m_jobs.clear();
    m_count = 0;
}

std::vector<ProxyJob> ProxyQueue::Jobs() const {
    std::lock_guard guard(m_lock);
    return {m_jobs.begin(), m_jobs.begin() + m_count};
}

const char* ProxyOutcomeText(ProxyOutcome outcome) {
    switch (outcome) {
    case ProxyOutcome::Done:
        return "done";
    case ProxyOutcome::Cleared:
        return "queue cleared";
    case ProxyOutcome::SourceMissing:
        return "source missing";
    case ProxyOutcome::NotP2:
        return "not a video P2 MXF file";
    case ProxyOutcome::NotAvcIntra:
        return "not AVC-Intra";
    case ProxyOutcome::ProxyUnopenable:
        return "proxy file not openable";
    case ProxyOutcome::NotPlaceholder:
        return "proxy file is not a placeholder";
    case ProxyOutcome::Stopped:
        return "stopped";
    case ProxyOutcome::WriteFailed:
        return "failed";
    }
    return "?";
}

ProxyGeometry ChooseProxyGeometry(int sourceHeight, int sourceCodedWidth, double frameRate) {
    ProxyGeometry g;
    if (sourceHeight == 1080)
        g.format = sourceCodedWidth == 1440 ? FormatHD1080_50 : FormatHD1080_5994;
    else
        g.format = FormatHD720_5994;
    const bool lines1080 = g.format != FormatHD720_5994;
    g.storedHeight = lines1080 ? 540 : 720;
    g.frameLayout = lines1080 ? 1 : 0;
    const int f = int(frameRate + 0.5);
    if (f == 25 || f == 50) {
        g.rateNumerator = f;
        g.rateDenominator = 1;
    } else {
        g.rateNumerator = f * 1000;
        g.rateDenominator = 1001;
    }
    return g;
}

std::string ProxyPathFor(const std::string& sourcePath, const std::string& proxyOutputFolder) {
    const std::string name = FileNameOf(sourcePath);
    if (!proxyOutputFolder.empty()) {
        const char last = proxyOutputFolder.back();
        return proxyOutputFolder + (last == '/' || last == '\\' ? "" : "/") + name;
    }
    const std::filesystem::path folder = std::filesystem::path(sourcePath).parent_path();
    return (folder.parent_path() / "PROXY" / name).string();
}

ProxyServer::ProxyServer(ProxyHost& host) : m_host(host) {}

ProxyServer::~ProxyServer() {
    m_ending = true;
    if (m_thread.joinable())
        m_thread.join();
}

void ProxyServer::OnNewPath(DWORD sender, WPARAM wParam, LPARAM lParam) {
    auto it = m_receive.find(sender);
    if (it == m_receive.end()) {
        if (m_receive.size() >= MaxSenders) {
            auto oldest =
                std::min_element(m_receive.begin(), m_receive.end(), [](const auto& a, const auto& b) {
                    return a.second.first < b.second.first;
                });
            m_receive.erase(oldest);
        }
        it = m_receive.emplace(sender, std::make_pair(uint64_t(0), ReceiveBuffer())).first;
    }
    it->second.first = ++m_heard;
    it->second.second.NewPath(wParam, lParam);
}

void ProxyServer::OnAddToPath(DWORD sender, WPARAM wParam, LPARAM lParam) {
    auto it = m_receive.find(sender);
    if (it == m_receive.end())
        return; // no path of this sender has begun
    it->second.first = ++m_heard;
    it->second.second.AddToPath(wParam, lParam);
}

void ProxyServer::OnStartMakingProxy(DWORD sender) {
    auto it = m_receive.find(sender);
    std::string reason = "no path was sent";
    std::optional<std::string> path;
    if (it != m_receive.end()) {
        path = it->second.second.TakePath(reason);
        m_receive.erase(it);
    }
    if (!path) {
        m_host.Log("Proxy request of process " + std::to_string(sender) + " ignored: " + reason);
        return;
    }
    if (m_queue.Add(*path))
        m_host.Log("Proxy request queued: " + *path);
    else
        m_host.Log("Proxy request already queued: " + *path);
}

void ProxyServer::Poll() {
    if (RegReadInt(_T("UseProxy")) != 0 && m_queue.HasPending())
        StartNext();
}

bool ProxyServer::StartNext() {
    {
        std::unique_lock lock(m_stateLock);
        if (!m_idle.wait_for(lock, std::chrono::milliseconds(100), [&] { return !m_running.load(); }))
            return false;
    }
    if (m_thread.joinable())
        m_thread.join();
    std::optional<ProxyJob> job = m_queue.NextPending();
    if (!job)
        return false;
    m_running = true;
    try {
        m_thread = std::thread(&ProxyServer::ThreadProc, this, *job);
    } catch (const std::system_error&) {
        m_running = false;
        return false;
    }
    return true;
}

bool ProxyServer::WaitIdle(int milliseconds) {
    std::unique_lock lock(m_stateLock);
    return m_idle.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return !m_running.load(); });
}

std::optional<ProxyOutcome> ProxyServer::LastOutcome() const {
    std::lock_guard guard(m_stateLock);
    return m_lastOutcome;
}

void ProxyServer::ThreadProc(ProxyJob job) {
    const ProxyOutcome outcome = MakeProxy(job);
    std::lock_guard guard(m_stateLock);
    m_lastOutcome = outcome;
    m_running = false;
    m_idle.notify_all();
}

ProxyOutcome ProxyServer::MakeProxy(const ProxyJob& job) {
    if (!LowerPriority())
        m_host.Message("Could not set thread priority to low");
    if (m_queue.Count() < 1) {
        m_queue.Free();
        return ProxyOutcome::Cleared;
    }
    bool stopped = false;
    const ProxyOutcome outcome = RunJob(job, stopped);
    m_host.HideProgress();
    if (m_queue.Count() == 0)
        m_queue.Free();
    m_host.Log(std::string("Proxy job ") + ProxyOutcomeText(outcome) + ": " + job.path);
    return outcome;
}

ProxyOutcome ProxyServer::RunJob(const ProxyJob& job, bool& stopped) {
    const std::string path = job.path; // the queue may be freed while the job runs
    std::unique_ptr<UnbufferedFile> source = UnbufferedFile::Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (!source)
        return ProxyOutcome::SourceMissing;

    // Each job walks its source with a reader of its own, so nothing of an earlier clip carries over.
    CMxfFile mxf;
    auto reject = [&](const char* text, ProxyOutcome outcome) {
        m_host.Message(text);
        mxf.Close();
        source->Close();
        return outcome;
    };
    if (mxf.Parse(path.c_str(), 1) == CMxfFile::ParseFailed)
        return reject("Not a Video P2 MXF file", ProxyOutcome::NotP2);
    const int code = mxf.GetFormat();
    if (!(code & 0x20) || !IsAvcIntraCode(code))
        return reject("Not AVC-Intra format", ProxyOutcome::NotAvcIntra);

    // Frame sizes and the essence they add up to must fit the work buffers and the file.
    const int64_t duration = mxf.GetDuration();
    const DWORD firstSize = mxf.GetFrameSize();
    const DWORD nextSize = duration > 1 ? mxf.GetNextFrameSize() : firstSize;
    const int64_t essenceOffset = mxf.GetVideoEssenceOffset();
    std::error_code sizeError;
    const auto sourceBytes = std::filesystem::file_size(path, sizeError);
    const int64_t fileSize = sizeError ? -1 : int64_t(sourceBytes);
    const bool sizesFit =
        duration > 0 && firstSize > 0 && firstSize <= WorkBufferBytes && nextSize > 0 &&
        nextSize <= WorkBufferBytes && essenceOffset >= 0 && fileSize > 0 &&
        duration - 1 <= (fileSize - essenceOffset - int64_t(firstSize)) / int64_t(nextSize) &&
        essenceOffset + int64_t(firstSize) <= fileSize;
    if (!sizesFit) {
        m_host.Log("Proxy source frame sizes do not fit its essence or the work buffers: " + path);
        return reject("Not a Video P2 MXF file", ProxyOutcome::NotP2);
    }

    const std::string name = FileNameOf(path);
    m_host.ShowProgress(name, 0);

    ORVString folder;
    RegReadString(_T("ProxyOutputFolder"), folder);
    const std::string proxyPath = ProxyPathFor(path, folder.GetText() ? folder.GetText() : "");
    int fd = -1;
    for (int attempt = 0; attempt < OpenTries && fd < 0; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_openRetryMs));
        fd = OpenExisting(proxyPath);
    }
    if (fd < 0) {
        // The path goes in whole: the output folder setting may be long, and a cut one could end
        // inside a character.
        m_host.Message("Could not open proxy file '" + proxyPath +
                       "'. Check the Quenlith Apex Proxy Output Folder settings and make sure you have write "
                       "permissions to the folder specified.  If no folder is specified then you must have "
                       "write permissions to the folder where the source media resides.");
        mxf.Close();
        source->Close();
        return ProxyOutcome::ProxyUnopenable;
    }
    // Only the plug-in's placeholder, or a proxy of ours left unfinished, is written over.
    if (!IsPlaceholder(fd)) {
        close(fd);
        m_host.Log("Proxy file '" + proxyPath + "' is not a placeholder; it is left as it is");
        m_queue.SetProgress(job.id, 100);
        mxf.Close();
        source->Close();
        return ProxyOutcome::NotPlaceholder;
    }

    const FormatProfile& sourceProfile = ProfileOf(code);
    const ProxyGeometry g =
        ChooseProxyGeometry(sourceProfile.height, sourceProfile.codedWidth, mxf.GetFrameRate());
    const FormatProfile& proxyProfile = ProfileOf(g.format);
    const uint32_t proxyFrameBytes = uint32_t(proxyProfile.frameBytes);
    bool failed = false;
    std::string failure;
    auto fail = [&](const std::string& what) {
        if (!failed)
            failure = what;
        failed = true;
    };

    MxfWriter writer;
    writer.Init(MxfWriter::KindVideo);
    writer.ClearComplete();
    MxfHeaderSpec spec{.frameBytes = proxyFrameBytes,
                       .width = proxyProfile.displayWidth,
                       .storedHeight = g.storedHeight,
                       .frameLayout = g.frameLayout,
                       .componentDepth = 10,
                       .horizontalSubsampling = 2,
                       .verticalSubsampling = 1,
                       .format = g.format,
                       .aspectNumerator = 16,
                       .aspectDenominator = 9,
                       .clipName = "0001AA",
                       .duration = duration,
                       .rateNumerator = g.rateNumerator,
                       .rateDenominator = g.rateDenominator};
    spec.materialNumber.fill(0x30);
    if (!writer.WriteHeader(fd, spec))
        fail("the header could not be written");
    if (!writer.Close(fd))
        fail("the header could not be written");

    // Slots of source frame and decoder: the next frames are decoded, each by a decoder of its own,
    // while the current one is packed, encoded and written. A decoded picture holds its decoder's
    // planes until it has been packed.
    constexpr int Slots = 3;
    std::vector<uint8_t> frame[Slots], frame0, encoded, packed, scratch;
    bool allocated = TryAllocate(frame0, WorkBufferBytes) && TryAllocate(encoded, WorkBufferBytes) &&
                     TryAllocate(packed, PictureBufferBytes) && TryAllocate(scratch, PictureBufferBytes);
    for (int k = 0; k < Slots; ++k)
        allocated = allocated && TryAllocate(frame[k], WorkBufferBytes);
    if (!failed && !allocated)
        fail("the work buffers could not be allocated");
    std::unique_ptr<AvcIntraDecoder> decoders[Slots];
    // The decoders share the processors between them.
    const int decoderThreads = std::max(1, CountProcessors() / Slots);
    for (auto& d : decoders)
        d = std::make_unique<AvcIntraDecoder>(decoderThreads);

    // The frames go behind the header through the unbuffered writer, which rewrites the header first.
    std::unique_ptr<UnbufferedFile> out;
    if (!failed) {
        std::vector<uint8_t> header(MxfWriter::EssenceOffset);
        auto in = UnbufferedFile::Open(proxyPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
        DWORD got = 0;
        if (!in || !in->Read(header.data(), DWORD(header.size()), &got) || got != header.size() ||
            !in->Close())
            fail("the header could not be read back");
        if (!failed) {
            out = UnbufferedFile::Open(proxyPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
            DWORD put = 0;
            if (!out || !out->Write(header.data(), DWORD(header.size()), &put))
                fail("the header could not be rewritten");
        }
    }
    // The source's essence starts where its reader found it.
    for (int64_t skipped = 0; !failed && skipped < essenceOffset;) {
        const DWORD want = DWORD(std::min<int64_t>(essenceOffset - skipped, WorkBufferBytes));
        DWORD got = 0;
        if (!source->Read(frame[0].data(), want, &got) || got != want)
            fail("the source could not be read");
        skipped += want;
    }

    const int width = sourceProfile.codedWidth, height = sourceProfile.height;
    const bool class100 = sourceProfile.family == FormatFamily::AvcIntra100;
    const size_t packedBytes = size_t(std::max(width, proxyProfile.codedWidth)) * size_t(height) * 2;
    std::atomic<bool> decodeErrorLogged{false};

    // Frames are read in order on the job thread; each is decoded in its slot by the slot's own
    // decoder on a thread of its own.
    struct Decoded {
        bool read = false;
        bool pictureOk = false;
        BinaryGroupInfo group;
        AvcPicture picture;
    };
    auto decodeSlot = [&](int64_t j, int slot, DWORD size) {
        Decoded d;
        d.read = true;
        const uint8_t* data = frame[slot].data();
        d.group.ParseAvcFrame(data, size, j == 0 ? 1 : 0);
        // A decoder without the parameter sets gets them from frame 0; a frame that will not decode
        // shows frame 0's picture.
        AvcIntraDecoder& decoder = *decoders[slot];
        if (j > 0 && decoder.CurrentCode() != code)
            decoder.Decode(frame0.data(), firstSize, code);
        AvcDecodeResult result = decoder.Decode(data, size, code);
        bool ok = result.Ok() && result.picture.width == width && result.picture.height == height;
        if (!ok) {
            if (!decodeErrorLogged.exchange(true))
                m_host.Log("Frame " + std::to_string(j) + " of " + path + " could not be decoded (" +
                           AvcDecodeStatusText(result.status) + "); frame 0 stands in for such frames");
            result = decoder.Decode(frame0.data(), firstSize, code);
            ok = result.Ok() && result.picture.width == width && result.picture.height == height;
        }
        d.pictureOk = ok;
        d.picture = result.picture;
        return d;
    };
    std::future<Decoded> pending[Slots];
    auto issue = [&](int64_t j) {
        const int slot = int(j % Slots);
        const DWORD size = j == 0 ? firstSize : nextSize;
        DWORD got = 0;
        if (!source->Read(frame[slot].data(), size, &got) || got != size) {
            std::promise<Decoded> unread;
            unread.set_value(Decoded{});
            pending[slot] = unread.get_future();
            return;
        }
        if (j == 0)
            std::memcpy(frame0.data(), frame[slot].data(), size);
        try {
            pending[slot] = std::async(std::launch::async, decodeSlot, j, slot, size);
        } catch (const std::system_error&) {
            pending[slot] = std::async(std::launch::deferred, decodeSlot, j, slot, size);
        }
    };

    int lastPercent = -1;
    for (int64_t j = 0; !failed && j < std::min<int64_t>(duration, Slots); ++j)
        issue(j);
    for (int64_t j = 0; !failed && j < duration; ++j) {
        const int slot = int(j % Slots);
        if (j % 10 == 0 && (RegReadInt(_T("UseProxy")) == 0 || m_queue.Count() == 0 || m_ending)) {
            stopped = true;
            break;
        }
        const Decoded current = pending[slot].get();
        if (!current.read) {
            fail("frame " + std::to_string(j) + " could not be read from the source");
            break;
        }
        if (!current.pictureOk) {
            std::memset(packed.data(), 0x80, packedBytes); // a grey picture keeps the proxy's frame count
        } else if (class100) {
            PackYuv422Planes(PlanesOf(current.picture), packed.data(), width, height, false, false);
            if (!ScaleYuv422(packed.data(), packed.size(), code, g.format)) {
                fail("the picture could not be scaled");
                break;
            }
        } else {
            PackYuv422Planes(PlanesOf(current.picture), packed.data(), width, height, false, true);
        }
        const size_t inputBytes = HDEncodeInputBytes(proxyProfile.codedWidth, proxyProfile.height, 2);
        if (!encodeHD(encoded.data(), encoded.size(), scratch.data(), scratch.size(), packed.data(),
                      inputBytes, proxyProfile.codedWidth, proxyProfile.height, 1, 0, g.format, int(j), 2, 0,
                      1)) {
            fail("frame " + std::to_string(j) + " could not be encoded");
            break;
        }
        if (j + Slots < duration)
            issue(j + Slots);
        writer.SetDifTimecode(current.group.hours, current.group.minutes, current.group.seconds,
                              current.group.frames, 0);
        if (!writer.WriteFrame(*out, encoded.data(), g.format, proxyFrameBytes)) {
            fail("frame " + std::to_string(j) + " could not be written");
            break;
        }
        const int percent = int(j * 100 / duration);
        m_queue.SetProgress(job.id, percent);
        if (percent != lastPercent)
            m_host.ShowProgress(name, percent);
        lastPercent = percent;
    }
    for (auto& p : pending)
        if (p.valid())
            p.wait(); // frames read ahead of a stop are not used

    if (out && !out->Close())
        fail("the frames could not be written");
    // A stopped run leaves the proxy unfinished: the writer refuses a footer for essence short of
    // the header's duration, and the job starts again from frame 0 anyway.
    if (!failed && !stopped) {
        fd = OpenExisting(proxyPath);
        if (fd < 0) {
            fail("the proxy could not be reopened for its footer");
        } else {
            if (!writer.WriteFooter(fd, proxyFrameBytes, g.rateNumerator, g.rateDenominator, g.format))
                fail("the footer could not be written");
            // Marked last, and only for a run that went to its end.
            if (!failed && !stopped && m_queue.Count() > 0 && !writer.MarkComplete(fd))
                fail("the proxy could not be marked complete");
            if (!writer.Close(fd))
                fail("the proxy could not be closed");
        }
    }
    mxf.Close();
    source->Close();
    if (failed) {
        m_host.Message("Could not write proxy file '" + proxyPath + "': " + failure);
        m_queue.MarkFailed(job.id);
        return ProxyOutcome::WriteFailed;
    }
    if (stopped || m_queue.Count() == 0)
        return ProxyOutcome::Stopped;
    m_queue.SetProgress(job.id, 100);
    m_host.ShowProgress(name, 100);
    return ProxyOutcome::Done;
}

} // namespace quenlithcontrol
