#include "DriverState.h"

#include <new>
#include <set>

#include "CodecInstance.h"
#include "FrameFormat.h"
#include "QuenlithSettings.h"
#include "winapi/file.h"

std::atomic<int> OutputMode{-1};
std::atomic<int> CurrentFrameFormat{0};
std::atomic<int> LastAvcIntraCode{0};

namespace {

std::mutex g_frameBufferMutex;
DriverBuffers g_buffers;
EssenceResults g_essenceResults;

std::mutex g_instanceMutex;
std::set<const CodecInstance*> g_instances;

std::unique_ptr<uint8_t[]> TryAllocate(size_t bytes) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]);
}

} // namespace

DriverBuffers& Buffers() {
    return g_buffers;
}

bool AllocateFrameBuffers() {
    if (!g_buffers.compressedFrame)
        g_buffers.compressedFrame = TryAllocate(CompressedFrameBytes);
    if (!g_buffers.frame)
        g_buffers.frame = TryAllocate(FrameBufferBytes);
    return g_buffers.compressedFrame && g_buffers.frame;
}

void FreeFrameBuffers() {
    g_buffers.compressedFrame.reset();
    g_buffers.frame.reset();
}

std::mutex& FrameBufferMutex() {
    return g_frameBufferMutex;
}

QuenlithSettings& DriverSettings() {
    // Built on first use, which DRV_LOAD makes the library's load: the registry layer it reads
    // through must exist before it, which a namespace-scope object could not be sure of.
    static QuenlithSettings settings(0);
    return settings;
}

int DriverFrameBytes(int frameFormat) {
    if (frameFormat < 0 || frameFormat >= FrameFormatCount)
        return 0;
    return FrameBytesTable[frameFormat];
}

EssenceResults& LastEssenceResults() {
    return g_essenceResults;
}

CodecInstance* CreateCodecInstance() {
    std::unique_ptr<CodecInstance> instance(new (std::nothrow) CodecInstance);
    if (!instance)
        return nullptr;
    std::lock_guard lock(g_instanceMutex);
    g_instances.insert(instance.get());
    // The client holds it as its driver id until DRV_CLOSE.
    return instance.release();
}

bool IsCodecInstance(const CodecInstance* instance) {
    std::lock_guard lock(g_instanceMutex);
    return instance && g_instances.count(instance) != 0;
}

void ReleaseCodecInstance(CodecInstance* instance) {
    {
        std::lock_guard lock(g_instanceMutex);
        if (!instance || g_instances.erase(instance) == 0)
            return;
    }
    std::unique_ptr<CodecInstance> owned(instance);
    std::lock_guard lock(g_frameBufferMutex);
    if (owned->referenceFile >= 0)
        winapi::CloseDescriptor(owned->referenceFile);
    // A run closed without ICM_COMPRESS_END still leaves a side file that says what it holds.
    if (owned->sideFile >= 0)
        FinishQnltFile(owned->sideFile, owned->frameCounter, owned->lastFrameSize);
}

int LiveCodecInstanceCount() {
    std::lock_guard lock(g_instanceMutex);
    return int(g_instances.size());
}
