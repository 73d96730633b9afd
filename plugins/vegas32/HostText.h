// The host's strings: UTF-16 buffers with a character count that includes the terminator.
#pragma once

#include <string>

#include "winapi/types.h"

namespace vegas32 {

// Copies text (UTF-8) into the host's buffer, cut to fit with its terminator; nothing for a null
// buffer or a count below 1.
void CopyHostText(const char* text, char16_t* buffer, LONG length);
void CopyHostText(const std::u16string& text, char16_t* buffer, LONG length);

} // namespace vegas32
