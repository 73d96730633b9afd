// The registry: a file-backed store, one text file per root ("HKCU.txt", "HKLM.txt", "HKCR.txt"), in
// the folder named by the environment variable QUENLITH_REGISTRY (default:
// $XDG_CONFIG_HOME/quenlith/registry, else ~/.config/quenlith/registry), made on the first write.
// Key and value names compare without regard to case (ASCII letters) and keep the case first written;
// only '\' separates keys. Each change is made under a lock file and written aside then renamed, so
// several processes can share one store. Wide (W) calls take UTF-16 names and REG_SZ/REG_EXPAND_SZ
// data; the store keeps UTF-8.
//
// A handle keeps the access it was opened with: reading values needs KEY_QUERY_VALUE, changing them
// KEY_SET_VALUE, enumerating KEY_ENUMERATE_SUB_KEYS, creating keys below it KEY_CREATE_SUB_KEY
// (ERROR_ACCESS_DENIED otherwise). A handle whose key has been deleted answers ERROR_KEY_DELETED; a
// closed or unknown handle ERROR_INVALID_HANDLE. A path starting with '\' or holding an empty name is
// ERROR_BAD_PATHNAME.
#pragma once

#include <cstdint>
#include <string>

#include "winapi/types.h"

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// A null or empty subKey opens another handle to root's key. *result is null on failure.
LONG RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM sam, PHKEY result);
LONG RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result);
// class and security arguments of the platform call carry nothing here and are left out. Makes the
// missing keys along the path.
LONG RegCreateKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM sam, PHKEY result, LPDWORD disposition);
LONG RegCreateKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result, LPDWORD disposition);
// data may be null to ask only the size; *dataSize in bytes. ERROR_MORE_DATA (with the size needed
// in *dataSize, the buffer untouched) when the buffer is short. No NUL is added to the stored bytes.
// ERROR_FILE_NOT_FOUND for a missing value. A null or empty name is the key's default value.
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD type, LPBYTE data, LPDWORD dataSize);
// Stores the bytes as given; a REG_SZ keeps exactly dataSize bytes (callers decide about the NUL).
// Through W an odd dataSize for a text is ERROR_INVALID_PARAMETER.
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD type, const BYTE* data, DWORD dataSize);
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD type, const BYTE* data, DWORD dataSize);
LONG RegDeleteValueA(HKEY key, LPCSTR name);
LONG RegDeleteValueW(HKEY key, LPCWSTR name);
// Deletes a key and everything below it; with a null or empty subKey, the key stays and loses its
// values and subkeys.
LONG RegDeleteTreeA(HKEY root, LPCSTR subKey);
LONG RegDeleteTreeW(HKEY root, LPCWSTR subKey);
// The index-th direct subkey in name order (without regard to case). *nameLength: the buffer's size
// in characters on entry, the name's length without NUL on return; ERROR_MORE_DATA when the name
// and its NUL do not fit, ERROR_NO_MORE_ITEMS past the last.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength);
// The index-th value's name (in the order the values were first set) and, when type is given, its
// type; the length rules of RegEnumKeyExA. reserved, data and dataSize must be null: the layer's
// callers read a value's data with RegQueryValueExA.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD dataSize);
LONG RegCloseKey(HKEY key);

// The generic names, for code built in either character width: the strings' type picks the form.
inline LONG RegOpenKeyEx(HKEY root, LPCSTR subKey, DWORD options, REGSAM sam, PHKEY result) {
    return RegOpenKeyExA(root, subKey, options, sam, result);
}
inline LONG RegOpenKeyEx(HKEY root, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result) {
    return RegOpenKeyExW(root, subKey, options, sam, result);
}
inline LONG RegCreateKeyEx(HKEY root, LPCSTR subKey, DWORD options, REGSAM sam, PHKEY result,
                           LPDWORD disposition) {
    return RegCreateKeyExA(root, subKey, options, sam, result, disposition);
}
inline LONG RegCreateKeyEx(HKEY root, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result,
                           LPDWORD disposition) {
    return RegCreateKeyExW(root, subKey, options, sam, result, disposition);
}
inline LONG RegQueryValueEx(HKEY key, LPCSTR name, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    return RegQueryValueExA(key, name, type, data, dataSize);
}
inline LONG RegQueryValueEx(HKEY key, LPCWSTR name, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    return RegQueryValueExW(key, name, type, data, dataSize);
}
inline LONG RegSetValueEx(HKEY key, LPCSTR name, DWORD type, const BYTE* data, DWORD dataSize) {
    return RegSetValueExA(key, name, type, data, dataSize);
}
inline LONG RegSetValueEx(HKEY key, LPCWSTR name, DWORD type, const BYTE* data, DWORD dataSize) {
    return RegSetValueExW(key, name, type, data, dataSize);
}

namespace winapi {
// The folder that holds the store's files; tests point it at a temporary folder. An empty text
// returns to the environment's choice. Setting it also drops what this process has cached.
void SetRegistryFolder(const std::string& folder);
std::string RegistryFolder();
// How often this process has opened and locked the store's files, reading or writing: a count for
// tests that settings are read once per job rather than per frame.
uint64_t RegistryStoreLocks();
} // namespace winapi
