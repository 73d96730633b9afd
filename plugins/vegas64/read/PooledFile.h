// Reads compressed frames out of large clip files past the system cache: each file is read in
// aligned 1 MiB blocks through a process-wide pool of 40 locked 1 MiB buffers shared by every open
// file, and the block after the one being read is fetched ahead on the file's helper thread while the
// caller decodes. Direct I/O where the file system allows it, the system cache otherwise.
//
// A buffer is never copied from, or handed to another read, while a read into it is in flight: every
// wait for a read is bounded, and a read that outlasts the bound is cancelled and waited for before
// the failure is reported. Reads of all files are serialised by the pool's own lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "winapi/file.h"
#include "winapi/types.h"

class PooledFile {
public:
    static constexpr int PoolEntries = 40;
    static constexpr DWORD BlockBytes = 0x100000;
    static constexpr int WaitMilliseconds = 5000;

    // Opens an existing regular file (access GENERIC_READ; share is taken for the callers' sake).
    // Null when it cannot be opened, stands for the invalid handle value.
    static std::unique_ptr<PooledFile> Open(const char16_t* path, DWORD access, DWORD share);
    // Closes the file; a read-ahead still in flight is waited for first. The file's pool entries
    // stay taken until another read takes them.
    ~PooledFile();
    PooledFile(const PooledFile&) = delete;
    PooledFile& operator=(const PooledFile&) = delete;

    // The offset of the next byte Read delivers; the caller sets it before a read.
    void SetPosition(int64_t position) { m_position = position; }
    int64_t GetPosition() const { return m_position; }

    // Copies length bytes from the position into the compressed-frame buffer (from its start),
    // advances the position and adds the bytes delivered to delivered (which is first set to 0).
    // Answers 1 when all came, 0 when the end of the file came first, and -1 (nothing more copied)
    // when a block read failed or outlasted its wait, the length passes the compressed-frame buffer,
    // the position is negative or the file's size cannot be had.
    int Read(DWORD length, DWORD* delivered);
    // Read without the copy where it can: when the bytes lie whole in one block of the pool, *data
    // points at them there and that buffer is held for the caller (handed to no other read, of this
    // file or another) until ReleaseView, the file's next read or its close; otherwise the bytes are
    // copied as Read copies them and *data points at the compressed-frame buffer. *data is null
    // unless the answer is 1.
    int ReadInPlace(DWORD length, DWORD* delivered, const uint8_t** data);
    void ReleaseView();

    // Test hooks. The block reader replaces the read of one block (answer: bytes read, -1 failure);
    // an empty function restores the system read. The wait bound replaces 5000 ms (0 restores it).
    using BlockReader = std::function<int64_t(int descriptor, int64_t offset, uint8_t* buffer, DWORD bytes)>;
    static void SetBlockReaderForTests(BlockReader reader);
    static void SetWaitForTests(int milliseconds);
    struct PoolEntryState {
        int64_t owner;         // 0 never taken, -1 given back, else a file's Id()
        uint64_t stamp;        // the use counter when last taken
        bool inFlight;         // a read into the buffer is running
        const uint8_t* buffer; // null when it could not be allocated (or the pool is not built)
        bool held;             // a view of ReadInPlace points into the buffer
    };
    static PoolEntryState InspectPoolEntry(int index);
    int64_t Id() const { return m_id; }
    int CurrentEntry() const { return m_current; }
    int ReadAheadEntry() const { return m_readAhead; }

    // Only Open makes files.
    class Key {
        friend class PooledFile;
        Key() = default;
    };
    PooledFile(Key, winapi::UniqueFd descriptor, std::u16string path);

private:
    enum class ReadState { Idle, Requested, Running, Done };
    // One read of this file at a time, block read or read-ahead, shared as the platform's overlapped
    // record is.
    struct Overlapped {
        std::mutex lock;
        std::condition_variable changed;
        ReadState state = ReadState::Idle;
        bool cancel = false;
        bool stop = false;
        int64_t offset = -1;
        uint8_t* target = nullptr;
        int64_t result = 0; // bytes read, -1 failure
        bool timedOut = false;
    };

    void Worker();
    int64_t ReadBlock(int64_t offset, uint8_t* buffer);
    void Issue(int entry, int64_t offset);
    // Waits for the file's read (bounded; past the bound it is cancelled and waited for) and clears
    // the entry's in-flight marker. Answers the bytes read, or -1 when it failed or timed out.
    int64_t Finish();
    int TakeEntry();
    void GiveBack(int entry);
    int Fetch(DWORD length, DWORD* delivered, const uint8_t** view);
    void Unhold();

    const int64_t m_id;
    winapi::UniqueFd m_fd;
    std::u16string m_path;
    Overlapped m_overlapped;
    int m_inFlightEntry = -1; // the entry the file's running read fills
    int m_current = -1;
    int m_readAhead = -1;
    int m_held = -1; // the entry a view of ReadInPlace points into
    DWORD m_valid = 0;
    int64_t m_readAheadOffset = -1;
    int64_t m_readAheadBytes = -1; // what the read-ahead gave, -1 failed
    bool m_readAheadPending = false;
    int64_t m_blockStart = 0;
    bool m_blockIsLast = false;
    int64_t m_position = 0;
    std::thread m_worker;
};
