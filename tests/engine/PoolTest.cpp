// Engine start-up and the worker pools: thread counts, stop and restart, start failures, the
// processor warning and the colour matrix setting.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DV50Decode.h"
#include "Engine.h"
#include "EngineTestSupport.h"
#include "FrameFormat.h"
#include "WorkerPool.h"
#include "RegistryValues.h"
#include "winapi/msgbox.h"
#include "winapi/registry.h"

using namespace enginetest;

namespace {

// Counts the entries of /proc/self/task other than "." and "..", one per thread of this process on
// Linux; answers 0 if the directory cannot be opened.
int ThreadsOfProcess() {
    int count = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++count;
        closedir(d);
    }
    return count;
}

// Captures message boxes for the life of the object.
struct BoxCapture {
    std::vector<winapi::MessageBoxRequest> boxes;
    // Every message box raised while the object lives is recorded and answered with the default
    // answer for its type, so no test blocks on a box; the destructor installs an empty sink.
    BoxCapture() {
        winapi::SetMessageBoxSink([this](const winapi::MessageBoxRequest& r) {
            boxes.push_back(r);
            return winapi::DefaultMessageBoxAnswer(r.type);
        });
    }
    ~BoxCapture() { winapi::SetMessageBoxSink({}); }
};

// The output is sized as 720 pixels at 24 bits (a 2160-byte stride) times the height the format's
// table entry gives, and zero-filled so whole buffers can be compared byte for byte; the decode's
// return code goes to result only when it is asked for.
std::vector<uint8_t> DecodeFrame(const std::vector<uint8_t>& frame, int format, int* result = nullptr) {
    const int w = 720, h = FrameHeightTable[format];
    std::vector<uint8_t> out(size_t(DVOutputStride(w, 24)) * h, 0);
    const int r = DecodeDV50(out.data(), out.size(), w, h, frame.data(), frame.size(), nullptr, 1, 0, 0, format, 24, 1, 0);
    if (result) *result = r;
    return out;
}

class PoolTest : public ::testing::Test {
protected:
    // Resets every test hook so the next test starts with no thread-start limit (-1), no forced
    // processor-feature failure and no count override (0).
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
    // With no override the engine's count must match the affinity-mask count taken above.
    SetProcessorCountOverride(0);
    StartDV50Engine();
    EXPECT_EQ(ProcessorCount, n);
}

TEST_F(PoolTest, StartingTwiceAddsNoThreads) {
    SetProcessorCountOverride(5);
    StartDV50Engine();
    StartHDEngine();
    // Taken after both halves have started once, so the repeated starts below must reuse the
    // existing threads.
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
    // A stopped engine must refuse to decode with EngineNotStarted rather than produce a picture.
    StopDV50Engine();
    EXPECT_EQ(DV50DecodeWorkers(), 0);
    int result = 0;
    DecodeFrame(frames[0], 8, &result);
    EXPECT_EQ(result, EngineNotStarted);
    StartDV50Engine();
    EXPECT_EQ(DV50DecodeWorkers(), 3);
    // A restart brings the pool back to the override's size and decodes the same bytes as before
    // the stop.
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
        // The one-worker output is the reference, so splitting rows over 3 or 8 workers must not
        // change a single byte.
        for (int n : {1, 3, 8}) {
            SetProcessorCountOverride(n);
            StartDV50Engine();
            EXPECT_EQ(ProcessorCount, n);
            const auto out = DecodeFrame(frames.back(), format);
            if (first.empty()) first = out;
            else EXPECT_EQ(out, first) << "format " << format << " with " << n << " workers";
        }
    }
}

