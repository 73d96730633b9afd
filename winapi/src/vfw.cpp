/*
 * Provides installable drivers and the video compression manager on top of shared libraries that
 * export DriverProc. A registry table maps lower-cased "type.handler" names and driver names to
 * library paths; OpenDriver and ICOpen resolve a path, load its library once with dlopen, and send
 * DRV_LOAD and DRV_ENABLE at its first open. Each open gets a record whose address is the handle,
 * and later messages pass the driver's own id back. The last close of a library sends DRV_DISABLE
 * and DRV_FREE; the helpers at the end write table entries and explain why a driver does not open.
 */
#include "winapi/vfw.h"
#include "text_internal.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cctype>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "winapi/registry.h"

namespace winapi {
// Value names are lower-cased "type.handler" keys, each holding the path of a driver library;
// ICOpen, InstallDriver and EnteredDriver all use that form.
const char* const DriverTableKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
}

namespace {

using winapi::text::Lower;

std::string FourCCText(DWORD code) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // Characters are taken from the low byte up, and a 0 byte ends the text, so a code with
        // trailing zeros gives fewer than four characters.
        char c = char((code >> (8 * i)) & 0xFF);
        if (c == 0)
            break;
        text += c;
    }
    return text;
}

// The base name without folder, "lib" prefix and extension, lower-cased: what two spellings of one
// library have in common ("QuenlithApex.dll", "/x/libQuenlithApex.so").
std::string LibraryStem(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    std::string name = Lower(slash == std::string::npos ? path : path.substr(slash + 1));
    // Cuts at the first dot, so "a.b.so" gives "a".
    size_t dot = name.find('.');
    if (dot != std::string::npos)
        name.resize(dot);
    // A bare "lib" stays as it is, since removing the prefix would leave nothing.
    if (name.rfind("lib", 0) == 0 && name.size() > 3)
        name = name.substr(3);
    return name;
}

std::string QueryTableValue(const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, winapi::DriverTableKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return {};
    std::string value;
    DWORD type = 0, size = 0;
    // The first query only asks for the size; an empty value or one of 4096 bytes or more is
    // treated as absent.
    if (RegQueryValueExA(key, name.c_str(), &type, nullptr, &size) == ERROR_SUCCESS && size > 0 &&
        size < 4096) {
        value.resize(size);
        if (RegQueryValueExA(key, name.c_str(), &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
            ERROR_SUCCESS)
            value.clear();
        // The second query may report fewer bytes than the first.
        value.resize(std::min<size_t>(value.size(), size));
        // Stored strings may carry their terminating NUL, which is no part of the path.
        while (!value.empty() && value.back() == '\0')
            value.pop_back();
    }
    RegCloseKey(key);
    return value;
}

// Every driver entered in the table, whoever entered it.
std::vector<std::string> TableNames() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, winapi::DriverTableKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD length = sizeof name;
        const LONG rc = RegEnumValueA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA)
            continue; // longer than any "type.handler" name
        if (rc != ERROR_SUCCESS)
            break;
        // The returned length leaves out the terminating NUL.
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
}

// One per loaded path; opens counts the open records that point at it, and the library is released
// when that count falls to 0.
struct LoadedLibrary {
    std::string path;
    void* handle = nullptr;
    DRIVERPROC proc = nullptr;
    int opens = 0;
};

// Its address is the handle given out; driverId is the reply to DRV_OPEN, passed back as the first
// argument of every later message.
struct OpenDriverRecord {
    LoadedLibrary* library = nullptr;
    DWORD_PTR driverId = 0;
};

struct DriverState {
    std::mutex mutex;
    // Lists keep each element at a fixed address while others come and go, which matters because
    // handles and record->library are raw pointers into them.
    std::list<LoadedLibrary> libraries;
    std::list<OpenDriverRecord> opens;
};

DriverState& State() {
    static DriverState state;
    return state;
}

std::string ResolveLibrary(const std::string& driverName) {
    // Tried in order: a table entry under that name, a path containing '/' used as given, then a
    // table entry whose library has the same stem.
    std::string byName = QueryTableValue(Lower(driverName));
    if (!byName.empty())
        return byName;
    if (driverName.find('/') != std::string::npos)
        return driverName;
    // A library file name: the table entry whose library has that name.
    const std::string stem = LibraryStem(driverName);
    for (const std::string& name : TableNames()) {
        std::string library = QueryTableValue(name);
        if (!library.empty() && LibraryStem(library) == stem)
            return library;
    }
    // Empty means unresolved, which OpenLibraryDriver turns into a null handle.
    return {};
}

