#include "Decompress.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "CodecInstance.h"
#include "DriverState.h"
#include "QuenlithSettings.h"
#include "ReferenceBlock.h"
#include "ReferenceFetch.h"
#include "winapi/startup.h"

namespace {

LONG AbsHeight(LONG height) {
    return height < 0 ? -height : height;
}

// Media players want YUY2 from the decompressor; recognised by how the program was started.
bool StartedAsMediaPlayer() {
    STARTUPINFOA info{};
    GetStartupInfoA(&info);
    if (!info.lpTitle)
        return false;
    return std::strstr(info.lpTitle, "wmplayer") || std::strstr(info.lpTitle, "MediaPlayer");
}

} // namespace

bool IsDecompressInput(DWORD compression) {
    return compression == FourCC_QNLT || compression == FourCC_dvh1;
}

bool ChooseYuy2Output() {
    if (OutputMode == 0 || OutputMode == 1)
        return OutputMode == 1;
    return StartedAsMediaPlayer() && DriverSettings().GetBlocky() == 0;
}

LRESULT DecompressGetFormat(CodecInstance&, const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output) {
    if (!input || !IsDecompressInput(input->biCompression))
        return ICERR_BADFORMAT;
    bool yuy2 = ChooseYuy2Output();
    if (!output)
        return LRESULT(40 + 4 * LRESULT(input->biClrUsed));
    *output = *input;
    output->biSize = 40;
    output->biPlanes = 1;
    output->biCompression = yuy2 ? FourCC_YUY2 : BI_RGB;
    output->biBitCount = yuy2 ? 16 : 24;
    output->biSizeImage =
        DWORD(int64_t(output->biBitCount) * output->biWidth * AbsHeight(output->biHeight) / 8);
    output->biClrUsed = 0;
    output->biClrImportant = 0;
    return ICERR_OK;
}

LRESULT DecompressQuery(CodecInstance&, ICDECOMPRESSEX& ex) {
    const BITMAPINFOHEADER* input = ex.lpbiSrc;
    const BITMAPINFOHEADER* output = ex.lpbiDst;
    if (!input || !IsDecompressInput(input->biCompression))
        return ICERR_BADFORMAT;
    if (!output)
        return ICERR_OK;
    bool yuy2 = ChooseYuy2Output();
    LONG width = output->biWidth, height = AbsHeight(output->biHeight);
    bool sizeOk = false;
    for (LONG scale : {1, 4, 2})
        if (width == input->biWidth / scale && height == input->biHeight / scale)
            sizeOk = true;
    if (!sizeOk)
        return ICERR_BADFORMAT;
    if (yuy2)
        return output->biBitCount == 16 && output->biCompression == FourCC_YUY2 ? ICERR_OK : ICERR_BADFORMAT;
    return output->biCompression == BI_RGB && (output->biBitCount == 32 || output->biBitCount == 24)
               ? ICERR_OK
               : ICERR_BADFORMAT;
}

LRESULT DecompressBegin(CodecInstance& instance, ICDECOMPRESSEX& ex) {
    {
        // An open reference file is forgotten here; ICM_DECOMPRESS_END closes what is open then.
        std::lock_guard lock(FrameBufferMutex());
        if (instance.referenceFile >= 0)
            close(instance.referenceFile);
        instance.referenceFile = -1;
        instance.referencePath[0] = '\0';
    }
    LRESULT result = DecompressQuery(instance, ex);
    if (result != ICERR_OK)
        return result;
    BITMAPINFOHEADER* output = ex.lpbiDst;
    if (output && output->biSizeImage == 0)
        output->biSizeImage =
            DWORD(int64_t(output->biBitCount / 8) * output->biWidth * AbsHeight(output->biHeight));
    return ICERR_OK;
}

LRESULT DecompressFrame(CodecInstance& instance, ICDECOMPRESSEX& ex) {
    if (!ex.lpbiSrc || !ex.lpbiDst || !ex.lpSrc)
        return ICERR_OK;
    OutputMode = ex.lpbiDst->biBitCount == 16 ? 1 : 0;
    const auto* frame = static_cast<const uint8_t*>(ex.lpSrc);
    size_t frameBytes = ex.lpbiSrc->biSizeImage;
    if (!IsReferenceFrame(frame, frameBytes))
        return ICERR_OK;
    CurrentFrameFormat = ReferencedFrameFormat(frame);
    if (DriverSettings().GetBlocky())
        return ICERR_OK;
    std::lock_guard lock(FrameBufferMutex());
    if (!AllocateFrameBuffers())
        return ICERR_OK;
    // The picture itself is decoded by the decoders that take the fetched frame from here.
    FetchReferencedFrame(instance, frame, frameBytes, Buffers().compressedFrame.get(), CompressedFrameBytes,
                         LastAvcIntraCode);
    return ICERR_OK;
}

LRESULT DecompressEnd(CodecInstance& instance) {
    std::lock_guard lock(FrameBufferMutex());
    if (instance.referenceFile >= 0)
        close(instance.referenceFile);
    instance.referenceFile = -1;
    FreeFrameBuffers();
    instance.referencePath[0] = '\0';
    return ICERR_OK;
}
