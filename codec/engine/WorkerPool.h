// The engine's worker pool: one worker a processor, each with its own slot (object, mutex, state
// word) and job record. A dispatcher fills the job records, posts every worker, may do a share of
// the work itself meanwhile, and waits for each; workers sleep on their slot's condition variable
// between jobs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "winapi/msgbox.h"

constexpr int MaxPoolWorkers = 32;

enum WorkerState : int {
    WorkerNew = 0,    // the worker exists and waits
    WorkerGo = 1,     // a job is posted in the worker's job record
    WorkerDone = 2,   // the job is finished
    WorkerExited = 3, // the worker saw the stop request and ended
};

// The units (rows, segments or lines) of worker k of n: first to last inclusive, empty when
// last < first. Integer division spreads the remainder, so some workers of a large pool get none.
struct UnitRange {
    int first;
    int last;
};
inline UnitRange WorkerUnits(int k, int n, int units) { return {k * units / n, (k + 1) * units / n - 1}; }

// One turn of a short busy wait.
inline void SpinPause() {
#if defined(__SSE2__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

namespace engine_detail {
// Test hook: how many more worker threads may start (-1: no limit), to exercise start failures.
void SetWorkerStartBudget(int count);
bool TakeWorkerStart();
} // namespace engine_detail

// Worker is the per-worker object, made when its slot is made; Job the job record; Run the work.
template <typename Worker, typename Job, void (*Run)(Worker*, const Job&)>
class WorkerPool {
public:
    explicit WorkerPool(const char* startFailureText) : startFailureText_(startFailureText) {}
    ~WorkerPool() { Stop(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Makes the slots 0..count-1 that are not made yet. A thread that cannot start is reported and
    // ends the creation; the slots made before it serve on.
    void Create(int count) {
        std::lock_guard<std::mutex> guard(control_);
        for (int k = 0; k < count && k < MaxPoolWorkers; ++k) {
            Slot& s = slots_[k];
            if (s.made) continue;
            if (!MakeSlot(k)) {
                MessageBoxA(nullptr, startFailureText_, "Quenlith", MB_OK | MB_SYSTEMMODAL);
                break;
            }
        }
    }

    // Ends this pool's workers and frees the slots, so that a later Create starts afresh.
    void Stop() {
        std::lock_guard<std::mutex> guard(control_);
        for (Slot& s : slots_) {
            if (!s.made) continue;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                s.stop = true;
            }
            s.wake.notify_all();
        }
        for (Slot& s : slots_) {
            if (!s.made) continue;
            if (s.thread.joinable()) s.thread.join();
            s.object.reset();
            s.made = false;
            s.stop = false;
            s.state = WorkerNew;
        }
        live_ = 0;
    }

    // Workers that can take jobs: the made slots, which always form a prefix.
    int Live() const { return live_; }
    Job& JobRecord(int k) { return jobs_[k]; }
    Worker* Object(int k) { return slots_[k].object.get(); }
    int State(int k) {
        std::lock_guard<std::mutex> lock(slots_[k].mutex);
        return slots_[k].state;
    }

    // Posts workers 0..n-1 in slot order, then waits for each in slot order.
    void Dispatch(int n) {
        Post(n);
        Wait(n);
    }

    // As Dispatch, with the calling thread doing a share of its own between posting and waiting.
    // The workers are waited for even when the share fails, as their jobs may point into the
    // caller's buffers.
    template <typename Share>
    void Dispatch(int n, Share&& callerShare) {
        Post(n);
        try {
            callerShare();
        } catch (...) {
            Wait(n);
            throw;
        }
        Wait(n);
    }

private:
    static constexpr int WaitSpins = 4000;

    struct Slot {
        bool made = false;
        bool stop = false;
        // Written under the mutex only; read without it while the dispatcher spins.
        std::atomic<int> state{WorkerNew};
        std::unique_ptr<Worker> object;
        std::mutex mutex;
        std::condition_variable wake;
        std::thread thread;
    };

    void Post(int n) {
        for (int k = 0; k < n; ++k) {
            Slot& s = slots_[k];
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                s.state = WorkerGo;
            }
            s.wake.notify_all();
        }
    }

    void Wait(int n) {
        for (int k = 0; k < n; ++k) {
            Slot& s = slots_[k];
            // The shares of one dispatch end close together: a short, bounded spin spares the
            // sleep and wake-up when the worker is nearly done. Only a waiting dispatcher spins.
            for (int spin = 0; spin < WaitSpins && s.state.load(std::memory_order_acquire) == WorkerGo; ++spin)
                SpinPause();
            std::unique_lock<std::mutex> lock(s.mutex);
            s.wake.wait(lock, [&] { return s.state == WorkerDone || s.state == WorkerExited; });
        }
    }

    bool MakeSlot(int k) {
        Slot& s = slots_[k];
        if (!engine_detail::TakeWorkerStart()) return false;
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
        ++live_;
        return true;
    }

    void Loop(int k) {
        Slot& s = slots_[k];
        for (;;) {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.wake.wait(lock, [&] { return s.state == WorkerGo || s.stop; });
            if (s.stop) {
                s.state = WorkerExited;
                s.wake.notify_all();
                return;
            }
            lock.unlock();
            try {
                Run(s.object.get(), jobs_[k]);
            } catch (...) {
                // A failed job still reports done, so its dispatcher never waits forever.
            }
            lock.lock();
            s.state = WorkerDone;
            lock.unlock();
            s.wake.notify_all();
        }
    }

    const char* startFailureText_;
    std::mutex control_;
    std::atomic<int> live_{0};
    Slot slots_[MaxPoolWorkers];
    Job jobs_[MaxPoolWorkers] = {};
};
