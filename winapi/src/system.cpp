/*
 * Answers system queries from settable state: the reported OS version, a small table of built-in
 * library exports that LoadLibraryA and GetProcAddress resolve without loading anything, and
 * system error texts. Tests can make the version query fail, or mark a library or one of its
 * functions as missing so that lookups fail as if it were absent. Module handles are table
 * positions rather than addresses, and icons are drawn as coloured squares derived from their
 * resource number.
 */
#include "winapi/system.h"
#include "text_internal.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "winapi/messages.h"
#include "winapi/sync.h"

namespace {

struct SystemState {
    std::mutex lock;
    // Reported as 6.1 until SetReportedVersion changes it; a major of 0 makes GetVersionExA fail.
    DWORD major = 6, minor = 1;
    std::set<std::pair<std::string, std::string>> missing; // (library, function or "")
};

SystemState& State() {
    static SystemState state;
    return state;
}

using winapi::text::Lower;

// One built-in library: its name and its functions.
struct SystemExport {
    const char* library;
    const char* function;
    FARPROC address;
};

const SystemExport* Exports(size_t& count) {
    static const SystemExport table[] = {
        {"user32.dll", "ChangeWindowMessageFilter", reinterpret_cast<FARPROC>(&ChangeWindowMessageFilter)},
    };
    count = sizeof table / sizeof table[0];
    return table;
}

// A module handle names its library by its place in the table, plus one.
HMODULE ModuleOf(size_t index) {
    // The +1 keeps a null handle invalid, so the first entry is module 1.
    return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(index + 1));
}

bool Missing(const std::string& library, const std::string& function) {
    SystemState& s = State();
    std::lock_guard guard(s.lock);
    // An empty function stands for the whole library, which is what LoadLibraryA checks.
    return s.missing.count({library, function}) != 0;
}

} // namespace

BOOL GetVersionExA(OSVERSIONINFOA* info) {
    // The caller must set dwOSVersionInfoSize to exactly this size; any other value fails before
    // anything is written.
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA))
        return FALSE;
    SystemState& s = State();
    std::lock_guard guard(s.lock);
    if (s.major == 0)
        return FALSE;
    info->dwMajorVersion = s.major;
    info->dwMinorVersion = s.minor;
    info->dwBuildNumber = 0;
    info->dwPlatformId = 2; // the NT family
    info->szCSDVersion[0] = '\0';
    return TRUE;
}

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*) {
    static const std::pair<DWORD, const char*> texts[] = {
        {0, "The operation completed successfully.\r\n"},
        {2, "The system cannot find the file specified.\r\n"},
        {3, "The system cannot find the path specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {8, "Not enough memory resources are available to process this command.\r\n"},
        {87, "The parameter is incorrect.\r\n"},
        {ERROR_MOD_NOT_FOUND, "The specified module could not be found.\r\n"},
        {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found.\r\n"},
        {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\r\n"},
    };
    // Only system messages written into a real buffer are served; otherwise error 87 is set, whose
    // text in the table above is the parameter one.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer || size == 0) {
        SetLastError(87);
        return 0;
    }
    for (const auto& [code, text] : texts)
        if (code == messageId) {
            // Truncated to leave room for the NUL: with size 10, nine characters are copied and 9
            // is returned, the count leaving out the NUL.
            const size_t n = std::min<size_t>(std::strlen(text), size - 1);
            std::memcpy(buffer, text, n);
            buffer[n] = '\0';
            return DWORD(n);
        }
    buffer[0] = '\0';
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
}

HMODULE LoadLibraryA(LPCSTR name) {
    // Compared in lower case against the table, so "USER32.DLL" matches; a null name becomes empty
    // and matches nothing.
    const std::string wanted = Lower(name ? name : "");
    size_t count = 0;
    const SystemExport* table = Exports(count);
    for (size_t i = 0; i < count; ++i)
        if (wanted == table[i].library && !Missing(wanted, ""))
            return ModuleOf(i);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    size_t count = 0;
    const SystemExport* table = Exports(count);
    const uintptr_t index = reinterpret_cast<uintptr_t>(module);
    // Handles are 1-based table positions, so 0 or anything past the end is rejected before the
    // table is indexed.
    if (index == 0 || index > count || !name) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    const std::string library = table[index - 1].library;
    for (size_t i = 0; i < count; ++i)
        if (library == table[i].library && std::strcmp(name, table[i].function) == 0 &&
            !Missing(library, name))
            return table[i].address;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    size_t count = 0;
    Exports(count);
    const uintptr_t index = reinterpret_cast<uintptr_t>(module);
    // Nothing is unloaded; this only checks that the handle names a table entry.
    return index != 0 && index <= count ? TRUE : FALSE;
}

COLORREF IconColour(HICON icon) {
    const unsigned n = unsigned(winapi::IconResource(icon));
    // Each channel scales the resource number and keeps its low byte: resource 1 gives RGB(67,
    // 151, 125).
    return RGB((n * 67) & 0xFF, (n * 151) & 0xFF, (n * 29 + 96) & 0xFF);
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
    if (!dc || !icon)
        return FALSE;
    HBRUSH frame = CreateSolidBrush(RGB(0, 0, 0));
    HBRUSH inside = CreateSolidBrush(IconColour(icon));
    // A 32-by-32 square: a one-pixel black frame around a fill in the icon's colour.
    const RECT outer{x, y, x + 32, y + 32}, inner{x + 1, y + 1, x + 31, y + 31};
    // The fill is skipped if the frame fails, and both brushes are freed either way.
    const bool drawn = FillRect(dc, &outer, frame) && FillRect(dc, &inner, inside);
    DeleteObject(frame);
    DeleteObject(inside);
    return drawn ? TRUE : FALSE;
}

namespace winapi {

void SetReportedVersion(DWORD major, DWORD minor) {
    SystemState& s = State();
    std::lock_guard guard(s.lock);
    s.major = major;
    s.minor = minor;
}

void SetSystemExportMissing(const std::string& library, const std::string& function, bool missing) {
    SystemState& s = State();
    std::lock_guard guard(s.lock);
    // The library is stored in lower case to match the table's names; the function keeps its case,
    // since GetProcAddress compares it exactly.
    const auto key = std::make_pair(Lower(library), function);
    if (missing)
        s.missing.insert(key);
    else
        s.missing.erase(key);
}

} // namespace winapi
