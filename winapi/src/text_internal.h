// Text helpers shared by the platform layer's sources.
#pragma once

#include <string>

namespace winapi::text {

// Window classes, message names, font families and library names compare without regard to case,
// and only in ASCII, whatever the process's locale.
inline std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace winapi::text
