// The compressor side of the driver: format answers and the run of ICM_COMPRESS_BEGIN, frames and
// ICM_COMPRESS_END with its side file.
#pragma once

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
// next free number when that name is taken. Answers the descriptor (negative on failure) and the
// path. The process's working directory is left alone.
int CreateSideFile(const std::string& outputFolder, long long seconds, std::string& path);
