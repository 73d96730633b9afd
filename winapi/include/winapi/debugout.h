// Debugger output. Without a hook the text goes nowhere, as on a machine with no debugger attached,
// unless QUENLITH_DEBUG_OUTPUT=1 sends it to standard error.
#pragma once

#include <functional>
#include <string>

#include "winapi/types.h"

void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);

namespace winapi {
using DebugOutputHook = std::function<void(const std::string& utf8)>;
// Replaces the hook (an empty function restores the default); returns the previous one.
DebugOutputHook SetDebugOutputHook(DebugOutputHook hook);
} // namespace winapi
