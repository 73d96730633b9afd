// The message bus between the user's processes (see winapi/messages.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "winapi/messages.h"

namespace winapi::bus {
// Posts to a window of another process.
bool Post(DWORD process, uint64_t handle, UINT message, WPARAM wParam, LPARAM lParam);
// Posts to the top-level windows of every other process on the bus; true when nothing failed but
// the removal of ended processes' sockets.
bool Broadcast(UINT message, WPARAM wParam, LPARAM lParam);
// Asks the other processes for a top-level window with this caption (and class, when not empty);
// answers the first process and its handle within a short wait.
std::optional<std::pair<DWORD, uint64_t>> Find(const std::string& className, const std::string& caption);
} // namespace winapi::bus

namespace winapi::messages {
// Queues a message for a window of this process; false for a dead window.
bool PostToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD sender);
// Posts to every top-level window of this process that has a procedure.
void BroadcastHere(UINT message, WPARAM wParam, LPARAM lParam, DWORD sender);
// The number this process registered the name under, 0 when it has not.
UINT LookUpRegistered(const std::string& name);
// This process's oldest top-level window with the caption (and class when given).
std::optional<HWND> FindHere(const std::string* className, const std::string& caption);
} // namespace winapi::messages
