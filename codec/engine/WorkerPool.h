// The engine's worker pool: one worker a processor, each with its own slot (object, mutex, state
// word) and job record. A dispatcher fills the job records, posts every worker, may do a share of
// the work itself meanwhile, and waits for each; workers sleep on their slot's condition variable
// between jobs.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "winapi/msgbox.h"

constexpr int MaxPoolWorkers = 32;

namespace engine_detail {
// Test hook: how many more worker threads may start (-1: no limit), to exercise start failures.
void SetWorkerStartBudget(int count);
bool TakeWorkerStart();
// Logs a job or run of the engine that failed (an ERROR line naming what failed and why; reason
// may be null when the failure carried none). Never throws.
void ReportJobFailure(const char* what, const char* reason) noexcept;
// The processor the calling thread runs on; -1 when the system does not tell.
int CurrentProcessor() noexcept;
// When the calling thread runs on the given processor and may run on others, moves it to one of
// those (the system picks which) and lets it run anywhere it could before; answers the processor it
// was moved to, or -1 when it stayed where it was.
int StepOffProcessor(int processor) noexcept;
// Moves the given thread onto the given processor, when it may run there and elsewhere, and lets it
// run anywhere it could before; false when it could not (not allowed there, or only there).
bool PullOnto(std::thread::native_handle_type thread, int processor) noexcept;
// Test hook: with true a worker takes up a post only once its dispatcher has done its own share and
// waits for it, as a worker the system is slow to wake does; posts withdrawn before then are never
// seen at all.
void SetLateWakeUpsForTests(bool late);
bool LateWakeUpsForTests() noexcept;
// Test hook: with true CallerWorker has no worker object to give, as when it cannot be allocated.
void SetCallerWorkersMissingForTests(bool missing);
bool CallerWorkersMissingForTests() noexcept;
} // namespace engine_detail

enum WorkerState : int {
    WorkerNew = 0,     // the worker exists and waits
    WorkerGo = 1,      // a job is posted in the worker's job record
    WorkerDone = 2,    // the job is finished
    WorkerExited = 3,  // the worker saw the stop request and ended
    WorkerRunning = 4, // the worker has taken up the posted job
};

// The units (rows, segments or lines) of worker k of n: first to last inclusive, empty when
// last < first. Integer division spreads the remainder, so some workers of a large pool get none.
struct UnitRange {
    int first;
    int last;
};
inline UnitRange WorkerUnits(int k, int n, int units) {
    return {k * units / n, (k + 1) * units / n - 1};
}

