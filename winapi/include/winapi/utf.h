// UTF-8 and UTF-16 conversion for the wide calls of the stand-in layer.
#pragma once

#include <string>

namespace winapi {
std::string ToUtf8(const std::u16string& text);
std::string ToUtf8(const char16_t* text);
std::u16string ToUtf16(const std::string& utf8);
} // namespace winapi
