#include "PooledFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "CompressedFrameBuffer.h"
#include "OrvChar.h"
#include "OrvLog.h"
#include "winapi/file.h"

namespace {
// Direct I/O wants buffers, offsets and lengths on the device's block size; page-aligned buffers and
// 1 MiB offsets cover it.
constexpr size_t BufferAlignment = 4096;
constexpr int64_t GivenBack = -1;

struct PoolEntry {
    uint8_t* buffer = nullptr;
    int64_t owner = 0;
    PooledFile* inFlight = nullptr; // the file whose read fills the buffer
    bool held = false;              // a caller decodes from the buffer in place
    uint64_t stamp = 0;
};

// Serialises every read and close against the pool, which all files share.
std::mutex poolMutex;
PoolEntry pool[PooledFile::PoolEntries];
bool poolBuilt = false;
uint64_t useCounter = 0;
std::atomic<int64_t> nextId{1};

std::mutex hookMutex;
PooledFile::BlockReader blockReader;
std::atomic<int> waitMilliseconds{PooledFile::WaitMilliseconds};

// Built on the first read and kept for the life of the process.
void BuildPool() {
    if (poolBuilt)
        return;
    poolBuilt = true;
    for (PoolEntry& entry : pool) {
        entry.buffer = static_cast<uint8_t*>(std::aligned_alloc(BufferAlignment, PooledFile::BlockBytes));
        // Locked where the limit allows; unlocked memory works as well.
        if (entry.buffer)
            mlock(entry.buffer, PooledFile::BlockBytes);
    }
}
} // namespace

std::unique_ptr<PooledFile> PooledFile::Open(const char16_t* path, DWORD access, DWORD /*share*/) {
    if (!path || !*path)
        return nullptr;
    winapi::UniqueFd descriptor(
        winapi::OpenMediaFile(OrvToUtf8(path).c_str(), access, OPEN_EXISTING).descriptor);
    if (!descriptor)
        return nullptr;
    // A file system without direct I/O keeps the system cache.
    winapi::BypassSystemCache(descriptor.Get());
    auto opened = std::make_unique<PooledFile>(Key(), std::move(descriptor), path);
    try {
        opened->m_worker = std::thread([f = opened.get()] { f->Worker(); });
    } catch (const std::system_error&) {
        return nullptr; // the destructor closes the descriptor
    }
    return opened;
}

PooledFile::PooledFile(Key, winapi::UniqueFd descriptor, std::u16string path)
    : m_id(nextId++), m_fd(std::move(descriptor)), m_path(std::move(path)) {}

PooledFile::~PooledFile() {
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        Unhold();
        // The buffer a read-ahead fills goes back to the pool only once the read is over.
        if (m_inFlightEntry >= 0)
            Finish();
    }
    if (m_worker.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_overlapped.lock);
            m_overlapped.stop = true;
        }
        m_overlapped.changed.notify_all();
        m_worker.join();
    }
}

void PooledFile::SetBlockReaderForTests(BlockReader reader) {
    std::lock_guard<std::mutex> lock(hookMutex);
    blockReader = std::move(reader);
}

void PooledFile::SetWaitForTests(int milliseconds) {
    waitMilliseconds = milliseconds > 0 ? milliseconds : WaitMilliseconds;
}

PooledFile::PoolEntryState PooledFile::InspectPoolEntry(int index) {
    std::lock_guard<std::mutex> lock(poolMutex);
    if (index < 0 || index >= PoolEntries)
        return {0, 0, false, nullptr, false};
    const PoolEntry& e = pool[index];
    return {e.owner, e.stamp, e.inFlight != nullptr, e.buffer, e.held};
}

int64_t PooledFile::ReadBlock(int64_t offset, uint8_t* buffer) {
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        if (blockReader)
            return blockReader(m_fd.Get(), offset, buffer, BlockBytes);
    }
    DWORD done = 0;
    while (done < BlockBytes) {
        {
            std::lock_guard<std::mutex> lock(m_overlapped.lock);
            if (m_overlapped.cancel)
                return -1;
        }
        const int64_t n = winapi::ReadAt(m_fd.Get(), offset + done, buffer + done, BlockBytes - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A device that wants a larger alignment than ours: go on through the system cache.
            if (errno == EINVAL && winapi::UseSystemCache(m_fd.Get()))
                continue;
            return -1;
        }
        if (n == 0)
            break; // end of file
        done += DWORD(n);
    }
    return done;
}

