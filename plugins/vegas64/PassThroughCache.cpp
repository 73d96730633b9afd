/*
 * Keeps compressed frames given to StorePassThroughFrame, each beside the picture it decoded to,
 * so an export can hand back a clip's own bytes when the host returns that same picture. Stores
 * fill a ring of PassThroughCache::SlotCount slots, overwriting the oldest. Lookups go newest
 * first and check format, size and a sampled fingerprint before comparing the whole kept picture.
 * One mutex guards the slots, the kept pictures and the ring position. The slot array is made on
 * the first store and kept for the process.
 */
#include "PassThroughCache.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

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
// The fields plus FrameCapacity must add up to exactly SlotBytes with no padding, so changing a
// field's type or the capacity has to keep that sum.
static_assert(sizeof(Slot) == PassThroughCache::SlotBytes);

// What a slot's frame decoded to, which a lookup compares the host's picture with: 8-bit pictures
// as their pixels' three colour bytes, rows packed; v210 pictures as their rows.
struct SlotPicture {
    bool tenBit = false;
    PassThroughClip clip;
    std::vector<uint8_t> pixels;
};

std::mutex cacheMutex;
std::unique_ptr<Slot[]> slots; // allocated on the first store, kept for the process
SlotPicture pictures[PassThroughCache::SlotCount];
// The slot the next store overwrites. The newest filled slot is the one just before it in the
// ring.
int nextSlot = 0;

// The bytes of one row a picture is kept and compared by.
size_t KeptRowBytes(int width, bool tenBit) {
    // An 8-bit picture keeps three bytes a pixel, so a width of 1920 keeps 5760 bytes a row.
    return tenBit ? V210RowBytes(width) : size_t(width) * 3;
}

bool KeepPicture(SlotPicture& kept, const uint8_t* picture, int width, int height, int bitCount,
                 bool tenBit) {
    const size_t rowBytes = KeptRowBytes(width, tenBit);
    const size_t stride = PassThroughCache::PictureStride(width, bitCount, tenBit);
    const int bytesPerPixel = bitCount / 8;
    // An 8-bit picture of fewer than three bytes a pixel is refused, because three colour bytes
    // are kept for each pixel.
    if (width <= 0 || height <= 0 || (!tenBit && bytesPerPixel < 3))
        return false;
    try {
        // If the allocation fails, the kept picture is left empty, and SamePicture's size check
        // then never matches it.
        kept.pixels.resize(rowBytes * size_t(height));
    } catch (const std::bad_alloc&) {
        kept.pixels.clear();
        return false;
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* from = picture + size_t(y) * stride;
        uint8_t* to = kept.pixels.data() + size_t(y) * rowBytes;
        // Rows already packed at three bytes a pixel, and every v210 row, are copied whole. Wider
        // pixels, such as four bytes, keep only their first three bytes.
        if (tenBit || bytesPerPixel == 3) {
            std::memcpy(to, from, rowBytes);
            continue;
        }
        for (int x = 0; x < width; ++x, from += bytesPerPixel, to += 3) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
    kept.tenBit = tenBit;
    return true;
}

uint32_t Word(const uint8_t* p) {
    // Assembles the word little-endian whatever the machine's byte order.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Whether the picture is the kept one: every sample of the width, nothing of a row's padding (the
// samples of a last, partial v210 group beyond the width included).
bool SamePicture(const SlotPicture& kept, const uint8_t* picture, int width, int height, int bitCount,
                 bool tenBit) {
    const size_t rowBytes = KeptRowBytes(width, tenBit);
    const size_t stride = PassThroughCache::PictureStride(width, bitCount, tenBit);
    const int bytesPerPixel = bitCount / 8;
    if (kept.tenBit != tenBit || width <= 0 || height <= 0 ||
        kept.pixels.size() != rowBytes * size_t(height) || (!tenBit && bytesPerPixel < 3))
        return false;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = picture + size_t(y) * stride;
        const uint8_t* same = kept.pixels.data() + size_t(y) * rowBytes;
        if (tenBit) {
            // Six pixels a group of four words, samples in the order Cb Y Cr Y Cb Y Cr Y Cb Y Cr Y,
            // three to a word; a partial group's pixels carry 2n samples (2n + 1 for an odd n).
            const size_t whole = size_t(width / 6) * 16;
            if (std::memcmp(row, same, whole) != 0)
                return false;
            const int rest = width % 6;
            // Width 1923 leaves rest 3 and 7 samples, Cb Y Cr Y Cb Y Cr. Sample 6 is then read
            // from word 2 of the partial group (6 / 3) at shift 0 (10 × 0).
            const int samples = rest % 2 ? 2 * rest + 1 : 2 * rest;
            for (int s = 0; s < samples; ++s) {
                const size_t at = whole + size_t(s / 3) * 4;
                const int shift = 10 * (s % 3);
                if (((Word(row + at) >> shift) & 0x3FF) != ((Word(same + at) >> shift) & 0x3FF))
                    return false;
            }
            continue;
        }
        if (bytesPerPixel == 3) {
            if (std::memcmp(row, same, rowBytes) != 0)
                return false;
            continue;
        }
        // Only the first three bytes of each pixel are compared, matching what KeepPicture kept.
        for (int x = 0; x < width; ++x, row += bytesPerPixel, same += 3)
            if (row[0] != same[0] || row[1] != same[1] || row[2] != same[2])
                return false;
    }
    return true;
}
} // namespace

