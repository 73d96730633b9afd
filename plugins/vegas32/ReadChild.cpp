/*
 * Counts the host's references to a read file's child under m_lock and passes each one on to the
 * file while the child is attached. File calls are made only after the lock is released, because a
 * file release can detach the child, and Detach takes the same non-recursive mutex.
 */
#include "ReadChild.h"

namespace vegas32 {

ULONG ChildLink::AddRef() {
    sf32::ISfReadFile* file = nullptr;
    ULONG count = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        count = ++m_references;
        // The file pointer is read under the lock, so a concurrent Detach either happens before
        // this read or finds the new count.
        file = m_file;
    }
    if (file)
        file->AddRef();
    return count;
}

ULONG ChildLink::Release(bool& freeNow) {
    sf32::ISfReadFile* file = nullptr;
    ULONG left = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        freeNow = false;
        // A release the host never took a reference for changes nothing, here or in the file.
        if (m_references == 0)
            return 0;
        left = --m_references;
        file = m_file;
        // Only a detached child frees itself here; while attached, the file's Detach decides when
        // it goes.
        freeNow = !file && left == 0;
    }
    if (file)
        file->Release();
    return left;
}

bool ChildLink::Detach() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_file = nullptr;
    return m_references == 0;
}

sf32::ISfReadFile* ChildLink::File() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_file;
}

} // namespace vegas32