void PooledFile::Worker() {
    std::unique_lock<std::mutex> lock(m_overlapped.lock);
    for (;;) {
        m_overlapped.changed.wait(
            lock, [this] { return m_overlapped.stop || m_overlapped.state == ReadState::Requested; });
        if (m_overlapped.state != ReadState::Requested)
            return;
        m_overlapped.state = ReadState::Running;
        const int64_t offset = m_overlapped.offset;
        uint8_t* target = m_overlapped.target;
        lock.unlock();
        const int64_t result = ReadBlock(offset, target);
        lock.lock();
        m_overlapped.result = result;
        m_overlapped.state = ReadState::Done;
        m_overlapped.changed.notify_all();
    }
}

void PooledFile::Issue(int entry, int64_t offset) {
    std::lock_guard<std::mutex> lock(m_overlapped.lock);
    m_overlapped.offset = offset;
    m_overlapped.target = pool[entry].buffer;
    m_overlapped.result = 0;
    m_overlapped.cancel = false;
    m_overlapped.timedOut = false;
    m_overlapped.state = ReadState::Requested;
    pool[entry].inFlight = this;
    m_inFlightEntry = entry;
    m_overlapped.changed.notify_all();
}

int64_t PooledFile::Finish() {
    std::unique_lock<std::mutex> lock(m_overlapped.lock);
    if (m_overlapped.state == ReadState::Idle)
        return m_overlapped.result;
    auto over = [this] { return m_overlapped.state == ReadState::Done; };
    if (!m_overlapped.changed.wait_for(lock, std::chrono::milliseconds(waitMilliseconds.load()), over)) {
        // The buffer stays the read's until the read has let go of it.
        m_overlapped.cancel = true;
        m_overlapped.timedOut = true;
        m_overlapped.changed.wait(lock, over);
        LogText(ORV_LOG_WARNING, "PooledFile: a block read did not finish in time");
    }
    m_overlapped.state = ReadState::Idle;
    if (m_overlapped.timedOut)
        m_overlapped.result = -1;
    if (m_inFlightEntry >= 0 && pool[m_inFlightEntry].inFlight == this)
        pool[m_inFlightEntry].inFlight = nullptr;
    m_inFlightEntry = -1;
    return m_overlapped.result;
}

int PooledFile::TakeEntry() {
    ++useCounter;
    int chosen = -1;
    // The block being copied from is never the one a read-ahead lands in, nor is a block some
    // caller decodes from in place.
    auto usable = [this](int i) { return pool[i].buffer && i != m_current && !pool[i].held; };
    for (int i = 0; i < PoolEntries && chosen < 0; ++i)
        if (usable(i) && pool[i].owner == 0)
            chosen = i;
    if (chosen < 0) {
        uint64_t least = useCounter + 100;
        for (int i = 0; i < PoolEntries; ++i) {
            if (usable(i) && pool[i].stamp < least) {
                least = pool[i].stamp;
                chosen = i;
            }
        }
        if (chosen < 0)
            return -1;
        // Another file's read still fills the buffer: it ends before the buffer changes hands. That
        // file finds its entry taken and reads the block again.
        if (PooledFile* other = pool[chosen].inFlight)
            other->m_readAheadBytes = other->Finish();
    }
    pool[chosen].owner = m_id;
    pool[chosen].stamp = useCounter;
    return chosen;
}

void PooledFile::GiveBack(int entry) {
    // Only an entry this file still holds: one another read has taken is no longer ours to free.
    if (entry >= 0 && pool[entry].owner == m_id) {
        pool[entry].owner = GivenBack;
        pool[entry].inFlight = nullptr;
    }
}

