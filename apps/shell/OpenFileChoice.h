// The file-open dialog of a program's "Open": the file must exist, the read-only box is hidden, and
// the first of the filter's pairs ("text\0pattern\0...\0") is chosen.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "winapi/window.h"

// The chosen path (at most capacity - 1 characters), or nothing when the dialog was cancelled.
std::optional<std::string> ChooseFileToOpen(HWND owner, const char* filter, size_t capacity);
