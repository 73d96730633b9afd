#include "winapi/outputfile.h"

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace winapi {

namespace {

constexpr char PartSuffix[] = ".part";
constexpr size_t PartSuffixLength = sizeof PartSuffix - 1;
// The longest file name the usual file systems hold, in bytes.
constexpr size_t NameLimit = 255;
// The disk is set to work on what was written each time this much has gathered, so that it writes
// while the rest is still being made and the flush before the rename finds little left to do.
constexpr int64_t WritebackStep = int64_t(8) << 20;

// Makes the rename durable: the folder's entry reaches the disk with the file it names.
// Renames from to to unless to exists (then -1 with EEXIST). Where the file system cannot rename
// that way, a hard link made under the new name does the same, the old name removed after it.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    if (::link(from.c_str(), to.c_str()) != 0)
        return -1;
    ::unlink(from.c_str());
    return 0;
}

void SyncFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // Some file systems refuse to sync a folder; the file itself is already on the disk.
        (void)::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void IgnoreFileSizeSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

OutputFile::~OutputFile() {
    Discard();
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_failed(other.m_failed), m_diskFull(other.m_diskFull),
      m_end(other.m_end), m_writebackFrom(other.m_writebackFrom), m_error(std::move(other.m_error)),
      m_final(std::move(other.m_final)), m_part(std::move(other.m_part)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        Discard();
        m_fd = std::exchange(other.m_fd, -1);
        m_failed = other.m_failed;
        m_diskFull = other.m_diskFull;
        m_end = other.m_end;
        m_writebackFrom = other.m_writebackFrom;
        m_error = std::move(other.m_error);
        m_final = std::move(other.m_final);
        m_part = std::move(other.m_part);
    }
    return *this;
}

std::string OutputFile::PartPathFor(const std::string& finalPath) {
    const size_t slash = finalPath.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string part = finalPath;
    if (finalPath.size() - nameStart + PartSuffixLength > NameLimit) {
        size_t cut = nameStart + NameLimit - PartSuffixLength;
        // Never in the middle of a UTF-8 character.
        while (cut > nameStart && (static_cast<unsigned char>(part[cut]) & 0xC0) == 0x80)
            --cut;
        part.resize(cut);
    }
    return part + PartSuffix;
}

void OutputFile::Fail(int error) {
    if (m_failed)
        return;
    m_failed = true;
    m_diskFull = error == ENOSPC || error == EFBIG || error == EDQUOT;
    m_error = std::strerror(error);
}

bool OutputFile::Create(const std::string& finalPath) {
    Discard();
    m_failed = false;
    m_diskFull = false;
    m_error.clear();
    m_end = 0;
    m_writebackFrom = 0;
    m_final = finalPath;
    m_part = PartPathFor(finalPath);
    if (finalPath.empty() || finalPath.back() == '/') {
        Fail(EISDIR);
        return false;
    }
    // A part file of an earlier run (or anything planted under its name) goes first, and the new one
    // must be made here: a link left at the part name is never followed.
    if (::unlink(m_part.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) {
        Fail(errno);
        return false;
    }
    m_fd = ::open(m_part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        Fail(errno);
        return false;
    }
    return true;
}

bool OutputFile::WriteAt(int64_t offset, const void* data, size_t n) {
    return WriteAt(offset, data, n, nullptr, 0);
}

bool OutputFile::WriteAt(int64_t offset, const void* first, size_t n1, const void* second, size_t n2) {
    if (m_failed || m_fd < 0 || offset < 0)
        return false;
    iovec parts[2] = {{const_cast<void*>(first), n1}, {const_cast<void*>(second), n2}};
    int64_t at = offset;
    while (parts[0].iov_len + parts[1].iov_len > 0) {
        iovec* from = parts[0].iov_len > 0 ? &parts[0] : &parts[1];
        const ssize_t w = ::pwritev(m_fd, from, int(&parts[2] - from), off_t(at));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
            return false;
        }
        if (w == 0) {
            Fail(ENOSPC);
            return false;
        }
        at += w;
        // A short write leaves the rest for the next round.
        size_t left = size_t(w);
        for (iovec& part : parts) {
            const size_t took = std::min(left, part.iov_len);
            part.iov_base = static_cast<unsigned char*>(part.iov_base) + took;
            part.iov_len -= took;
            left -= took;
        }
    }
    if (at > m_end)
        m_end = at;
    return StartWriteback();
}

bool OutputFile::CopyFrom(int64_t offset, int sourceFd, int64_t sourceOffset, size_t n, size_t& copied) {
    copied = 0;
    if (m_failed || m_fd < 0 || offset < 0 || sourceFd < 0 || sourceOffset < 0)
        return false;
    off_t in = off_t(sourceOffset);
    off_t out = off_t(offset);
    bool inKernel = true;
    std::vector<unsigned char> buffer;
    while (copied < n) {
        const size_t want = n - copied;
        if (inKernel) {
            const ssize_t c = ::copy_file_range(sourceFd, &in, m_fd, &out, want, 0);
            if (c > 0) {
                copied += size_t(c);
                continue;
            }
            if (c == 0)
                break; // the source ended
            if (errno == EINTR)
                continue;
            // Kernels and file systems that cannot copy between these files: through memory instead.
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                errno == EBADF) {
                inKernel = false;
                continue;
            }
            Fail(errno);
            return false;
        }
        if (buffer.empty())
            buffer.resize(std::min<size_t>(n, size_t(1) << 20));
        const ssize_t r = ::pread(sourceFd, buffer.data(), std::min(want, buffer.size()), in);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
            return false;
        }
        if (r == 0)
            break;
        if (!WriteAt(int64_t(out), buffer.data(), size_t(r)))
            return false;
        in += r;
        out += r;
        copied += size_t(r);
    }
    if (int64_t(out) > m_end)
        m_end = int64_t(out);
    return StartWriteback() && copied == n;
}

