// Engine start-up and the worker pools: thread counts, stop and restart, start failures, the
// processor warning and the colour matrix setting.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DV50Decode.h"
#include "Engine.h"
#include "engine_test_support.h"
#include "FrameFormat.h"
#include "WorkerPool.h"
#include "RegistryValues.h"
#include "winapi/msgbox.h"
#include "winapi/registry.h"

using namespace enginetest;

namespace {

int ThreadsOfProcess() {
    int count = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++count;
        closedir(d);
    }
    return count;
}

// Captures message boxes for the life of the object.
struct BoxCapture {
    std::vector<winapi::MessageBoxRequest> boxes;
    BoxCapture() {
        winapi::SetMessageBoxSink([this](const winapi::MessageBoxRequest& r) {
            boxes.push_back(r);
            return winapi::DefaultMessageBoxAnswer(r.type);
        });
    }
    ~BoxCapture() { winapi::SetMessageBoxSink({}); }
};

std::vector<uint8_t> DecodeFrame(const std::vector<uint8_t>& frame, int format, int* result = nullptr) {
    const int w = 720, h = FrameHeightTable[format];
    std::vector<uint8_t> out(size_t(DVOutputStride(w, 24)) * h, 0);
    const int r = DecodeDV50(out.data(), out.size(), w, h, frame.data(), frame.size(), nullptr, 1, 0, 0,
                             format, 24, 1, 0);
    if (result)
        *result = r;
    return out;
}

class PoolTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetWorkerStartLimitForTests(-1);
        SetProcessorFeatureFailureForTests(false);
        SetProcessorCountOverride(0);
    }
};

TEST_F(PoolTest, ProcessorCountComesFromTheAffinityMask) {
    const int n = CountProcessors();
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 32);
    SetProcessorCountOverride(0);
    StartDV50Engine();
    EXPECT_EQ(ProcessorCount, n);
}

// A child confined to the first one, two and three processors it may use counts exactly those.
TEST_F(PoolTest, ProcessorCountFollowsTheAffinitySetInAChild) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int i = 0; i < 32; ++i)
        if (CPU_ISSET(i, &allowed))
            cpus.push_back(i);
    ASSERT_FALSE(cpus.empty());
    for (size_t want = 1; want <= std::min<size_t>(3, cpus.size()); ++want) {
        SCOPED_TRACE(want);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (size_t i = 0; i < want; ++i)
                CPU_SET(cpus[i], &set);
            // 100 + the count, so that a failed call cannot pass for a count.
            _exit(sched_setaffinity(0, sizeof set, &set) == 0 ? 100 + CountProcessors() : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 100 + int(want));
    }
}

TEST_F(PoolTest, StartingTwiceAddsNoThreads) {
    SetProcessorCountOverride(5);
    StartDV50Engine();
    StartHDEngine();
    const int threads = ThreadsOfProcess();
    StartDV50Engine();
    StartHDEngine();
    EXPECT_EQ(ThreadsOfProcess(), threads);
    EXPECT_GE(DV50DecodeWorkers(), 5);
}

TEST_F(PoolTest, StopThenStartDecodesAgain) {
    const auto frames = LoadFixtureFrames(8);
    ASSERT_FALSE(frames.empty());
    SetProcessorCountOverride(3);
    StartDV50Engine();
    const auto before = DecodeFrame(frames[0], 8);
    StopDV50Engine();
    EXPECT_EQ(DV50DecodeWorkers(), 0);
    int result = 0;
    DecodeFrame(frames[0], 8, &result);
    EXPECT_EQ(result, EngineNotStarted);
    StartDV50Engine();
    EXPECT_EQ(DV50DecodeWorkers(), 3);
    EXPECT_EQ(DecodeFrame(frames[0], 8), before);
    // Stopping the DV half leaves the HD half's start-up alone and vice versa.
    StopHDEngine();
    EXPECT_EQ(DecodeFrame(frames[0], 8), before);
}

