/*
 * Routes the driver's messages. DriverMessage handles the driver's lifecycle: load starts the
 * engines, open makes an instance, close releases it and free stops the engines. Everything else
 * goes to CodecMessage, which answers format and information queries without an instance. It
 * passes compression and decompression messages to the Compress and Decompress functions only
 * after checking that the driver id names an open instance. Two private messages open an MXF
 * essence and read a frame from it, and they share their results through LastEssenceResults and
 * the global CurrentFrameFormat.
 */
#include "CodecMessage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "CodecInstance.h"
#include "Compress.h"
#include "Decompress.h"
#include "DriverState.h"
#include "Engine.h"
#include "EssenceReader.h"
#include "QuenlithSettings.h"

namespace {

constexpr LRESULT CodecInfoBytes = 568;

// Widens each char to a WCHAR and copies at most capacity - 1 characters, always ending with a
// terminator, so capacity must be at least 1. For example, "QNLT" into 16 slots fills slots 0 to 3
// and puts 0 in slot 4.
void CopyWide(WCHAR* out, size_t capacity, const char* text) {
    size_t i = 0;
    for (; text[i] && i + 1 < capacity; ++i)
        out[i] = WCHAR(text[i]);
    out[i] = 0;
}

// Builds an extended decompression request from the two header pointers of ICM_DECOMPRESS_QUERY or
// ICM_DECOMPRESS_BEGIN, so one DecompressQuery and one DecompressBegin serve both the plain and
// the extended messages. The sizes of a null header stay zero. The destination height is stored as
// its magnitude, while the source height keeps its sign.
ICDECOMPRESSEX FromHeaders(LPARAM input, LPARAM output) {
    ICDECOMPRESSEX ex{};
    ex.lpbiSrc = reinterpret_cast<LPBITMAPINFOHEADER>(input);
    ex.lpbiDst = reinterpret_cast<LPBITMAPINFOHEADER>(output);
    if (ex.lpbiDst) {
        ex.dxDst = ex.lpbiDst->biWidth;
        // In 64 bits, as the most negative height has no positive LONG; the format checks refuse it.
        const int64_t rows = std::abs(int64_t(ex.lpbiDst->biHeight));
        ex.dyDst = INT(std::min<int64_t>(rows, std::numeric_limits<INT>::max()));
    }
    if (ex.lpbiSrc) {
        ex.dxSrc = ex.lpbiSrc->biWidth;
        ex.dySrc = ex.lpbiSrc->biHeight;
    }
    return ex;
}

// Opens the MXF file whose char path is lParam1 and records its duration, height and rate in the
// shared essence results. It picks CurrentFrameFormat by comparing the essence's frame size with
// the driver's frame sizes. At 1080 lines, a size matching neither format 1 nor 3 leaves
// CurrentFrameFormat as it was. Heights other than 1080 or 720 try formats 4 to 7 in order and
// keep the first match. Always returns 0.
LRESULT OpenMxf(LPARAM lParam1, LPARAM lParam2) {
    StartHDEngine();
    MxfEssenceInfo info;
    const char* path = reinterpret_cast<const char*>(lParam1);
    OpenMxfEssence(path, info);
    EssenceResults& results = LastEssenceResults();
    results.duration = info.duration;
    results.height = info.height;
    results.rate = info.rate;
    int width = 0;
    if (info.height == 1080) {
        if (info.frameSize == DriverFrameBytes(1))
            CurrentFrameFormat = 1;
        else if (info.frameSize == DriverFrameBytes(3))
            CurrentFrameFormat = 3;
        // The reply's width is fixed per height (1280 for 1080 lines, 960 for 720) and 0 for any
        // other height, while results.width takes the essence's own width.
        width = 1280;
    } else if (info.height == 720) {
        CurrentFrameFormat = 2;
        width = 960;
    } else {
        for (int format : {4, 5, 6, 7})
            if (info.frameSize == DriverFrameBytes(format)) {
                CurrentFrameFormat = format;
                break;
            }
    }
    // Frames are read at the essence's own size; other files keep none, so reading refuses them.
    results.width = width != 0 ? info.width : 0;
    if (auto* reply = reinterpret_cast<OpenMxfReply*>(lParam2)) {
        // Only the low 32 bits of the duration fit the reply, so a duration of 2^32 + 5 frames
        // reports 5.
        reply->durationLow = DWORD(uint64_t(info.duration));
        reply->rate = info.rate;
        reply->height = info.height;
        reply->width = width;
        reply->frameFormat = CurrentFrameFormat;
    }
    return 0;
}

// Reads the frame numbered by lParam1 at the width and height that OpenMxf left in the shared
// results, so it depends on an OpenMxf having run first. readKindTwo is false when there is no
// request.
LRESULT ReadFrame(LPARAM lParam1, LPARAM lParam2) {
    auto* request = reinterpret_cast<ReadFrameRequest*>(lParam2);
    EssenceResults& results = LastEssenceResults();
    results.readKindTwo = request && request->kind == 2;
    ReadMxfFrame(int64_t(lParam1), results.width, results.height);
    if (request)
        request->fourth = 0;
    return 0;
}

} // namespace

