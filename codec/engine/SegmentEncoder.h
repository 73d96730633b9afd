// What the DVCPRO HD and the DVCPRO50/DV encoders share: the job record of their pools, the
// encoder object's layout, the reading of source pixels, the DV variable-length code and the
// three-pass spreading of a segment's code over its five compressed macroblocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "BlockBitBuffers.h"
#include "ForwardDct.h"

// The job record of an encode pool worker.
struct EncodeJob {
    int first; // video segments first..last, numbered row x 27 + segment
    int last;
    const uint8_t* source;
    uint8_t* output;
    int flip; // read line L from row height - 1 - L
    int height;
    int width;
    int bytesPerPixel;
    int yuy2;
    int frameFormat;
    int maxQuality;
    int mirror; // read column X from column width - 1 - X (the half turn the stretch pass did not do)
    // DVCPRO HD: the channels to code, in order, each over the same segments. One job covers them
    // all, so the workers meet the dispatcher once a frame rather than once a channel; each worker
    // still codes the same segments in the same order.
    int channels[4] = {0, 0, 0, 0};
    int channelCount = 0;
    // The colour matrix RGB pictures are read with: 0 BT.601, anything else BT.709. The job's own,
    // chosen at its start, so that a job started later with another setting changes no frame of it.
    int colourSelector = 0;
};

// The DV code of one (zero run, amplitude) pair, amplitudes clamped to 255. code is right-aligned,
// sign included; length 0 never happens for amplitudes 1-255.
struct DvPairCode {
    uint32_t code;
    int length;
};
DvPairCode DvCodeFor(int run, int amplitude, int sign);
// Its length without building it; amplitudes above 255 cost as 255 does.
int DvCodeLength(int run, int amplitude);

// Bits of the code of the zigzag amplitudes magnitudes[1..63] (magnitudes in scan order, entry 0
// ignored), EOB excluded.
int CountScanBits(const int16_t* magnitudes);
// The same for the amplitudes (magnitude x multiplier + 64) >> 7 of magnitudes[1..63] (0-32767)
// with a multiplier of 1-128, without making them.
int CountQuantisedBits(const int16_t* magnitudes, int multiplier);

// A block area of a video DIF block: byte offset from the DIF block start and its size.
struct BlockArea {
    int offset;
    int size;
};

// The shared layout of EncoderHD and Encoder50.
class SegmentEncoder {
public:
    SegmentEncoder() = default;
    SegmentEncoder(const SegmentEncoder&) = delete;
    SegmentEncoder& operator=(const SegmentEncoder&) = delete;

    // Takes a job's picture description.
    void SetFrame(const EncodeJob& job);

protected:
    // Pixels of one luma block row: 8 samples from column x of coded line `line`, after flip and
    // mirror. Produces Y (centred on 0) and the chroma samples of the 4:2:2 rule (4 Cb, 4 Cr from
    // each pixel pair) or of the 4:1:1 rule (2 Cb, 2 Cr).
    void ReadRow422(int line, int x, int16_t* y, int16_t* cb, int16_t* cr) const;
    void ReadRow411(int line, int x, int16_t* y, int16_t* cb, int16_t* cr) const;
    // Two 4:1:1 block rows side by side: 16 pixels from column x into y0 and y1, and their 4 Cb
    // and 4 Cr samples.
    void ReadRow411Pair(int line, int x, int16_t* y0, int16_t* y1, int16_t* cb, int16_t* cr) const;
    // Sixteen pixels from column x of coded line `line` by the 4:2:2 rule: the rows of two luma
    // blocks side by side (y0, y1) and the 8 Cb and 8 Cr samples under them.
    void ReadRow16(int line, int x, int16_t* y0, int16_t* y1, int16_t* cb, int16_t* cr) const;

    // Asks for the picture rows of a macroblock region (columns x to x + columns - 1, lines y to
    // y + lines - 1) to be brought into the cache: the shuffle scatters a segment's macroblocks
    // over the picture, so their rows would otherwise be waited for one by one.
    void Prefetch(int x, int y, int columns, int lines) const;

    // Writes the head of a block area: the 9-bit DC (truncated DC / 4, clamped), the DCT mode and
    // the class; the code nibble is left 0 for pass 1. The rest of the area is cleared.
    static void StartBlock(uint8_t* area, int areaSize, int dc, int mode, int blockClass);

    // Makes the DV code of the signed amplitudes in scan order (entries 1-63) and the EOB the
    // current block's code. It is written once and read once, so it is kept as plain bytes rather
    // than in a bit buffer. PutEndOfBlock makes it the EOB alone.
    void PutBlockCode(const int16_t* amplitudes);
    void PutEndOfBlock();

    // Free space of one block area: the code byte (0-based, after the 2 head bytes) and the bits
    // still free in it; byte < 0 means none.
    struct FreeSpace {
        int byte = -1;
        int bits = 0;
    };
    // Pass 1: the block's own code into `area`; leftovers go to spill buffer `spill`.
    void PassOne(uint8_t* area, int areaSize, FreeSpace& space, int spill);
    // Fills one area's free space from `buffer`; answers false when the buffer ran out.
    bool Fill(uint8_t* area, int areaSize, FreeSpace& space, int buffer);

    int m_flip = 0;
    int m_scale = 1;
    int m_mirror = 0;
    int m_width = 0, m_height = 0, m_bytesPerPixel = 3, m_yuy2 = 0, m_format = 0, m_maxQuality = 1;
    bool m_bt709 = false;
    const uint8_t* m_source = nullptr;
    uint8_t* m_block = nullptr; // the current video DIF block
    BlockBitBuffers m_bits;
    ForwardDct m_dct;
    int m_qno[5] = {1, 1, 1, 1, 1};

private:
    // The next 32 bits of the current block's code from bit `position`, zero past its end.
    uint32_t CodeBits(int position) const;

    // The longest block code: 63 codes of at most 29 bits and the EOB (230 bytes), with room for
    // the whole words written at its end and read from anywhere inside it.
    uint8_t m_code[240] = {};
    int m_codeBits = 0;

    // Read for every row of every block: inline.
    const uint8_t* Pixel(int line, int x) const {
        const int row = m_flip ? m_height - 1 - line : line;
        return m_source + (size_t(row) * size_t(m_width) + size_t(x)) * size_t(m_bytesPerPixel);
    }
    void ReadPixels(int line, int x, int count, uint8_t (*out)[3]) const;
};