TEST_F(PoolTest, OutputIsTheSameForOneThreeAndEightWorkers) {
    for (int format : {5, 7, 8, 9}) {
        const auto frames = LoadFixtureFrames(format);
        ASSERT_FALSE(frames.empty());
        std::vector<uint8_t> first;
        for (int n : {1, 3, 8}) {
            SetProcessorCountOverride(n);
            StartDV50Engine();
            EXPECT_EQ(ProcessorCount, n);
            const auto out = DecodeFrame(frames.back(), format);
            if (first.empty())
                first = out;
            else
                EXPECT_EQ(out, first) << "format " << format << " with " << n << " workers";
        }
    }
}

TEST_F(PoolTest, ThreadStartFailureIsReportedAndTheLiveWorkersServe) {
    const auto frames = LoadFixtureFrames(7);
    ASSERT_FALSE(frames.empty());
    SetProcessorCountOverride(1);
    StartDV50Engine();
    const auto reference = DecodeFrame(frames[0], 7);
    StopDV50Engine();

    BoxCapture capture;
    SetProcessorCountOverride(6);
    SetWorkerStartLimitForTests(2);
    StartDV50Engine();
    // The decode pool takes the two starts; each pool made after it reports its own failure.
    ASSERT_GE(capture.boxes.size(), 1u);
    EXPECT_EQ(capture.boxes[0].text, "Could not create Decode thread");
    for (size_t i = 1; i < capture.boxes.size(); ++i)
        EXPECT_TRUE(capture.boxes[i].text == "Could not create Stretch thread" ||
                    capture.boxes[i].text == "Could not create Encode thread")
            << capture.boxes[i].text;
    EXPECT_EQ(capture.boxes[0].caption, "Quenlith");
    EXPECT_TRUE(capture.boxes[0].type & MB_SYSTEMMODAL);
    EXPECT_EQ(DV50DecodeWorkers(), 2);
    EXPECT_EQ(DecodeFrame(frames[0], 7), reference);
    StopDV50Engine();

    SetWorkerStartLimitForTests(0);
    StartDV50Engine();
    int result = 0;
    DecodeFrame(frames[0], 7, &result);
    EXPECT_EQ(result, EngineNotStarted);
    StopDV50Engine();

    SetWorkerStartLimitForTests(-1);
    StartDV50Engine();
    EXPECT_EQ(DV50DecodeWorkers(), 6);
}

TEST_F(PoolTest, MissingProcessorFeatureWarnsAndStartGoesOn) {
    BoxCapture capture;
    SetProcessorFeatureFailureForTests(true);
    SetProcessorCountOverride(2);
    StartDV50Engine();
    ASSERT_EQ(capture.boxes.size(), 1u);
    EXPECT_EQ(capture.boxes[0].text,
              "Your processor is not Pentium 4/Athlon 64 compatible\nQuenlith will not function properly");
    EXPECT_EQ(capture.boxes[0].caption, "Quenlith");
    EXPECT_TRUE(capture.boxes[0].type & MB_SYSTEMMODAL);
    EXPECT_GE(DV50DecodeWorkers(), 2);
}

TEST_F(PoolTest, Use709ColorChoosesTheColourMatrix) {
    const auto dir = std::filesystem::temp_directory_path() / ("engine-registry-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    winapi::SetRegistryFolder(dir.string());
    SetProcessorCountOverride(2);
    StartDV50Engine();
    EXPECT_EQ(ColourMatrixSelector, 0);
    ASSERT_EQ(RegWriteInt("Use709Color", 1), 0);
    EXPECT_EQ(ColourMatrixSelector, 0);
    ReloadUse709Color();
    EXPECT_EQ(ColourMatrixSelector, 256);
    ASSERT_EQ(RegWriteInt("Use709Color", 0), 0);
    StartDV50Engine();
    EXPECT_EQ(ColourMatrixSelector, 0);
    winapi::SetRegistryFolder("");
    std::filesystem::remove_all(dir);
}

namespace {

// The first `most` processors this process may run on (fewer when it may run on fewer).
std::vector<int> AllowedProcessors(size_t most) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return cpus;
    for (int i = 0; i < CPU_SETSIZE && cpus.size() < most; ++i)
        if (CPU_ISSET(i, &allowed))
            cpus.push_back(i);
    return cpus;
}

cpu_set_t SetOf(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    return set;
}

} // namespace

