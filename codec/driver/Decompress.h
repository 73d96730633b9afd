// The decompressor side of the driver: format negotiation and the run of ICM_DECOMPRESS_BEGIN,
// frames and ICM_DECOMPRESS_END.
#pragma once

#include "winapi/vfw.h"

struct CodecInstance;

constexpr FOURCC FourCC_QNLT = MakeFourCC('Q', 'N', 'L', 'T');
constexpr FOURCC FourCC_dvh1 = MakeFourCC('d', 'v', 'h', '1');
constexpr FOURCC FourCC_YUY2 = MakeFourCC('Y', 'U', 'Y', '2');
constexpr FOURCC FourCC_UYVY = MakeFourCC('U', 'Y', 'V', 'Y');

// True for the decompressor's input codes, QNLT and dvh1.
bool IsDecompressInput(DWORD compression);
// True when the next output should be YUY2: OutputMode when decided, else the player rule.
bool ChooseYuy2Output();

LRESULT DecompressGetFormat(CodecInstance& instance, const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output);
LRESULT DecompressQuery(CodecInstance& instance, ICDECOMPRESSEX& ex);
LRESULT DecompressBegin(CodecInstance& instance, ICDECOMPRESSEX& ex);
LRESULT DecompressFrame(CodecInstance& instance, ICDECOMPRESSEX& ex);
LRESULT DecompressEnd(CodecInstance& instance);
