/*
 * Writes and removes the registry keys that describe a file-format plug-in's class, under
 * "<root>\{CLSID}" below the machine root. Each selection bit picks one or more roots.
 * RegisterUnder then writes description, module path, extensions, dialog name, access, stream type
 * and an optional app level into each root's class key. Registering stops at the first root that
 * fails, leaving the roots already written in place. Unregistering deletes each class key tree,
 * and then the root itself once nothing is left under it. RegisterPlugin finds the file this code
 * was loaded from and registers it with the plug-in's fixed values.
 */
#include "Registration.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "PluginGlobals.h"
#include "winapi/registry.h"

namespace vegas32 {

namespace {

constexpr LONG ErrorFileNameTooLong = 206;

constexpr HRESULT HresultFromWin32(LONG error) {
    // Zero and negative codes pass through unchanged, and a positive one takes the Win32 facility
    // with its low 16 bits: 206 becomes 0x800700CE.
    return error <= 0 ? HRESULT(error) : HRESULT(0x80070000u | (DWORD(error) & 0xFFFFu));
}

// The roots of a selection, in the order they are written.
std::vector<const char*> SelectedRoots(DWORD selection) {
    // A selection of zero means the Sony roots alone.
    if (selection == 0)
        selection = RegisterSonyRoots;
    std::vector<const char*> roots;
    if (selection & RegisterSonicFoundryRoot)
        roots.push_back(SonicFoundryRoot);
    if (selection & RegisterSonyRoots)
        roots.insert(roots.end(), std::begin(SonyRoots), std::end(SonyRoots));
    return roots;
}

// "<root>\{CLSID}" (the class id in the registry's form); false when it cannot be formatted.
bool ClassKeyName(const char* root, REFCLSID clsid, std::string& name) {
    char16_t text[39];
    // The registry form is 38 characters, braces included, and the count also holds the
    // terminator; its characters are all ASCII, so narrowing each one to char loses nothing.
    if (StringFromGUID2(clsid, text, 39) != 39)
        return false;
    name = std::string(root) + "\\";
    for (int i = 0; i < 38; ++i)
        name += char(text[i]);
    return true;
}

struct Key {
    HKEY handle = nullptr;
    ~Key() {
        if (handle)
            RegCloseKey(handle);
    }
};

HRESULT SetText(HKEY key, const char* name, const std::string& text) {
    // The terminator is stored with the text, as the platform's readers expect of REG_SZ.
    return HresultFromWin32(RegSetValueExA(key, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                           DWORD(text.size() + 1)));
}

HRESULT SetNumber(HKEY key, const char* name, DWORD value) {
    // REG_DWORD data is little-endian, so the bytes are laid out low first whatever the machine's
    // own order.
    const BYTE bytes[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
    return HresultFromWin32(RegSetValueExA(key, name, REG_DWORD, bytes, sizeof bytes));
}

HRESULT RegisterUnder(const char* root, REFCLSID clsid, const std::string& moduleFile,
                      const char* description, const char* extensions, const char* dialogName, DWORD access,
                      DWORD streamType, DWORD appLevel) {
    std::string name;
    if (!ClassKeyName(root, clsid, name))
        return E_FAIL;
    Key key;
    if (const LONG error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, &key.handle, nullptr))
        return HresultFromWin32(error);
    // A null name writes the key's default value; each later value is written only while every
    // earlier one succeeded.
    HRESULT hr = SetText(key.handle, nullptr, description ? description : "");
    if (SUCCEEDED(hr))
        hr = SetText(key.handle, "Path", moduleFile);
    if (SUCCEEDED(hr))
        hr = SetText(key.handle, "Extensions", extensions ? extensions : "");
    if (SUCCEEDED(hr))
        hr = SetText(key.handle, "DialogName", dialogName ? dialogName : "");
    if (SUCCEEDED(hr))
        hr = SetNumber(key.handle, "Access", access);
    if (SUCCEEDED(hr))
        hr = SetNumber(key.handle, "StreamType", streamType);
    // AppLevel is left out entirely when zero.
    if (SUCCEEDED(hr) && appLevel != 0)
        hr = SetNumber(key.handle, "AppLevel", appLevel);
    return hr;
}

// Deletes the key at path below the machine root with everything under it; a key that does not open
// counts as deleted.
HRESULT DeleteKeyTree(const std::string& path) {
    if (path.empty())
        return E_FAIL;
    {
        Key key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key.handle) != ERROR_SUCCESS)
            return S_OK;
        // Index 0 is read every pass because deleting a child shifts the remaining ones down; the
        // loop ends when none is left, and a name longer than the buffer ends it with that
        // enumeration error.
        for (;;) {
            char child[256];
            DWORD length = sizeof child;
            const LONG error = RegEnumKeyExA(key.handle, 0, child, &length);
            if (error == ERROR_NO_MORE_ITEMS)
                break;
            if (error != ERROR_SUCCESS)
                return HresultFromWin32(error);
            if (const LONG deleted = RegDeleteTreeA(key.handle, child))
                return HresultFromWin32(deleted);
        }
    }
    // The children are gone, so this removes the key itself.
    return HresultFromWin32(RegDeleteTreeA(HKEY_LOCAL_MACHINE, path.c_str()));
}

