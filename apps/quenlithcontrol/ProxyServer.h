// The proxy server of the tray program: the registered messages that carry a clip's path, the queue
// of clips, and the job that turns one AVC-Intra clip at a time into a DVCPRO HD proxy MXF file in the
// placeholder the plug-in made for it.
//
// The handlers, the queue's add and clear and the poll run on the user-interface thread; the job runs
// on a thread of its own and shares only the queue, which is locked.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "winapi/types.h"

namespace quenlithcontrol {

extern const char* const ProxyServerCaption;

constexpr size_t ReceiveBufferBytes = 4096;
// Senders whose pieces are kept at once; a new one beyond it replaces the one heard from longest ago.
constexpr size_t MaxSenders = 32;

// The pieces of one sender's path as they arrive.
class ReceiveBuffer {
public:
    void NewPath(WPARAM wParam, LPARAM lParam);
    void AddToPath(WPARAM wParam, LPARAM lParam);
    // The path when the pieces hold a zero-terminated path within a job's block and none was
    // dropped; otherwise nothing, with the reason.
    std::optional<std::string> TakePath(std::string& reason);
    size_t Offset() const { return m_offset; }

private:
    uint8_t m_bytes[ReceiveBufferBytes] = {};
    size_t m_offset = 0;
    bool m_started = false;
    bool m_overflow = false; // pieces beyond the buffer came and were dropped
};

struct ProxyJob {
    uint64_t id = 0;
    std::string path;
    int progress = 0;    // 0-100; 100 = done
    bool failed = false; // the job failed: reported, not tried again until asked anew
};

class ProxyQueue {
public:
    // Appends a job after the jobs in use. A path already waiting is not queued twice; a done or
    // failed job of the same path is made pending again. Answers whether a job became pending.
    bool Add(const std::string& path);
    bool HasPending() const;
    int Count() const;
    // The first pending job in use, copied.
    std::optional<ProxyJob> NextPending() const;
    // Sets the progress of a job still in use (false when the queue no longer has it).
    bool SetProgress(uint64_t id, int progress);
    // A failed job leaves the head of the queue: the next one starts, and it runs again only when it
    // is asked for again.
    bool MarkFailed(uint64_t id);
    // Count 0; the nodes stay for the job thread to free.
    void Clear();
    void Free();
    std::vector<ProxyJob> Jobs() const; // in use, for the windows and tests

private:
    mutable std::mutex m_lock;
    std::vector<ProxyJob> m_jobs;
    int m_count = 0;
    uint64_t m_nextId = 1;
};

// What the job needs of the windows.
class ProxyHost {
public:
    virtual ~ProxyHost() = default;
    virtual void ShowProgress(const std::string& text, int percent) = 0;
    virtual void HideProgress() = 0;
    // A system-modal box with the caption "Quenlith Apex Proxy Server".
    virtual void Message(const std::string& text) = 0;
    // A line of the program's log (standard error of the headless program).
    virtual void Log(const std::string& text) = 0;
};

// How a job ended. Every ending but Done, Cleared and Stopped is a failure: the job leaves the head of
// the queue and its message has been shown once.
enum class ProxyOutcome {
    Done,            // the proxy is complete and marked so
    Cleared,         // the queue was cleared before the job began
    PathRefused,     // the path is relative or goes through "." or ".."
    SourceMissing,   // the source cannot be opened as a regular file
    NotP2,           // "Not a Video P2 MXF file" (its frames or rate do not fit its format either)
    NotAvcIntra,     // "Not AVC-Intra format" (its frames are not of its label's format either)
    ProxyUnopenable, // the placeholder cannot be opened
    NotPlaceholder,  // the target holds something else, or is a link or another user's: left alone
    Stopped,         // UseProxy off or the queue cleared during the run: pending
    WriteFailed,     // a write or an encode failed, or most frames did not decode: not marked complete
};
const char* ProxyOutcomeText(ProxyOutcome outcome);
bool IsFailure(ProxyOutcome outcome);

// A path as the log and the messages show it: control characters as \xNN, so that a requested path
// cannot forge a line of the log.
std::string ShownPath(const std::string& path);

// The proxy's frame format, stored height, frame layout and edit rate for a source.
struct ProxyGeometry {
    int format = 0; // 0: the rate is not one of the source's format
    int storedHeight = 0;
    int frameLayout = 0;
    int rateNumerator = 0;
    int rateDenominator = 0;
};
// The proxy follows its source's lines and system: DVCPRO HD 1080/50i or 720/50p for a 50 Hz code,
// 1080/59.94i or 720/59.94p for the others. The clip's frame rate (read from its file) must be one
// its format has: 25 (1080) or 50 (720) in the 50 Hz system; 30000/1001 (1080) or 60000/1001 (720),
// or 24000/1001 carried natively, in the other.
ProxyGeometry ChooseProxyGeometry(int sourceCode, double frameRate);

class ProxyServer {
public:
    // A file-size limit then fails a job's write as a full disk does, rather than ending the program,
    // and the H.264 decoder's own messages stay out of the log (a damaged clip would repeat them for
    // every frame; the job logs its first undecodable frame itself).
    explicit ProxyServer(ProxyHost& host);
    ~ProxyServer(); // waits for a running job, which the destruction stops first
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    // The handlers of the registered messages; sender is the posting process.
    void OnNewPath(DWORD sender, WPARAM wParam, LPARAM lParam);
    void OnAddToPath(DWORD sender, WPARAM wParam, LPARAM lParam);
    void OnStartMakingProxy(DWORD sender);

    // Every 2000 ms: with "UseProxy" set and a job pending, the next job starts.
    void Poll();
    // Starts the next pending job unless one still runs (waiting up to 100 ms for it).
    bool StartNext();
    void ClearQueue() { m_queue.Clear(); }
    ProxyQueue& Queue() { return m_queue; }
    bool JobRunning() const { return m_running; }
    // Waits until no job runs; false on time-out.
    bool WaitIdle(int milliseconds);
    // The outcome of the last job that ended.
    std::optional<ProxyOutcome> LastOutcome() const;

    // Runs one job on the calling thread.
    ProxyOutcome MakeProxy(const ProxyJob& job);

    // How long the placeholder's opening waits between its five tries.
    void SetOpenRetryMilliseconds(int milliseconds) { m_openRetryMs = milliseconds; }
    // Test hook: a job's thread cannot lower its priority (true), as when the system refuses it.
    static void SetPriorityFailureForTests(bool fail);

private:
    void ThreadProc(ProxyJob job);

    ProxyHost& m_host;
    ProxyQueue m_queue;
    std::map<DWORD, std::pair<uint64_t, ReceiveBuffer>> m_receive; // per sender, with a last-heard count
    uint64_t m_heard = 0;

    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_ending{false};
    mutable std::mutex m_stateLock;
    std::condition_variable m_idle;
    std::optional<ProxyOutcome> m_lastOutcome;
    int m_openRetryMs = 1000;
    bool m_toldHeld = false; // the log said that "UseProxy" holds the queue
};

} // namespace quenlithcontrol
