// Sixteen bit buffers in which an encoder builds the variable-length code of the blocks of one
// macroblock, segment or proxy block. Bits are kept in 32-bit words, most significant bit first, so
// reading them back 8 at a time gives the code as bytes in transmission order.
#pragma once

#include <cstdint>
#include <memory>

class BlockBitBuffers {
public:
    static constexpr int BufferCount = 16;
    // Passed as the buffer number to Get and destroyBits: buffers 0 to 4 read as one stream.
    static constexpr int FirstFive = -1;

    BlockBitBuffers() = default;
    BlockBitBuffers(const BlockBitBuffers&) = delete;
    BlockBitBuffers& operator=(const BlockBitBuffers&) = delete;

    // Makes buffer n ready for capacityBits bits, empty. Storage is kept between set-ups and only
    // grows. Answers false (after telling the user) when the storage cannot be had; the buffer then
    // keeps its old storage and state.
    bool SetUp(int n, int capacityBits);
    // Empties buffer n without changing its capacity.
    void Reset(int n);
    // Appends the top `length` bits (1-32) of a left-aligned code. A code that would pass the
    // capacity is dropped whole, so a caller's budget error never writes outside the storage.
    // Answers whether the bits were stored.
    bool Put(int n, uint32_t code, int length);
    // The next min(count, available) bits (count 0-32) left-aligned and zero below, without
    // consuming them; got receives the number of bits returned.
    uint32_t Get(int n, int count, int& got) const;
    // Consumes up to count bits and answers the part of count that did not fit (0 when all did).
    // An empty buffer consumes nothing and answers count; a count of 0 or less answers 0.
    int destroyBits(int n, int count);

    int WritePosition(int n) const { return Valid(n) ? m_buffers[n].write : 0; }
    int ReadPosition(int n) const { return Valid(n) ? m_buffers[n].read : 0; }
    int Capacity(int n) const { return Valid(n) ? m_buffers[n].capacity : 0; }
    // Bits written but not yet consumed.
    int Available(int n) const { return Valid(n) ? m_buffers[n].write - m_buffers[n].read : 0; }

private:
    struct Buffer {
        std::unique_ptr<uint32_t[]> words; // null until the first set-up
        int words_allocated = 0;
        int write = 0;
        int read = 0;
        int capacity = 0;
    };
    static bool Valid(int n) { return n >= 0 && n < BufferCount; }
    uint32_t GetOne(int n, int count, int& got) const;
    int DestroyOne(int n, int count);

    Buffer m_buffers[BufferCount];
};
