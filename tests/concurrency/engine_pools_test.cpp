// The engine's pools driven by several callers at once: each pool has one dispatcher at a time, but
// the decode and encode pools of the two halves are driven from different threads together, and
// all of them share the stretch pool. Every result must be the one a lone caller gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "grain_picture.h"
#include "DV50Decode.h"
#include "DV50Encode.h"
#include "Engine.h"
#include "FrameFormat.h"
#include "HDDecode.h"
#include "HDEncode.h"
#include "Stretch.h"
#include "WorkerPool.h"
#include "oracle_skip.h"
#include "test_tools.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testtools::GrainPicture;

// A bottom-up RGB24 picture with ramps in each colour, different for every seed.
Bytes RampPicture(int width, int height, int seed) {
    Bytes p(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = p.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
            px[0] = uint8_t(x + seed * 17);
            px[1] = uint8_t(y * 2 + seed * 5);
            px[2] = uint8_t((x + y) / 3 + seed * 29);
        }
    return p;
}

// One caller's work: a few frames through one pool, each answer kept.
struct Caller {
    const char* name;
    std::function<Bytes(int frame)> run;
};

// Enough frames a caller that the callers' runs overlap for many frames, not only at their edges.
constexpr int FramesPerCaller = 8;

// Each call of run counted while it runs: the most callers seen inside at once.
struct Overlap {
    std::atomic<int> inside{0}, most{0};
};

std::vector<Bytes> RunAll(const Caller& c, Overlap* overlap = nullptr) {
    std::vector<Bytes> out;
    for (int i = 0; i < FramesPerCaller; ++i) {
        if (overlap) {
            const int now = ++overlap->inside;
            for (int seen = overlap->most; now > seen && !overlap->most.compare_exchange_weak(seen, now);)
                ;
        }
        out.push_back(c.run(i));
        if (overlap)
            --overlap->inside;
    }
    return out;
}

class EnginePools : public testing::Test {
protected:
    void SetUp() override {
        // At least two workers a pool, so that every dispatch posts to a worker thread as well as
        // taking a share itself, whatever the machine's processor count.
        SetProcessorCountOverride(4);
        StartHDEngine();
        StartDV50Engine();
    }
    void TearDown() override {
        SetProcessorCountOverride(0);
        StartHDEngine();
        StartDV50Engine();
    }
};