// A worker woken on its dispatcher's processor steps to another one it may use, and may then run
// anywhere it could before; where it has no other processor, or is not on the given one, it stays.
// Each case runs on a thread of its own, so the test's own processor set is never changed.
TEST(StepOffProcessor, MovesOnlyOffTheGivenProcessorAndKeepsTheAllowedSet) {
    const std::vector<int> cpus = AllowedProcessors(2);
    if (cpus.size() < 2)
        GTEST_SKIP() << "one processor: nowhere to step to";
    struct Case {
        const char* name;
        std::vector<int> set; // the thread's processors
        bool givenIsCurrent;  // the given processor is the one the thread runs on
        bool moves;
    };
    const Case cases[] = {
        {"two processors, on the given one", {cpus[0], cpus[1]}, true, true},
        {"one processor", {cpus[0]}, true, false},
        {"on another processor than the given one", {cpus[0], cpus[1]}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cpu_set_t set = SetOf(c.set);
        int from = -1, moved = -2;
        bool setKept = false;
        std::thread([&] {
            if (sched_setaffinity(0, sizeof set, &set) != 0)
                return;
            // The system may move the thread between reading where it is and the call; then it
            // stays put, and the next try finds it on its new processor.
            for (int attempt = 0; attempt < 100; ++attempt) {
                from = engine_detail::CurrentProcessor();
                const int given = c.givenIsCurrent ? from : (from == cpus[0] ? cpus[1] : cpus[0]);
                moved = engine_detail::StepOffProcessor(given);
                if (moved != -1 || !c.moves)
                    break;
            }
            cpu_set_t after;
            CPU_ZERO(&after);
            setKept = sched_getaffinity(0, sizeof after, &after) == 0 && CPU_EQUAL(&after, &set);
        }).join();
        EXPECT_TRUE(setKept);
        if (c.moves) {
            EXPECT_NE(moved, -1);
            EXPECT_NE(moved, from);
            EXPECT_TRUE(CPU_ISSET(moved, &set));
        } else {
            EXPECT_EQ(moved, -1);
        }
    }
    EXPECT_EQ(engine_detail::StepOffProcessor(-1), -1);
    EXPECT_EQ(engine_detail::StepOffProcessor(CPU_SETSIZE), -1);
}

// A thread that keeps running on the processors it is given, noting where it runs, until it is
// stopped; it is stopped and joined on every path out of a test.
class Spinner {
public:
    explicit Spinner(const cpu_set_t& set) : m_thread([this, set] { Run(set); }) {}
    ~Spinner() { Stop(); }
    Spinner(const Spinner&) = delete;
    Spinner& operator=(const Spinner&) = delete;

    std::thread::native_handle_type Handle() { return m_thread.native_handle(); }
    void Stop() {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    // The processor it first ran on once it had its set; -1 when it could not be given the set or
    // did not run within the bound.
    int Started() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_first >= 0 || m_failed; });
        return m_failed ? -1 : m_first;
    }
    // Waits, within the bound, until it has run on the processor since it was told to look out
    // for it.
    void LookFor(int processor) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_arrived = false;
        m_target.store(processor);
    }
    bool Arrived(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] { return m_arrived; });
    }
    // Its set of processors as the system has it now.
    bool AllowedSet(cpu_set_t& set) {
        CPU_ZERO(&set);
        return pthread_getaffinity_np(m_thread.native_handle(), sizeof set, &set) == 0;
    }

private:
    void Run(cpu_set_t set) {
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_failed = true;
            m_changed.notify_all();
            return;
        }
        while (!m_stop.load()) {
            const int cpu = engine_detail::CurrentProcessor();
            if (m_first < 0 || cpu == m_target.load()) {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_first < 0)
                    m_first = cpu;
                if (cpu == m_target.load())
                    m_arrived = true;
                m_changed.notify_all();
            }
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_target{-1};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_first = -1;
    bool m_failed = false;
    bool m_arrived = false;
    std::thread m_thread; // last: it starts once the rest is made
};

