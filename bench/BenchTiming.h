// Timing shared by the benchmarks.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// The time a command took: elapsed, and the processor times of all it started.
struct CommandRun {
    double wall = 0, user = 0, sys = 0;
};

// Runs a shell command and answers its times; ok turns false when the command fails.
inline CommandRun TimedCommand(const std::string& command, bool& ok) {
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    const auto start = Clock::now();
    ok = std::system(command.c_str()) == 0 && ok;
    CommandRun r;
    r.wall = std::chrono::duration<double>(Clock::now() - start).count();
    getrusage(RUSAGE_CHILDREN, &after);
    r.user = seconds(after.ru_utime) - seconds(before.ru_utime);
    r.sys = seconds(after.ru_stime) - seconds(before.ru_stime);
    return r;
}

// Runs decode(frame) over the frames, once to warm up, then for about the given time; answers
// frames per second.
template <typename Frame, typename F>
double Measure(const std::vector<Frame>& frames, double seconds, F decode) {
    for (const auto& f : frames)
        decode(f);
    long count = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        for (const auto& f : frames)
            decode(f);
        count += long(frames.size());
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    return count / elapsed;
}

struct Rate {
    double wall = 0;            // frames per second of elapsed time
    double cpu = 0;             // frames per second of processor time, all threads of the process together
    std::vector<double> rounds; // each round's frames per second of elapsed time
};

// The median over the rounds of a's rate to b's in the same round. Sides that take turns in short
// rounds meet the same minute of a machine whose speed swings, so this ratio holds better from run
// to run than the ratio of the best rounds. 0 without rounds.
inline double MedianRatio(const Rate& a, const Rate& b) {
    std::vector<double> ratios;
    for (size_t k = 0; k < a.rounds.size() && k < b.rounds.size(); ++k)
        if (b.rounds[k] > 0)
            ratios.push_back(a.rounds[k] / b.rounds[k]);
    if (ratios.empty())
        return 0;
    const size_t middle = ratios.size() / 2;
    std::nth_element(ratios.begin(), ratios.begin() + long(middle), ratios.end());
    if (ratios.size() % 2 != 0)
        return ratios[middle];
    return (ratios[middle] + *std::max_element(ratios.begin(), ratios.begin() + long(middle))) / 2;
}

inline double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Runs step (which answers the frames it did) for about the given time; keeps the better of this
// round's rates and those so far, so that alternating short rounds of two sides on a busy machine
// compare their best.
template <typename F> void MeasureRound(double seconds, F step, Rate& best) {
    long count = 0;
    const auto start = Clock::now();
    const double cpuStart = CpuSeconds();
    double elapsed = 0;
    do {
        count += step();
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    const double cpu = CpuSeconds() - cpuStart;
    best.rounds.push_back(count / elapsed);
    best.wall = std::max(best.wall, count / elapsed);
    if (cpu > 0)
        best.cpu = std::max(best.cpu, count / cpu);
}

// A competing load: count threads of another process that only spin, on the processors this
// process may use (a child inherits the affinity), for as long as the object lives. The child ends
// with the object, and also when this process dies first, so a failed run leaves nothing spinning.
// Make it before this process starts threads of its own: the child is a fork.
class BusyLoad {
public:
    explicit BusyLoad(int count) {
        if (count <= 0)
            return;
        const pid_t parent = getpid();
        m_child = fork();
        if (m_child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(0);
            std::vector<std::thread> spinners;
            for (int k = 1; k < count; ++k)
                spinners.emplace_back(Spin);
            Spin();
        }
        if (m_child < 0)
            std::fprintf(stderr, "the busy load could not start: %s\n", std::strerror(errno));
    }
    ~BusyLoad() {
        if (m_child <= 0)
            return;
        kill(m_child, SIGKILL);
        int status = 0;
        waitpid(m_child, &status, 0);
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;
    bool Running() const { return m_child > 0; }

private:
    [[noreturn]] static void Spin() {
        std::atomic<unsigned> sink{0};
        for (;;)
            sink.fetch_add(1, std::memory_order_relaxed);
    }
    pid_t m_child = -1;
};

// The number of an option "<name>N" among the arguments (the last one given), which it removes;
// fallback without it. Negative numbers count as 0.
inline int TakeNumberOption(int& argc, char** argv, const char* name, int fallback) {
    int value = fallback;
    int kept = 1;
    const size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, length) == 0)
            value = std::max(0, std::atoi(argv[i] + length));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return value;
}

// The count of "--busy=N" among the arguments, which it removes; 0 without it.
inline int TakeBusyOption(int& argc, char** argv) {
    return TakeNumberOption(argc, argv, "--busy=", 0);
}

// The count of "--rounds=N" among the arguments, which it removes: how many rounds the sides take
// turns in (at least one); 5 without it.
inline int TakeRoundsOption(int& argc, char** argv) {
    return std::max(1, TakeNumberOption(argc, argv, "--rounds=", 5));
}

} // namespace bench