HDRVR OpenLibraryDriver(const std::string& path, LPCSTR sectionName, LPARAM lParam2) {
    if (path.empty())
        return nullptr;
    DriverState& state = State();
    std::unique_lock lock(state.mutex);
    LoadedLibrary* library = nullptr;
    // Matched by exact path string.
    for (LoadedLibrary& loaded : state.libraries)
        if (loaded.path == path)
            library = &loaded;
    if (!library) {
        // A driver, and the libraries it brings with it (the H.264 decoder's among them), keep
        // process-wide state that outlives DRV_FREE, so a loaded library stays mapped until the
        // process ends; DRV_LOAD and DRV_FREE still come with every first open and last close.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!handle)
            return nullptr;
        auto proc = reinterpret_cast<DRIVERPROC>(dlsym(handle, "DriverProc"));
        if (!proc) {
            dlclose(handle);
            return nullptr;
        }
        // Added before DRV_LOAD so that a refusal can drop it with pop_back, since under the lock
        // it is still the last entry.
        library = &state.libraries.emplace_back(LoadedLibrary{path, handle, proc, 0});
        // A zero reply to DRV_LOAD refuses the library; the reply to DRV_ENABLE is not checked.
        if (!proc(0, nullptr, DRV_LOAD, 0, 0)) {
            state.libraries.pop_back();
            dlclose(handle);
            return nullptr;
        }
        proc(0, nullptr, DRV_ENABLE, 0, 0);
    }
    OpenDriverRecord& record = state.opens.emplace_back(OpenDriverRecord{library, 0});
    HDRVR driver = reinterpret_cast<HDRVR>(&record);
    DRIVERPROC proc = library->proc;
    ++library->opens;
    // Unlocked around DRV_OPEN so that a driver calling back into these functions does not wait on
    // this mutex; opens is already raised, so a concurrent close cannot release the library
    // meanwhile.
    lock.unlock();
    LRESULT id = proc(0, driver, DRV_OPEN, reinterpret_cast<LPARAM>(sectionName), lParam2);
    lock.lock();
    // A zero id means the driver refused: the record goes, and if no other open holds the library
    // it is disabled, freed and dropped as in CloseDriver.
    if (id == 0) {
        --library->opens;
        state.opens.remove_if([&](const OpenDriverRecord& r) { return &r == &record; });
        if (library->opens == 0) {
            library->proc(0, nullptr, DRV_DISABLE, 0, 0);
            library->proc(0, nullptr, DRV_FREE, 0, 0);
            dlclose(library->handle);
            state.libraries.remove_if([&](const LoadedLibrary& l) { return &l == library; });
        }
        return nullptr;
    }
    // The record's address is unchanged after relocking, because list elements never move.
    record.driverId = DWORD_PTR(id);
    return driver;
}

OpenDriverRecord* FindOpen(HDRVR driver) {
    // Linear search by address; an unknown or already closed handle gives null.
    for (OpenDriverRecord& record : State().opens)
        if (reinterpret_cast<HDRVR>(&record) == driver)
            return &record;
    return nullptr;
}

} // namespace

// Gives 1 for every lifecycle message, DRVCNF_OK for install and remove, and 0 for all others.
LRESULT DefDriverProc(DWORD_PTR, HDRVR, UINT message, LPARAM, LPARAM) {
    switch (message) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_OPEN:
    case DRV_CLOSE:
    case DRV_DISABLE:
    case DRV_FREE:
        return 1;
    case DRV_INSTALL:
    case DRV_REMOVE:
        return DRVCNF_OK;
    default:
        return 0;
    }
}

HDRVR OpenDriver(LPCSTR driverName, LPCSTR sectionName, LPARAM lParam2) {
    if (!driverName || !*driverName)
        return nullptr;
    return OpenLibraryDriver(ResolveLibrary(driverName), sectionName, lParam2);
}

LRESULT SendDriverMessage(HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2) {
    DRIVERPROC proc = nullptr;
    DWORD_PTR id = 0;
    {
        std::lock_guard lock(State().mutex);
        OpenDriverRecord* record = FindOpen(driver);
        // An unknown handle yields 0 with no error set.
        if (!record)
            return 0;
        proc = record->library->proc;
        id = record->driverId;
    }
    // proc and id were copied under the lock, so the call uses them after the lock is released.
    return proc(id, driver, message, lParam1, lParam2);
}

