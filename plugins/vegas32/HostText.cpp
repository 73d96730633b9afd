/*
 * Copies UTF-8 or UTF-16 texts into the host's UTF-16 buffers.
 */
#include "HostText.h"

#include <algorithm>
#include <cstring>

#include "winapi/utf.h"

namespace vegas32 {

bool CopyHostText(char16_t* buffer, LONG length, const std::string& text) {
    return CopyHostText(buffer, length, winapi::ToUtf16(text));
}

bool CopyHostText(char16_t* buffer, LONG length, const std::u16string& wide) {
    if (!buffer || length <= 0)
        return false;
    size_t n = std::min(wide.size(), size_t(length) - 1);
    // Example: five units into length 4 give n 3; if unit 2 is a high surrogate, n becomes 2, so
    // its pair is dropped whole.
    if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF)
        --n;
    std::memcpy(buffer, wide.data(), n * sizeof(char16_t));
    buffer[n] = 0;
    return true;
}

} // namespace vegas32
