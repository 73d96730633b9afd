// Timing shared by the benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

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
    double wall = 0; // frames per second of elapsed time
    double cpu = 0;  // frames per second of processor time, all threads of the process together
};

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
    best.wall = std::max(best.wall, count / elapsed);
    if (cpu > 0)
        best.cpu = std::max(best.cpu, count / cpu);
}

} // namespace bench
