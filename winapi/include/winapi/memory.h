// Big working buffers (pictures, frames): uncleared memory, aligned for the system's large pages and
// backed by them where the system has them. A fresh page costs a fault the first time it is
// touched, and on some hosts that fault costs tens of microseconds: a picture of several megabytes
// in small pages costs more than the work done in it, in large pages a handful of faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace winapi {

class LargeBuffer {
public:
    LargeBuffer() = default;
    // Makes the buffer bytes long (its old contents go); false, leaving it empty, when the memory
    // cannot be had or bytes is 0.
    bool Allocate(size_t bytes);
    uint8_t* data() const { return m_bytes.get(); }
    size_t size() const { return m_size; }
    explicit operator bool() const { return m_bytes != nullptr; }

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t[], Free> m_bytes;
    size_t m_size = 0;
};

} // namespace winapi
