/*
 * Routes OutputDebugString text to a hook set with SetDebugOutputHook, converting wide text to
 * UTF-8 first. Without a hook, the text goes to standard error only when an environment variable
 * is exactly "1", and is otherwise dropped.
 */
#include "winapi/debugout.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "winapi/utf.h"

namespace {

std::mutex gHookMutex;
winapi::DebugOutputHook gHook;

void Send(const std::string& utf8) {
    winapi::DebugOutputHook hook;
    {
        std::lock_guard lock(gHookMutex);
        hook = gHook;
    }
    // Outside the lock: a hook may log, and logging may come back here.
    if (hook) {
        hook(utf8);
        return;
    }
    const char* env = std::getenv("QUENLITH_DEBUG_OUTPUT");
    if (env != nullptr && std::strcmp(env, "1") == 0) {
        std::fwrite(utf8.data(), 1, utf8.size(), stderr);
        std::fflush(stderr);
    }
}

} // namespace

namespace winapi {

// Returns the hook it replaces so a caller can restore it; an empty hook brings back the
// environment check.
DebugOutputHook SetDebugOutputHook(DebugOutputHook hook) {
    std::lock_guard lock(gHookMutex);
    DebugOutputHook previous = std::move(gHook);
    gHook = std::move(hook);
    return previous;
}

} // namespace winapi

void OutputDebugStringA(LPCSTR text) {
    if (text != nullptr)
        Send(text);
}

void OutputDebugStringW(LPCWSTR text) {
    if (text != nullptr)
        Send(winapi::ToUtf8(text));
}
