#include "winapi/memory.h"

#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace winapi {

namespace {

// The large page of the hosts the suite runs on (x86-64 and arm64 with 4 KiB pages).
constexpr size_t LargePageBytes = size_t(2) << 20;

// More than the machine's memory is refused at once rather than asked of the allocator, which may
// end the process (sanitizer builds) or hand out address space that is never backed.
size_t MemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES), pageBytes = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageBytes <= 0 || size_t(pages) > SIZE_MAX / size_t(pageBytes))
        return SIZE_MAX;
    return size_t(pages) * size_t(pageBytes);
}

} // namespace

void LargeBuffer::Free::operator()(uint8_t* p) const {
    std::free(p);
}

bool LargeBuffer::Allocate(size_t bytes) {
    m_bytes.reset();
    m_size = 0;
    if (bytes == 0 || bytes > SIZE_MAX - LargePageBytes || bytes > MemoryBytes())
        return false;
    const size_t rounded = (bytes + LargePageBytes - 1) / LargePageBytes * LargePageBytes;
    void* p = std::aligned_alloc(LargePageBytes, rounded);
    if (p == nullptr)
        return false;
        // Only a hint: where the system has no large pages, or none free, the buffer is in small ones.
#ifdef MADV_HUGEPAGE
    madvise(p, rounded, MADV_HUGEPAGE);
#endif
    m_bytes.reset(static_cast<uint8_t*>(p));
    m_size = bytes;
    return true;
}

} // namespace winapi
