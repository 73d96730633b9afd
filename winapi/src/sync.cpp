/*
 * Keeps each thread's last error code and provides named mutexes that report, through that error,
 * whether another handle in this or another process already holds the same name. Each named handle
 * keeps a shared flock on a file under the runtime folder, and a creator that can briefly take
 * that lock exclusively is the first. Handles stay owned by a process-wide map until CloseHandle
 * removes them and closes the descriptor.
 */
#include "winapi/sync.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "winapi/messages.h"

namespace {

// Each thread sees only the codes its own calls set; it starts at 0, success.
thread_local DWORD t_lastError = 0;

// A HANDLE is the address of one of these; fd stays -1 for a mutex created without a name.
struct MutexHandle {
    int fd = -1; // the shared lock lives as long as the descriptor
};

struct Handles {
    std::mutex lock;
    std::map<HANDLE, std::unique_ptr<MutexHandle>> open;
};

Handles& AllHandles() {
    // Allocated once and never freed, so handles can still be closed while other statics are being
    // destroyed.
    static Handles* handles = new Handles;
    return *handles;
}

// Names may hold any character: the file name keeps letters, digits and a few marks and spells the
// rest as hex, so two names never share a file.
std::string FileNameOf(const std::string& name) {
    static const char Hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.') {
            out += char(c);
        } else {
            // '_' is escaped as well (as _5f), so an escape is never mistaken for a literal
            // character: "a b" gives "a_20b".
            out += '_';
            out += Hex[c >> 4];
            out += Hex[c & 15];
        }
    }
    return out;
}

bool LockWait(int fd, int operation) {
    while (flock(fd, operation) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

} // namespace

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD error) {
    t_lastError = error;
}

HANDLE CreateMutexA(void*, BOOL, LPCSTR name) {
    auto handle = std::make_unique<MutexHandle>();
    bool existed = false;
    // A null or empty name makes an unnamed handle that touches no file and never reports an
    // existing one.
    if (name && *name) {
        const std::string runtime = winapi::RuntimeFolder();
        const std::string folder = runtime + "/mutex";
        if (runtime.empty() || (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)) {
            SetLastError(DWORD(ERROR_ACCESS_DENIED));
            return nullptr;
        }
        const std::string file = folder + "/" + FileNameOf(name);
        // The guard makes "take it alone, else share it" one step for every opener.
        const int guard = open((file + ".guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // Every opener of this name holds the guard exclusively here, so the test and the sharing
        // below run for one opener at a time.
        if (guard < 0 || fd < 0 || !LockWait(guard, LOCK_EX)) {
            if (guard >= 0)
                close(guard);
            if (fd >= 0)
                close(fd);
            SetLastError(DWORD(ERROR_ACCESS_DENIED));
            return nullptr;
        }
        // An exclusive lock is granted only when no other descriptor holds the shared lock, so
        // success means this is the first handle of the name.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            LockWait(fd, LOCK_SH); // a conversion: nobody can come between under the guard
        } else {
            existed = true;
            // Joining the share keeps the name held for as long as this handle stays open.
            LockWait(fd, LOCK_SH);
        }
        flock(guard, LOCK_UN);
        close(guard);
        handle->fd = fd;
    }
    HANDLE result = handle.get();
    {
        Handles& h = AllHandles();
        std::lock_guard guard(h.lock);
        h.open.emplace(result, std::move(handle));
    }
    // Success sets the error to 0, so callers can check ERROR_ALREADY_EXISTS right after the call.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : 0);
    return result;
}

BOOL CloseHandle(HANDLE handle) {
    std::unique_ptr<MutexHandle> closing;
    {
        Handles& h = AllHandles();
        std::lock_guard guard(h.lock);
        auto it = h.open.find(handle);
        if (it == h.open.end()) {
            SetLastError(DWORD(ERROR_INVALID_HANDLE));
            return FALSE;
        }
        // Moved out so the descriptor is closed after the map's lock is released.
        closing = std::move(it->second);
        h.open.erase(it);
    }
    // Closing drops this descriptor's shared lock; once the last holder closes, the next creator
    // is first again.
    if (closing->fd >= 0)
        close(closing->fd);
    return TRUE;
}
