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

// The registered messages of the request protocol.
extern const char* const NewPathMessage;
extern const char* const AddToPathMessage;
extern const char* const StartMakingProxyMessage;
extern const char* const NewFileNameMessage;
extern const char* const AddToFileNameMessage;
extern const char* const ProxyServerCaption;

constexpr size_t ReceiveBufferBytes = 4096;
// A job's path block: at most 259 characters and the terminating zero.
constexpr size_t JobPathBytes = 260;
// Senders whose pieces are kept at once; a new one beyond it replaces the one heard from longest ago.
constexpr size_t MaxSenders = 32;

// The pieces of one sender's path as they arrive.
class ReceiveBuffer {
public:
    void NewPath(WPARAM wParam, LPARAM lParam);
    void AddToPath(WPARAM wParam, LPARAM lParam);
    // The path when the pieces hold a zero-terminated path within the job's block and none was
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
    bool failed = false; // a write failed: reported, not tried again until asked anew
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

enum class ProxyOutcome {
    Done,            // the proxy is complete and marked so
    Cleared,         // the queue was cleared before the job began
    SourceMissing,   // the source cannot be opened: pending, tried again
    NotP2,           // "Not a Video P2 MXF file": pending
    NotAvcIntra,     // "Not AVC-Intra format": pending
    ProxyUnopenable, // the placeholder cannot be opened: pending
    NotPlaceholder,  // the target holds something else: left alone, the job done
    Stopped,         // UseProxy off or the queue cleared during the run: pending
    WriteFailed,     // a write or an encode failed: reported once, not marked complete
};
const char* ProxyOutcomeText(ProxyOutcome outcome);

// The proxy's frame format, stored height, frame layout and edit rate for a source.
struct ProxyGeometry {
    int format = 0;
    int storedHeight = 0;
    int frameLayout = 0;
    int rateNumerator = 0;
    int rateDenominator = 0;
};
ProxyGeometry ChooseProxyGeometry(int sourceHeight, int sourceCodedWidth, double frameRate);

// Where the proxy of a source goes: the folder given (when not empty) or the source's folder one
// level up, in "PROXY"; same file name and extension.
std::string ProxyPathFor(const std::string& sourcePath, const std::string& proxyOutputFolder);

class ProxyServer {
public:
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

private:
    void ThreadProc(ProxyJob job);
    ProxyOutcome RunJob(const ProxyJob& job, bool& stopped);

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
};

} // namespace quenlithcontrol
