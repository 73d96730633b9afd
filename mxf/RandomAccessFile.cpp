#include "RandomAccessFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "VelFilePath.h"
#include "winapi/drives.h"

RandomAccessFile::RandomAccessFile(const TCHAR* path) {
    if (path && path[0])
        m_path = path;
}

RandomAccessFile::~RandomAccessFile() { Reset(); }

bool RandomAccessFile::Open(const TCHAR* path, DWORD flags) {
    if (path && path[0])
        m_path = path;
    m_openFailure = {};
    if (m_path.IsEmpty()) {
        m_openFailure = {-1, winapi::MediaOpenFailure::System, ENOENT};
        return false;
    }
    DWORD access = 0;
    if (flags & 1)
        access |= GENERIC_READ;
    if (flags & 2)
        access |= GENERIC_WRITE;
    if (access == 0)
        access = GENERIC_READ;
    // Paths written the Windows way ("E:\CONTENTS\...") go through the drive table; card copies keep
    // upper-case names, so a name not found as written is looked up without regard to case.
    std::string native = winapi::ResolveWindowsPath(OrvToUtf8(m_path.GetText()));
    if (native.empty()) {
        m_openFailure = {-1, winapi::MediaOpenFailure::System, ENOENT};
        return false;
    }
    winapi::MediaFile opened = winapi::OpenMediaFile(native.c_str(), access);
    if (opened.failure == winapi::MediaOpenFailure::System && opened.error == ENOENT) {
        ORVString found = VelFilePath::FindNoCase(OrvFromUtf8(native).c_str());
        opened = winapi::OpenMediaFile(OrvToUtf8(found.GetText()).c_str(), access);
    }
    if (opened.descriptor < 0) {
        m_openFailure = opened;
        return false;
    }
    // A handle still open from before would otherwise be lost with its descriptor.
    Close();
    m_handle = opened.descriptor;
    return true;
}

bool RandomAccessFile::Read(void* buffer, DWORD count, DWORD* bytesRead) {
    DWORD total = 0;
    bool ok = IsOpen() && (buffer || count == 0);
    while (ok && total < count) {
        ssize_t n = ::read(m_handle, static_cast<char*>(buffer) + total, count - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        total += static_cast<DWORD>(n);
    }
    if (bytesRead)
        *bytesRead = total;
    return ok && total == count;
}

int64_t RandomAccessFile::Seek(int64_t distance, DWORD moveMethod) {
    if (!IsOpen())
        return 0;
    int whence = moveMethod == FILE_CURRENT ? SEEK_CUR : moveMethod == FILE_END ? SEEK_END : SEEK_SET;
    off_t position = ::lseek(m_handle, static_cast<off_t>(distance), whence);
    return position < 0 ? 0 : static_cast<int64_t>(position);
}

int64_t RandomAccessFile::Tell() {
    if (!IsOpen())
        return 0;
    off_t position = ::lseek(m_handle, 0, SEEK_CUR);
    return position < 0 ? 0 : static_cast<int64_t>(position);
}

int64_t RandomAccessFile::Size() {
    struct stat info;
    if (!IsOpen() || fstat(m_handle, &info) != 0)
        return 0;
    return static_cast<int64_t>(info.st_size);
}

void RandomAccessFile::Close() {
    if (IsOpen()) {
        ::close(m_handle);
        m_handle = InvalidHandle;
    }
}

RandomAccessFile::Handle RandomAccessFile::TakeHandle(RandomAccessFile& other) {
    if (&other == this)
        return m_handle;
    Close();
    m_path = other.m_path;
    m_handle = other.m_handle;
    other.m_handle = InvalidHandle;
    return m_handle;
}
