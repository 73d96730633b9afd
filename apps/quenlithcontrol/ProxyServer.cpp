/*
 * Collects each sending process's path from 8-byte message pieces, checks a finished path and
 * queues it, and starts queued jobs one at a time on a thread of their own when a poll finds
 * "UseProxy" set. ProxyQueue keeps its jobs under a mutex; m_count marks how many are in use, so
 * Clear can drop jobs on the user-interface thread while the job thread frees the nodes. StartNext
 * waits briefly for the last job, joins its thread and hands a copy of the next pending job to
 * ThreadProc. ThreadProc runs MakeProxy and records the outcome under m_stateLock before it wakes
 * the waiters.
 */
#include "ProxyServer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "AvcIntraDecode.h"
#include "FormatProfile.h"
#include "ProxyPipeline.h"
#include "ProxyProtocol.h"
#include "RegistryValues.h"
#include "winapi/outputfile.h"

namespace quenlithcontrol {

const char* const ProxyServerCaption = "Quenlith Apex Proxy Server";

namespace {

// The job thread, and the threads it starts, yield to the user's work: the lowest priority of the
// normal class (a nice level of 10), not idle scheduling, which would stop a job on a busy machine.
std::atomic<bool> g_priorityFails{false};

// With the test flag set, the call is skipped and the failure is reported. Otherwise it passes the
// calling thread's id, so the nice level of 10 is set for the job thread rather than for the whole
// tray program.
bool LowerPriority() {
    return !g_priorityFails && setpriority(PRIO_PROCESS, id_t(gettid()), 10) == 0;
}

} // namespace

// Resetting the offset and overflow flag means a sender that begins again discards any partial
// path it sent before.
void ReceiveBuffer::NewPath(WPARAM wParam, LPARAM lParam) {
    m_offset = 0;
    m_overflow = false;
    m_started = true;
    AddToPath(wParam, lParam);
}

void ReceiveBuffer::AddToPath(WPARAM wParam, LPARAM lParam) {
    if (!m_started)
        return; // a piece of a path whose beginning never came: TakePath refuses it
    // Each piece takes 8 bytes, so the buffer holds 512 pieces. The 513th sees an offset of 4096,
    // sets the overflow flag and is dropped, as is every later piece until TakePath or NewPath
    // resets the flag.
    if (m_offset + 8 > ReceiveBufferBytes) {
        m_overflow = true;
        return;
    }
    // Only the low 32 bits of each parameter are kept; the protocol helper packs the pair into the
    // buffer.
    p2::PutProxyRequestPiece({uint32_t(wParam), uint32_t(lParam)}, &m_bytes[m_offset]);
    m_offset += 8;
}

// The state is copied and then reset before any check, so every call leaves the buffer ready for a
// new path, whether it returns a path or a reason.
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
    // The zero is searched for only within the bytes received and within a job's path block. Stale
    // bytes from an earlier, longer path therefore cannot end this one.
    const size_t limit = std::min(offset, p2::ProxyPathBlockBytes);
    const auto* end = static_cast<const uint8_t*>(std::memchr(m_bytes, 0, limit));
    if (!end) {
        reason =
            "the path has no terminating zero within " + std::to_string(p2::ProxyPathBlockBytes) + " bytes";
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
    // Cutting the vector back to m_count drops jobs that a Clear left behind. A cleared job with
    // the same path is therefore queued afresh with a new id instead of being revived.
    m_jobs.resize(size_t(m_count)); // nodes beyond the jobs in use are dropped
    for (ProxyJob& job : m_jobs) {
        if (job.path != path)
            continue;
        // A duplicate that is still pending is refused. A finished or failed one becomes pending
        // again and keeps its id and its place in the queue.
        if (job.progress < 100 && !job.failed)
            return false;
        job.progress = 0;
        job.failed = false;
        return true;
    }
    // Free does not reset m_nextId, so ids are never reused. A job thread that reports progress or
    // failure by id cannot touch a job queued after a clear.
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
            // The value is clamped before it is stored, and 100 marks the job done. For example,
            // 130 is stored as 100, and NextPending skips the job from then on.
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
    // Only the count drops: the nodes stay, so a job thread's later SetProgress or MarkFailed
    // finds no job in use and returns false.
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
    case ProxyOutcome::PathRefused:
        return "path refused";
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

bool IsFailure(ProxyOutcome outcome) {
    return outcome != ProxyOutcome::Done && outcome != ProxyOutcome::Cleared &&
           outcome != ProxyOutcome::Stopped;
}

std::string ShownPath(const std::string& path) {
    std::string shown;
    for (const char c : path) {
        const auto byte = uint8_t(c);
        // Control bytes and DEL become \xNN, so a newline becomes \x0A. Bytes from 0x80 up pass
        // through unchanged, which keeps UTF-8 names readable. The five-byte array holds the four
        // characters plus the terminator.
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

ProxyGeometry ChooseProxyGeometry(int sourceCode, double frameRate) {
    ProxyGeometry g;
    const FormatProfile& source = ProfileOf(sourceCode);
    // Checked before it is rounded: the rate comes from the file and may be anything.
    if (!IsAvcIntraCode(sourceCode) || !(frameRate > 0.0 && frameRate < 1000.0))
        return g;
    const int f = int(frameRate + 0.5);
    const bool rateFits =
        source.fiftyHz ? f == (source.lines720 ? 50 : 25) : f == 24 || f == (source.lines720 ? 60 : 30);
    if (!rateFits)
        return g;
    if (source.lines720)
        g.format = source.fiftyHz ? FormatHD720_50 : FormatHD720_5994;
    else
        g.format = source.fiftyHz ? FormatHD1080_50 : FormatHD1080_5994;
    g.storedHeight = source.lines720 ? 720 : 540;
    g.frameLayout = source.lines720 ? 0 : 1;
    if (source.fiftyHz) {
        g.rateNumerator = f;
        g.rateDenominator = 1;
    } else {
        g.rateNumerator = f * 1000;
        g.rateDenominator = 1001;
    }
    return g;
}

ProxyServer::ProxyServer(ProxyHost& host) : m_host(host) {
    winapi::IgnoreFileSizeSignal();
    ShowAvcDecoderMessages(false);
}

ProxyServer::~ProxyServer() {
    m_ending = true;
    // The job thread uses the queue and the host, so it must end before they are destroyed.
    // m_ending is set before the join so the pipeline can see it.
    if (m_thread.joinable())
        m_thread.join();
}

void ProxyServer::OnNewPath(DWORD sender, WPARAM wParam, LPARAM lParam) {
    auto it = m_receive.find(sender);
    if (it == m_receive.end()) {
        // With 32 senders kept, a new one evicts the sender with the smallest last-heard count.
        // m_heard rises on every piece from any sender, so that is the sender heard from longest
        // ago.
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
    // Pieces from an evicted or unknown sender are dropped here, and its later request is then
    // logged as having no path.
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
        // The sender's buffer is erased whatever TakePath returns, so its next request must begin
        // with a new path.
        m_receive.erase(it);
    }
    if (!path) {
        m_host.Log("Proxy request of process " + std::to_string(sender) + " ignored: " + reason);
        return;
    }
    if (const std::string problem = p2::ProxyPathProblem(*path); !problem.empty()) {
        m_host.Log("Proxy request refused (" + problem + "): " + ShownPath(*path));
        return;
    }
    if (m_queue.Add(*path))
        m_host.Log("Proxy request queued: " + ShownPath(*path));
    else
        m_host.Log("Proxy request already queued: " + ShownPath(*path));
}

void ProxyServer::Poll() {
    if (!m_queue.HasPending())
        return;
    // The registry is read only while work waits. m_toldHeld is cleared when a job may start, so
    // the waiting message appears again the next time the setting holds the queue.
    if (RegReadInt(_T("UseProxy")) != 0) {
        m_toldHeld = false;
        StartNext();
    } else if (!m_toldHeld) {
        // Said once while the setting holds the queue, so that a waiting request is not taken for lost.
        m_toldHeld = true;
        m_host.Log(
            "Proxy requests wait: the setting \"UseProxy\" is 0 or not stored; they start once it is 1 "
            "(quenlith-settings --set UseProxy=1, or \"Use MXF Proxies in Plug-in\" in the codec's "
            "configuration)");
    }
}

bool ProxyServer::StartNext() {
    {
        std::unique_lock lock(m_stateLock);
        if (!m_idle.wait_for(lock, std::chrono::milliseconds(100), [&] { return !m_running.load(); }))
            return false;
    }
    // The last thread has cleared m_running but may still be returning from ThreadProc. Assigning
    // a new thread to a joinable std::thread would terminate the program, so it is joined first.
    if (m_thread.joinable())
        m_thread.join();
    std::optional<ProxyJob> job = m_queue.NextPending();
    if (!job)
        return false;
    // m_running is set before the thread exists, so WaitIdle and JobRunning see the job at once.
    // It is set back to false if the thread cannot be created.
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
    // The outcome and the idle state change under the same lock, so a woken WaitIdle caller reads
    // the outcome of the job that just ended.
    m_lastOutcome = outcome;
    m_running = false;
    m_idle.notify_all();
}

void ProxyServer::SetPriorityFailureForTests(bool fail) {
    g_priorityFails = fail;
}

ProxyOutcome ProxyServer::MakeProxy(const ProxyJob& job) {
    // A refused priority change is shown but does not stop the job.
    if (!LowerPriority())
        m_host.Message("Could not set thread priority to low");
    // The queue may have been cleared between StartNext's pick and this check; the nodes kept for
    // this thread are then freed.
    if (m_queue.Count() < 1) {
        m_queue.Free();
        return ProxyOutcome::Cleared;
    }
    bool stopped = false;
    ProxyOutcome outcome;
    {
        // The pipeline's own scope makes its destruction release the files, buffers and decodes
        // still running before the progress window is hidden and the outcome is logged.
        ProxyPipeline pipeline({m_host, m_queue, m_ending, m_openRetryMs}, job);
        outcome = pipeline.Run(stopped);
    }
    if (IsFailure(outcome))
        m_queue.MarkFailed(job.id);
    m_host.HideProgress();
    // After a Clear, this frees the nodes that Clear left for the job thread.
    if (m_queue.Count() == 0)
        m_queue.Free();
    m_host.Log(std::string("Proxy job ") + ProxyOutcomeText(outcome) + ": " + ShownPath(job.path));
    return outcome;
}

} // namespace quenlithcontrol