HRESULT UnregisterUnder(const char* root, REFCLSID clsid) {
    std::string name;
    if (!ClassKeyName(root, clsid, name))
        return E_FAIL;
    if (const HRESULT hr = DeleteKeyTree(name); FAILED(hr))
        return hr;
    // The root goes too when no other plug-in is registered there.
    bool empty = false;
    {
        Key key;
        // A root that does not open has nothing to remove.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, root, 0, KEY_READ, &key.handle) != ERROR_SUCCESS)
            return S_OK;
        char child[256];
        DWORD length = sizeof child;
        // Only the first child is asked for: no child at index 0 means the root holds no other
        // class.
        empty = RegEnumKeyExA(key.handle, 0, child, &length) == ERROR_NO_MORE_ITEMS;
    }
    return empty ? DeleteKeyTree(root) : S_OK;
}

// The file this code was loaded from (the module, or the program it is linked into), absolute and
// with links resolved: the platform's long form of a module's name.
HRESULT OwnModuleFile(std::string& path) {
    Dl_info info{};
    // dladdr on this function's own address gives the file of the object that contains it, whether
    // a shared module or the program.
    if (!dladdr(reinterpret_cast<const void*>(&OwnModuleFile), &info) || !info.dli_fname)
        return E_FAIL;
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved))
        return E_FAIL;
    path = resolved;
    // The host reads the value into a buffer of the platform's path size.
    if (path.size() >= MAX_PATH)
        return HresultFromWin32(ErrorFileNameTooLong);
    return S_OK;
}

} // namespace

HRESULT RegisterFileFormatPlugIn(const char* moduleFile, REFCLSID clsid, const char* description,
                                 const char* extensions, const char* dialogName, DWORD access,
                                 DWORD streamType, DWORD appLevel, DWORD selection) {
    HRESULT hr = S_OK;
    for (const char* root : SelectedRoots(selection)) {
        // A null module file is written as an empty Path.
        hr = RegisterUnder(root, clsid, moduleFile ? moduleFile : "", description, extensions, dialogName,
                           access, streamType, appLevel);
        if (FAILED(hr))
            break;
    }
    return hr;
}

HRESULT UnregisterFileFormatPlugIn(REFCLSID clsid, DWORD selection) {
    HRESULT hr = S_OK;
    for (const char* root : SelectedRoots(selection)) {
        hr = UnregisterUnder(root, clsid);
        if (FAILED(hr))
            break;
    }
    return hr;
}

HRESULT RegisterPlugin() {
    std::string moduleFile;
    if (const HRESULT hr = OwnModuleFile(moduleFile); FAILED(hr))
        return hr;
    // The module's resolved path, not the caller's spelling of it, is what the host will find
    // under Path.
    return RegisterFileFormatPlugIn(moduleFile.c_str(), CLSID_QuenlithVegas,
                                    "Quenlith MXF File Format Plug-in", "*.mxf", "Quenlith MXF", 48,
                                    DWORD(PluginFileType), 0, RegisterSonyRoots);
}

HRESULT UnregisterPlugin() {
    return UnregisterFileFormatPlugIn(CLSID_QuenlithVegas, RegisterSonyRoots);
}

} // namespace vegas32
