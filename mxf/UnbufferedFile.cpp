#include "UnbufferedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <sys/mman.h>

namespace {
thread_local DWORD openError = 0;

// Direct I/O wants buffers, offsets and lengths on the device's block size; 4096 covers the devices
// we meet, and the block offsets are multiples of 1 MiB anyway.
constexpr DWORD DirectAlignment = 4096;

} // namespace

void UnbufferedFile::BufferFree::operator()(uint8_t* p) const {
    munlock(p, BufferBytes);
    std::free(p);
}

DWORD UnbufferedFile::LastError() {
    return openError;
}

std::unique_ptr<UnbufferedFile> UnbufferedFile::Open(const char* path, DWORD access, DWORD /*shareMode*/,
                                                     DWORD creationDisposition, DWORD /*flags*/,
                                                     int* rawHandle) {
    if (rawHandle)
        *rawHandle = -1;
    int flags = 0;
    if (!path || !*path) {
        openError = ENOENT;
        return nullptr;
    }
    // A pair the open would refuse is refused before the buffers are had.
    if (!winapi::OpenFlagsFor(access, creationDisposition, flags)) {
        openError = EINVAL;
        return nullptr;
    }
    auto file = std::make_unique<UnbufferedFile>(Key());
    for (Slot& slot : file->m_slots) {
        void* p = std::aligned_alloc(DirectAlignment, BufferBytes);
        if (!p) {
            openError = BufferAllocationError;
            return nullptr;
        }
        slot.data.reset(static_cast<uint8_t*>(p));
        // Locked like the platform's buffers where the limit allows; unlocked memory works as well.
        mlock(p, BufferBytes);
    }
    // The file system may refuse direct I/O (tmpfs answers EINVAL): plain I/O then.
    int fd = winapi::OpenDescriptor(path, access, creationDisposition,
                                    FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN);
    file->m_direct = fd >= 0;
    if (fd < 0 && errno == EINVAL)
        fd = winapi::OpenDescriptor(path, access, creationDisposition, FILE_FLAG_SEQUENTIAL_SCAN);
    if (fd < 0) {
        openError = DWORD(errno);
        return nullptr;
    }
    file->m_fd = fd;
    file->m_access = access;
    file->m_path = path;
    try {
        for (int i = 0; i < 2; ++i)
            file->m_slots[i].thread = std::thread([f = file.get(), i] { f->Worker(i); });
    } catch (const std::system_error&) {
        // Leave the file as it was: no cut, as a writer's Close would make.
        file->StopWorker();
        winapi::CloseDescriptor(fd);
        file->m_fd = -1;
        file->m_closed = true;
        openError = EAGAIN;
        return nullptr;
    }
    if (rawHandle)
        *rawHandle = fd;
    openError = 0;
    return file;
}

UnbufferedFile::~UnbufferedFile() {
    if (!m_closed)
        Close();
}

int64_t UnbufferedFile::Transfer1(const Transfer& t) {
    uint8_t* data = m_slots[t.slot].data.get();
    DWORD done = 0;
    while (done < t.bytes) {
        const int64_t n = t.write ? winapi::WriteAt(m_fd, t.offset + done, data + done, t.bytes - done)
                                  : winapi::ReadAt(m_fd, t.offset + done, data + done, t.bytes - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A device that wants a larger alignment than ours: go on without direct I/O.
            if (errno == EINVAL && m_direct && winapi::UseSystemCache(m_fd)) {
                m_direct = false;
                continue;
            }
            return -1;
        }
        if (n == 0) {
            if (t.write) {
                errno = EIO;
                return -1;
            }
            break; // end of file
        }
        done += DWORD(n);
        // A direct read that stops off the block size has met the end of the file.
        if (!t.write && m_direct && done % DirectAlignment != 0)
            break;
    }
    return done;
}

void UnbufferedFile::Worker(int index) {
    Slot& slot = m_slots[index];
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [&] { return (slot.busy && !slot.started) || m_stop; });
        if (!slot.busy || slot.started)
            return;
        slot.started = true;
        const Transfer t = slot.pending;
        lock.unlock();
        const int64_t moved = Transfer1(t);
        const int error = moved < 0 ? (errno ? errno : EIO) : 0;
        lock.lock();
        slot.valid = moved < 0 ? 0 : DWORD(moved);
        slot.busy = false;
        slot.started = false;
        if (error) {
            slot.offset = -1; // a failed read holds no block
            if (t.write)
                m_failed = true;
        }
        m_done.notify_all();
    }
}

void UnbufferedFile::Issue(int slot, bool write, int64_t offset, DWORD bytes) {
    std::unique_lock<std::mutex> lock(m_lock);
    Slot& s = m_slots[slot];
    m_done.wait(lock, [&] { return !s.busy; });
    s.busy = true;
    s.started = false;
    s.offset = offset;
    s.valid = 0;
    s.pending = Transfer{slot, write, offset, bytes};
    m_wake.notify_all();
}