// Follows the size-query convention. A null info gets CodecInfoBytes back. A size below that gets
// 0 and the structure is left untouched. Otherwise the structure is filled and its size returned.
LRESULT GetCodecInfo(ICINFO* info, LPARAM size) {
    if (!info)
        return CodecInfoBytes;
    if (size < CodecInfoBytes)
        return 0;
    info->dwSize = DWORD(CodecInfoBytes);
    info->fccType = ICTYPE_VIDEO;
    info->fccHandler = FourCC_QNLT;
    info->dwFlags = VIDCF_CRUNCH | VIDCF_COMPRESSFRAMES;
    info->dwVersion = 0x20000;
    info->dwVersionICM = 0x104;
    // The name and description are cut to the 16 and 128 WCHAR fields the structure holds.
    CopyWide(info->szName, 16, "QNLT");
    CopyWide(info->szDescription, 128, "Quenlith Apex");
    return CodecInfoBytes;
}

// Answers DRV_OPEN. A non-null ICOPEN for anything but video is refused with ICERR_UNSUPPORTED,
// while a null one still gets an instance. The instance pointer itself is the returned driver id,
// which CodecMessage later checks with IsCodecInstance, and 0 means failure.
LRESULT OpenCodecInstance(ICOPEN* open) {
    if (open && open->fccType != ICTYPE_VIDEO) {
        open->dwError = ICERR_UNSUPPORTED;
        return 0;
    }
    CodecInstance* instance = CreateCodecInstance();
    if (!instance) {
        if (open)
            open->dwError = ICERR_MEMORY;
        return 0;
    }
    // The named mutex "QuenlithCodec" is not made: nothing ever opens it, and a handle made per open
    // and never kept would only leak.
    if (open)
        open->dwError = ICERR_OK;
    // Every successful open resets the global OutputMode to -1.
    OutputMode = -1;
    return reinterpret_cast<LRESULT>(instance);
}

// DRV_LOAD reads the settings and starts both engines, and DRV_FREE stops them. Other messages
// numbered 1 to 10 get 1 without further work.
LRESULT DriverMessage(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2) {
    switch (message) {
    case DRV_LOAD:
        DriverSettings();
        StartHDEngine();
        StartDV50Engine();
        return 1;
    case DRV_OPEN:
        return OpenCodecInstance(reinterpret_cast<ICOPEN*>(lParam2));
    case DRV_CLOSE:
        // A close with id 0 has no instance to release and still reports success.
        if (driverId != 0)
            ReleaseCodecInstance(reinterpret_cast<CodecInstance*>(driverId));
        return 1;
    case DRV_FREE:
        StopHDEngine();
        StopDV50Engine();
        return 1;
    default:
        if (message >= 1 && message <= 10)
            return 1;
        return CodecMessage(driverId, driver, message, lParam1, lParam2);
    }
}

