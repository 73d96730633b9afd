// The export's frame pipeline: every frame fetched is encoded, written and reported once, in order,
// each in its slot until written; a cancel leaves the frames a one-at-a-time run leaves; the first
// stage to fail ends the run with failure, promptly, whichever stage it is.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "export/FramePipeline.h"

namespace {

using End = FramePipeline::End;

// Stages that record what they were called for; each may be told to fail (or throw) at a frame,
// and to take a little time so that the threads overlap in changing ways.
struct Recorder {
    int64_t fetchEndsAt = -1, fetchThrowsAt = -1, encodeFailsAt = -1, encodeThrowsAt = -1;
    int64_t writeFailsAt = -1, doneStopsAt = -1;
    bool slow = false;

    std::mutex lock;
    std::vector<int64_t> fetched, encoded, written, reported;
    std::vector<std::pair<int64_t, bool>> writeCalls;
    // The frame each slot holds from its fetch until it is written; -1 when free.
    int64_t holder[FramePipeline::SlotCount] = {-1, -1, -1};
    std::vector<std::string> faults;

    void Pause(int64_t n) const {
        if (slow)
            std::this_thread::sleep_for(std::chrono::microseconds(100 * ((n * 7) % 5)));
    }
    void Fault(const std::string& what) {
        std::lock_guard<std::mutex> guard(lock);
        faults.push_back(what);
    }

    FramePipeline::Stages Stages() {
        FramePipeline::Stages s;
        s.fetch = [this](int slot, int64_t n) {
            if (n == fetchThrowsAt)
                throw std::runtime_error("host");
            if (n == fetchEndsAt)
                return false;
            Pause(n);
            std::lock_guard<std::mutex> guard(lock);
            if (slot != n % FramePipeline::SlotCount)
                faults.push_back("frame " + std::to_string(n) + " in slot " + std::to_string(slot));
            if (holder[slot] != -1)
                faults.push_back("frame " + std::to_string(n) + " fetched over " +
                                 std::to_string(holder[slot]));
            holder[slot] = n;
            fetched.push_back(n);
            return true;
        };
        s.encode = [this](int slot, int64_t n) {
            if (n == encodeThrowsAt)
                throw std::runtime_error("encoder");
            Pause(n + 1);
            std::lock_guard<std::mutex> guard(lock);
            if (holder[slot] != n)
                faults.push_back("encode of " + std::to_string(n) + " finds another frame");
            encoded.push_back(n);
            return n != encodeFailsAt;
        };
        s.write = [this](int slot, int64_t n, bool wasEncoded) {
            Pause(n + 2);
            std::lock_guard<std::mutex> guard(lock);
            writeCalls.push_back({n, wasEncoded});
            if (holder[slot] != n)
                faults.push_back("write of " + std::to_string(n) + " finds another frame");
            if (!wasEncoded || n == writeFailsAt)
                return false;
            holder[slot] = -1;
            written.push_back(n);
            return true;
        };
        s.done = [this](int64_t n) {
            std::lock_guard<std::mutex> guard(lock);
            if (written.empty() || written.back() != n)
                faults.push_back("frame " + std::to_string(n) + " reported before it was written");
            reported.push_back(n);
            return n != doneStopsAt;
        };
        return s;
    }
};

std::vector<int64_t> Count(int64_t n) {
    std::vector<int64_t> v;
    for (int64_t i = 0; i < n; ++i)
        v.push_back(i);
    return v;
}

// Runs the pipeline; a run that does not end within a minute is a hang, which ends the test program
// (its threads cannot be taken back).
End RunBounded(Recorder& r, int64_t frames, bool serial) {
    const FramePipeline::Stages stages = r.Stages();
    auto run = std::async(std::launch::async, [&] { return FramePipeline::Run(frames, stages, serial); });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "the frame pipeline did not end: a hang\n");
        std::_Exit(1);
    }
    return run.get();
}

