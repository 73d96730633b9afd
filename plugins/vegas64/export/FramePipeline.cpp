#include "FramePipeline.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// A stage's call: anything it throws is its failure.
template <typename F> bool Call(F&& stage) noexcept {
    try {
        return stage();
    } catch (...) {
        return false;
    }
}

FramePipeline::End RunSerially(int64_t frames, const FramePipeline::Stages& stages) {
    using End = FramePipeline::End;
    for (int64_t n = 0; n < frames; ++n) {
        const int slot = int(n % FramePipeline::SlotCount); // the slot the pipeline would use
        bool fetched = false;
        try {
            fetched = stages.fetch(slot, n);
        } catch (...) {
            return End::Failed;
        }
        if (!fetched)
            return End::Complete;
        const bool encoded = Call([&] { return stages.encode(slot, n); });
        if (!Call([&] { return stages.write(slot, n, encoded); }) || !encoded)
            return End::Failed;
        bool go = false;
        try {
            go = stages.done(n);
        } catch (...) {
            return End::Failed;
        }
        if (!go)
            return End::Stopped;
    }
    return End::Complete;
}

// What the three threads share, under one lock. Frame n lives in slot n % SlotCount from its fetch
// until it is written.
class Flow {
public:
    Flow(int64_t frames, const FramePipeline::Stages& stages) : m_frames(frames), m_stages(stages) {}

    void Encoder() {
        for (int64_t n = 0;; ++n) {
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_change.wait(lock, [&] { return m_stop || m_fetched > n || m_inputEnded; });
                if (m_stop || m_fetched <= n)
                    return;
            }
            const int slot = int(n % FramePipeline::SlotCount);
            const bool ok = Call([&] { return m_stages.encode(slot, n); });
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_encodedOk[slot] = ok;
                m_encoded = n + 1;
            }
            m_change.notify_all();
            // The writer fails the run when it comes to this frame, after the writes before its
            // picture; nothing after it is encoded.
            if (!ok)
                return;
        }
    }

    void Writer() {
        for (int64_t n = 0;; ++n) {
            bool encoded = false;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_change.wait(lock, [&] {
                    return m_stop || (m_encoded > n && m_reported >= n) || (m_inputEnded && m_fetched <= n);
                });
                if (m_stop || m_encoded <= n)
                    return;
                encoded = m_encodedOk[n % FramePipeline::SlotCount];
            }
            const int slot = int(n % FramePipeline::SlotCount);
            const bool ok = Call([&] { return m_stages.write(slot, n, encoded); }) && encoded;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (ok) {
                    m_written = n + 1;
                } else {
                    m_failed = true;
                    m_stop = true;
                }
            }
            m_change.notify_all();
            if (!ok)
                return;
        }
    }

    // The calling thread: fetches while slots are free, and reports each frame written.
    FramePipeline::End Fetcher() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (int64_t n = 0;; ++n) {
            // A free slot: the frame that had it before is written.
            while (ReportWritten(lock) && n < m_frames && n - m_written >= FramePipeline::SlotCount)
                m_change.wait(lock, [&] { return m_stop || m_written > m_reported; });
            if (m_stop || n >= m_frames)
                break;
            lock.unlock();
            bool fetched = false, threw = false;
            try {
                fetched = m_stages.fetch(int(n % FramePipeline::SlotCount), n);
            } catch (...) {
                threw = true;
            }
            lock.lock();
            // The frames before the one the host failed to give still go through; the run fails
            // after them.
            if (threw) {
                m_fetchFailed = true;
                break;
            }
            if (!fetched)
                break;
            m_fetched = n + 1;
            m_change.notify_all();
        }
        m_inputEnded = true;
        m_change.notify_all();
        // Every frame fetched is written and reported, unless a stage ends the run first.
        while (ReportWritten(lock) && m_reported < m_fetched)
            m_change.wait(lock, [&] { return m_stop || m_written > m_reported; });
        m_stop = true;
        m_change.notify_all();
        return m_failed || m_fetchFailed ? FramePipeline::End::Failed
               : m_cancelled             ? FramePipeline::End::Stopped
                                         : FramePipeline::End::Complete;
    }

    // Stops the stages before anything was fetched (a thread that could not start).
    void Abandon() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_change.notify_all();
    }

private:
    // Reports the frames written since the last report, in order, with the lock let go meanwhile;
    // false once the run is stopping.
    bool ReportWritten(std::unique_lock<std::mutex>& lock) {
        while (!m_stop && m_reported < m_written) {
            const int64_t n = m_reported;
            lock.unlock();
            bool go = false, threw = false;
            try {
                go = m_stages.done(n);
            } catch (...) {
                threw = true;
            }
            lock.lock();
            if (threw || !go) {
                (threw ? m_failed : m_cancelled) = true;
                m_stop = true;
                m_change.notify_all();
                return false;
            }
            m_reported = n + 1;
            m_change.notify_all();
        }
        return !m_stop;
    }

    const int64_t m_frames;
    const FramePipeline::Stages& m_stages;
    std::mutex m_lock;
    std::condition_variable m_change;
    int64_t m_fetched = 0;  // frames fetched
    int64_t m_encoded = 0;  // frames past the encoder
    int64_t m_written = 0;  // frames written
    int64_t m_reported = 0; // frames reported done
    bool m_encodedOk[FramePipeline::SlotCount] = {};
    bool m_inputEnded = false; // nothing more is fetched
    bool m_stop = false;       // the stages take nothing more
    bool m_failed = false;
    bool m_fetchFailed = false; // the fetch threw: the run fails once the frames before are through
    bool m_cancelled = false;
};

} // namespace

FramePipeline::End FramePipeline::Run(int64_t frames, const Stages& stages, bool serial) {
    if (serial || frames <= 1)
        return RunSerially(frames, stages);
    Flow flow(frames, stages);
    std::thread encoder, writer;
    try {
        encoder = std::thread([&] { flow.Encoder(); });
        writer = std::thread([&] { flow.Writer(); });
    } catch (const std::exception&) {
        // Without threads the frames go one at a time.
        flow.Abandon();
        if (encoder.joinable())
            encoder.join();
        return RunSerially(frames, stages);
    }
    const End end = flow.Fetcher();
    encoder.join();
    writer.join();
    return end;
}
