/*
 * Hands out one zeroed buffer of CompressedFrameBytes for the whole process, allocated once under
 * std::call_once so concurrent first callers all get the same buffer.
 */
#include "CompressedFrameBuffer.h"

#include <memory>
#include <mutex>
#include <new>

uint8_t* CompressedFrameBuffer() {
    static std::once_flag once;
    static std::unique_ptr<uint8_t[]> buffer;
    std::call_once(once, [] { buffer.reset(new (std::nothrow) uint8_t[CompressedFrameBytes]()); });
    return buffer.get();
}