TEST(FramePipeline, EveryFrameGoesThroughOnceInOrder) {
    for (const bool serial : {false, true})
        for (const bool slow : {false, true}) {
            SCOPED_TRACE(std::string(serial ? "serial" : "pipelined") + (slow ? ", slow stages" : ""));
            Recorder r;
            r.slow = slow;
            EXPECT_EQ(RunBounded(r, 40, serial), End::Complete);
            EXPECT_EQ(r.fetched, Count(40));
            EXPECT_EQ(r.encoded, Count(40));
            EXPECT_EQ(r.written, Count(40));
            EXPECT_EQ(r.reported, Count(40));
            EXPECT_TRUE(r.faults.empty()) << r.faults.front();
        }
}

TEST(FramePipeline, AChunkEndsWhereTheHostHasNoMoreFrames) {
    Recorder r;
    r.fetchEndsAt = 5;
    EXPECT_EQ(RunBounded(r, 40, false), End::Complete);
    EXPECT_EQ(r.written, Count(5));
    EXPECT_EQ(r.reported, Count(5));
    EXPECT_TRUE(r.faults.empty()) << r.faults.front();
}

// A cancel at frame 1 leaves frames 0 and 1 written, as a run of one frame at a time does: frames
// fetched ahead are never written.
TEST(FramePipeline, ACancelLeavesTheFramesAOneAtATimeRunLeaves) {
    for (const bool slow : {false, true}) {
        Recorder r;
        r.slow = slow;
        r.doneStopsAt = 1;
        EXPECT_EQ(RunBounded(r, 40, false), End::Stopped);
        EXPECT_EQ(r.written, Count(2));
        EXPECT_EQ(r.reported, Count(2));
        EXPECT_LE(r.fetched.size(), 2u + FramePipeline::SlotCount);
        EXPECT_TRUE(r.faults.empty()) << r.faults.front();
    }
}

TEST(FramePipeline, TheFirstStageToFailEndsTheRunWithFailure) {
    struct Case {
        const char* name;
        int64_t Recorder::*fault;
        bool writesFrame3; // whether the writer is called for frame 3 (its sound goes first)
        // The last frame that may be encoded: the failed one when the encoder fails, the one before
        // it when it throws or when the fetch fails; when the writer fails, the frames already
        // fetched into the slots by then (never one fetched after it).
        int64_t lastEncoded;
    };
    for (const Case c :
         {Case{"the writer fails", &Recorder::writeFailsAt, true, 3 + FramePipeline::SlotCount - 1},
          Case{"the encoder fails", &Recorder::encodeFailsAt, true, 3},
          Case{"the encoder throws", &Recorder::encodeThrowsAt, true, 2},
          Case{"the host's fetch throws", &Recorder::fetchThrowsAt, false, 2}})
        for (const bool serial : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (serial ? ", serial" : ", pipelined"));
            Recorder r;
            r.*c.fault = 3;
            EXPECT_EQ(RunBounded(r, 40, serial), End::Failed);
            EXPECT_EQ(r.written, Count(3));
            EXPECT_EQ(r.reported, Count(3));
            ASSERT_EQ(r.writeCalls.size(), c.writesFrame3 ? 4u : 3u);
            if (c.writesFrame3) {
                EXPECT_EQ(r.writeCalls.back().first, 3);
                EXPECT_EQ(r.writeCalls.back().second, c.fault == &Recorder::writeFailsAt);
            }
            for (int64_t n : r.encoded)
                EXPECT_LE(n, c.lastEncoded);
            // Up to the failed frame every frame is encoded, once and in order.
            ASSERT_GE(r.encoded.size(), 3u);
            EXPECT_EQ(std::vector<int64_t>(r.encoded.begin(), r.encoded.begin() + 3), Count(3));
            EXPECT_TRUE(r.faults.empty()) << r.faults.front();
        }
}

} // namespace