// A dispatcher pulls a worker it waits for onto its own processor: the worker moves there and may
// then run anywhere it could before; a thread with one processor, or not allowed on the given one,
// is left alone.
TEST(PullOnto, MovesTheThreadThereAndKeepsItsAllowedSet) {
    const std::vector<int> cpus = AllowedProcessors(3);
    if (cpus.size() < 2)
        GTEST_SKIP() << "one processor: nowhere to pull to";
    struct Case {
        const char* name;
        std::vector<int> set; // the thread's processors
        bool toAllowed;       // pulled to one of them, else to one outside them
        bool moves;
    };
    std::vector<Case> cases = {{"two processors", {cpus[0], cpus[1]}, true, true},
                               {"one processor", {cpus[0]}, true, false}};
    if (cpus.size() > 2)
        cases.push_back({"not allowed there", {cpus[0], cpus[1]}, false, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cpu_set_t set = SetOf(c.set);
        Spinner spinner(set);
        const int on = spinner.Started();
        ASSERT_GE(on, 0) << "the thread could not be given its processors";
        const int to = !c.toAllowed ? cpus[2] : c.set.size() > 1 && on == c.set[0] ? c.set[1] : c.set[0];
        spinner.LookFor(to);
        EXPECT_EQ(engine_detail::PullOnto(spinner.Handle(), to), c.moves);
        // The thread is moved at once, but on a machine busy with other tests the processor may
        // be taken, and the system may move the thread back before it gets to run there: pulled
        // again a few times, it must get there once.
        bool arrived = false;
        if (c.moves)
            for (int attempt = 0; attempt < 20 && !arrived; ++attempt) {
                if (attempt > 0)
                    engine_detail::PullOnto(spinner.Handle(), to);
                arrived = spinner.Arrived(std::chrono::milliseconds(100));
            }
        cpu_set_t after;
        ASSERT_TRUE(spinner.AllowedSet(after));
        spinner.Stop();
        EXPECT_TRUE(CPU_EQUAL(&after, &set));
        if (c.moves) {
            EXPECT_TRUE(arrived) << "never seen on processor " << to;
        }
    }
    EXPECT_FALSE(engine_detail::PullOnto(pthread_self(), -1));
    EXPECT_FALSE(engine_detail::PullOnto(pthread_self(), CPU_SETSIZE));
}

// A worker stepping off its processor while its dispatcher pulls it onto another, over and over:
// whichever way the two moves meet, the worker keeps every processor it had.
TEST(PullOnto, RacingAStepOffOnTheSameThreadKeepsItsAllowedSet) {
    const std::vector<int> cpus = AllowedProcessors(4);
    if (cpus.size() < 2)
        GTEST_SKIP() << "one processor: nowhere to move to";
    const cpu_set_t set = SetOf(cpus);
    std::atomic<bool> stop{false};
    std::atomic<int> state{0}; // 1: running with its set, -1: could not be given it
    bool kept = false;
    std::thread worker([&] {
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            state.store(-1);
            state.notify_all();
            return;
        }
        state.store(1);
        state.notify_all();
        while (!stop.load())
            engine_detail::StepOffProcessor(engine_detail::CurrentProcessor());
        cpu_set_t after;
        CPU_ZERO(&after);
        kept = sched_getaffinity(0, sizeof after, &after) == 0 && CPU_EQUAL(&after, &set);
    });
    state.wait(0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int i = 0; i < 20000 && state.load() == 1 && std::chrono::steady_clock::now() < until; ++i)
        engine_detail::PullOnto(worker.native_handle(), cpus[size_t(i) % cpus.size()]);
    stop.store(true);
    worker.join();
    ASSERT_EQ(state.load(), 1) << "the thread could not be given its processors";
    EXPECT_TRUE(kept) << "a processor was lost for good";
}