bool UnbufferedFile::WaitSlot(int slot) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_done.wait(lock, [this, slot] { return !m_slots[slot].busy; });
    return m_writing ? !m_failed : m_slots[slot].offset >= 0;
}

bool UnbufferedFile::LoadBlock(int64_t offset) {
    auto holds = [this](int i, int64_t block) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_slots[i].offset == block;
    };
    int found = holds(0, offset) ? 0 : holds(1, offset) ? 1 : -1;
    if (found < 0) {
        found = m_current < 0 ? 0 : 1 - m_current;
        Issue(found, false, offset, BufferBytes);
    }
    // The caller is done with the other buffer: start the next block into it before waiting for
    // this one, so two reads are under way.
    const int other = 1 - found;
    const int64_t next = offset + BufferBytes;
    if (!holds(other, next))
        Issue(other, false, next, BufferBytes);
    if (!WaitSlot(found)) {
        // A failed read-ahead: read the block again, and report that read.
        Issue(found, false, offset, BufferBytes);
        if (!WaitSlot(found))
            return false;
    }
    m_current = found;
    return true;
}

bool UnbufferedFile::Read(void* buffer, DWORD count, DWORD* bytesRead) {
    if (bytesRead)
        *bytesRead = 0;
    if (m_closed || m_writing || !(m_access & GENERIC_READ) || (!buffer && count))
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    DWORD copied = 0;
    while (copied < count) {
        const Slot* cur = m_current >= 0 ? &m_slots[m_current] : nullptr;
        if (!cur || m_readPosition < cur->offset || m_readPosition >= cur->offset + cur->valid) {
            const int64_t block = m_readPosition - m_readPosition % BufferBytes;
            // The current block is the file's last and the position lies past its end.
            if (cur && cur->offset == block)
                break;
            if (!LoadBlock(block)) {
                if (bytesRead)
                    *bytesRead = copied;
                return false;
            }
            cur = &m_slots[m_current];
            if (m_readPosition >= cur->offset + cur->valid)
                break;
        }
        const int64_t available = cur->offset + cur->valid - m_readPosition;
        const DWORD n = DWORD(std::min<int64_t>(available, count - copied));
        std::memcpy(out + copied, cur->data.get() + (m_readPosition - cur->offset), n);
        copied += n;
        m_readPosition += n;
    }
    if (bytesRead)
        *bytesRead = copied;
    return true;
}

bool UnbufferedFile::Write(const void* data, DWORD count, DWORD* bytesWritten) {
    if (bytesWritten)
        *bytesWritten = 0;
    if (m_closed || !IsWriter() || m_failed || (!data && count))
        return false;
    if (!m_writing) {
        // Blocks read so far are of no use to the writer, which starts at offset 0.
        WaitSlot(0);
        WaitSlot(1);
        std::lock_guard<std::mutex> lock(m_lock);
        for (Slot& slot : m_slots)
            slot.offset = -1;
        m_writing = true;
        m_current = 0;
    }
    const auto* in = static_cast<const uint8_t*>(data);
    DWORD taken = 0;
    while (taken < count) {
        // The filling buffer may still be on its way to the disk from the round before.
        if (!WaitSlot(m_current))
            return false;
        const DWORD n = std::min(BufferBytes - m_writeFill, count - taken);
        std::memcpy(m_slots[m_current].data.get() + m_writeFill, in + taken, n);
        m_writeFill += n;
        taken += n;
        if (m_writeFill == BufferBytes) {
            Issue(m_current, true, m_blockOffset, BufferBytes);
            m_blockOffset += BufferBytes;
            m_writeFill = 0;
            m_current = 1 - m_current;
        }
    }
    if (bytesWritten)
        *bytesWritten = taken;
    return true;
}

void UnbufferedFile::StopWorker() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    for (Slot& slot : m_slots)
        if (slot.thread.joinable())
            slot.thread.join();
}

bool UnbufferedFile::Close() {
    if (m_closed)
        return false;
    m_closed = true;
    bool ok = true;
    // Transfers in flight end before their buffers go.
    WaitSlot(0);
    WaitSlot(1);
    if (IsWriter()) {
        if (m_current < 0)
            m_current = 0;
        // The last partial block, rounded up to the block size; the cut below takes the rounding off.
        if (!m_failed && m_writeFill > 0) {
            Issue(m_current, true, m_blockOffset, (m_writeFill | (DirectAlignment - 1)) + 1);
            WaitSlot(m_current);
        }
        if (m_failed)
            ok = false;
        if (!winapi::SetFileLength(m_fd, m_blockOffset + m_writeFill))
            ok = false;
    }
    StopWorker();
    if (!winapi::CloseDescriptor(m_fd))
        ok = false;
    m_fd = -1;
    for (Slot& slot : m_slots)
        slot.data.reset();
    return ok;
}
