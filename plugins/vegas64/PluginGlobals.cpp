#include "PluginGlobals.h"

#include <memory>

#include "MxfOptions.h"

std::recursive_mutex ReadMutex;
std::atomic<LONG> FactoryObjectCount{0};
std::atomic<LONG> FactoryLockCount{0};
std::atomic<bool> Yuv10BitOutput{false};

namespace {
std::mutex loadMutex;
std::unique_ptr<MxfOptions> exportOptions;
} // namespace

void PluginLoad() {
    std::lock_guard<std::mutex> lock(loadMutex);
    if (!exportOptions)
        exportOptions = std::make_unique<MxfOptions>();
}

void PluginUnload() {
    std::lock_guard<std::mutex> lock(loadMutex);
    exportOptions.reset();
}

const MxfOptions* PluginExportOptions() {
    std::lock_guard<std::mutex> lock(loadMutex);
    return exportOptions.get();
}