TEST(WorkSplit, RowsSpreadByIntegerDivision) {
    // DVCPRO50 525/59.94 over 4 workers: rows 0-4, 5-9, 10-14, 15-19.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(WorkerUnits(k, 4, 20).first, 5 * k);
        EXPECT_EQ(WorkerUnits(k, 4, 20).last, 5 * k + 4);
    }
    // 10 rows over 16 workers: workers 0, 2, 5, 8, 10 and 13 get nothing.
    std::vector<int> empty;
    for (int k = 0; k < 16; ++k)
        if (WorkerUnits(k, 16, 10).last < WorkerUnits(k, 16, 10).first)
            empty.push_back(k);
    EXPECT_EQ(empty, (std::vector<int>{0, 2, 5, 8, 10, 13}));
}

// Runs handed out to threads that come at once: every unit exactly once, the runs shrinking toward
// the end and never more than an eighth of a fair share (a thread the system stops in the middle
// of a run holds little), and the wait for every unit ending only when the last run is reported.
TEST(SharedRuns, EveryUnitOnceInShrinkingRunsToThreadsAtOnce) {
    for (int participants : {1, 2, 8}) {
        constexpr int units = 80;
        SharedRuns runs(units, participants);
        std::vector<std::atomic<int>> taken(units);
        auto sizes = std::vector<std::vector<int>>(size_t(participants));
        std::vector<std::thread> threads;
        for (int t = 0; t < participants; ++t)
            threads.emplace_back([&, t] {
                int first = 0, last = -1;
                while (runs.Take(first, last)) {
                    for (int u = first; u <= last; ++u)
                        taken[size_t(u)].fetch_add(1);
                    sizes[size_t(t)].push_back(last - first + 1);
                    runs.Finish(first, last);
                }
                runs.WaitAllFinished();
            });
        for (auto& thread : threads)
            thread.join();
        for (int u = 0; u < units; ++u)
            EXPECT_EQ(taken[size_t(u)].load(), 1) << "unit " << u << " participants " << participants;
        if (participants == 1) {
            EXPECT_EQ(sizes[0], std::vector<int>{units});
            continue;
        }
        // Each thread's runs never grow: what is left only shrinks.
        for (const auto& s : sizes)
            EXPECT_TRUE(std::is_sorted(s.rbegin(), s.rend()));
        // 80 units: at most 5 a run among 2 threads, 1 among 8.
        const int largest = participants == 2 ? 5 : 1;
        for (const auto& s : sizes)
            for (int size : s)
                EXPECT_LE(size, largest) << "participants " << participants;
        int first = 0, last = -1;
        EXPECT_FALSE(runs.Take(first, last));
    }
    // Nothing to hand out: no run, and nothing to wait for.
    SharedRuns none(0, 4);
    int first = 0, last = -1;
    EXPECT_FALSE(none.Take(first, last));
    none.WaitAllFinished();
}

// A run of half-row units as row and segment ranges: the halves a run begins or ends inside
// apart, the whole rows between together.
TEST(SharedRuns, HalfRowRunsSplitAtPartRows) {
    struct Case {
        int first, last;
        std::vector<std::array<int, 4>> calls; // rows, then segments
    };
    const Case cases[] = {
        {0, 0, {{0, 0, 0, 13}}},
        {1, 1, {{0, 0, 14, 26}}},
        {0, 1, {{0, 0, 0, 26}}},
        {1, 2, {{0, 0, 14, 26}, {1, 1, 0, 13}}},
        {0, 5, {{0, 2, 0, 26}}},
        {1, 6, {{0, 0, 14, 26}, {3, 3, 0, 13}, {1, 2, 0, 26}}},
        {3, 4, {{1, 1, 14, 26}, {2, 2, 0, 13}}},
    };
    for (const Case& c : cases) {
        std::vector<std::array<int, 4>> calls;
        ForEachHalfRowRun(c.first, c.last, [&](int firstRow, int lastRow, int firstSegment, int lastSegment) {
            calls.push_back({firstRow, lastRow, firstSegment, lastSegment});
        });
        EXPECT_EQ(calls, c.calls) << "units " << c.first << "-" << c.last;
    }
}

