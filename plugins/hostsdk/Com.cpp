#include "hostsdk/Com.h"

#include <cstdio>
#include <cstdlib>

int StringFromGUID2(REFGUID guid, char16_t* buffer, int length) {
    constexpr int Chars = 39;
    if (!buffer || length < Chars)
        return 0;
    char text[Chars + 1];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(guid.Data1), unsigned(guid.Data2), unsigned(guid.Data3), guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
                  guid.Data4[7]);
    for (int i = 0; i < Chars; ++i)
        buffer[i] = char16_t(static_cast<unsigned char>(text[i]));
    return Chars;
}

// Task memory and strings are the C library's heap, so that the copies of these helpers in a host and
// in each plug-in free one another's blocks.
void* CoTaskMemAlloc(size_t bytes) {
    return std::malloc(bytes ? bytes : 1);
}

void CoTaskMemFree(void* memory) {
    std::free(memory);
}

namespace {
// The byte count of the text sits in the four bytes before the characters.
constexpr size_t PrefixBytes = sizeof(uint32_t);
} // namespace

BSTR SysAllocStringLen(const char16_t* text, UINT length) {
    if (length > (UINT32_MAX - PrefixBytes - sizeof(char16_t)) / sizeof(char16_t))
        return nullptr;
    auto* block = static_cast<uint8_t*>(std::malloc(PrefixBytes + (size_t(length) + 1) * sizeof(char16_t)));
    if (!block)
        return nullptr;
    const uint32_t bytes = length * uint32_t(sizeof(char16_t));
    std::memcpy(block, &bytes, PrefixBytes);
    auto* chars = reinterpret_cast<char16_t*>(block + PrefixBytes);
    if (text)
        std::memcpy(chars, text, size_t(length) * sizeof(char16_t));
    else
        std::memset(chars, 0, size_t(length) * sizeof(char16_t));
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const char16_t* text) {
    if (!text)
        return nullptr;
    UINT length = 0;
    while (text[length])
        ++length;
    return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text) {
    if (text)
        std::free(reinterpret_cast<uint8_t*>(text) - PrefixBytes);
}

UINT SysStringLen(BSTR text) {
    if (!text)
        return 0;
    uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<uint8_t*>(text) - PrefixBytes, PrefixBytes);
    return bytes / sizeof(char16_t);
}
