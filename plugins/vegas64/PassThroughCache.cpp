#include "PassThroughCache.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "PluginGlobals.h"
#include "V210.h"

namespace {
struct Slot {
    int64_t fingerprint;
    uint32_t length; // 0: empty
    uint16_t frameFormat;
    uint16_t height;
    uint16_t width;
    uint16_t bitCount;
    uint8_t frame[PassThroughCache::FrameCapacity];
};
static_assert(sizeof(Slot) == PassThroughCache::SlotBytes);

std::mutex cacheMutex;
std::unique_ptr<Slot[]> slots; // allocated on the first store, kept for the process
int nextSlot = 0;

int64_t Distance(int64_t a, int64_t b) {
    const uint64_t d = a > b ? uint64_t(a) - uint64_t(b) : uint64_t(b) - uint64_t(a);
    return int64_t(d >> 10);
}
} // namespace

size_t PassThroughCache::PictureStride(int width, int bitCount, bool tenBit) {
    if (tenBit)
        return V210RowBytes(width);
    if (width <= 0 || bitCount <= 0)
        return 0;
    return (size_t(width) * size_t(bitCount) / 8 + 3) & ~size_t(3);
}

int64_t PassThroughCache::Fingerprint(const uint8_t* picture, int width, size_t stride, int height,
                                      int bitCount, bool tenBit) {
    if (!picture || height <= 20 || width <= 0)
        return 0;
    const int rows = (height - 21) / 8 + 1;
    int64_t sum = 0;
    for (int r = 0; r < rows; ++r) {
        const uint8_t* row = picture + size_t(8 + 8 * r) * stride;
        if (tenBit) {
            for (int group = 1; group <= width / 6 - 3; ++group) {
                const uint8_t* w = row + size_t(group) * 16;
                const uint32_t word =
                    uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
                const uint32_t y0 = (word >> 10) & 0x3FF;
                sum += int64_t((y0 + 1) & ~1u) * 65536;
            }
            continue;
        }
        const int bytesPerPixel = bitCount / 8;
        if (width <= 20 || bytesPerPixel <= 0)
            continue;
        const int pixels = (width - 21) / 8 + 1;
        for (int i = 0; i < pixels; ++i) {
            const uint8_t* p = row + size_t(8 + 8 * i) * size_t(bytesPerPixel);
            if (r % 2 == 0)
                sum += int64_t(p[0]) * 65536 + int64_t(p[1]) * 256 + p[2];
            else
                sum += int64_t(p[2]) * 65536 + int64_t(p[1]) * 256 + p[0];
        }
    }
    return sum;
}

void StorePassThroughFrame(const uint8_t* picture, const uint8_t* frame, uint32_t length, int frameFormat,
                           int height, int width, int bitCount) {
    if (!picture || !frame || length == 0 || length > PassThroughCache::FrameCapacity)
        return;
    const bool tenBit = Yuv10BitOutput;
    const int64_t fingerprint = PassThroughCache::Fingerprint(
        picture, width, PassThroughCache::PictureStride(width, bitCount, tenBit), height, bitCount, tenBit);
    std::lock_guard<std::mutex> lock(cacheMutex);
    if (!slots) {
        slots.reset(new (std::nothrow) Slot[PassThroughCache::SlotCount]);
        if (!slots)
            return;
        for (int i = 0; i < PassThroughCache::SlotCount; ++i) {
            slots[i].fingerprint = 0;
            slots[i].length = 0;
        }
    }
    Slot& slot = slots[nextSlot];
    slot.fingerprint = fingerprint;
    slot.length = length;
    slot.frameFormat = uint16_t(frameFormat);
    slot.height = uint16_t(height);
    slot.width = uint16_t(width);
    slot.bitCount = uint16_t(bitCount);
    std::memcpy(slot.frame, frame, length);
    nextSlot = (nextSlot + 1) % PassThroughCache::SlotCount;
}

uint32_t FindPassThroughFrame(const uint8_t* picture, uint8_t* destination, size_t capacity, int frameFormat,
                              int height, int width, int bitCount) {
    if (!destination)
        return 0;
    const bool tenBit = Yuv10BitOutput;
    const int64_t fingerprint = PassThroughCache::Fingerprint(
        picture, width, PassThroughCache::PictureStride(width, bitCount, tenBit), height, bitCount, tenBit);
    std::lock_guard<std::mutex> lock(cacheMutex);
    if (!slots || slots[0].length == 0)
        return 0;
    // Slots not yet written take no part: they hold no picture to match.
    int chosen = 0;
    int64_t best = Distance(fingerprint, slots[0].fingerprint);
    for (int i = 1; i < PassThroughCache::SlotCount; ++i) {
        if (slots[i].length == 0)
            continue;
        const int64_t d = Distance(fingerprint, slots[i].fingerprint);
        if (d <= best) {
            best = d;
            chosen = i;
        }
    }
    const Slot& slot = slots[chosen];
    if (best != 0 || slot.frameFormat != uint16_t(frameFormat) || slot.length > capacity)
        return 0;
    std::memcpy(destination, slot.frame, slot.length);
    return slot.length;
}

namespace {

struct AvcIntraSizes {
    std::mutex lock;
    uint32_t first[12] = {};
    uint32_t next[12] = {};
};

AvcIntraSizes& KnownSizes() {
    static AvcIntraSizes sizes;
    return sizes;
}

} // namespace

void RememberAvcIntraFrameSizes(int frameFormat, uint32_t first, uint32_t next) {
    if (frameFormat < 32 || frameFormat > 43 || first == 0 || next == 0)
        return;
    AvcIntraSizes& sizes = KnownSizes();
    std::lock_guard<std::mutex> guard(sizes.lock);
    sizes.first[frameFormat - 32] = first;
    sizes.next[frameFormat - 32] = next;
}

bool KnownAvcIntraFrameSizes(int frameFormat, uint32_t* first, uint32_t* next) {
    if (frameFormat < 32 || frameFormat > 43)
        return false;
    AvcIntraSizes& sizes = KnownSizes();
    std::lock_guard<std::mutex> guard(sizes.lock);
    if (sizes.first[frameFormat - 32] == 0)
        return false;
    *first = sizes.first[frameFormat - 32];
    *next = sizes.next[frameFormat - 32];
    return true;
}

void ClearPassThroughCacheForTests() {
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        if (slots)
            for (int i = 0; i < PassThroughCache::SlotCount; ++i)
                slots[i].length = 0;
        nextSlot = 0;
    }
    AvcIntraSizes& sizes = KnownSizes();
    std::lock_guard<std::mutex> guard(sizes.lock);
    for (int i = 0; i < 12; ++i)
        sizes.first[i] = sizes.next[i] = 0;
}