// Jobs of a pool of its own: each counts that it ran, then throws as its record says.
struct CountingWorker {};
struct ThrowingJob {
    std::atomic<int>* ran = nullptr;
    int fail = 0; // 1: a std::exception, 2: anything else
};
void RunThrowingJob(CountingWorker*, const ThrowingJob& job) {
    if (job.ran)
        job.ran->fetch_add(1);
    if (job.fail == 1)
        throw std::runtime_error("injected failure");
    if (job.fail == 2)
        throw 7;
}

// A job that throws is counted, its dispatch answers false, and the pool serves on: every job of
// every dispatch still ran to its end, so nothing waits forever.
TEST(WorkerPoolFailures, AThrowingJobIsCountedAndItsDispatchFails) {
    engine_detail::SetWorkerStartBudget(-1);
    WorkerPool<CountingWorker, ThrowingJob, RunThrowingJob> pool("Could not create test thread");
    pool.Create(3);
    ASSERT_EQ(pool.Live(), 3);
    std::atomic<int> ran{0};
    for (int k = 0; k < 3; ++k)
        pool.JobRecord(k) = {&ran, 0};
    EXPECT_TRUE(pool.Dispatch(3));
    EXPECT_EQ(pool.Failures(), 0);

    struct Case {
        int worker, fail;
        bool callerShare;
    };
    const Case cases[] = {{1, 1, false}, {2, 2, false}, {0, 1, true}, {2, 2, true}};
    long long failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "worker " << c.worker << " fail " << c.fail << " share " << c.callerShare);
        pool.JobRecord(c.worker).fail = c.fail;
        const int before = ran.load();
        bool shareRan = false;
        const bool ok = c.callerShare ? pool.Dispatch(3, [&] { shareRan = true; }) : pool.Dispatch(3);
        EXPECT_FALSE(ok);
        EXPECT_EQ(shareRan, c.callerShare);
        EXPECT_EQ(pool.Failures(), ++failures);
        EXPECT_EQ(ran.load(), before + 3);
        pool.JobRecord(c.worker).fail = 0;
        // The next clean dispatch of the same workers succeeds: the failure is not carried over.
        EXPECT_TRUE(pool.Dispatch(3));
        EXPECT_EQ(pool.Failures(), failures);
    }
    // Two failing jobs in one dispatch count twice.
    pool.JobRecord(0).fail = 1;
    pool.JobRecord(1).fail = 2;
    EXPECT_FALSE(pool.Dispatch(3));
    EXPECT_EQ(pool.Failures(), failures + 2);
    pool.Stop();
}

// With home regions, threads that come at once, each with its own number, still take every unit
// exactly once, in runs within the same bound.
TEST(SharedRuns, HomeRegionsGiveEveryUnitOnceToThreadsAtOnce) {
    for (int participants : {2, 3, 8}) {
        for (int units : {80, 81}) {
            SharedRuns runs(units, participants, RunOrder::HomeRegions);
            std::vector<std::atomic<int>> taken(static_cast<size_t>(units));
            std::atomic<int> largest{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < participants; ++t)
                threads.emplace_back([&, t] {
                    int first = 0, last = -1;
                    while (runs.Take(t, first, last)) {
                        for (int u = first; u <= last; ++u)
                            taken[size_t(u)].fetch_add(1);
                        int seen = largest.load();
                        while (last - first + 1 > seen &&
                               !largest.compare_exchange_weak(seen, last - first + 1)) {
                        }
                        runs.Finish(first, last);
                    }
                    runs.WaitAllFinished();
                });
            for (auto& thread : threads)
                thread.join();
            for (int u = 0; u < units; ++u)
                EXPECT_EQ(taken[size_t(u)].load(), 1)
                    << "unit " << u << " participants " << participants << " units " << units;
            EXPECT_LE(largest.load(), std::max(1, units / (8 * participants)))
                << "participants " << participants;
        }
    }
}