// One turn of a short busy wait.
inline void SpinPause() {
#if defined(__SSE2__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Waits until ready(value of a) holds, where whoever changes a notifies it: a brief spin, as the
// change is usually close, then sleeping. Sleeping rather than yielding frees this processor, so
// that a thread the system stopped on a shared processor can be moved here and finish.
template <typename T, typename Ready> void SpinThenWait(const std::atomic<T>& a, Ready ready) {
    constexpr int Spins = 2000;
    for (int spin = 0; spin < Spins; ++spin) {
        if (ready(a.load(std::memory_order_acquire)))
            return;
        SpinPause();
    }
    for (T value = a.load(std::memory_order_acquire); !ready(value);
         value = a.load(std::memory_order_acquire))
        a.wait(value, std::memory_order_acquire);
}

// Where the participants of a dispatch start taking its units.
enum class RunOrder {
    // Everyone from the front, in the units' order.
    FrontToBack,
    // Each participant from the front of a region of its own (the units split evenly, in
    // participant order), then from the back of whichever region has most left. From one dispatch
    // to the next the same thread mostly takes the same units, so that the memory they write is
    // already in that thread's caches rather than another processor's.
    HomeRegions,
};

// The units of one dispatch (half rows, stretch bands) handed out as its participants come for
// them, in runs that shrink toward the end: a participant woken late, or quick with its units,
// simply takes fewer, instead of the dispatch waiting for the slowest fixed share. The units must
// not depend on each other, so that which thread takes which changes no result.
class SharedRuns {
public:
    SharedRuns(int units, int participants, RunOrder order = RunOrder::FrontToBack)
        : m_units(std::max(units, 0)), m_participants(participants > 0 ? participants : 1),
          m_regions(order == RunOrder::HomeRegions && m_participants > 1
                        ? std::min(m_participants, MaxPoolWorkers)
                        : 0) {
        for (int k = 0; k < m_regions; ++k) {
            const UnitRange r = WorkerUnits(k, m_regions, m_units);
            m_region[k].store(Region(r.first, r.last + 1), std::memory_order_relaxed);
        }
    }
    // Home regions of given sizes, one a participant: region 0 begins at unit 0, each later region
    // k at unit starts[k], and each ends where the next begins, the last at units. Starts out of
    // order or outside the units are taken as the nearest that fit.
    SharedRuns(int units, std::span<const int> starts)
        : m_units(std::max(units, 0)), m_participants(std::clamp(int(starts.size()), 1, MaxPoolWorkers)),
          m_regions(m_participants > 1 ? m_participants : 0) {
        int begin = 0;
        for (int k = 0; k < m_regions; ++k) {
            const int end = k + 1 < m_regions ? std::clamp(starts[size_t(k) + 1], begin, m_units) : m_units;
            m_region[k].store(Region(begin, end), std::memory_order_relaxed);
            begin = end;
        }
    }
    SharedRuns(const SharedRuns&) = delete;
    SharedRuns& operator=(const SharedRuns&) = delete;

    // The next run, units first..last: half of a fair share of what is left, but never more than
    // an eighth of a fair share of the whole (one at the end); a lone participant takes everything
    // at once. The bound keeps what a participant holds small: one that the system stops in the
    // middle of a run holds up the whole dispatch until it runs again. False when nothing is left.
    // With home regions, participant is the taker's number (0 to participants - 1; any other
    // number has no region of its own), and a run is half of what its region has left, within
    // the same bound.
    bool Take(int participant, int& first, int& last) {
        if (m_regions == 0)
            return TakeFront(first, last);
        if (participant >= 0 && participant < m_regions && TakeFromRegion(participant, true, first, last))
            return true;
        for (;;) {
            int fullest = -1, most = 0;
            for (int k = 0; k < m_regions; ++k) {
                const int left = Left(m_region[k].load(std::memory_order_relaxed));
                if (left > most) {
                    most = left;
                    fullest = k;
                }
            }
            if (fullest < 0)
                return false;
            if (TakeFromRegion(fullest, false, first, last))
                return true;
        }
    }
    bool Take(int& first, int& last) { return Take(-1, first, last); }

    // Reports a run finished (or given up); whoever then finds every unit finished sees what the
    // run wrote.
    void Finish(int first, int last) {
        const int count = last - first + 1;
        if (m_done.fetch_add(count, std::memory_order_acq_rel) + count >= m_units)
            m_done.notify_all();
    }

    // Takes runs until none is left, doing each with run(first, last) and reporting it finished. A
    // run that fails is given up: its units stay as they were, and the dispatch still completes.
    template <typename Run> void TakeEach(int participant, Run&& run) {
        int first = 0, last = -1;
        while (Take(participant, first, last)) {
            try {
                run(first, last);
            } catch (const std::exception& e) {
                GiveUp(e.what());
            } catch (...) {
                GiveUp(nullptr);
            }
            Finish(first, last);
        }
    }

    template <typename Run> void TakeEach(Run&& run) { TakeEach(-1, std::forward<Run>(run)); }

    // Runs given up because they failed; each was logged.
    int Failures() const { return m_failures.load(std::memory_order_relaxed); }

    // Whether every unit has been taken: a participant that comes now finds nothing to do, though
    // the last runs may still be under way.
    bool AllTaken() const {
        if (m_regions == 0)
            return m_next.load(std::memory_order_acquire) >= m_units;
        for (int k = 0; k < m_regions; ++k)
            if (Left(m_region[k].load(std::memory_order_acquire)) > 0)
                return false;
        return true;
    }

    // Units finished so far (a count that only grows), and whether that is all of them.
    int Finished() const { return m_done.load(std::memory_order_acquire); }
    bool AllFinished() const { return Finished() >= m_units; }

    // Waits until every unit is finished: the others are finishing runs of a few units.
    void WaitAllFinished() const {
        SpinThenWait(m_done, [this](int done) { return done >= m_units; });
    }

private:
    // A region's units still to take, front..back - 1, in one word so that its owner taking from
    // the front and others from the back never take the same unit.
    static uint64_t Region(int front, int back) { return uint64_t(uint32_t(front)) << 32 | uint32_t(back); }
    static int Front(uint64_t region) { return int(region >> 32); }
    static int Back(uint64_t region) { return int(uint32_t(region)); }
    static int Left(uint64_t region) { return std::max(0, Back(region) - Front(region)); }

    bool TakeFront(int& first, int& last) {
        int taken = m_next.load(std::memory_order_relaxed);
        int count;
        do {
            if (taken >= m_units)
                return false;
            const int left = m_units - taken;
            count =
                m_participants == 1 ? left : std::max(1, std::min(left / (2 * m_participants), m_largestRun));
        } while (!m_next.compare_exchange_weak(taken, taken + count, std::memory_order_relaxed));
        first = taken;
        last = taken + count - 1;
        return true;
    }

    // Half of what region k has left, within the bound, from its front or its back; false when it
    // has nothing left.
    bool TakeFromRegion(int k, bool fromFront, int& first, int& last) {
        uint64_t region = m_region[k].load(std::memory_order_relaxed);
        int front, back, count;
        do {
            front = Front(region);
            back = Back(region);
            if (front >= back)
                return false;
            count = std::max(1, std::min((back - front) / 2, m_largestRun));
        } while (!m_region[k].compare_exchange_weak(
            region, fromFront ? Region(front + count, back) : Region(front, back - count),
            std::memory_order_relaxed));
        first = fromFront ? front : back - count;
        last = first + count - 1;
        return true;
    }

    void GiveUp(const char* reason) noexcept {
        m_failures.fetch_add(1, std::memory_order_relaxed);
        engine_detail::ReportJobFailure("a run of units", reason);
    }

    std::atomic<int> m_next{0};
    std::atomic<int> m_done{0};
    std::atomic<int> m_failures{0};
    const int m_units;
    const int m_participants;
    const int m_largestRun = std::max(1, m_units / (8 * m_participants));
    // With home regions: how many (one a participant), and each one's units left to take.
    const int m_regions;
    std::atomic<uint64_t> m_region[MaxPoolWorkers];
};

// The worker object of a thread that dispatches and takes a share of the work itself: made at its
// first dispatch and kept for the thread's life; null when it cannot be had.
template <typename Worker> Worker* CallerWorker() {
    if (engine_detail::CallerWorkersMissingForTests())
        return nullptr;
    try {
        thread_local std::unique_ptr<Worker> worker = std::make_unique<Worker>();
        return worker.get();
    } catch (...) {
        return nullptr;
    }
}

// Units that are half rows (segments 0-13 and 14-26 of a row): a run of them, first..last within
// one channel, as calls of decode(firstRow, lastRow, firstSegment, lastSegment): the halves of
// rows the run begins or ends inside apart, the whole rows between together.
constexpr int UnitsPerRow = 2;
template <typename Decode> void ForEachHalfRowRun(int first, int last, Decode&& decode) {
    constexpr int segments[UnitsPerRow][2] = {{0, 13}, {14, 26}};
    const int firstRow = first / UnitsPerRow, lastRow = last / UnitsPerRow;
    const int firstHalf = first % UnitsPerRow, lastHalf = last % UnitsPerRow;
    if (firstRow == lastRow) {
        decode(firstRow, firstRow, segments[firstHalf][0], segments[lastHalf][1]);
        return;
    }
    int wholeFrom = firstRow, wholeTo = lastRow;
    if (firstHalf != 0) {
        decode(firstRow, firstRow, segments[firstHalf][0], segments[UnitsPerRow - 1][1]);
        ++wholeFrom;
    }
    if (lastHalf != UnitsPerRow - 1) {
        decode(lastRow, lastRow, segments[0][0], segments[lastHalf][1]);
        --wholeTo;
    }
    if (wholeFrom <= wholeTo)
        decode(wholeFrom, wholeTo, segments[0][0], segments[UnitsPerRow - 1][1]);
}

// Worker is the per-worker object, made when its slot is made; Job the job record; Run the work.
template <typename Worker, typename Job, void (*Run)(Worker*, const Job&)> class WorkerPool {
public:
    explicit WorkerPool(const char* startFailureText) : m_startFailureText(startFailureText) {}
    ~WorkerPool() { Stop(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Makes the slots 0..count-1 that are not made yet. A thread that cannot start is reported and
    // ends the creation; the slots made before it serve on.
    void Create(int count) {
        std::lock_guard<std::mutex> guard(m_control);
        for (int k = 0; k < count && k < MaxPoolWorkers; ++k) {
            Slot& s = m_slots[k];
            if (s.made)
                continue;
            if (!MakeSlot(k)) {
                MessageBoxA(nullptr, m_startFailureText, "Quenlith", MB_OK | MB_SYSTEMMODAL);
                break;
            }
        }
    }

    // Ends this pool's workers and frees the slots, so that a later Create starts afresh. Taken
    // between dispatches, under the dispatcher lock: a dispatcher still waiting would otherwise find
    // its worker's state reset to new after the join and sleep for a wake-up that never comes. A
    // pool whose dispatchers hold a lock of their own instead stops under that lock.
    void Stop() {
        const std::lock_guard<std::mutex> dispatching(m_dispatch);
        std::lock_guard<std::mutex> guard(m_control);
        for (Slot& s : m_slots) {
            if (!s.made)
                continue;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                s.stop = true;
            }
            s.wake.notify_all();
        }
        for (Slot& s : m_slots) {
            if (!s.made)
                continue;
            if (s.thread.joinable())
                s.thread.join();
            s.object.reset();
            s.made = false;
            s.stop = false;
            s.state = WorkerNew;
        }
        m_live = 0;
    }

    // Workers that can take jobs: the made slots, which always form a prefix.
    int Live() const { return m_live; }
    Job& JobRecord(int k) { return m_jobs[k]; }
    Worker* Object(int k) { return m_slots[k].object.get(); }
    int State(int k) {
        std::lock_guard<std::mutex> lock(m_slots[k].mutex);
        return m_slots[k].state;
    }

    // Posts workers 0..n-1 in slot order, then waits for each in slot order. Answers false when
    // a job failed: every job still ends, so the dispatch never waits forever, but a failed job's
    // share of the work is left as it was.
    bool Dispatch(int n) {
        Post(n);
        return Wait(n, [] { return false; });
    }

    // As Dispatch, with the calling thread doing a share of its own between posting and waiting.
    // The workers are waited for even when the share fails, as their jobs may point into the
    // caller's buffers.
    template <typename Share> bool Dispatch(int n, Share&& callerShare) {
        return DispatchShares(n, callerShare, [] { return false; });
    }

    // As Dispatch with a caller's share, for jobs that take all their work from shared runs: a
    // worker that has not yet taken up its job (still asleep, or waiting for a processor) when
    // nothingLeft() says every run has been taken would find nothing to do, so its post is taken
    // back instead of waiting for it to wake. While anything is left (the caller's share could
    // not take it) the workers are waited for, as Dispatch does.
    template <typename Share, typename NothingLeft>
    bool DispatchShares(int n, Share&& callerShare, NothingLeft&& nothingLeft) {
        Post(n);
        try {
            callerShare();
        } catch (...) {
            Wait(n, [] { return false; });
            throw;
        }
        return Wait(n, nothingLeft);
    }

    // One job for `participants` participants that take its work from shared runs: the calling
    // thread is one of them, taking its share with take(own, job); without a worker object of its
    // own it leaves the work to that many workers, and then waits for every one of them, as none
    // of the runs has been taken yet.
    template <typename Take, typename NothingLeft>
    bool DispatchSharing(int participants, const Job& job, Worker* own, Take&& take,
                         NothingLeft&& nothingLeft) {
        const int posted = own != nullptr ? participants - 1 : participants;
        for (int k = 0; k < posted; ++k)
            m_jobs[k] = job;
        if (own == nullptr)
            return Dispatch(posted);
        return DispatchShares(
            posted, [&] { take(own, job); }, nothingLeft);
    }

    // The pool's dispatcher lock: whoever fills the job records and dispatches holds it for the
    // whole of that, so that two jobs of one process take turns rather than overwrite each other's
    // records.
    [[nodiscard]] std::unique_lock<std::mutex> TakeDispatch() {
        return std::unique_lock<std::mutex>(m_dispatch);
    }

    // Jobs of this pool that failed since it was made, and failures its users caught themselves
    // and reported through NoteFailure. Each one was logged.
    long long Failures() const { return m_failures.load(std::memory_order_relaxed); }
    // Counts and logs a failure that a job's own code caught and got over.
    void NoteFailure(const char* what, const char* reason) noexcept {
        m_failures.fetch_add(1, std::memory_order_relaxed);
        engine_detail::ReportJobFailure(what, reason);
    }

private:
    static constexpr int WaitSpins = 4000;

    struct Slot {
        bool made = false;
        bool stop = false;
        bool failed = false;  // the last job ended in an exception; under the mutex
        bool awaited = false; // the dispatcher waits for this post (no longer withdraws it)
        // Written under the mutex only; read without it while the dispatcher spins.
        std::atomic<int> state{WorkerNew};
        std::unique_ptr<Worker> object;
        std::mutex mutex;
        std::condition_variable wake;
        std::thread thread;
    };

    void Post(int n) {
        if (n > 0)
            m_postedFrom.store(engine_detail::CurrentProcessor(), std::memory_order_relaxed);
        for (int k = 0; k < n; ++k) {
            Slot& s = m_slots[k];
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                s.state = WorkerGo;
                s.failed = false;
                s.awaited = false;
            }
            s.wake.notify_all();
        }
    }

    // A post that no worker has taken up yet is taken back when nothingLeft() says so.
    template <typename NothingLeft> bool Wait(int n, NothingLeft&& nothingLeft) {
        bool ok = true;
        const bool late = engine_detail::LateWakeUpsForTests();
        for (int k = 0; k < n; ++k) {
            Slot& s = m_slots[k];
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                if (s.state == WorkerGo && nothingLeft()) {
                    s.state = WorkerDone;
                    continue;
                }
                s.awaited = true;
            }
            if (late)
                s.wake.notify_all();
            // The shares of one dispatch end close together: a short, bounded spin spares the
            // sleep and wake-up when the worker is nearly done. Only a waiting dispatcher spins.
            for (int spin = 0; spin < WaitSpins; ++spin) {
                const int state = s.state.load(std::memory_order_acquire);
                if (state != WorkerGo && state != WorkerRunning)
                    break;
                SpinPause();
            }
            // A worker still at its job after the spin has mostly been stopped by the system, on a
            // processor another program keeps busy, in the middle of its last run; this processor
            // is about to be free while we sleep, yet the system keeps a thread that ran a moment
            // ago where it was. Moving the worker here lets it finish now.
            if (s.state.load(std::memory_order_acquire) == WorkerRunning)
                engine_detail::PullOnto(s.thread.native_handle(), engine_detail::CurrentProcessor());
            std::unique_lock<std::mutex> lock(s.mutex);
            s.wake.wait(lock, [&] { return s.state == WorkerDone || s.state == WorkerExited; });
            if (s.failed)
                ok = false;
        }
        return ok;
    }

    bool MakeSlot(int k) {
        Slot& s = m_slots[k];
        if (!engine_detail::TakeWorkerStart())
            return false;
        try {
            s.object = std::make_unique<Worker>();
            s.state = WorkerNew;
            s.stop = false;
            s.thread = std::thread([this, k] { Loop(k); });
        } catch (const std::exception&) {
            s.object.reset();
            return false;
        }
        s.made = true;
        ++m_live;
        return true;
    }

    void Loop(int k) {
        Slot& s = m_slots[k];
        for (;;) {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.wake.wait(lock, [&] {
                return (s.state == WorkerGo && (s.awaited || !engine_detail::LateWakeUpsForTests())) ||
                       s.stop;
            });
            if (s.stop) {
                s.state = WorkerExited;
                s.wake.notify_all();
                return;
            }
            s.state = WorkerRunning;
            lock.unlock();
            // The system often wakes a worker on the processor of the thread that woke it, which
            // goes on with its own share of the same job: when every processor is busy (other
            // programs, the host's own threads), it leaves the worker there rather than moving it to
            // a processor already running something, and the two share one processor while the
            // job's second one gains nothing. Stepping off to another processor gives the pair two.
            engine_detail::StepOffProcessor(m_postedFrom.load(std::memory_order_relaxed));
            // A failed job still reports done, so its dispatcher never waits forever.
            bool failed = false;
            try {
                Run(s.object.get(), m_jobs[k]);
            } catch (const std::exception& e) {
                failed = true;
                NoteFailure("a worker's job", e.what());
            } catch (...) {
                failed = true;
                NoteFailure("a worker's job", nullptr);
            }
            lock.lock();
            s.failed = failed;
            s.state = WorkerDone;
            lock.unlock();
            s.wake.notify_all();
        }
    }

    const char* m_startFailureText;
    std::mutex m_control;
    std::mutex m_dispatch;
    std::atomic<int> m_live{0};
    std::atomic<long long> m_failures{0};
    Slot m_slots[MaxPoolWorkers];
    Job m_jobs[MaxPoolWorkers] = {};
    // The processor of the last dispatch's posting thread.
    std::atomic<int> m_postedFrom{-1};
};