LRESULT CloseDriver(HDRVR driver, LPARAM lParam1, LPARAM lParam2) {
    DriverState& state = State();
    std::unique_lock lock(state.mutex);
    OpenDriverRecord* record = FindOpen(driver);
    if (!record)
        return 0;
    LoadedLibrary* library = record->library;
    DWORD_PTR id = record->driverId;
    // The record is removed before DRV_CLOSE, so the handle is already unknown to other threads
    // while the driver closes.
    state.opens.remove_if([&](const OpenDriverRecord& r) { return &r == record; });
    lock.unlock();
    LRESULT result = library->proc(id, driver, DRV_CLOSE, lParam1, lParam2);
    lock.lock();
    // Only the last close of a library sends DRV_DISABLE and DRV_FREE and drops its entry; dlclose
    // leaves the code mapped, as it was opened with RTLD_NODELETE.
    if (--library->opens == 0) {
        library->proc(0, nullptr, DRV_DISABLE, 0, 0);
        library->proc(0, nullptr, DRV_FREE, 0, 0);
        dlclose(library->handle);
        state.libraries.remove_if([&](const LoadedLibrary& l) { return &l == library; });
    }
    return result;
}

HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT mode) {
    std::string type = Lower(FourCCText(fccType));
    std::string handler = Lower(FourCCText(fccHandler));
    // No table entry for this pair means no compressor is opened.
    std::string library = QueryTableValue(type + "." + handler);
    if (library.empty())
        return nullptr;
    // Drivers see the type in lower case whatever the caller wrote.
    ICOPEN open{};
    open.dwSize = sizeof(ICOPEN);
    // Missing characters become 0; fccHandler is passed on exactly as the caller gave it.
    open.fccType = MakeFourCC(type.size() > 0 ? type[0] : 0, type.size() > 1 ? type[1] : 0,
                              type.size() > 2 ? type[2] : 0, type.size() > 3 ? type[3] : 0);
    open.fccHandler = fccHandler;
    open.dwVersion = 0x104;
    open.dwFlags = mode;
    // The ICOPEN lives on this stack frame and reaches DRV_OPEN as its second parameter, so it is
    // valid only during that call.
    HDRVR driver = OpenLibraryDriver(library, nullptr, reinterpret_cast<LPARAM>(&open));
    // An HIC is the same record address as the HDRVR, so the IC functions reach SendDriverMessage
    // and CloseDriver by casting.
    return reinterpret_cast<HIC>(driver);
}

LRESULT ICSendMessage(HIC hic, UINT message, DWORD_PTR dw1, DWORD_PTR dw2) {
    // A null handle is rejected here; any other unknown handle reaches SendDriverMessage and gives
    // 0.
    if (!hic)
        return ICERR_BADHANDLE;
    return SendDriverMessage(reinterpret_cast<HDRVR>(hic), message, LPARAM(dw1), LPARAM(dw2));
}

LRESULT ICDecompress(HIC hic, DWORD flags, LPBITMAPINFOHEADER lpbiFormat, LPVOID lpData,
                     LPBITMAPINFOHEADER lpbi, LPVOID lpBits) {
    ICDECOMPRESS decompress{};
    decompress.dwFlags = flags;
    decompress.lpbiInput = lpbiFormat;
    decompress.lpInput = lpData;
    decompress.lpbiOutput = lpbi;
    decompress.lpOutput = lpBits;
    // The structure lives on this stack frame for the length of the call, and its size goes as the
    // second parameter.
    return ICSendMessage(hic, ICM_DECOMPRESS, reinterpret_cast<DWORD_PTR>(&decompress), sizeof(decompress));
}

namespace {
LRESULT SendHeaders(HIC hic, UINT message, LPBITMAPINFOHEADER first, LPBITMAPINFOHEADER second) {
    return ICSendMessage(hic, message, reinterpret_cast<DWORD_PTR>(first),
                         reinterpret_cast<DWORD_PTR>(second));
}
} // namespace

LRESULT ICCompressQuery(HIC hic, LPBITMAPINFOHEADER lpbiInput, LPBITMAPINFOHEADER lpbiOutput) {
    return SendHeaders(hic, ICM_COMPRESS_QUERY, lpbiInput, lpbiOutput);
}

LRESULT ICCompressGetFormat(HIC hic, LPBITMAPINFOHEADER lpbiInput, LPBITMAPINFOHEADER lpbiOutput) {
    return SendHeaders(hic, ICM_COMPRESS_GET_FORMAT, lpbiInput, lpbiOutput);
}