void PooledFile::Unhold() {
    if (m_held >= 0)
        pool[m_held].held = false;
    m_held = -1;
}

void PooledFile::ReleaseView() {
    std::lock_guard<std::mutex> lock(poolMutex);
    Unhold();
}

int PooledFile::Read(DWORD length, DWORD* delivered) {
    return Fetch(length, delivered, nullptr);
}

int PooledFile::ReadInPlace(DWORD length, DWORD* delivered, const uint8_t** data) {
    if (!data)
        return -1;
    return Fetch(length, delivered, data);
}

int PooledFile::Fetch(DWORD length, DWORD* delivered, const uint8_t** view) {
    DWORD count = 0;
    DWORD& done = delivered ? *delivered : count;
    done = 0;
    if (view)
        *view = nullptr;
    std::lock_guard<std::mutex> lock(poolMutex);
    // A view handed out before ends here: its buffer may move on with this read.
    Unhold();
    uint8_t* destination = CompressedFrameBuffer();
    // The whole frame must fit the buffer every decode reads it from.
    if (!destination || length > CompressedFrameBytes || m_position < 0)
        return -1;
    BuildPool();
    const int64_t fileSize = winapi::FileSize(m_fd.Get());
    if (fileSize < 0)
        return -1;
    while (done < length) {
        const bool inBlock = m_current >= 0 && pool[m_current].owner == m_id && m_position >= m_blockStart &&
                             m_position < m_blockStart + int64_t(m_valid);
        bool loaded = false;
        if (!inBlock) {
            GiveBack(m_current);
            m_current = -1;
            loaded = true;
            const int64_t start = m_position & ~int64_t(BlockBytes - 1);
            m_blockStart = start;
            m_valid = 0;
            m_blockIsLast = false;
            if (m_readAheadPending) {
                m_readAheadBytes = Finish();
                m_readAheadPending = false;
            }
            if (m_readAhead >= 0 && pool[m_readAhead].owner == m_id && m_readAheadOffset == start &&
                m_readAheadBytes >= 0) {
                m_current = m_readAhead;
                m_valid = DWORD(m_readAheadBytes);
                m_readAhead = -1;
            } else {
                GiveBack(m_readAhead);
                m_readAhead = -1;
                if (start < fileSize) {
                    const int entry = TakeEntry();
                    if (entry < 0)
                        return -1;
                    m_current = entry;
                    Issue(entry, start);
                    const int64_t got = Finish();
                    if (got < 0) {
                        LogText(ORV_LOG_WARNING, "PooledFile: a block read failed");
                        GiveBack(m_current);
                        m_current = -1;
                        return -1;
                    }
                    m_valid = DWORD(got);
                }
            }
            if (start + int64_t(m_valid) < fileSize) {
                const int entry = TakeEntry();
                if (entry >= 0) {
                    m_readAhead = entry;
                    m_readAheadOffset = start + BlockBytes;
                    m_readAheadBytes = -1;
                    m_readAheadPending = true;
                    Issue(entry, m_readAheadOffset);
                }
            } else {
                m_blockIsLast = true;
            }
        }
        const int64_t available = m_blockStart + int64_t(m_valid) - m_position;
        if (view && done == 0 && available >= int64_t(length)) {
            // All of it lies in this block, which stays this file's until the view is released.
            pool[m_current].held = true;
            m_held = m_current;
            *view = pool[m_current].buffer + (m_position - m_blockStart);
            m_position += length;
            done = length;
            return 1;
        }
        const DWORD n = available > 0 ? DWORD(std::min<int64_t>(available, length - done)) : 0;
        if (n > 0) {
            std::memcpy(destination + done, pool[m_current].buffer + (m_position - m_blockStart), n);
            m_position += n;
            done += n;
        }
        // A fresh block that gives nothing at the position: the file (or what could be read of it)
        // ends here.
        if (done < length && loaded && n == 0)
            return 0;
        if (done < length && m_blockIsLast && m_position >= m_blockStart + int64_t(m_valid))
            return 0;
    }
    if (view)
        *view = destination;
    return 1;
}
