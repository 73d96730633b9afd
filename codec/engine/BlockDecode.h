// The DIF block decoding module of the DV layouts: variable-length decoding with the spill passes,
// dequantisation, the inverse transforms and the pixel writers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FrameFormat.h"

// YUV-to-RGB constants; ColourMatrixSelector picks the BT.601 set (0) or the BT.709 set (256).
struct ColourConstants {
    int16_t KY;  // luminance gain before the offset
    int16_t KO;  // luminance offset
    int16_t KL;  // luminance gain in the colour sums
    int16_t KRV; // Cr to red
    int16_t KBU; // Cb to blue
    int16_t KGU; // Cb to green
    int16_t KGV; // Cr to green
    int16_t rounding;
    int16_t yuy2Offset;
};
extern const ColourConstants BT601Colour;
extern const ColourConstants BT709Colour;
inline const ColourConstants& ColourConstantsFor(int selector) {
    return selector == 256 ? BT709Colour : BT601Colour;
}

// The picture a decoder writes into. Rows are stride bytes apart; with flip set, picture line L is
// stored in row height - 1 - L (a bottom-up picture).
struct TargetPicture {
    uint8_t* pixels;
    size_t size;      // bytes the caller gave; nothing is written beyond them
    int width;        // pixels a row
    int height;       // rows
    int stride;       // bytes a row
    int bitsPerPixel; // 16 (YUY2), 24 or 32
    bool flip;
    // The planar intermediate only: the row each picture row (after any flip) is kept in; null:
    // in place.
    const int* rowSlots = nullptr;
};

// Row stride of a DV output: width x bytes per pixel, rounded up to a multiple of 4 bytes.
inline int DVOutputStride(int width, int bitsPerPixel) {
    return (width * (bitsPerPixel / 8) + 3) & ~3;
}

// The checks the DV and the DVCPRO HD decodes make alike before any work: both buffers given, a
// bit depth the row writers have, YUY2 exactly at 16 bits, a scale of 1, 2, 4, 8 or 16. Answers
// EngineOk or the result to give.
int CheckDecodeArguments(const uint8_t* out, const uint8_t* frame, int bitsPerPixel, int yuy2, int scale);
// The bytes an output of `height` rows of DVOutputStride bytes needs: the last row only its pixels,
// not the padding up to the stride.
inline size_t DecodeOutputBytes(int stride, int height, int outWidth, int bitsPerPixel) {
    return size_t(stride) * size_t(height - 1) + size_t(outWidth) * size_t(bitsPerPixel / 8);
}

// Decoding state of one block: where its bits continue, the code it was cut off in, and how far
// its coefficients have got.
struct BlockState {
    int16_t* coefficients;
    const uint8_t* zigzag;
    uint32_t savedBits; // right-aligned bits of a code cut off at an area's end
    int savedCount;     // 0-15
    int next;           // next scan position; 0 once the block is complete
    int acStored;       // non-zero once an AC amplitude has been stored (or, read in pairs, any code)
    int mode;           // DCT mode: 0 the 8-8 transform, 1 the 2-4-8 transform
    int blockClass;
    int row; // DV quantisation table row
    // A layout that dequantises as it reads (DVCPRO HD): for each scan position, the coefficient it
    // fills (the low 6 bits) and the factor, weight times step, its amplitude is scaled by (above).
    const uint32_t* scaledScan;
};

// Remaining bits of one block area of a DIF block.
struct AreaCursor {
    const uint8_t* difBlock; // the 80-byte video DIF block
    uint32_t position;       // bit offset within the DIF block
    uint32_t end;            // bit offset of the area's end
};

// Work memory of one decoder, reused for every video segment it decodes: a segment's five
// macroblocks are parsed together (the spill passes cross them) and then written.
struct DVBlockWork {
    alignas(32) int16_t coefficients[5][8][64];
    BlockState blocks[5][8];
    AreaCursor areas[5][8];
};

struct DVBlockJob {
    const uint8_t* frame; // at least FrameBytesTable[format] bytes
    int format;           // 5, 7, 8, 9 or 10
    int firstRow, lastRow;
    TargetPicture target;
    int scale; // 1, 2, 4, 8 or 16
    bool maxQuality;
    int colourSelector;
    // The segments of each row decoded, 0-26 for whole rows.
    int firstSegment = 0, lastSegment = 26;
};

void DecodeDV50Blocks(const DVBlockJob& job, DVBlockWork& work);

// What a decode pool worker of either layout keeps from call to call besides its work memory: the
// frame's settings and the segments its next DecodeRows is limited to.
class BlockDecoderSettings {
public:
    void SetFrame(int flip, int scale, int fullSize, int reserved, int bitsPerPixel, int maxQuality);
    // Limits the next DecodeRows to segments first..last of each row (afterwards whole rows again).
    void SetSegments(int first, int last);

protected:
    int m_flip = 0;
    int m_bitsPerPixel = 24;
    int m_scale = 1;
    int m_fullSize = 0;
    int m_maxQuality = 0;
    int m_firstSegment = 0, m_lastSegment = 26;
};

// Pieces of the module, exposed for tests.
// Continues a block from an area until it completes or the area runs dry.
void DecodeBlockFrom(BlockState& block, AreaCursor& area);
// Writes one row of 8 transformed luminance samples with the chroma each of them takes.
void WriteBlockRow(const TargetPicture& target, const ColourConstants& colour, int scale, int line,
                   int column, const int16_t* luma, const int16_t* cr, const int16_t* cb);
// The same at an output line and column already reduced to the scale; rows or pixels outside the
// picture are not written.
void WriteBlockRowAt(const TargetPicture& target, const ColourConstants& colour, int scale, int outLine,
                     int outColumn, const int16_t* luma, const int16_t* cr, const int16_t* cb);
// Test hook: true keeps the full-size macroblock rows on their plain form (the vector forms: YUY2
// on any x86-64 processor, 24 and 32 bits where it has AVX2), so that tests can hold both forms to
// the same bytes; false restores the processor's choice.
void SetDVPlainRowsForTests(bool plain);
