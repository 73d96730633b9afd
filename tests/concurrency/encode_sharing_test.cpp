// The encoders and the stretch pass share their work among whichever threads come for it: the
// frames must not depend on which thread did what, nor on the worker count where the format's
// coding does not (the DV-family encoders and the stretch rows). The DVCPRO HD encoder's bands
// carry quantiser numbers from segment to segment, so its frames depend on the band count; pieces
// of a band coded by other threads from guessed numbers must still end as the band's own chain
// codes them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "grain_picture.h"
#include "DV50Encode.h"
#include "Engine.h"
#include "FrameFormat.h"
#include "HDEncode.h"
#include "Stretch.h"
#include "WorkerPool.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testtools::GrainPicture;

void StartEngines(int workers) {
    SetProcessorCountOverride(workers);
    StopHDEngine();
    StartHDEngine();
    StartDV50Engine();
}

class EncodeSharing : public testing::Test {
protected:
    void TearDown() override {
        SetHDEncodeGuessingForTests(HDEncodeGuessing::AsTheyCome);
        SetProcessorCountOverride(0);
        StartHDEngine();
        StartDV50Engine();
    }
};

// DVCPRO50, DVCPRO and DV frames, straight and turned, at 1, 2, 3 and 8 workers: the same bytes.
TEST_F(EncodeSharing, DvFamilyFramesAreTheSameAtAnyWorkerCount) {
    struct Case {
        int format;
        bool rotate;
    };
    const Case cases[] = {{7, false}, {8, true}, {9, false}, {5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " rotate " << c.rotate);
        const int rows = FrameHeightTable[c.format];
        std::vector<Bytes> first;
        for (int workers : {1, 2, 3, 8}) {
            StartEngines(workers);
            for (int seed = 0; seed < 3; ++seed) {
                const Bytes picture = GrainPicture(720, rows, seed);
                Bytes frame(size_t(FrameBytesTable[c.format]), 0x5A);
                ASSERT_TRUE(encodeDV50(frame.data(), frame.size(), nullptr, picture.data(), picture.size(),
                                       720, -rows, 0, 0, c.format, 0, 3, c.rotate ? 1 : 0, 1, 0));
                if (workers == 1)
                    first.push_back(frame);
                else
                    EXPECT_EQ(frame, first[size_t(seed)]) << workers << " workers, picture " << seed;
            }
        }
    }
}

// A run of different pictures, then the same ones again, through the HD encoder at 2, 3 and 8
// workers: with nearly every piece of every band coded from a guess (right for the repeated
// pictures, mostly wrong for the new ones), the frames equal those of each band coded by one
// thread from start to end. Display-width pictures take the narrowing on the stretch pool too.
TEST_F(EncodeSharing, HdPiecesCodedFromGuessesEndAsTheirBandsCodeThem) {
    struct Case {
        int format;
        int width;
    };
    const Case cases[] = {{1, 1280}, {2, 1280}, {3, 1440}};
    // An even count, so that both passes of a 720-line format start on the same channel pair.
    const int seeds[] = {0, 1, 2, 3, 2, 2};
    const HDEncodeGuessCounts before = HDEncodeGuesses();
    for (const Case& c : cases) {
        const int rows = FrameHeightTable[c.format];
        std::vector<Bytes> pictures;
        for (int seed : seeds)
            pictures.push_back(GrainPicture(c.width, rows, seed));
        for (int workers : {2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << workers << " workers");
            std::vector<Bytes> frames[2];
            for (int pass = 0; pass < 2; ++pass) {
                SetHDEncodeGuessingForTests(pass == 0 ? HDEncodeGuessing::Never : HDEncodeGuessing::First);
                StartEngines(workers);
                // A new encoder each pass: its bands start from quantiser number 1.
                HDFrameEncoder encoder;
                Bytes scratch(size_t(CodedWidthTable[c.format]) * size_t(rows) * 3);
                for (const Bytes& picture : pictures) {
                    Bytes frame(size_t(FrameBytesTable[c.format]), 0x5A);
                    ASSERT_TRUE(encoder.Encode(frame.data(), frame.size(), scratch.data(), scratch.size(),
                                               picture.data(), picture.size(), c.width, -rows, 0, c.format, 3,
                                               0, 1, 0));
                    frames[pass].push_back(frame);
                }
            }
            for (size_t f = 0; f < pictures.size(); ++f)
                EXPECT_EQ(frames[1][f], frames[0][f]) << "frame " << f;
        }
    }
    const HDEncodeGuessCounts after = HDEncodeGuesses();
    EXPECT_GT(after.kept, before.kept);                                  // right guesses kept
    EXPECT_GT(after.guessed - after.kept, before.guessed - before.kept); // and wrong ones
    EXPECT_GT(after.recoded, before.recoded);                            // whose segments were coded again
}

