#include "GreenPath.h"

#include <mutex>

namespace {

std::mutex g_backendMutex;
GreenBackend g_backend;

} // namespace

int32_t GreenDecodeFrame(const GreenFrameRequest& request) {
    GreenBackend backend;
    {
        std::lock_guard lock(g_backendMutex);
        backend = g_backend;
    }
    if (!backend)
        return GreenDecoderNotInstalled;
    return backend(request);
}

void SetGreenBackend(GreenBackend backend) {
    std::lock_guard lock(g_backendMutex);
    g_backend = std::move(backend);
}
