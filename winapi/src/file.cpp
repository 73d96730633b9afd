/*
 * Wraps POSIX file calls for the layer: opening with Windows access and creation codes, looping
 * and positioned reads and writes, folder checks, locking and listing. OpenFlagsFor turns the
 * access and creation pair into open flags for two openers. OpenRegular backs OpenMediaFile and
 * OpenOwnMediaFile and reports in a MediaFile why an open was refused. OpenDescriptor returns a
 * bare descriptor and leaves errno set on failure. LockFolder hands back a UniqueFd holding an
 * exclusive flock, and CreateHardLinkW resolves both drive paths through the drive table before
 * linking.
 */
#include "winapi/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "winapi/drives.h"
#include "winapi/utf.h"

namespace winapi {

namespace {

// Builds a refused result holding the failure kind and the errno value behind it, or 0 when the
// refusal is not a system error.
MediaFile Refused(MediaOpenFailure failure, int error) {
    MediaFile file;
    file.failure = failure;
    file.error = error;
    return file;
}

} // namespace

// Closes the descriptor held, if any, before adopting fd.
void UniqueFd::Reset(int fd) {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

// An empty folder yields the bare name, and a folder already ending in '/' gets no second slash:
// ("a/", "b") and ("a", "b") both give "a/b".
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// Fails unless GENERIC_READ or GENERIC_WRITE is asked for; each creation code adds its O_CREAT,
// O_EXCL or O_TRUNC flags, and an unknown code fails.
bool OpenFlagsFor(DWORD access, DWORD creation, int& flags) {
    const bool read = (access & GENERIC_READ) != 0;
    const bool write = (access & GENERIC_WRITE) != 0;
    if (!read && !write)
        return false;
    flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (creation) {
    case OPEN_EXISTING:
        break;
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
    default:
        return false;
    }
    // Truncating needs write access. O_TRUNC with O_RDONLY is unspecified by POSIX, so a read-only
    // CREATE_ALWAYS or TRUNCATE_EXISTING is refused.
    return !(flags & O_TRUNC) || write;
}

// Loops until all bytes are read, end of file is reached or an error occurs, and restarts after
// EINTR. The count it returns is short only at end of file or on an error.
size_t ReadUpTo(int descriptor, void* data, size_t bytes) {
    auto* p = static_cast<unsigned char*>(data);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t got = ::read(descriptor, p + done, bytes - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += size_t(got);
    }
    return done;
}

namespace {

// ownOnly adds O_NOFOLLOW and a check against the effective user id, so a symbolic link in the
// last component, or a file of another user, is refused.
MediaFile OpenRegular(const char* path, DWORD access, DWORD creation, bool ownOnly) {
    int flags = 0;
    // A null or empty path is reported as ENOENT.
    if (!path || !path[0])
        return Refused(MediaOpenFailure::System, ENOENT);
    if (!OpenFlagsFor(access, creation, flags))
        return Refused(MediaOpenFailure::System, EINVAL);
    if (ownOnly)
        flags |= O_NOFOLLOW;
    int fd;
    // O_NONBLOCK keeps the open itself from waiting, for example on a FIFO with no writer. It is
    // cleared below once the file is known to be regular, and the open is retried while
    // interrupted.
    do
        fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        // A folder, or a FIFO that has no reader for a write, is refused by the system itself; the
        // user is told what the path is rather than the system's word for it. So is a link that is
        // not followed.
        struct stat info;
        if ((error == EISDIR || error == ENXIO) && ::stat(path, &info) == 0 && !S_ISREG(info.st_mode))
            return Refused(MediaOpenFailure::NotRegular, error);
        // With O_NOFOLLOW, a symbolic link in the last component fails with ELOOP.
        if (ownOnly && error == ELOOP)
            return Refused(MediaOpenFailure::NotRegular, error);
        return Refused(MediaOpenFailure::System, error);
    }
    struct stat info;
    // The checks run on the opened descriptor rather than the path, so they describe the very file
    // that was opened.
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return Refused(MediaOpenFailure::System, error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Refused(MediaOpenFailure::NotRegular, 0);
    }
    if (ownOnly && info.st_uid != geteuid()) {
        ::close(fd);
        return Refused(MediaOpenFailure::NotOwned, 0);
    }
    // Reads and writes of a regular file wait as usual.
    const int status = fcntl(fd, F_GETFL);
    // If O_NONBLOCK cannot be cleared, the descriptor is closed, so a non-blocking descriptor is
    // never handed out.
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return Refused(MediaOpenFailure::System, error);
    }
    MediaFile file;
    file.descriptor = fd;
    return file;
}

} // namespace

MediaFile OpenMediaFile(const char* path, DWORD access, DWORD creation) {
    return OpenRegular(path, access, creation, false);
}

MediaFile OpenOwnMediaFile(const char* path, DWORD access, DWORD creation) {
    return OpenRegular(path, access, creation, true);
}

// Gives empty text on success, fixed text for the two refusals the layer makes itself, and
// strerror of the saved errno for system failures.
std::string MediaOpenFailureText(const MediaFile& file) {
    switch (file.failure) {
    case MediaOpenFailure::None:
        return {};
    case MediaOpenFailure::NotRegular:
        return "not a regular file";
    case MediaOpenFailure::NotOwned:
        return "the file belongs to another user";
    case MediaOpenFailure::System:
        break;
    }
    return std::strerror(file.error);
}

