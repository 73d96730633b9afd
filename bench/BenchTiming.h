// Timing shared by the benchmarks.
#pragma once

#include <chrono>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Runs decode(frame) over the frames, once to warm up, then for about the given time; answers
// frames per second.
template <typename Frame, typename F>
double Measure(const std::vector<Frame>& frames, double seconds, F decode) {
    for (const auto& f : frames) decode(f);
    long count = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        for (const auto& f : frames) decode(f);
        count += long(frames.size());
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    return count / elapsed;
}

} // namespace bench
