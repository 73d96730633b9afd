#include "Engine.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <climits>
#include <cstdio>

#include "DV50Decode.h"
#include "DV50Encode.h"
#include "HDEncode.h"
#include "DifVlc.h"
#include "FrameFormat.h"
#include "HDDecode.h"
#include "OrvLog.h"
#include "Stretch.h"
#include "RegistryValues.h"
#include "WorkerPool.h"
#include "winapi/msgbox.h"

std::atomic<int> ColourMatrixSelector{0};
std::atomic<int> ProcessorCount{1};
std::mutex StretchMutex;

namespace {

std::atomic<int> processorOverride{0};
std::atomic<bool> featureFailure{false};
std::mutex startMutex; // one start or stop at a time

void StartCommon() {
    CheckProcessor();
    const int count = processorOverride.load();
    ProcessorCount = count > 0 ? (count > 32 ? 32 : count) : CountProcessors();
}

} // namespace

namespace engine_detail {
namespace {
std::mutex budgetMutex;
int budget = -1;
} // namespace
void SetWorkerStartBudget(int count) {
    std::lock_guard<std::mutex> lock(budgetMutex);
    budget = count;
}
bool TakeWorkerStart() {
    std::lock_guard<std::mutex> lock(budgetMutex);
    if (budget < 0)
        return true;
    if (budget == 0)
        return false;
    --budget;
    return true;
}
int CurrentProcessor() noexcept {
    return sched_getcpu();
}
namespace {
std::atomic<bool> lateWakeUps{false};
std::atomic<bool> callerWorkersMissing{false};

// The moves of one thread are made one at a time: a worker stepping off its processor and its
// dispatcher pulling it onto another at once would each read the set the other had narrowed, and
// the last to finish would give the thread back that narrowed set for good. A lock a thread, chosen
// by its handle among a few, keeps the moves of different threads mostly apart.
constexpr int MoveLocks = 64;
std::mutex moveLocks[MoveLocks];

std::mutex& MoveLockOf(pthread_t thread) noexcept {
    // Thread handles are addresses of large, aligned blocks: their low bits say little.
    const uint64_t h = uint64_t(thread) * 0x9E3779B97F4A7C15ull;
    return moveLocks[h >> 58];
}

// Narrows the thread's set of processors for a moment, to the given processor alone (onto) or to
// every other (off), which moves it at once, then gives the whole set back: the system keeps the
// thread where it now is until it has reason to move it. False when the thread may not run on the
// processor, or only there.
bool MoveBriefly(pthread_t thread, int processor, bool onto) noexcept {
    if (processor < 0 || processor >= CPU_SETSIZE)
        return false;
    const std::lock_guard<std::mutex> lock(MoveLockOf(thread));
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (pthread_getaffinity_np(thread, sizeof allowed, &allowed) != 0 || !CPU_ISSET(processor, &allowed) ||
        CPU_COUNT(&allowed) < 2)
        return false;
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    if (onto) {
        CPU_SET(processor, &narrowed);
    } else {
        narrowed = allowed;
        CPU_CLR(processor, &narrowed);
    }
    if (pthread_setaffinity_np(thread, sizeof narrowed, &narrowed) != 0)
        return false;
    pthread_setaffinity_np(thread, sizeof allowed, &allowed);
    return true;
}
} // namespace
int StepOffProcessor(int processor) noexcept {
    if (processor < 0 || sched_getcpu() != processor || !MoveBriefly(pthread_self(), processor, false))
        return -1;
    return sched_getcpu();
}
bool PullOnto(std::thread::native_handle_type thread, int processor) noexcept {
    return MoveBriefly(thread, processor, true);
}
void SetLateWakeUpsForTests(bool late) {
    lateWakeUps.store(late, std::memory_order_relaxed);
}
bool LateWakeUpsForTests() noexcept {
    return lateWakeUps.load(std::memory_order_relaxed);
}
void SetCallerWorkersMissingForTests(bool missing) {
    callerWorkersMissing.store(missing, std::memory_order_relaxed);
}
bool CallerWorkersMissingForTests() noexcept {
    return callerWorkersMissing.load(std::memory_order_relaxed);
}
void ReportJobFailure(const char* what, const char* reason) noexcept {
    char message[256];
    std::snprintf(message, sizeof message, "%s failed: %s", what ? what : "a job",
                  reason && *reason ? reason : "no reason given");
    LogLine(ORV_LOG_ERROR, "Engine", message);
}
} // namespace engine_detail

int CountProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return 1;
    int count = 0;
    for (int i = 0; i < 32; ++i)
        if (CPU_ISSET(i, &set))
            ++count;
    return count > 0 ? count : 1;
}

bool CheckProcessor() {
    bool ok = true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    ok = __builtin_cpu_supports("mmx") && __builtin_cpu_supports("sse") && __builtin_cpu_supports("sse2");
#endif
    if (featureFailure.load())
        ok = false;
    if (!ok)
        MessageBoxA(
            nullptr,
            "Your processor is not Pentium 4/Athlon 64 compatible\nQuenlith will not function properly",
            "Quenlith", MB_OK | MB_SYSTEMMODAL);
    return ok;
}

int ColourSelectorSetting() {
    return RegReadInt(_T("Use709Color")) != 0 ? 256 : 0;
}

void ReloadUse709Color() {
    ColourMatrixSelector = ColourSelectorSetting();
}

// The most negative height has no positive twin; it is taken as the largest one rather than
// overflowing.
int32_t AbsValue(int32_t value) {
    return value == INT32_MIN ? INT32_MAX : (value < 0 ? -value : value);
}

void StartHDEngine() {
    std::lock_guard<std::mutex> lock(startMutex);
    BuildHDTables();
    // The HD block decoder reads the same variable-length code as the DV one.
    BuildDvVlcTable();
    StartCommon();
    CreateHDDecodePool(ProcessorCount);
    CreateHDEncodePool(ProcessorCount);
    CreateStretchPool(ProcessorCount);
    ReloadUse709Color();
}

void StopHDEngine() {
    std::lock_guard<std::mutex> lock(startMutex);
    // Each pool has its own stop request, so the DV half runs on (its mirror pass then runs on
    // the calling thread).
    StopHDDecodePool();
    StopHDEncodePool();
    StopStretchPool();
}

void StartDV50Engine() {
    std::lock_guard<std::mutex> lock(startMutex);
    BuildDVTables();
    BuildDvVlcTable();
    StartCommon();
    CreateDV50DecodePool(ProcessorCount);
    CreateStretchPool(ProcessorCount);
    CreateDV50EncodePool(ProcessorCount);
    ReloadUse709Color();
}

void StopDV50Engine() {
    std::lock_guard<std::mutex> lock(startMutex);
    // Only this half's pools end.
    StopDV50DecodePool();
    StopDV50EncodePool();
}

void SetProcessorCountOverride(int count) {
    processorOverride = count < 0 ? 0 : count;
}
void SetProcessorFeatureFailureForTests(bool fail) {
    featureFailure = fail;
}
void SetWorkerStartLimitForTests(int count) {
    engine_detail::SetWorkerStartBudget(count);
}
