#include "PluginGlobals.h"

#include <memory>

#include "export/MxfOptions.h"
#include "read/TrayProgram.h"

std::recursive_mutex ReadMutex;
std::atomic<LONG> FactoryObjectCount{0};
std::atomic<LONG> FactoryLockCount{0};
std::atomic<bool> Yuv10BitOutput{false};

namespace {
std::mutex loadMutex;

// Made by the first load, so that it outlives the module's load-time object, whatever order the
// module's files are initialised in.
std::unique_ptr<MxfOptions>& ExportOptionsHolder() {
    static std::unique_ptr<MxfOptions> options;
    return options;
}
} // namespace

void PluginLoad() {
    std::lock_guard<std::mutex> lock(loadMutex);
    ProxyMessages();
    if (!ExportOptionsHolder())
        ExportOptionsHolder() = std::make_unique<MxfOptions>();
}

void PluginUnload() {
    std::lock_guard<std::mutex> lock(loadMutex);
    ExportOptionsHolder().reset();
}

const MxfOptions* PluginExportOptions() {
    std::lock_guard<std::mutex> lock(loadMutex);
    return ExportOptionsHolder().get();
}
