#include "fifo_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace testtools {

bool ReturnsWithoutWaitingOn(const std::string& fifo, const std::function<void()>& call,
                             std::chrono::milliseconds limit) {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread worker([&] {
        call();
        std::lock_guard guard(lock);
        done = true;
        changed.notify_all();
    });
    std::unique_lock guard(lock);
    const bool inTime = changed.wait_for(guard, limit, [&] { return done; });
    if (!inTime) {
        // Both ends at once end a waiting open, whichever end it asked for; closing again ends a read
        // (end of file) and a write (broken pipe, ignored here) that followed it.
        void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
        while (!done) {
            guard.unlock();
            const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (fd >= 0)
                ::close(fd);
            guard.lock();
            changed.wait_for(guard, std::chrono::milliseconds(50), [&] { return done; });
        }
        std::signal(SIGPIPE, previous);
    }
    guard.unlock();
    worker.join();
    return inTime;
}

} // namespace testtools