TEST_F(PoolTest, ThreadStartFailureIsReportedAndTheLiveWorkersServe) {
    const auto frames = LoadFixtureFrames(7);
    ASSERT_FALSE(frames.empty());
    SetProcessorCountOverride(1);
    StartDV50Engine();
    // The reference comes from an unrestricted one-worker start, before any start limit applies.
    const auto reference = DecodeFrame(frames[0], 7);
    StopDV50Engine();

    BoxCapture capture;
    SetProcessorCountOverride(6);
    // Only two thread starts may succeed, so six wanted workers leave two decode threads that must
    // still give the reference output.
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

    // A limit of 0 lets no worker start, and the decode then reports EngineNotStarted.
    SetWorkerStartLimitForTests(0);
    StartDV50Engine();
    int result = 0;
    DecodeFrame(frames[0], 7, &result);
    EXPECT_EQ(result, EngineNotStarted);
    StopDV50Engine();

    // -1 lifts the limit, so the full six workers start again.
    SetWorkerStartLimitForTests(-1);
    StartDV50Engine();
    EXPECT_EQ(DV50DecodeWorkers(), 6);
}

TEST_F(PoolTest, MissingProcessorFeatureWarnsAndStartGoesOn) {
    BoxCapture capture;
    SetProcessorFeatureFailureForTests(true);
    SetProcessorCountOverride(2);
    StartDV50Engine();
    // The processor warning is the only box, and the pool still starts.
    ASSERT_EQ(capture.boxes.size(), 1u);
    EXPECT_EQ(capture.boxes[0].text,
              "Your processor is not Pentium 4/Athlon 64 compatible\nQuenlith will not function properly");
    EXPECT_EQ(capture.boxes[0].caption, "Quenlith");
    EXPECT_TRUE(capture.boxes[0].type & MB_SYSTEMMODAL);
    EXPECT_GE(DV50DecodeWorkers(), 2);
}

TEST_F(PoolTest, Use709ColorChoosesTheColourMatrix) {
    // A folder per process id keeps concurrent runs from sharing registry values.
    const auto dir = std::filesystem::temp_directory_path() / ("engine-registry-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    winapi::SetRegistryFolder(dir.string());
    SetProcessorCountOverride(2);
    StartDV50Engine();
    EXPECT_EQ(ColourMatrixSelector, 0);
    // Writing the value alone leaves the selector unchanged; only ReloadUse709Color or a new start
    // reads it, and 1 gives selector 256.
    ASSERT_EQ(RegWriteInt("Use709Color", 1), 0);
    EXPECT_EQ(ColourMatrixSelector, 0);
    ReloadUse709Color();
    EXPECT_EQ(ColourMatrixSelector, 256);
    ASSERT_EQ(RegWriteInt("Use709Color", 0), 0);
    StartDV50Engine();
    EXPECT_EQ(ColourMatrixSelector, 0);
    // Clears the registry folder setting before deleting the folder, so later tests do not keep
    // using it.
    winapi::SetRegistryFolder("");
    std::filesystem::remove_all(dir);
}

TEST(WorkSplit, RowsSpreadByIntegerDivision) {
    // DVCPRO50 525/59.94 over 4 workers: rows 0-4, 5-9, 10-14, 15-19.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(WorkerUnits(k, 4, 20).first, 5 * k);
        EXPECT_EQ(WorkerUnits(k, 4, 20).last, 5 * k + 4);
    }
    // 10 rows over 16 workers: workers 0, 2, 5, 8, 10 and 13 get nothing.
    std::vector<int> empty;
    // A worker whose last row is below its first has no rows; for example, worker 2 gets 20/16 = 1
    // as its first row and 30/16 − 1 = 0 as its last.
    for (int k = 0; k < 16; ++k)
        if (WorkerUnits(k, 16, 10).last < WorkerUnits(k, 16, 10).first) empty.push_back(k);
    EXPECT_EQ(empty, (std::vector<int>{0, 2, 5, 8, 10, 13}));
}

TEST(AbsValue, GivesMagnitudes) {
    EXPECT_EQ(AbsValue(-540), 540);
    EXPECT_EQ(AbsValue(480), 480);
    EXPECT_EQ(AbsValue(0), 0);
}

} // namespace