// Answers in three stages. Messages that need no instance are handled first. Other messages below
// ICM_USER go to DefDriverProc. At or above ICM_USER, only the listed compression, decompression
// and status messages pass, each needing an open instance, and all others get ICERR_UNSUPPORTED.
LRESULT CodecMessage(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2) {
    auto* instance = reinterpret_cast<CodecInstance*>(driverId);
    // Messages that work on an instance need one that is open.
    auto needsInstance = [&] { return message >= ICM_USER && !IsCodecInstance(instance); };
    auto* header1 = reinterpret_cast<LPBITMAPINFOHEADER>(lParam1);
    auto* header2 = reinterpret_cast<LPBITMAPINFOHEADER>(lParam2);
    switch (message) {
    // Both private messages lie below ICM_USER, so they must be matched here, before the
    // DefDriverProc fallback would take them; neither needs an open instance.
    case QnltMessageOpenMxf:
        return OpenMxf(lParam1, lParam2);
    case QnltMessageReadFrame:
        return ReadFrame(lParam1, lParam2);
    case ICM_GETDEFAULTKEYFRAMERATE:
    case ICM_COMPRESS_FRAMES_INFO:
    case ICM_GETQUALITY:
    case ICM_SETQUALITY:
        return 0;
    case ICM_COMPRESS_GET_SIZE:
        if (!header1)
            return ICERR_BADPARAM;
        // Top-down pictures have negative heights, and need the same room.
        return LRESULT(2 * int64_t(header1->biWidth) * std::abs(int64_t(header1->biHeight)) + 4096);
    case ICM_COMPRESS_GET_FORMAT:
        return CompressGetFormat(header1, header2);
    case ICM_COMPRESS_QUERY:
        return CompressQuery(header1, header2);
    case ICM_GETSTATE:
    case ICM_SETSTATE:
        // The state size is 256 when asked with a null buffer; otherwise no state is read or
        // written and 0 is returned.
        return lParam1 == 0 ? 256 : 0;
    case ICM_GETINFO:
        return GetCodecInfo(reinterpret_cast<ICINFO*>(lParam1), lParam2);
    case ICM_CONFIGURE:
        // An lParam1 of -1 is the query form of the message, answered with 0 and no dialog; the
        // same holds for ICM_ABOUT.
        if (lParam1 != -1)
            ConfigureDialog(reinterpret_cast<HWND>(lParam1));
        return 0;
    case ICM_ABOUT:
        if (lParam1 != -1)
            ShowAboutBox(reinterpret_cast<HWND>(lParam1));
        return 0;
    case ICM_GETDEFAULTQUALITY:
        if (auto* quality = reinterpret_cast<DWORD*>(lParam1))
            *quality = 10000;
        return 0;
    case ICM_DECOMPRESS_GET_FORMAT:
        if (needsInstance())
            return ICERR_BADHANDLE;
        return DecompressGetFormat(*instance, header1, header2);
    default:
        break;
    }
    if (message < ICM_USER)
        return DefDriverProc(driverId, driver, message, lParam1, lParam2);
    switch (message) {
    case ICM_COMPRESS_BEGIN:
    case ICM_COMPRESS:
    case ICM_COMPRESS_END:
    case ICM_DECOMPRESS_QUERY:
    case ICM_DECOMPRESS_BEGIN:
    case ICM_DECOMPRESS:
    case ICM_DECOMPRESS_END:
    case ICM_DECOMPRESSEX_BEGIN:
    case ICM_DECOMPRESSEX_QUERY:
    case ICM_DECOMPRESSEX:
    case ICM_DECOMPRESSEX_END:
    case ICM_SET_STATUS_PROC:
        if (needsInstance())
            return ICERR_BADHANDLE;
        break;
    default:
        return ICERR_UNSUPPORTED;
    }
    switch (message) {
    case ICM_COMPRESS_BEGIN:
        return CompressBegin(*instance);
    case ICM_COMPRESS: {
        auto* compress = reinterpret_cast<ICCOMPRESS*>(lParam1);
        return compress ? CompressFrame(*instance, *compress) : ICERR_BADPARAM;
    }
    case ICM_COMPRESS_END:
        return CompressEnd(*instance);
    case ICM_DECOMPRESS_QUERY: {
        ICDECOMPRESSEX ex = FromHeaders(lParam1, lParam2);
        return DecompressQuery(*instance, ex);
    }
    case ICM_DECOMPRESS_BEGIN: {
        ICDECOMPRESSEX ex = FromHeaders(lParam1, lParam2);
        return DecompressBegin(*instance, ex);
    }
    case ICM_DECOMPRESS: {
        auto* decompress = reinterpret_cast<ICDECOMPRESS*>(lParam1);
        // A null ICDECOMPRESS gets ICERR_OK and no work.
        if (!decompress)
            return ICERR_OK;
        ICDECOMPRESSEX ex = FromHeaders(reinterpret_cast<LPARAM>(decompress->lpbiInput),
                                        reinterpret_cast<LPARAM>(decompress->lpbiOutput));
        // The plain message's flags and buffers are copied into the extended request so that
        // DecompressFrame serves both forms.
        ex.dwFlags = decompress->dwFlags;
        ex.lpSrc = decompress->lpInput;
        ex.lpDst = decompress->lpOutput;
        return DecompressFrame(*instance, ex);
    }
    case ICM_DECOMPRESS_END:
    case ICM_DECOMPRESSEX_END:
        return DecompressEnd(*instance);
    case ICM_DECOMPRESSEX_BEGIN:
    case ICM_DECOMPRESSEX_QUERY: {
        auto* ex = reinterpret_cast<ICDECOMPRESSEX*>(lParam1);
        // A null extended request is refused before either function dereferences it.
        if (!ex)
            return ICERR_BADFORMAT;
        return message == ICM_DECOMPRESSEX_BEGIN ? DecompressBegin(*instance, *ex)
                                                 : DecompressQuery(*instance, *ex);
    }
    case ICM_DECOMPRESSEX:
        return ICERR_OK;
    case ICM_SET_STATUS_PROC:
        // A null structure leaves any stored procedure unchanged and still returns 0.
        if (auto* status = reinterpret_cast<ICSETSTATUSPROC*>(lParam1)) {
            instance->statusProcedure = status->Status;
            instance->statusParameter = status->lParam;
        }
        return 0;
    default:
        return ICERR_UNSUPPORTED;
    }
}
