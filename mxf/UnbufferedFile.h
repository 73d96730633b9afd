// Streams a large file through two aligned 1 MiB buffers past the system file cache: reading front to
// back with one block of read-ahead, writing with one block of write-behind. Each buffer has a helper
// thread that runs its transfers, so the read of the next block is under way while the caller still
// waits for the current one; the caller's thread copies into and out of the buffers meanwhile. Direct
// I/O where the file system allows it, plain I/O otherwise (older kernels' tmpfs has none).
//
// One record is used by one thread. A buffer is never touched while a transfer on it is in flight,
// and every transfer's result reaches the caller: a failed read or write is a failed call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "winapi/file.h"
#include "winapi/types.h"

class UnbufferedFile {
public:
    static constexpr DWORD BufferBytes = 1048576;
    // The last error Open leaves when the two buffers cannot be had.
    static constexpr DWORD BufferAllocationError = 0x11223322;

    // Opens path with the access (GENERIC_READ and/or GENERIC_WRITE) and creation disposition
    // (CREATE_NEW ... TRUNCATE_EXISTING); share mode and flags have no meaning here and are taken for
    // the callers' sake. Answers null when the file cannot be opened or the buffers cannot be had;
    // LastError() then says why (an errno value, or BufferAllocationError). rawHandle receives the
    // descriptor of the open file.
    static std::unique_ptr<UnbufferedFile> Open(const char* path, DWORD access, DWORD shareMode,
                                                DWORD creationDisposition, DWORD flags,
                                                int* rawHandle = nullptr);
    // The calling thread's reason for the last failed Open.
    static DWORD LastError();

    // Only Open makes records.
    class Key {
        friend class UnbufferedFile;
        Key() = default;
    };
    explicit UnbufferedFile(Key) {}

    ~UnbufferedFile(); // closes the file when Close was not called (its result is then lost)
    UnbufferedFile(const UnbufferedFile&) = delete;
    UnbufferedFile& operator=(const UnbufferedFile&) = delete;

    // Copies up to count bytes from the read position onward and advances it. bytesRead receives the
    // bytes copied: fewer than count only at the end of the file (0 at or past it), which is not an
    // error. Answers false when a transfer failed, the file was not opened for reading, or the record
    // has been written to (a record opened for both reads first, then writes from offset 0).
    bool Read(void* buffer, DWORD count, DWORD* bytesRead);
    // Appends count bytes; each full 1 MiB block goes to the file behind the caller's back. Answers
    // false (bytesWritten 0) when this or an earlier block could not be written, or the file was not
    // opened for writing; once a write failed every later Write and Close fails too.
    bool Write(const void* data, DWORD count, DWORD* bytesWritten);
    // Finishes the transfers in flight; a writer then writes its last partial block and cuts the file
    // at the bytes written (an older, longer file leaves no tail). Answers false when anything of that
    // failed, or for a record already closed.
    bool Close();

    bool IsWriter() const { return (m_access & GENERIC_WRITE) != 0; }
    bool IsDirect() const { return m_direct; }
    int64_t GetReadPosition() const { return m_readPosition; }
    const std::string& GetPath() const { return m_path; }
    // Bytes handed to Write so far.
    int64_t GetBytesWritten() const { return m_blockOffset + m_writeFill; }

private:
    struct BufferFree {
        void operator()(uint8_t* p) const;
    };
    using Buffer = std::unique_ptr<uint8_t, BufferFree>;
    // What a buffer holds: the block at offset, valid bytes of it; a transfer may be in flight.
    struct Transfer {
        int slot = -1;
        bool write = false;
        int64_t offset = 0;
        DWORD bytes = 0;
    };
    struct Slot {
        Buffer data;
        int64_t offset = -1;
        DWORD valid = 0;
        bool busy = false;    // a transfer is waiting for or in the slot's helper thread
        bool started = false; // the helper thread has taken it
        Transfer pending;
        std::thread thread;
    };

    void Worker(int slot);
    // Hands a transfer to the slot's helper thread once the slot's last transfer has ended.
    void Issue(int slot, bool write, int64_t offset, DWORD bytes);
    // Waits until the slot has no transfer in flight; false when a transfer failed.
    bool WaitSlot(int slot);
    // Runs one transfer on the calling thread; answers the bytes moved, -1 with errno on failure.
    int64_t Transfer1(const Transfer& t);
    // Makes the block at offset the current one of the reader, with the next block's read under way;
    // false when its read failed.
    bool LoadBlock(int64_t offset);
    void StopWorker();

    int m_fd = -1;
    DWORD m_access = 0;
    std::atomic<bool> m_direct{false};
    std::string m_path;
    Slot m_slots[2];
    int m_current = -1;        // the reader's slot of the current block; the writer's filling slot
    DWORD m_writeFill = 0;     // bytes waiting in the writer's filling slot
    int64_t m_blockOffset = 0; // the writer's next block offset
    int64_t m_readPosition = 0;
    bool m_failed = false;  // a write failed: the record answers false from then on
    bool m_writing = false; // a Write came: the buffers hold blocks going out, not coming in
    bool m_closed = false;

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    bool m_stop = false;
};
