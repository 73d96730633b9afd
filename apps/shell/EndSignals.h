// SIGINT, SIGTERM and SIGHUP end a program's job the way its Stop does. The program blocks them first
// thing in main, before any thread starts, so every thread inherits the mask and no thread is ever
// interrupted by them; one watcher thread takes them with sigwait and tells the program.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace programshell {

// The signals that end a job: SIGINT (Ctrl-C), SIGTERM and SIGHUP.
constexpr int EndSignalList[] = {2, 15, 1};

// Blocks the end signals in the calling thread; threads started afterwards inherit the mask. False
// when the system refuses.
bool BlockEndSignals();
// True when every end signal is blocked in the calling thread.
bool EndSignalsBlocked();

// Takes the end signals on a thread of its own while it lives. The first one sets Received and calls
// onSignal (on the watcher's thread) with its number. A second one means the user will not wait for
// the job to stop: beforeAbruptEnd runs (it removes what a killed program must not leave behind) and
// the process ends as that signal ends it by default.
//
// Watching needs the signals blocked in the thread that makes the watcher (see BlockEndSignals); when
// they are not, nothing is watched and the process keeps its own dispositions.
class EndSignalWatcher {
public:
    explicit EndSignalWatcher(std::function<void(int)> onSignal = {},
                              std::function<void()> beforeAbruptEnd = {});
    ~EndSignalWatcher();
    EndSignalWatcher(const EndSignalWatcher&) = delete;
    EndSignalWatcher& operator=(const EndSignalWatcher&) = delete;

    bool Watching() const { return m_thread.joinable(); }
    bool Received() const { return m_signal.load() != 0; }
    // The first end signal taken, 0 before one came.
    int Signal() const { return m_signal.load(); }

private:
    void Watch();

    std::function<void(int)> m_onSignal;
    std::function<void()> m_beforeAbruptEnd;
    std::atomic<int> m_signal{0};
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

} // namespace programshell
