#include "RandomAccessFile.h"

#include <cerrno>
#include <string>

#include "VelFilePath.h"
#include "winapi/drives.h"

RandomAccessFile::RandomAccessFile(const TCHAR* path) {
    if (path && path[0])
        m_path = path;
}

RandomAccessFile::~RandomAccessFile() {
    Reset();
}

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
    const bool ok = IsOpen() && (buffer || count == 0);
    // A failed read ends short like the file's end: either way not all count bytes came.
    if (ok)
        total = static_cast<DWORD>(winapi::ReadUpTo(m_handle, buffer, count));
    if (bytesRead)
        *bytesRead = total;
    return ok && total == count;
}

int64_t RandomAccessFile::Seek(int64_t distance, DWORD moveMethod) {
    if (!IsOpen())
        return 0;
    const DWORD method = moveMethod == FILE_CURRENT || moveMethod == FILE_END ? moveMethod : FILE_BEGIN;
    const int64_t position = winapi::SetFilePosition(m_handle, distance, method);
    return position < 0 ? 0 : position;
}

int64_t RandomAccessFile::Tell() {
    if (!IsOpen())
        return 0;
    const int64_t position = winapi::SetFilePosition(m_handle, 0, FILE_CURRENT);
    return position < 0 ? 0 : position;
}

int64_t RandomAccessFile::Size() {
    const int64_t size = IsOpen() ? winapi::FileSize(m_handle) : -1;
    return size < 0 ? 0 : size;
}

void RandomAccessFile::Close() {
    if (IsOpen()) {
        winapi::CloseDescriptor(m_handle);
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
