// The DVCPRO50 and DV encoder: one 720-pixel-wide picture into one DIF frame of FrameFormat 5, 7,
// 8, 9 or 10, on the DV50 encode pool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SegmentEncoder.h"

// The segment's budget in code bits.
constexpr int DVSegmentBudget = 2640;

// One per worker of the DV50 encode pool. Unlike the HD encoder it starts every segment afresh.
class Encoder50 : public SegmentEncoder {
public:
    Encoder50();
    void EncodeSegment(int row, int segment, uint8_t* output, const uint8_t* source);
    void SetBlockPlace(int placeIndex, uint8_t* output, int frameFormat, int qno);

    // The block's largest absolute AC coefficient; raises the macroblock's.
    static int MaxAbsAC(const int16_t* block, int& macroblockMax);
    // The class of block j (0-5) of a macroblock from its largest AC coefficient.
    static int ChooseClass(int j, int blockMax);
    // Weights all 64 coefficients of `in` for quantiser number q (0-15) and class into `out`.
    static void applyweights(int16_t* out, const int16_t* in, int q, int blockClass);
    // Bits of the AC code of a weighted block (natural order), EOB excluded.
    static int CountVlcBits(const int16_t* weighted);

private:
    int CountMacroblock(int i, int q);
    // applyweights for a block and its reciprocals both in scan order.
    static void WeighScan(int16_t* out, const int16_t* scan, int q, int blockClass);

    alignas(16) int16_t m_work[5][6][64] = {};
    alignas(16) int16_t m_scan[5][6][64] = {}; // the transformed blocks in scan order
    int m_blockMax[5][6] = {};
    int m_class[5][6] = {};
    int m_cachedBits[5][16] = {};
    int m_blocks = 6; // 4 for DVCPRO50
};

void CreateDV50EncodePool(int count);
void StopDV50EncodePool();
int DV50EncodeWorkers();

// Encodes `input` (720 x |height| pixels of bytesPerPixel bytes, packed rows; height > 0 is a
// bottom-up picture; 2 bytes a pixel means YUY2, which yuy2 must then say) into a frame of
// FrameFormat 5, 7, 8, 9 or 10, whose height |height| must be. Rotate turns the picture by 180
// degrees. colourSelector is the colour matrix an RGB picture is read with, as encodeHD's. picture,
// reserved, frameCounter and maxQuality are not read. Answers false, leaving the output untouched,
// when an argument is out of range, a buffer is too small or the pool has no worker (FrameFormat 6
// included: it has no DIF sequences here).
bool encodeDV50(uint8_t* output, size_t outputBytes, const uint8_t* picture, const uint8_t* input,
                size_t inputBytes, int width, int height, int yuy2, int reserved, int frameFormat,
                int frameCounter, int bytesPerPixel, int rotate, int maxQuality, int colourSelector);
