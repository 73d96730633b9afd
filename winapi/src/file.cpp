#include "winapi/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace winapi {

namespace {

MediaFile Refused(MediaOpenFailure failure, int error) {
    MediaFile file;
    file.failure = failure;
    file.error = error;
    return file;
}

} // namespace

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
    return !(flags & O_TRUNC) || write;
}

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

MediaFile OpenMediaFile(const char* path, DWORD access, DWORD creation) {
    int flags = 0;
    if (!path || !path[0])
        return Refused(MediaOpenFailure::System, ENOENT);
    if (!OpenFlagsFor(access, creation, flags))
        return Refused(MediaOpenFailure::System, EINVAL);
    int fd;
    do
        fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        // A folder, or a FIFO that has no reader for a write, is refused by the system itself; the
        // user is told what the path is rather than the system's word for it.
        struct stat info;
        if ((error == EISDIR || error == ENXIO) && ::stat(path, &info) == 0 && !S_ISREG(info.st_mode))
            return Refused(MediaOpenFailure::NotRegular, error);
        return Refused(MediaOpenFailure::System, error);
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return Refused(MediaOpenFailure::System, error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Refused(MediaOpenFailure::NotRegular, 0);
    }
    // Reads and writes of a regular file wait as usual.
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return Refused(MediaOpenFailure::System, error);
    }
    MediaFile file;
    file.descriptor = fd;
    return file;
}

std::string MediaOpenFailureText(const MediaFile& file) {
    switch (file.failure) {
    case MediaOpenFailure::None:
        return {};
    case MediaOpenFailure::NotRegular:
        return "not a regular file";
    case MediaOpenFailure::System:
        break;
    }
    return std::strerror(file.error);
}

} // namespace winapi
