/*
 * Reads and writes single registry values as text. ReadText fetches a value's stored characters up
 * to the first NUL. RegReadValue scans that text into an int, a double or a caller's buffer, and
 * RegWriteValue formats numbers back into REG_SZ text. The Int and String helpers fix
 * HKEY_CURRENT_USER and the settings key, and turn every failure into 0 or an empty text.
 */
#include "RegistryValues.h"

#include <cstring>
#include <vector>

namespace {

// Closes the key when the scope ends.
struct KeyHolder {
    HKEY key = nullptr;
    ~KeyHolder() {
        if (key)
            RegCloseKey(key);
    }
};

// The whole value as text (the stored bytes, NUL or not).
int ReadText(HKEY root, const TCHAR* keyPath, const TCHAR* name, DWORD accessFlags, OrvText& text) {
    // Answers -2 when the key will not open and -1 when the value is missing or unreadable;
    // RegReadValue passes both codes on.
    KeyHolder holder;
    if (RegOpenKeyEx(root, keyPath, 0, accessFlags | KEY_QUERY_VALUE, &holder.key) != ERROR_SUCCESS)
        return -2;
    DWORD type = 0, bytes = 0;
    if (RegQueryValueEx(holder.key, name, &type, nullptr, &bytes) != ERROR_SUCCESS)
        return -1;
    // Another process may store a longer value between the size query and the read: ask again.
    std::vector<TCHAR> buffer;
    DWORD got = 0;
    LONG status = ERROR_MORE_DATA;
    // Each ERROR_MORE_DATA round retries with the size the last call reported; after eight such
    // rounds the read gives up with -1.
    for (int attempt = 0; attempt < 8 && status == ERROR_MORE_DATA; ++attempt) {
        // Zero-filled, with one character beyond the reported size: 10 bytes of 2-byte TCHARs give
        // a 6-character, 12-byte buffer.
        buffer.assign(bytes / sizeof(TCHAR) + 1, 0);
        got = static_cast<DWORD>(buffer.size() * sizeof(TCHAR));
        status = RegQueryValueEx(holder.key, name, &type, reinterpret_cast<BYTE*>(buffer.data()), &got);
        bytes = got;
    }
    if (status != ERROR_SUCCESS)
        return -1;
    size_t chars = got / sizeof(TCHAR);
    // A stored NUL ends the text, as the platform's readers see it.
    size_t end = 0;
    while (end < chars && buffer[end])
        ++end;
    text.assign(buffer.data(), end);
    return 0;
}

} // namespace

int RegReadValue(HKEY root, void* data, int kind, DWORD* size, const TCHAR* valueName, const TCHAR* keyPath,
                 DWORD accessFlags) {
    OrvText text;
    int result = ReadText(root, keyPath, valueName, accessFlags, text);
    // Only -2 clears *size, so a missing key shows in the size as well; a -1 leaves *size as
    // passed.
    if (result != 0) {
        if (result == -2 && size)
            *size = 0;
        return result;
    }
    if (!data)
        return -1;
    if (kind == RegKindInteger) {
        int value = 0;
        OrvScanInt(text.c_str(), &value);
        *static_cast<int*>(data) = value;
        if (size)
            *size = sizeof(int);
    } else if (kind == RegKindDouble) {
        double value = 0;
        OrvScanDouble(text.c_str(), &value);
        *static_cast<double*>(data) = value;
        if (size)
            *size = sizeof(double);
    } else {
        if (!size)
            return -1;
        // Room is counted in whole characters, with one kept for the NUL: 8 bytes of 2-byte TCHARs
        // hold 3 characters, so "abcdef" comes back as "abc" with *size 6.
        size_t room = *size / sizeof(TCHAR);
        if (room == 0)
            return -1;
        size_t chars = text.size() < room - 1 ? text.size() : room - 1;
        TCHAR* out = static_cast<TCHAR*>(data);
        std::memcpy(out, text.data(), chars * sizeof(TCHAR));
        out[chars] = 0;
        *size = static_cast<DWORD>(chars * sizeof(TCHAR));
    }
    return 0;
}

int RegWriteValue(HKEY root, const void* data, int kind, DWORD textLength, const TCHAR* valueName,
                  const TCHAR* keyPath, DWORD accessFlags) {
    if (!data)
        return -1;
    OrvText text;
    if (kind == RegKindInteger) {
        TCHAR buffer[32];
        OrvSnprintf(buffer, 32, _T("%d"), *static_cast<const int*>(data));
        text = buffer;
    } else if (kind == RegKindDouble) {
        TCHAR buffer[64];
        OrvSnprintf(buffer, 64, _T("%g"), *static_cast<const double*>(data));
        text = buffer;
    } else {
        const TCHAR* source = static_cast<const TCHAR*>(data);
        // The text ends at textLength or at the first NUL, whichever comes first; the number kinds
        // ignore textLength.
        size_t length = 0;
        while (length < textLength && source[length])
            ++length;
        text.assign(source, length);
    }
    KeyHolder holder;
    if (RegCreateKeyEx(root, keyPath, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | accessFlags, &holder.key,
                       nullptr) != ERROR_SUCCESS)
        return -1;
    // The byte count covers the characters only, so the REG_SZ is stored without a terminating
    // NUL, which ReadText's own NUL handling copes with.
    if (RegSetValueEx(holder.key, valueName, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                      static_cast<DWORD>(text.size() * sizeof(TCHAR))) != ERROR_SUCCESS)
        return -1;
    return 0;
}

bool RegKeyExists(HKEY root, const TCHAR* keyPath, const TCHAR* subKey) {
    // A null keyPath counts as empty; the key is opened only to test it, and the holder closes it
    // again.
    OrvText path = keyPath ? keyPath : _T("");
    if (subKey) {
        path += _T('\\');
        path += subKey;
    }
    KeyHolder holder;
    return RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &holder.key) == ERROR_SUCCESS;
}

int RegReadInt(const TCHAR* valueName, DWORD accessFlags) {
    int value = 0;
    DWORD size = sizeof(value);
    // Any failure, a missing key included, reads as 0, the same as a stored 0.
    if (RegReadValue(HKEY_CURRENT_USER, &value, RegKindInteger, &size, valueName, ORV_SETTINGS_KEY,
                     accessFlags) != 0)
        return 0;
    return value;
}

const TCHAR* RegReadString(const TCHAR* valueName, ORVString& out, DWORD accessFlags) {
    // Cleared first, so a failed read leaves an empty text; the returned pointer is out's own
    // text.
    out.Clear();
    OrvText text;
    if (ReadText(HKEY_CURRENT_USER, ORV_SETTINGS_KEY, valueName, accessFlags, text) == 0)
        out = text.c_str();
    return out.GetText();
}

int RegWriteInt(const TCHAR* valueName, int value) {
    // textLength does not matter for the integer kind; the value goes to the settings key under
    // HKEY_CURRENT_USER.
    return RegWriteValue(HKEY_CURRENT_USER, &value, RegKindInteger, 0, valueName);
}