size_t PassThroughCache::PictureStride(int width, int bitCount, bool tenBit) {
    if (tenBit)
        return V210RowBytes(width);
    if (width <= 0 || bitCount <= 0)
        return 0;
    // Rows are rounded up to four bytes: width 1918 at 24 bits gives 5754 bytes, stored as 5756.
    return (size_t(width) * size_t(bitCount) / 8 + 3) & ~size_t(3);
}

int64_t PassThroughCache::Fingerprint(const uint8_t* picture, int width, size_t stride, int height,
                                      int bitCount, bool tenBit) {
    // A null picture, one of 20 rows or fewer, or one with no width gets fingerprint 0. Such
    // pictures still go through the full comparison at lookup.
    if (!picture || height <= 20 || width <= 0)
        return 0;
    // Samples every eighth row from row 8. Height 1080 gives (1059 / 8) + 1 = 133 rows, the last
    // being row 1064.
    const int rows = (height - 21) / 8 + 1;
    int64_t sum = 0;
    for (int r = 0; r < rows; ++r) {
        const uint8_t* row = picture + size_t(8 + 8 * r) * stride;
        if (tenBit) {
            // Uses groups 1 through width / 6 − 3 (1 to 317 at width 1920). It takes bits 10 to 19
            // of each group's first word, the Y of the order Cb Y Cr, and rounds an odd value up
            // to the next even number.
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
        // Samples every eighth pixel from pixel 8. Width 1920 gives 238 pixels per sampled row.
        const int pixels = (width - 21) / 8 + 1;
        for (int i = 0; i < pixels; ++i) {
            const uint8_t* p = row + size_t(8 + 8 * i) * size_t(bytesPerPixel);
            // Even rows weight bytes 0, 1 and 2 as high, middle and low; odd rows reverse that
            // order.
            if (r % 2 == 0)
                sum += int64_t(p[0]) * 65536 + int64_t(p[1]) * 256 + p[2];
            else
                sum += int64_t(p[2]) * 65536 + int64_t(p[1]) * 256 + p[0];
        }
    }
    return sum;
}

void StorePassThroughFrame(const uint8_t* picture, const uint8_t* frame, uint32_t length, int frameFormat,
                           int height, int width, int bitCount, PassThroughClip clip) {
    // A frame longer than FrameCapacity, or a size that does not fit the slot's 16-bit fields, is
    // not stored at all.
    if (!picture || !frame || length == 0 || length > PassThroughCache::FrameCapacity || width <= 0 ||
        height <= 0 || width > 0xFFFF || height > 0xFFFF)
        return;
    // The picture's form follows Yuv10BitOutput at the time of the call. A later lookup matches
    // only if that setting reads the same then, since SamePicture checks the kept tenBit.
    const bool tenBit = Yuv10BitOutput;
    // The fingerprint is computed before locking, so the lock covers only the slot work.
    const int64_t fingerprint = PassThroughCache::Fingerprint(
        picture, width, PassThroughCache::PictureStride(width, bitCount, tenBit), height, bitCount, tenBit);
    std::lock_guard<std::mutex> lock(cacheMutex);
    if (!slots) {
        slots.reset(new (std::nothrow) Slot[PassThroughCache::SlotCount]);
        if (!slots)
            return;
        // Only fingerprint and length are set here. A slot's other fields are always written
        // before its length becomes nonzero.
        for (int i = 0; i < PassThroughCache::SlotCount; ++i) {
            slots[i].fingerprint = 0;
            slots[i].length = 0;
        }
    }
    // The slot is empty until both the picture and the frame are in it: a slot never holds a frame
    // with another frame's picture.
    Slot& slot = slots[nextSlot];
    SlotPicture& kept = pictures[nextSlot];
    // The ring advances even if the store fails below, so a failed store leaves an empty slot
    // where the oldest frame was.
    nextSlot = (nextSlot + 1) % PassThroughCache::SlotCount;
    slot.length = 0;
    if (!KeepPicture(kept, picture, width, height, bitCount, tenBit))
        return;
    kept.clip = clip;
    slot.fingerprint = fingerprint;
    slot.frameFormat = uint16_t(frameFormat);
    slot.height = uint16_t(height);
    slot.width = uint16_t(width);
    slot.bitCount = uint16_t(bitCount);
    std::memcpy(slot.frame, frame, length);
    slot.length = length;
}

uint32_t FindPassThroughFrame(const uint8_t* picture, uint8_t* destination, size_t capacity, int frameFormat,
                              int height, int width, int bitCount, PassThroughClip* clip) {
    if (!destination || !picture || width <= 0 || height <= 0)
        return 0;
    const bool tenBit = Yuv10BitOutput;
    const int64_t fingerprint = PassThroughCache::Fingerprint(
        picture, width, PassThroughCache::PictureStride(width, bitCount, tenBit), height, bitCount, tenBit);
    std::lock_guard<std::mutex> lock(cacheMutex);
    if (!slots)
        return 0;
    // Newest first: of two frames with the same picture, the one read last.
    for (int age = 1; age <= PassThroughCache::SlotCount; ++age) {
        // Age 1 is the newest slot. With nextSlot 0, it is slot SlotCount − 1.
        const int i = (nextSlot - age + PassThroughCache::SlotCount) % PassThroughCache::SlotCount;
        const Slot& slot = slots[i];
        if (slot.length == 0 || slot.frameFormat != uint16_t(frameFormat) || slot.width != width ||
            slot.height != height || slot.fingerprint != fingerprint ||
            !SamePicture(pictures[i], picture, width, height, bitCount, tenBit))
            continue;
        // A match too long for the destination ends the search with 0, without trying older slots.
        if (slot.length > capacity)
            return 0;
        std::memcpy(destination, slot.frame, slot.length);
        if (clip)
            *clip = pictures[i].clip;
        return slot.length;
    }
    return 0;
}

bool HoldsPassThroughFrame(int frameFormat) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    if (!slots)
        return false;
    // Any filled slot of the format is enough, whatever its picture or size.
    for (int i = 0; i < PassThroughCache::SlotCount; ++i)
        if (slots[i].length != 0 && slots[i].frameFormat == uint16_t(frameFormat))
            return true;
    return false;
}

void ClearPassThroughCacheForTests() {
    std::lock_guard<std::mutex> lock(cacheMutex);
    // The kept pictures are left in place. Zero lengths make their slots unmatchable, and
    // resetting nextSlot restarts the ring at slot 0.
    if (slots)
        for (int i = 0; i < PassThroughCache::SlotCount; ++i)
            slots[i].length = 0;
    nextSlot = 0;
}