bool OutputFile::StartWriteback() {
    if (m_end - m_writebackFrom < WritebackStep)
        return true;
    // Only starts the writing, without waiting for it: a failure of the disk on the way is still
    // reported by the flush in Commit. A file system that cannot do this is simply flushed at the end.
    if (::sync_file_range(m_fd, off_t(m_writebackFrom), off_t(m_end - m_writebackFrom),
                          SYNC_FILE_RANGE_WRITE) != 0) {
        if (errno == EIO || errno == ENOSPC || errno == EDQUOT) {
            Fail(errno);
            return false;
        }
    }
    m_writebackFrom = m_end;
    return true;
}

bool OutputFile::Append(const void* data, size_t n) {
    return WriteAt(m_end, data, n);
}

bool OutputFile::SetLength(int64_t length) {
    if (m_failed || m_fd < 0 || length < 0)
        return false;
    if (::ftruncate(m_fd, off_t(length)) != 0) {
        Fail(errno);
        return false;
    }
    m_end = length;
    m_writebackFrom = std::min(m_writebackFrom, length);
    return true;
}

bool OutputFile::Commit() {
    return Finish(true);
}

bool OutputFile::CommitNew() {
    return Finish(false);
}

bool OutputFile::Finish(bool replace) {
    if (m_fd < 0 || m_failed) {
        Fail(EBADF); // kept only when nothing failed before: a file that was never made
        CloseAndRemove();
        return false;
    }
    // A file that is not wholly on the disk must not get the final name: fsync reports the writes
    // the disk could not take after all.
    if (::fsync(m_fd) != 0 && errno != EINVAL) {
        Fail(errno);
        CloseAndRemove();
        return false;
    }
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0) {
        Fail(errno);
        ::unlink(m_part.c_str());
        return false;
    }
    if ((replace ? ::rename(m_part.c_str(), m_final.c_str()) : RenameNoReplace(m_part, m_final)) != 0) {
        Fail(errno);
        ::unlink(m_part.c_str());
        return false;
    }
    SyncFolderOf(m_final);
    return true;
}

bool RenameNewFile(const std::string& partPath, const std::string& finalPath) {
    if (RenameNoReplace(partPath, finalPath) != 0)
        return false;
    SyncFolderOf(finalPath);
    return true;
}

void OutputFile::Discard() {
    CloseAndRemove();
}

void OutputFile::CloseAndRemove() {
    if (m_fd < 0)
        return;
    ::close(std::exchange(m_fd, -1));
    ::unlink(m_part.c_str());
}

} // namespace winapi