// Unlike OpenRegular, a null path is the only path check. No file-type check is made, new files
// get mode 0644 before the umask, and the open is not retried on EINTR.
int OpenDescriptor(const char* path, DWORD access, DWORD creation, DWORD flagsAndAttributes) {
    int flags = 0;
    if (!path) {
        errno = ENOENT;
        return -1;
    }
    if (!OpenFlagsFor(access, creation, flags)) {
        errno = EINVAL;
        return -1;
    }
    // FILE_FLAG_NO_BUFFERING maps to O_DIRECT, which the kernel may pair with alignment
    // requirements on later reads and writes.
    if (flagsAndAttributes & FILE_FLAG_NO_BUFFERING)
        flags |= O_DIRECT;
    const int fd = ::open(path, flags | O_CLOEXEC, 0644);
    // Only advice: a system that takes none reads the file all the same.
    if (fd >= 0 && (flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN))
        (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

// Turns O_DIRECT off on an open descriptor while keeping every other status flag;
// BypassSystemCache below turns it back on the same way.
bool UseSystemCache(int descriptor) {
    const int flags = fcntl(descriptor, F_GETFL);
    return flags >= 0 && fcntl(descriptor, F_SETFL, flags & ~O_DIRECT) == 0;
}

bool BypassSystemCache(int descriptor) {
    const int flags = fcntl(descriptor, F_GETFL);
    return flags >= 0 && fcntl(descriptor, F_SETFL, flags | O_DIRECT) == 0;
}

bool CloseDescriptor(int descriptor) {
    return ::close(descriptor) == 0;
}

// This and the two calls below return what the system call returns: -1 with errno set on failure,
// and otherwise a count that may be short.
int64_t ReadSome(int descriptor, void* data, size_t bytes) {
    return ::read(descriptor, data, bytes);
}

int64_t ReadAt(int descriptor, int64_t offset, void* data, size_t bytes) {
    return ::pread(descriptor, data, bytes, off_t(offset));
}

int64_t WriteAt(int descriptor, int64_t offset, const void* data, size_t bytes) {
    return ::pwrite(descriptor, data, bytes, off_t(offset));
}

// Unlike ReadUpTo, a write that moves zero bytes counts as failure rather than the end; EINTR is
// retried.
bool WriteAll(int descriptor, const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t put = ::write(descriptor, p + done, bytes - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += size_t(put);
    }
    return true;
}

// Returns the new offset from lseek, or -1 with errno EINVAL for an unknown move method.
int64_t SetFilePosition(int descriptor, int64_t distance, DWORD moveMethod) {
    int whence;
    switch (moveMethod) {
    case FILE_BEGIN:
        whence = SEEK_SET;
        break;
    case FILE_CURRENT:
        whence = SEEK_CUR;
        break;
    case FILE_END:
        whence = SEEK_END;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    return ::lseek(descriptor, off_t(distance), whence);
}

int64_t FileSize(int descriptor) {
    struct stat info;
    if (fstat(descriptor, &info) != 0)
        return -1;
    return info.st_size;
}

bool SetFileLength(int descriptor, int64_t length) {
    return ::ftruncate(descriptor, off_t(length)) == 0;
}

bool IsFolder(const char* path) {
    struct stat info;
    return path && path[0] && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool MakeFolder(const char* path) {
    if (!path) {
        errno = ENOENT;
        return false;
    }
    return ::mkdir(path, 0777) == 0;
}

// Succeeds when the folder already exists or is made. When mkdir fails, a folder that appeared in
// the meantime still counts as success, and EEXIST caused by a non-folder is reported as ENOTDIR.
bool EnsureFolder(const std::string& path) {
    if (IsFolder(path.c_str()))
        return true;
    if (MakeFolder(path.c_str()))
        return IsFolder(path.c_str());
    const int error = errno == EEXIST ? ENOTDIR : errno;
    if (IsFolder(path.c_str()))
        return true;
    errno = error;
    return false;
}

UniqueFd LockFolder(const char* path) {
    if (!path || !path[0]) {
        errno = ENOENT;
        return UniqueFd();
    }
    // The folder's own descriptor is locked without blocking. A lock held elsewhere fails at once
    // and returns an empty UniqueFd, with errno kept across the close in Reset. The lock lasts as
    // long as the returned UniqueFd holds the descriptor.
    UniqueFd folder(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return folder;
    int locked;
    do
        locked = ::flock(folder.Get(), LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        folder.Reset();
        errno = error;
    }
    return folder;
}

bool RemoveFile(const char* path) {
    if (!path) {
        errno = ENOENT;
        return false;
    }
    return ::unlink(path) == 0;
}

bool MakeHardLink(const char* existing, const char* newName) {
    if (!existing || !newName) {
        errno = ENOENT;
        return false;
    }
    return ::link(existing, newName) == 0;
}

// take receives each entry name that readdir reports, "." and ".." included, until it returns
// false. The result is true only when the whole listing was read without error.
bool ListFolder(const char* path, const std::function<bool(const char* name)>& take) {
    if (!path) {
        errno = ENOENT;
        return false;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(path), closedir);
    if (!folder)
        return false;
    for (;;) {
        // The end of the listing and a failure both answer null; only a failure sets errno.
        errno = 0;
        const dirent* entry = readdir(folder.get());
        if (!entry)
            return errno == 0;
        if (!take(entry->d_name))
            return false;
    }
}

} // namespace winapi

// The arguments come in the platform's order, new name first. Both names are resolved through the
// drive table, and an unmapped drive gives ENOENT.
BOOL CreateHardLinkW(LPCWSTR newName, LPCWSTR existing, void* /*securityAttributes*/) {
    if (!newName || !existing) {
        errno = ENOENT;
        return FALSE;
    }
    const std::string to = winapi::ResolveWindowsPath(winapi::ToUtf8(newName));
    const std::string from = winapi::ResolveWindowsPath(winapi::ToUtf8(existing));
    if (to.empty() || from.empty()) {
        errno = ENOENT;
        return FALSE;
    }
    return winapi::MakeHardLink(from.c_str(), to.c_str()) ? TRUE : FALSE;
}
