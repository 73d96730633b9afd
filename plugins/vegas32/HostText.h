// Texts handed to the host: the plug-in's 8-bit (UTF-8) texts into the host's UTF-16 buffers, for
// the read and the render side alike.
#pragma once

#include <string>

#include "winapi/types.h"

namespace vegas32 {

// Copies text into buffer of length characters (the terminator included), cut to fit and never
// between the two halves of a surrogate pair. False when no buffer or no room was given (nothing is
// written then).
bool CopyHostText(char16_t* buffer, LONG length, const std::u16string& text);
bool CopyHostText(char16_t* buffer, LONG length, const std::string& text);

} // namespace vegas32