// DVCPRO50 decode with Rotate (its mirror on the stretch pool), DVCPRO HD decode widened to the
// display width (through the stretch pool), and both encoders (the HD one narrowing on the stretch
// pool), all four on threads of their own at once: every frame equals a lone caller's.
TEST_F(EnginePools, FourCallersOnFourPoolsAtOnceGetALoneCallersResults) {
    if (!testtools::HaveTool("ffmpeg"))
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    const std::vector<Bytes> dv50 = testtools::DifFrames(8);
    const std::vector<Bytes> hd = testtools::DifFrames(1);
    ASSERT_FALSE(dv50.empty());
    ASSERT_FALSE(hd.empty());
    const Bytes sdPicture = RampPicture(720, 480, 1), hdPicture = RampPicture(1920, 1080, 2);
    // Each caller's scratch, made once: it is only ever touched by its own caller.
    Bytes decodeScratch(size_t(DVOutputStride(1920, 32)) * 1080),
        encodeScratch(HDEncodeInputBytes(1280, 1080, 3));

    const std::vector<Caller> callers = {
        {"DVCPRO50 decode",
         [&](int i) {
             Bytes out(size_t(DVOutputStride(720, 24)) * 480, 0x5A);
             const Bytes& f = dv50[size_t(i) % dv50.size()];
             EXPECT_EQ(DecodeDV50(out.data(), out.size(), 720, 480, f.data(), f.size(), nullptr, 1, 0, 0, 8,
                                  24, 1, 1),
                       EngineOk);
             return out;
         }},
        {"DVCPRO HD decode",
         [&](int i) {
             Bytes out(size_t(DVOutputStride(1920, 32)) * 1080, 0x5A);
             const Bytes& f = hd[size_t(i) % hd.size()];
             EXPECT_EQ(DecodeHD({.out = out.data(),
                                 .outSize = out.size(),
                                 .outWidth = 1920,
                                 .outHeight = -1080,
                                 .bitsPerPixel = 32,
                                 .frame = f.data(),
                                 .frameLength = f.size(),
                                 .frameFormat = 1,
                                 .scratch = decodeScratch.data(),
                                 .scratchSize = decodeScratch.size(),
                                 .maxQuality = 1}),
                       EngineOk);
             return out;
         }},
        {"DVCPRO50 encode",
         [&](int i) {
             Bytes out(size_t(FrameBytesTable[8]), 0xA5);
             EXPECT_TRUE(encodeDV50(out.data(), out.size(), nullptr, sdPicture.data(), sdPicture.size(), 720,
                                    480, 0, 0, 8, i, 3, i % 2, 1, 0));
             return out;
         }},
        {"DVCPRO HD encode",
         [&](int i) {
             Bytes out(size_t(FrameBytesTable[1]), 0xA5);
             EXPECT_TRUE(encodeHD(out.data(), out.size(), encodeScratch.data(), encodeScratch.size(),
                                  hdPicture.data(), hdPicture.size(), 1920, 1080, 0, 0, 1, i, 3, i % 2, 1,
                                  0));
             return out;
         }},
    };

    // Each lone run on a thread of its own, as the runs at once are: the HD encoder's frames carry
    // on from those the same thread encoded before.
    std::vector<std::vector<Bytes>> alone(callers.size());
    for (size_t k = 0; k < callers.size(); ++k)
        std::thread([&, k] { alone[k] = RunAll(callers[k]); }).join();

    // The callers start together, so that none has finished before the last begins.
    std::vector<std::vector<Bytes>> together(callers.size());
    std::latch start(std::ptrdiff_t(callers.size()));
    Overlap overlap;
    std::vector<std::thread> threads;
    for (size_t k = 0; k < callers.size(); ++k)
        threads.emplace_back([&, k] {
            start.arrive_and_wait();
            together[k] = RunAll(callers[k], &overlap);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_GE(overlap.most.load(), 2) << "the callers never ran at once";

    for (size_t k = 0; k < callers.size(); ++k) {
        ASSERT_EQ(together[k].size(), size_t(FramesPerCaller)) << callers[k].name;
        for (int i = 0; i < FramesPerCaller; ++i)
            EXPECT_TRUE(together[k][size_t(i)] == alone[k][size_t(i)]) << callers[k].name << " frame " << i;
    }
}

// Test hooks of the pools, set for the life of the object and cleared again on every path.
struct PoolHooks {
    PoolHooks(bool lateWakeUps, bool callerWorkerMissing, int bandWithoutBuffers) {
        engine_detail::SetLateWakeUpsForTests(lateWakeUps);
        engine_detail::SetCallerWorkersMissingForTests(callerWorkerMissing);
        SetStretchBandWithoutBuffersForTests(bandWithoutBuffers);
    }
    ~PoolHooks() {
        engine_detail::SetLateWakeUpsForTests(false);
        engine_detail::SetCallerWorkersMissingForTests(false);
        SetStretchBandWithoutBuffersForTests(-1);
    }
};

// What one call of a pool gives: whether it said it succeeded, and its output.
struct Outcome {
    bool ok;
    Bytes out;
};

// The calls whose dispatching thread takes a share of the work: the DVCPRO HD decode widened
// through stretch rows of its own participants, the DVCPRO50 decode plain and turned (its mirror
// on the stretch pool), and the HD encode narrowing on the stretch pool.
struct PoolCalls {
    Bytes hdFrame, dvFrame, hdWide, scratch;
    PoolCalls() : hdFrame(size_t(FrameBytesTable[1])), dvFrame(size_t(FrameBytesTable[8])) {
        const Bytes hdPicture = GrainPicture(1280, 1080, 3), dvPicture = GrainPicture(720, 480, 4);
        Bytes encodeScratch(HDEncodeInputBytes(1280, 1080, 3));
        HDFrameEncoder encoder;
        EXPECT_TRUE(encoder.Encode(hdFrame.data(), hdFrame.size(), encodeScratch.data(), encodeScratch.size(),
                                   hdPicture.data(), hdPicture.size(), 1280, 1080, 0, 1, 3, 0, 1, 0));
        EXPECT_TRUE(encodeDV50(dvFrame.data(), dvFrame.size(), nullptr, dvPicture.data(), dvPicture.size(),
                               720, 480, 0, 0, 8, 0, 3, 0, 1, 0));
        hdWide = GrainPicture(1920, 1080, 5);
        scratch.resize(size_t(DVOutputStride(1920, 32)) * 1080);
    }
    Outcome HDDecodeWidened() {
        Bytes out(size_t(DVOutputStride(1920, 32)) * 1080, 0x5A);
        const int r = DecodeHD({.out = out.data(),
                                .outSize = out.size(),
                                .outWidth = 1920,
                                .outHeight = -1080,
                                .bitsPerPixel = 32,
                                .frame = hdFrame.data(),
                                .frameLength = hdFrame.size(),
                                .frameFormat = 1,
                                .scratch = scratch.data(),
                                .scratchSize = scratch.size(),
                                .maxQuality = 1});
        return {r == EngineOk, out};
    }
    Outcome DV50Decode(int rotate) {
        Bytes out(size_t(DVOutputStride(720, 24)) * 480, 0x5A);
        const int r = DecodeDV50(out.data(), out.size(), 720, 480, dvFrame.data(), dvFrame.size(), nullptr, 1,
                                 0, 0, 8, 24, 1, rotate);
        return {r == EngineOk, out};
    }
    Outcome HDEncodeNarrowed() {
        Bytes out(size_t(FrameBytesTable[1]), 0xA5);
        HDFrameEncoder encoder;
        const bool ok = encoder.Encode(out.data(), out.size(), scratch.data(), scratch.size(), hdWide.data(),
                                       hdWide.size(), 1920, 1080, 0, 1, 3, 0, 1, 0);
        return {ok, out};
    }
    std::vector<std::pair<const char*, Outcome>> All() {
        return {{"DVCPRO HD decode widened", HDDecodeWidened()},
                {"DVCPRO50 decode", DV50Decode(0)},
                {"DVCPRO50 decode turned", DV50Decode(1)},
                {"DVCPRO HD encode narrowed", HDEncodeNarrowed()}};
    }
};

// A dispatching thread that takes nothing itself (no worker object of its own, or a stretch band
// without row buffers: band 0 is the HD decode caller's, the last band the stretch pool caller's),
// with workers that are slow to wake: every unit and row is still done, as the workers are waited
// for rather than let off while work is left.
TEST_F(EnginePools, ACallerThatTakesNothingStillGetsEveryUnitAndRowDone) {
    PoolCalls calls;
    const auto expected = calls.All();
    for (const auto& [name, outcome] : expected)
        ASSERT_TRUE(outcome.ok) << name;
    struct Case {
        const char* name;
        bool callerWorkerMissing;
        int bandWithoutBuffers;
    };
    const Case cases[] = {{"no worker object for the caller", true, -1},
                          {"band 0 without row buffers", false, 0},
                          {"the last band without row buffers", false, StretchBandCount() - 1},
                          {"no worker object, band 0 without row buffers", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PoolHooks hooks(true, c.callerWorkerMissing, c.bandWithoutBuffers);
        const auto got = calls.All();
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_TRUE(got[k].second.ok) << got[k].first;
            EXPECT_TRUE(got[k].second.out == expected[k].second.out) << got[k].first;
        }
    }
}

// With a single stretch band, and that one without row buffers, nothing can do the stretch rows:
// the calls that need them fail instead of reporting a picture they did not make.
TEST_F(EnginePools, RowsNoOneCanDoMakeTheCallFail) {
    PoolCalls calls;
    SetProcessorCountOverride(1);
    StartHDEngine();
    StartDV50Engine();
    ASSERT_EQ(StretchBandCount(), 1);
    const PoolHooks hooks(false, false, 0);
    EXPECT_FALSE(calls.HDDecodeWidened().ok);
    EXPECT_FALSE(calls.DV50Decode(1).ok);
    EXPECT_FALSE(calls.HDEncodeNarrowed().ok);
    EXPECT_TRUE(calls.DV50Decode(0).ok); // no stretch rows
}

// One HD encode job: its format, its pictures' width, and the pictures.
struct HDEncodeJobSpec {
    int format, width;
    std::vector<Bytes> pictures;
};

// A job's frames, on the calling thread, through an HDFrameEncoder of its own or through encodeHD.
std::vector<Bytes> EncodeJobFrames(const HDEncodeJobSpec& job, bool ownEncoder) {
    std::vector<Bytes> out;
    HDFrameEncoder encoder;
    Bytes scratch(HDEncodeInputBytes(960, 720, 3));
    for (const Bytes& picture : job.pictures) {
        Bytes frame(size_t(FrameBytesTable[job.format]), 0xA5);
        const bool ok =
            ownEncoder
                ? encoder.Encode(frame.data(), frame.size(), scratch.data(), scratch.size(), picture.data(),
                                 picture.size(), job.width, 720, 0, job.format, 3, 0, 1, 0)
                : encodeHD(frame.data(), frame.size(), scratch.data(), scratch.size(), picture.data(),
                           picture.size(), job.width, 720, 0, 0, job.format, 0, 3, 0, 1, 0);
        EXPECT_TRUE(ok);
        out.push_back(frame);
    }
    return out;
}

// Two jobs encoding different 720-line pictures at once, each on a thread of its own, through
// encodeHD and through HDFrameEncoders of their own: each job's frames are the ones it gets alone,
// the quantiser numbers its bands carry and its channel pairs taking turns unmixed with the other's.
TEST_F(EnginePools, TwoHDEncodeJobsAtOnceGetTheBytesEachGetsAlone) {
    std::vector<HDEncodeJobSpec> jobs = {{2, 1280, {}}, {4, 960, {}}};
    for (size_t j = 0; j < jobs.size(); ++j)
        for (int f = 0; f < 3; ++f)
            jobs[j].pictures.push_back(GrainPicture(jobs[j].width, 720, int(j) * 7 + f));
    for (const bool ownEncoder : {false, true}) {
        SCOPED_TRACE(ownEncoder ? "an HDFrameEncoder each" : "through encodeHD");
        std::vector<std::vector<Bytes>> alone(jobs.size()), together(jobs.size());
        for (size_t j = 0; j < jobs.size(); ++j)
            std::thread([&, j] { alone[j] = EncodeJobFrames(jobs[j], ownEncoder); }).join();
        std::latch start(std::ptrdiff_t(jobs.size()));
        std::vector<std::thread> threads;
        for (size_t j = 0; j < jobs.size(); ++j)
            threads.emplace_back([&, j] {
                start.arrive_and_wait();
                together[j] = EncodeJobFrames(jobs[j], ownEncoder);
            });
        for (std::thread& t : threads)
            t.join();
        for (size_t j = 0; j < jobs.size(); ++j) {
            ASSERT_EQ(together[j].size(), alone[j].size());
            for (size_t f = 0; f < alone[j].size(); ++f)
                EXPECT_TRUE(together[j][f] == alone[j][f]) << "job " << j << " frame " << f;
        }
    }
}

// A worker pool of the engine's kind with a job that only counts its runs.
struct CountingWorker {};
struct CountingJob {
    std::atomic<int>* ran;
};
void RunCountingJob(CountingWorker*, const CountingJob& job) {
    if (job.ran)
        job.ran->fetch_add(1);
}

// A stop asked for while a dispatcher holds the pool (between two dispatches of one frame) waits
// for it: the dispatcher's next dispatch still finds its workers, and the stop ends them after.
// Stopping under the dispatcher's feet reset the workers it was about to wait for, and it slept
// for a wake-up that never came.
TEST(WorkerPoolStop, WaitsForTheDispatcherThatHoldsThePool) {
    engine_detail::SetWorkerStartBudget(-1);
    WorkerPool<CountingWorker, CountingJob, RunCountingJob> pool("Could not create test thread");
    pool.Create(2);
    ASSERT_EQ(pool.Live(), 2);
    std::atomic<int> ran{0};
    pool.JobRecord(0) = pool.JobRecord(1) = {&ran};
    std::unique_lock<std::mutex> dispatching = pool.TakeDispatch();
    EXPECT_TRUE(pool.Dispatch(2));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        pool.Stop();
        stopped = true;
    });
    // Long enough for a stop that does not wait to have ended many times over.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool stoppedEarly = stopped.load();
    EXPECT_FALSE(stoppedEarly) << "the pool stopped while its dispatcher held it";
    if (!stoppedEarly) {
        EXPECT_EQ(pool.Live(), 2);
        EXPECT_TRUE(pool.Dispatch(2));
    }
    dispatching.unlock();
    stopper.join();
    EXPECT_EQ(ran.load(), stoppedEarly ? 2 : 4);
    EXPECT_EQ(pool.Live(), 0);
    // A later start serves again.
    pool.Create(2);
    EXPECT_TRUE(pool.Dispatch(2));
    EXPECT_EQ(ran.load(), stoppedEarly ? 4 : 6);
    pool.Stop();
}

} // namespace
