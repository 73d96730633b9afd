/*
 * Blocks SIGINT, SIGTERM and SIGHUP in the calling thread so that a watcher thread, started only
 * when they are blocked, takes them with sigtimedwait. The first one is kept in m_signal and
 * passed to onSignal; a second runs beforeAbruptEnd and ends the process by raising that signal
 * again with its default action. The destructor sets m_quit and joins, which can take up to one
 * wait period.
 */
#include "EndSignals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace programshell {

// The header lists the signals as plain numbers; this checks that they are the platform's SIGINT,
// SIGTERM and SIGHUP.
static_assert(EndSignalList[0] == SIGINT && EndSignalList[1] == SIGTERM && EndSignalList[2] == SIGHUP);

namespace {

sigset_t EndSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : EndSignalList)
        sigaddset(&set, s);
    return set;
}

// The watcher looks at its quit flag this often while no signal comes; a signal itself is taken at
// once.
constexpr long QuitCheckNanoseconds = 50'000'000;

[[noreturn]] void EndAsSignal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    // Still blocked, the raised signal would only stay pending; unblocked with its default action,
    // the process ends by that signal, as its parent then sees.
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    // Only when the signal's default does not end the process.
    std::_Exit(128 + signal);
}

} // namespace

bool BlockEndSignals() {
    const sigset_t set = EndSet();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

bool EndSignalsBlocked() {
    sigset_t blocked;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0)
        return false;
    for (int s : EndSignalList)
        if (sigismember(&blocked, s) != 1)
            return false;
    return true;
}

EndSignalWatcher::EndSignalWatcher(std::function<void(int)> onSignal, std::function<void()> beforeAbruptEnd)
    : m_onSignal(std::move(onSignal)), m_beforeAbruptEnd(std::move(beforeAbruptEnd)) {
    if (EndSignalsBlocked())
        m_thread = std::thread([this] { Watch(); });
}

EndSignalWatcher::~EndSignalWatcher() {
    m_quit = true;
    if (m_thread.joinable())
        m_thread.join();
}

void EndSignalWatcher::Watch() {
    const sigset_t set = EndSet();
    while (!m_quit.load()) {
        const timespec wait{0, QuitCheckNanoseconds};
        // The wait is timed so that m_quit set by the destructor is seen within 50 ms.
        const int signal = sigtimedwait(&set, nullptr, &wait);
        if (signal <= 0)
            continue; // EAGAIN (time up) or EINTR
        int none = 0;
        // Only the signal that finds m_signal at 0 takes this branch; onSignal runs on this
        // thread, so a second signal is only taken after it returns.
        if (m_signal.compare_exchange_strong(none, signal)) {
            if (m_onSignal)
                m_onSignal(signal);
            continue;
        }
        if (m_beforeAbruptEnd)
            m_beforeAbruptEnd();
        EndAsSignal(signal);
    }
}

} // namespace programshell
