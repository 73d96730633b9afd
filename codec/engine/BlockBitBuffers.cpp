#include "BlockBitBuffers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "winapi/msgbox.h"

namespace {

// Words that hold capacityBits, plus one: a read or write that starts in the last used word may
// touch the next one.
int WordsFor(int capacityBits) {
    return (capacityBits + 31) / 32 + 1;
}

} // namespace

bool BlockBitBuffers::SetUp(int n, int capacityBits) {
    if (!Valid(n) || capacityBits < 0)
        return false;
    Buffer& b = m_buffers[n];
    const int needed = WordsFor(capacityBits);
    if (!b.words || b.words_allocated < needed) {
        // Grown rather than refused: a caller that asks for more room than an earlier set-up gave
        // must not write past the old storage.
        std::unique_ptr<uint32_t[]> words;
        try {
            words = std::make_unique<uint32_t[]>(size_t(needed)); // zeroed
        } catch (const std::bad_alloc&) {
        }
        if (!words) {
            MessageBoxA(nullptr, "Could not allocate Quenlith buffers, out of memory?", "Quenlith",
                        MB_OK | MB_SYSTEMMODAL);
            return false;
        }
        b.words = std::move(words);
        b.words_allocated = needed;
    } else {
        Reset(n);
    }
    b.capacity = capacityBits;
    b.write = 0;
    b.read = 0;
    return true;
}

void BlockBitBuffers::Reset(int n) {
    if (!Valid(n))
        return;
    Buffer& b = m_buffers[n];
    if (b.words) {
        // Put only ORs bits in, so every word it may reach must be clear. Words past the write
        // position were never touched, so only the used ones need clearing.
        const int used = std::min(b.words_allocated, (b.write + 31) / 32 + 1);
        std::memset(b.words.get(), 0, sizeof(uint32_t) * size_t(used));
    }
    b.write = 0;
    b.read = 0;
}

bool BlockBitBuffers::Put(int n, uint32_t code, int length) {
    if (!Valid(n) || length < 1 || length > 32)
        return false;
    Buffer& b = m_buffers[n];
    if (!b.words || b.write + length > b.capacity)
        return false;
    if (length < 32)
        code &= ~(0xFFFFFFFFu >> length);
    const int word = b.write / 32;
    const int bit = b.write % 32;
    b.words[word] |= code >> bit;
    if (bit + length > 32)
        b.words[word + 1] |= code << (32 - bit);
    b.write += length;
    return true;
}

uint32_t BlockBitBuffers::GetOne(int n, int count, int& got) const {
    const Buffer& b = m_buffers[n];
    got = 0;
    if (!b.words || count <= 0)
        return 0;
    const int take = std::min({count, 32, b.write - b.read});
    if (take <= 0)
        return 0;
    const int word = b.read / 32;
    const int bit = b.read % 32;
    uint64_t window = uint64_t(b.words[word]) << 32;
    if (bit + take > 32)
        window |= b.words[word + 1];
    const uint32_t bits = uint32_t((window << bit) >> 32);
    got = take;
    return take == 32 ? bits : bits & ~(0xFFFFFFFFu >> take);
}

uint32_t BlockBitBuffers::Get(int n, int count, int& got) const {
    got = 0;
    if (n != FirstFive)
        return Valid(n) ? GetOne(n, count, got) : 0;
    count = std::min(count, 32);
    uint32_t result = 0;
    for (int i = 0; i < 5 && got < count; ++i) {
        int part = 0;
        const uint32_t bits = GetOne(i, count - got, part);
        if (part == 0)
            continue;
        result |= bits >> got;
        got += part;
    }
    return result;
}

int BlockBitBuffers::DestroyOne(int n, int count) {
    Buffer& b = m_buffers[n];
    if (count <= 0)
        return 0;
    if (b.read >= b.write)
        return count;
    const int taken = std::min(count, b.write - b.read);
    b.read += taken;
    return count - taken;
}

int BlockBitBuffers::destroyBits(int n, int count) {
    if (count <= 0)
        return 0;
    if (n != FirstFive)
        return Valid(n) ? DestroyOne(n, count) : count;
    for (int i = 0; i < 5 && count > 0; ++i)
        count = DestroyOne(i, count);
    return count;
}
