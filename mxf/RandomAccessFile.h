// A plain file handle for the P2 readers: the essence file being walked and each audio file kept
// open. Nothing throws; failures show in the results.
#pragma once

#include <cstdint>

#include "ORVString.h"
#include "winapi/file.h"
#include "winapi/types.h"

class RandomAccessFile {
public:
    typedef int Handle;
    static constexpr Handle InvalidHandle = -1;

    RandomAccessFile() = default;
    explicit RandomAccessFile(const TCHAR* path);
    ~RandomAccessFile();
    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;

    // flags bit 0 asks for reading, bit 1 for writing. Only a regular file is opened, and the open
    // never waits on what the path names. A handle open before is closed once the new one is open (a
    // failed Open leaves it as it was).
    bool Open(const TCHAR* path = nullptr, DWORD flags = 1);
    // Why the last Open failed (failure None after a successful one).
    const winapi::MediaFile& GetOpenFailure() const { return m_openFailure; }
    // True only when all count bytes were read; the count actually read goes to bytesRead.
    bool Read(void* buffer, DWORD count, DWORD* bytesRead = nullptr);
    // The new position, or 0 when closed or the move fails.
    int64_t Seek(int64_t distance, DWORD moveMethod);
    int64_t Tell();
    // The file's size in bytes; 0 when closed.
    int64_t Size();
    void Close();
    bool IsOpen() const { return m_handle != InvalidHandle; }
    Handle GetHandle() const { return m_handle; }
    const ORVString& GetPath() const { return m_path; }
    // Closes this record, then takes over the other record's handle and path; the other record is
    // left closed.
    Handle TakeHandle(RandomAccessFile& other);
    void Reset() { Close(); }

private:
    Handle m_handle = InvalidHandle;
    ORVString m_path;
    winapi::MediaFile m_openFailure;
};
