// The compressor side of the driver: format answers and the run of ICM_COMPRESS_BEGIN, frames and
// ICM_COMPRESS_END with its side file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "winapi/vfw.h"

struct CodecInstance;

LRESULT CompressQuery(const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output);
LRESULT CompressGetFormat(const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output);
LRESULT CompressBegin(CodecInstance& instance);
LRESULT CompressFrame(CodecInstance& instance, ICCOMPRESS& compress);
LRESULT CompressEnd(CodecInstance& instance);

// Shows a compression error as a system-modal box titled "Quenlith Apex", once per run.
void ShowCompressError(CodecInstance& instance, const std::string& text);

// Creates the side file of a run in `folder`/qnlt (made when missing) as File<seconds>.qnlt, or the
// next free number when that name is taken. Answers the descriptor (negative on failure, -ENAMETOOLONG
// when the path would not fit a reference frame) and the path. The working directory is left alone.
int CreateSideFile(const std::string& outputFolder, long long seconds, std::string& path);

// The FrameFormat an output picture of this size is compressed to, after checking the input picture
// against it; frameFormat 0 and the message to show when the pair cannot be compressed.
struct CompressFormat {
    int frameFormat = 0;
    std::string error;
};
CompressFormat ChooseCompressFormat(const BITMAPINFOHEADER& input, const BITMAPINFOHEADER& output,
                                    bool output50i);

// Reduces a picture of inputWidth x inputHeight pixels (DIB rows; 2 bytes a pixel is YUY2) by 4 in
// both directions into 32-bit pixels, row 0 the bottom line. The input must hold |inputHeight| rows
// of its stride; bytes read past inputBytes count as 0.
void MakeQuarterImage(uint8_t* output, const uint8_t* input, int quarterWidth, int quarterHeight,
                      int inputWidth, int inputHeight, int bytesPerPixel, size_t inputBytes);
// Swaps the two bytes of each 16-bit word of a row: UYVY into YUY2 order and back.
void SwapUyvyRow(uint8_t* row, int pixelCount);

// Test hook: the engine's encoders answer failure (true) or work again (false), so the message of an
// encoder that gives up can be seen.
void SetEncodeFailureForTests(bool fail);