// Each participant takes its own region from the front, then what others have left from the back
// of the fullest region; a number without a region of its own only takes from the backs, and
// without home regions the numbers change nothing.
TEST(SharedRuns, HomeRegionsOwnFrontFirstThenTheFullestFromTheBack) {
    const auto runsOf = [](SharedRuns& runs, int participant) {
        std::vector<std::pair<int, int>> got;
        int first = 0, last = -1;
        while (runs.Take(participant, first, last))
            got.emplace_back(first, last);
        return got;
    };
    // 32 units, two participants: regions 0-15 and 16-31, runs of at most 2.
    SharedRuns runs(32, 2, RunOrder::HomeRegions);
    int first = 0, last = -1;
    ASSERT_TRUE(runs.Take(0, first, last));
    EXPECT_EQ(std::make_pair(first, last), std::make_pair(0, 1));
    ASSERT_TRUE(runs.Take(1, first, last));
    EXPECT_EQ(std::make_pair(first, last), std::make_pair(16, 17));
    ASSERT_TRUE(runs.Take(-1, first, last)); // region 0 has 14 left, region 1 14: the first of them
    EXPECT_EQ(std::make_pair(first, last), std::make_pair(14, 15));
    // Participant 1 alone from here: the rest of its region in order, then region 0 backwards.
    const std::vector<std::pair<int, int>> expected = {{18, 19}, {20, 21}, {22, 23}, {24, 25}, {26, 27},
                                                       {28, 29}, {30, 30}, {31, 31}, {12, 13}, {10, 11},
                                                       {8, 9},   {6, 7},   {4, 5},   {3, 3},   {2, 2}};
    EXPECT_EQ(runsOf(runs, 1), expected);
    EXPECT_FALSE(runs.Take(0, first, last));

    SharedRuns inOrder(32, 2);
    ASSERT_TRUE(inOrder.Take(1, first, last));
    EXPECT_EQ(first, 0);
    // Regions of given sizes: units 0-6 and 7-9, runs of one unit.
    const int starts[] = {0, 7};
    SharedRuns sized(10, starts);
    ASSERT_TRUE(sized.Take(1, first, last));
    EXPECT_EQ(std::make_pair(first, last), std::make_pair(7, 7));
    EXPECT_EQ(runsOf(sized, 1), (std::vector<std::pair<int, int>>{
                                    {8, 8}, {9, 9}, {6, 6}, {5, 5}, {4, 4}, {3, 3}, {2, 2}, {1, 1}, {0, 0}}));
    // Starts out of order or past the units still hand out every unit once.
    const int disordered[] = {3, 12, 5};
    SharedRuns odd(10, disordered);
    std::vector<int> seen;
    for (const auto& [from, to] : runsOf(odd, 2))
        for (int u = from; u <= to; ++u)
            seen.push_back(u);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // A lone participant takes everything at once either way.
    SharedRuns alone(32, 1, RunOrder::HomeRegions);
    EXPECT_EQ(runsOf(alone, 0), (std::vector<std::pair<int, int>>{{0, 31}}));
}

// A run that throws is given up and counted; the dispatch still completes every unit.
TEST(SharedRuns, AFailedRunIsCountedAndTheRestStillFinish) {
    constexpr int units = 40;
    SharedRuns runs(units, 4);
    std::vector<int> done(units, 0);
    int failedFirst = -1;
    runs.TakeEach([&](int first, int last) {
        if (failedFirst < 0) {
            failedFirst = first;
            throw std::runtime_error("injected failure");
        }
        for (int u = first; u <= last; ++u)
            ++done[size_t(u)];
    });
    runs.WaitAllFinished();
    EXPECT_EQ(runs.Failures(), 1);
    EXPECT_EQ(failedFirst, 0);
    int untouched = 0;
    for (int u = 0; u < units; ++u)
        untouched += done[size_t(u)] == 0;
    EXPECT_GT(untouched, 0); // the failed run's units stay as they were
    EXPECT_LT(untouched, units);
}

TEST(AbsValue, GivesMagnitudes) {
    EXPECT_EQ(AbsValue(-540), 540);
    EXPECT_EQ(AbsValue(480), 480);
    EXPECT_EQ(AbsValue(0), 0);
}

} // namespace
