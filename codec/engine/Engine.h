// Engine start-up: the two halves of the codec engine, the processor check and count, the colour
// matrix choice, and the locks the halves share.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// Both are set by every start of the engine while other jobs' workers read them, so they are atomic.
// The decoders' colour constants: 0 BT.601, 256 BT.709. The encoders take a job's own instead.
extern std::atomic<int> ColourMatrixSelector;
// Workers a pool has: set bits among the low 32 bits of the affinity mask, at most 32.
extern std::atomic<int> ProcessorCount;
// Serialises every pass of the stretch pool (decode mirror and widening, encode narrowing).
extern std::mutex StretchMutex;

void StartHDEngine();
void StopHDEngine();
void StartDV50Engine();
void StopDV50Engine();
void ReloadUse709Color();
// The colour selector the "Use709Color" setting stands for now: 256 when it is set, else 0.
int ColourSelectorSetting();
int32_t AbsValue(int32_t value);

// Set bits among the low 32 bits of the affinity mask.
int CountProcessors();
// Whether the processor reports MMX, SSE and SSE2; warns once per call when not.
bool CheckProcessor();

// Test hooks. A processor count above 0 replaces the affinity count at every start; 0 restores it.
void SetProcessorCountOverride(int count);
// Pretends the processor lacks a feature (true) or reports the real answer (false).
void SetProcessorFeatureFailureForTests(bool fail);
// Lets only count more worker threads start (-1: no limit).
void SetWorkerStartLimitForTests(int count);
