// What the audio streams and the metadata object of a read file share: the host's references to
// them, passed on to the file while it is there, and their life after it has gone.
//
// The host may keep a child after it has let the file go (or after the file was destroyed outright).
// Such a child must neither reach into the file nor vanish under the host: the file detaches it when
// it goes, and a detached child answers E_UNEXPECTED and frees itself at the host's last release.
#pragma once

#include <mutex>

#include "hostsdk/sf32/SfInterfaces32.h"

namespace vegas32 {

class ChildLink {
public:
    explicit ChildLink(sf32::ISfReadFile* file) : m_file(file) {}
    ChildLink(const ChildLink&) = delete;
    ChildLink& operator=(const ChildLink&) = delete;

    // One more host reference, passed on to the file while it is there.
    ULONG AddRef();
    // One fewer. freeNow: the child is detached and no reference is left, so the caller frees itself.
    // The file's own reference is dropped last: when it was the file's last, the file detaches (and
    // may free) the child, so the caller must not touch itself after this returns.
    ULONG Release(bool& freeNow);
    // The file is going. True when the host holds no reference, so the child is freed now.
    bool Detach();
    // The file, or null once it has gone.
    sf32::ISfReadFile* File() const;

private:
    mutable std::mutex m_lock;
    sf32::ISfReadFile* m_file;
    ULONG m_references = 0;
};

} // namespace vegas32