// The stretch pass narrowing, sharpening and turning a display-width picture for the encoder at
// 1, 2, 3 and 8 workers: every row once, the same bytes.
TEST_F(EncodeSharing, StretchRowsAreTheSameAtAnyWorkerCount) {
    const int format = 1, width = 1920, rows = FrameHeightTable[format];
    const Bytes picture = GrainPicture(width, rows, 5);
    Bytes first;
    for (int workers : {1, 2, 3, 8}) {
        StartEngines(workers);
        Bytes out(size_t(CodedWidthTable[format]) * size_t(rows) * 3, 0x5A);
        {
            std::lock_guard<std::mutex> lock(StretchMutex);
            const int bands = BeginStretchPass();
            for (int k = 0; k < bands; ++k)
                SetupStretchJob(k, out.data(), picture.data(), rows, width, 3, 0, format, 1, 1, 0, 1, 1,
                                out.size(), picture.size());
            EXPECT_TRUE(RunStretchPool());
        }
        if (workers == 1)
            first = out;
        else
            EXPECT_EQ(out, first) << workers << " workers";
    }
}

// Jobs of a pool of its own that take units from shared runs, marking each unit they do.
struct MarkingWorker {};
struct MarkingJob {
    SharedRuns* runs = nullptr;
    std::vector<std::atomic<int>>* marks = nullptr;
};
void MarkUnits(const MarkingJob& job) {
    job.runs->TakeEach([&](int first, int last) {
        for (int u = first; u <= last; ++u)
            (*job.marks)[size_t(u)].fetch_add(1, std::memory_order_relaxed);
    });
}
void RunMarkingJob(MarkingWorker*, const MarkingJob& job) {
    MarkUnits(job);
}

// Many dispatches in a row, the caller taking a share: whether a worker comes in time, comes
// late and finds nothing, or is never woken because the caller took everything and withdrew its
// post, every unit of every dispatch is done exactly once, and the pool serves on.
TEST(SharedDispatch, EveryUnitOnceWhoeverComes) {
    engine_detail::SetWorkerStartBudget(-1);
    WorkerPool<MarkingWorker, MarkingJob, RunMarkingJob> pool("Could not create test thread");
    pool.Create(7);
    ASSERT_EQ(pool.Live(), 7);
    for (int units : {1, 7, 64, 1000}) {
        for (int workers : {1, 3, 7}) {
            for (int round = 0; round < 40; ++round) {
                SharedRuns runs(units, workers + 1);
                std::vector<std::atomic<int>> marks(static_cast<size_t>(units));
                const MarkingJob job{&runs, &marks};
                for (int k = 0; k < workers; ++k)
                    pool.JobRecord(k) = job;
                ASSERT_TRUE(pool.DispatchShares(
                    workers, [&] { MarkUnits(job); }, [&] { return runs.AllTaken(); }));
                int wrong = 0;
                for (const auto& m : marks)
                    wrong += m.load(std::memory_order_relaxed) != 1;
                ASSERT_EQ(wrong, 0) << units << " units, " << workers << " workers, round " << round;
            }
        }
    }
    EXPECT_EQ(pool.Failures(), 0);
    pool.Stop();
}

// Every unit of a shared job is done, by the caller and the workers, or by the workers alone when
// the caller has no worker object of its own: their posts are then never taken back, however late
// they wake.
TEST(SharedDispatch, EveryUnitIsDoneWithOrWithoutTheCallersWorker) {
    engine_detail::SetWorkerStartBudget(-1);
    WorkerPool<MarkingWorker, MarkingJob, RunMarkingJob> pool("Could not create test thread");
    pool.Create(3);
    ASSERT_EQ(pool.Live(), 3);
    MarkingWorker own;
    for (MarkingWorker* caller : {&own, static_cast<MarkingWorker*>(nullptr)}) {
        SCOPED_TRACE(caller ? "the caller takes part" : "no worker object for the caller");
        for (int round = 0; round < 50; ++round) {
            SharedRuns runs(1000, 3);
            std::vector<std::atomic<int>> marks(1000);
            EXPECT_TRUE(pool.DispatchSharing(3, MarkingJob{&runs, &marks}, caller, RunMarkingJob,
                                             [&] { return runs.AllTaken(); }));
            int done = 0;
            for (const auto& m : marks)
                done += m.load(std::memory_order_relaxed);
            ASSERT_EQ(done, 1000) << "round " << round;
        }
    }
    pool.Stop();
}

} // namespace
