#include "HostText.h"

#include <algorithm>

#include "winapi/utf.h"

namespace vegas32 {

void CopyHostText(const std::u16string& text, char16_t* buffer, LONG length) {
    if (!buffer || length < 1)
        return;
    const size_t count = std::min(text.size(), size_t(length - 1));
    std::copy_n(text.begin(), count, buffer);
    buffer[count] = u'\0';
}

void CopyHostText(const char* text, char16_t* buffer, LONG length) {
    CopyHostText(winapi::ToUtf16(text ? text : ""), buffer, length);
}

} // namespace vegas32