LRESULT ICCompressGetSize(HIC hic, LPBITMAPINFOHEADER lpbiInput, LPBITMAPINFOHEADER lpbiOutput) {
    return SendHeaders(hic, ICM_COMPRESS_GET_SIZE, lpbiInput, lpbiOutput);
}

LRESULT ICCompressBegin(HIC hic, LPBITMAPINFOHEADER lpbiInput, LPBITMAPINFOHEADER lpbiOutput) {
    return SendHeaders(hic, ICM_COMPRESS_BEGIN, lpbiInput, lpbiOutput);
}

LRESULT ICCompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiOutput, LPVOID lpData,
                   LPBITMAPINFOHEADER lpbiInput, LPVOID lpBits, LPDWORD lpckid, LPDWORD lpdwFlags,
                   LONG lFrameNum, DWORD dwFrameSize, DWORD dwQuality, LPBITMAPINFOHEADER lpbiPrev,
                   LPVOID lpPrev) {
    ICCOMPRESS compress{};
    compress.dwFlags = dwFlags;
    compress.lpbiOutput = lpbiOutput;
    compress.lpOutput = lpData;
    compress.lpbiInput = lpbiInput;
    compress.lpInput = lpBits;
    compress.lpckid = lpckid;
    compress.lpdwFlags = lpdwFlags;
    compress.lFrameNum = lFrameNum;
    compress.dwFrameSize = dwFrameSize;
    compress.dwQuality = dwQuality;
    compress.lpbiPrev = lpbiPrev;
    compress.lpPrev = lpPrev;
    return ICSendMessage(hic, ICM_COMPRESS, reinterpret_cast<DWORD_PTR>(&compress), sizeof(compress));
}

LRESULT ICCompressEnd(HIC hic) {
    return ICSendMessage(hic, ICM_COMPRESS_END, 0, 0);
}

LRESULT ICClose(HIC hic) {
    if (!hic)
        return ICERR_BADHANDLE;
    // The driver's reply to DRV_CLOSE is not passed on.
    CloseDriver(reinterpret_cast<HDRVR>(hic), 0, 0);
    return ICERR_OK;
}

namespace winapi {
bool InstallDriver(const char* type, const char* handler, const char* libraryPath) {
    // Lower-cased as ICOpen looks it up; type and handler must not be null.
    std::string name = Lower(std::string(type) + "." + handler);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, DriverTableKey, 0, KEY_ALL_ACCESS, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LONG result;
    // A null or empty path removes the entry instead of setting it.
    if (!libraryPath || !*libraryPath)
        result = RegDeleteValueA(key, name.c_str());
    else
        result = RegSetValueExA(key, name.c_str(), REG_SZ, reinterpret_cast<const BYTE*>(libraryPath),
                                DWORD(std::string(libraryPath).size()));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

std::string EnteredDriver(const char* type, const char* handler) {
    return QueryTableValue(Lower(std::string(type) + "." + handler));
}

bool IsDriverLibrary(const std::string& path, std::string& why) {
    struct stat status {};
    // Checked in order: the file exists, is a regular file, loads, and exports DriverProc; the
    // first check that fails sets why.
    if (::stat(path.c_str(), &status) != 0) {
        why = errno == ENOENT ? "that file is missing"
                              : "that file cannot be reached (" + std::string(std::strerror(errno)) + ")";
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        why = "that is not a file";
        return false;
    }
    // Loaded as the driver loader loads it, so that what loads here loads there too.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* error = dlerror();
        why = "that file is no library that loads (" + std::string(error ? error : "unknown") + ")";
        return false;
    }
    const bool entry = dlsym(handle, "DriverProc") != nullptr;
    // Closed at once; with RTLD_NODELETE the library stays mapped in this process.
    dlclose(handle);
    if (!entry)
        why = "that library has no DriverProc: it is no codec driver";
    return entry;
}

std::string DriverOpenProblem(const char* type, const char* handler) {
    const std::string table = "the driver table of the registry in " + RegistryFolder();
    const std::string library = EnteredDriver(type, handler);
    if (library.empty())
        return "it is not entered in " + table;
    const std::string entered = "it is entered in " + table + " as " + library + ", but ";
    std::string why;
    if (!IsDriverLibrary(library, why))
        return entered + why;
    // The entry and the library both pass the checks, so it is the driver itself that refuses to
    // load or open.
    return entered + "that driver does not open";
}
} // namespace winapi
