// The suite's own intra-frame codec for the reduced preview picture that heads every codec frame
// that is not self-contained. Each 8x8 block position carries three colour blocks (bytes 0, 1, 2 of
// the 32-bit source pixels) coded with a DCT, a per-block quantiser and the DV variable-length code,
// cut into chunks of at most 96 bits.
//
// Frame layout (little-endian): bytes 0-2 the caller's format code + 16, three times; 3 version (2);
// 4 fixed block size (0); 5 block mode (2, variable-length blocks); 6, 7 blocks across and down
// (signed bytes); 8, 10 width and height (i16); 12 frame length, header and payload rounded up to
// a multiple of 4 (u32); 16 the size of the full-resolution frame this proxy stands for (u32, only
// when the version is 2 or more, so the header is 20 bytes then and 16 otherwise). The payload
// follows: block positions in raster order, three component blocks each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "BlockBitBuffers.h"
#include "ForwardDct.h"

// Blocks across and down are signed bytes: at most 127 blocks.
constexpr int ProxyMaxDimension = 127 * 8;
constexpr int ProxyHeaderBytes = 20;
// A component block: 2 head bytes and at most 16 chunks of a length byte and 12 code bytes.
constexpr int ProxyMaxComponentBytes = 2 + 16 * 13;
constexpr int ProxyMaxBlockBytes = 3 * ProxyMaxComponentBytes;
constexpr int ProxyQuantiserCount = 11;
extern const int ProxyQuantiserSteps[ProxyQuantiserCount]; // 1, 2, 3, 5, 7, 9, 11, 15, 20, 25, 32
extern const int16_t ProxyWeights[64];                     // row by row, rows = vertical frequency

// The header at the start of every proxy frame (little-endian), read and written field by field.
struct ProxyFrameHeader {
    uint8_t formatMark[3] = {}; // the caller's format code + 16, three times
    int8_t version = 2;
    int8_t fixedBlockSize = 0;
    int8_t blockMode = 2; // variable-length blocks
    int8_t blocksAcross = 0, blocksDown = 0;
    int16_t width = 0, height = 0;
    uint32_t frameLength = 0;     // header and payload, rounded up to a multiple of 4
    uint32_t sourceFrameSize = 0; // stored from version 2 on
    // 20 bytes from version 2 on (the version read as a signed byte), else 16.
    int Size() const { return version >= 2 ? 20 : 16; }
    // False, with header untouched, when frameBytes cannot hold the header its version names.
    static bool Read(const uint8_t* frame, size_t frameBytes, ProxyFrameHeader& header);
    // Writes Size() bytes.
    void Write(uint8_t* out) const;
};

// Header accessors. Each answers 0 when frameBytes is too short to hold its field.
int GetProxyHeaderSize(const uint8_t* frame, size_t frameBytes);
uint32_t GetProxyFrameLength(const uint8_t* frame, size_t frameBytes);
uint32_t GetProxySourceFrameSize(const uint8_t* frame, size_t frameBytes);
int GetProxyWidth(const uint8_t* frame, size_t frameBytes);
int GetProxyHeight(const uint8_t* frame, size_t frameBytes);

// The largest frame encodeProxy can make of a width x height picture: the capacity to give it.
size_t ProxyMaxFrameLength(int width, int height);

// Encodes a top-down 32-bit picture (bytesPerPixel must be 4, rows width x 4 bytes apart) of 1-1016
// x 1-1016 pixels into `output`, one worker thread per processor. Answers the frame length, which the
// header also holds, or 0 when nothing usable was written: bad arguments or too little capacity for
// the header (nothing written), or a failure after the header was written (its length stays 0):
// a worker that cannot be started, memory, or a frame larger than outputCapacity. Calls from
// several threads take turns, since the worker objects are process-wide.
uint32_t encodeProxy(uint8_t* output, size_t outputCapacity, const uint8_t* picture, int width, int height,
                     int bytesPerPixel, int formatCode, uint32_t sourceFrameSize);
// The same with a given number of workers (1-32), which never changes the bytes written.
uint32_t EncodeProxyWithWorkers(uint8_t* output, size_t outputCapacity, const uint8_t* picture, int width,
                                int height, int bytesPerPixel, int formatCode, uint32_t sourceFrameSize,
                                int workers);

// Decodes a proxy frame of frameBytes bytes into a top-down picture of 24 or 32 bits per pixel whose
// rows are width x bytes per pixel rounded up to a multiple of 4 apart; outputBytes must hold
// `height` such rows. Only the picture's own pixels are written (byte 3 of 32-bit pixels is 0).
// Answers false, with the output possibly part-written, when the header is not a variable-length
// proxy that fits in frameBytes and outputBytes, or when a block's data runs past the frame length
// or names a quantiser the codec does not have. Calls are serialised on one process-wide decoder;
// the first one in the process starts the DVCPRO HD half of the engine.
bool DecodeProxy(uint8_t* output, size_t outputBytes, const uint8_t* frame, size_t frameBytes,
                 int bitsPerPixel);

// The smallest quantiser index (0-10) whose step keeps every amplitude of a block whose largest
// weighted AC magnitude is maxAbs at 255 or below, or 10.
int ProxyQuantiserIndex(int maxAbs);

// Decodes the variable-length code of one chunk (bitCount bits, at most 96, from `chunk`) into a
// coefficient block in natural order, storing (amplitude x step) >> 1 at each zigzag position from
// startPosition on. Codes that would store past position 63 store nothing. skipFour drops the first
// four bits. Answers the scan position reached.
int DecodeVlcBlock(const uint8_t* chunk, int step, int bitCount, int16_t* block, int skipFour,
                   int startPosition);

// The decoder's integer 8x8 inverse DCT, in place: a row pass of 32-bit multiply-adds against cosine
// tables in 2^14 fixed point with a rounding term per row and a shift by 11, then a column pass of
// 16-bit saturating arithmetic with the tangents of pi/16, 2pi/16, 3pi/16 and cos(pi/4), shifted by
// 6. A block holding only F(0,0) = 8m gives m everywhere.
void Idct8x8Sse2(int16_t* block);

// One worker's encoder: a block position at a time into its own output.
class ProxyEncoder {
public:
    ProxyEncoder() = default;
    void SetFrame(int height, int width, int bytesPerPixel, int blocksAcross, int stride);
    // Codes the block at (blockX, blockY) of `picture` into `out`, which must have room for
    // ProxyMaxBlockBytes. Pixels right of the last column and below the last row repeat the edge.
    // Answers the bytes written, or -1 when the chunk buffers cannot be had.
    int EncodeBlock(uint8_t* out, const uint8_t* picture, int blockX, int blockY, int fixedBlockSize);
    // Codes one component from its coefficients in natural order: entry 0 the unweighted DC, the
    // others already weighted; maxAbs their largest AC magnitude. Answers the bytes written, or -1.
    int EncodeComponent(uint8_t* out, const int16_t* coefficients, int maxAbs);
    // Appends a right-aligned code of `length` bits to the current chunk, opening the next chunk
    // (and closing this one with an end of block) when it would not leave room for the final one.
    void PutCode(uint32_t code, int length);

    int QuantiserIndex(int component) const { return m_quantiser[component]; }

private:
    int m_width = 0, m_height = 0, m_bytesPerPixel = 4, m_blocksAcross = 0, m_stride = 0;
    int m_quantiser[3] = {0, 0, 0};
    alignas(16) int16_t m_blocks[3][64] = {};
    int m_freeBits = 0;
    int m_chunk = 0;
    int m_overflow = 0;
    BlockBitBuffers m_bits;
    ForwardDct m_dct;
};
