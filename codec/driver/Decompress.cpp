#include "Decompress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "BurnIn.h"
#include "CodecInstance.h"
#include "DecompressRoutes.h"
#include "DriverState.h"
#include "Engine.h"
#include "FastBuffer.h"
#include "FrameFormat.h"
#include "GreenPath.h"
#include "PictureFingerprint.h"
#include "ProxyCodec.h"
#include "QuenlithDecompress.h"
#include "QuenlithSettings.h"
#include "ReferenceBlock.h"
#include "ReferenceFetch.h"
#include "winapi/file.h"
#include "winapi/startup.h"

namespace {

// In 64 bits: the magnitude of the most negative LONG does not fit a LONG.
int64_t AbsHeight(LONG height) {
    return height < 0 ? -int64_t(height) : int64_t(height);
}

// True for the size of a compressed frame: the coded or display width of a frame format with its
// height (DV, DVCPRO50, DVCPRO HD and AVC-Intra alike; reference frames carry the size of the frame
// they name). The height may be given in either sign, as a host may keep a top-down picture's.
bool IsFrameSize(LONG width, LONG height) {
    const int64_t rows = AbsHeight(height);
    for (int code = 1; code < FrameFormatCount; ++code) {
        const int32_t formatRows = FrameHeightTable[code];
        if (formatRows != 0 && rows == formatRows &&
            (width == CodedWidthTable[code] || width == DisplayWidthTable[code]))
            return true;
    }
    return false;
}

// The output sizes a frame decompresses into: the input at full, quarter or half size (integer
// division), the output's height taken in either sign. The input height is compared as the caller
// gives it.
bool IsOutputSizeOf(LONG inWidth, int64_t inHeight, LONG outWidth, LONG outHeight) {
    const int64_t rows = AbsHeight(outHeight);
    for (int64_t scale : {1, 4, 2})
        if (outWidth == inWidth / scale && rows == inHeight / scale)
            return true;
    return false;
}

// bits x width x |height| / 8 as a BITMAPINFOHEADER holds it; nothing when it does not fit.
std::optional<DWORD> ImageBytes(WORD bitCount, LONG width, LONG height) {
    if (width < 0)
        return std::nullopt;
    const int64_t bytes = int64_t(bitCount) * width * AbsHeight(height) / 8;
    if (bytes > int64_t(UINT32_MAX))
        return std::nullopt;
    return DWORD(bytes);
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
    const int mode = OutputMode;
    if (mode == 0 || mode == 1)
        return mode == 1;
    return StartedAsMediaPlayer() && DriverSettings().GetBlocky() == 0;
}

LRESULT DecompressGetFormat(CodecInstance&, const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output) {
    if (!input || !IsDecompressInput(input->biCompression) || !IsFrameSize(input->biWidth, input->biHeight))
        return ICERR_BADFORMAT;
    bool yuy2 = ChooseYuy2Output();
    if (!output)
        return LRESULT(40 + 4 * LRESULT(input->biClrUsed));
    const WORD bitCount = yuy2 ? 16 : 24;
    std::optional<DWORD> imageBytes = ImageBytes(bitCount, input->biWidth, input->biHeight);
    if (!imageBytes)
        return ICERR_BADFORMAT;
    *output = *input;
    output->biSize = 40;
    output->biPlanes = 1;
    output->biCompression = yuy2 ? FourCC_YUY2 : BI_RGB;
    output->biBitCount = bitCount;
    output->biSizeImage = *imageBytes;
    output->biClrUsed = 0;
    output->biClrImportant = 0;
    return ICERR_OK;
}

LRESULT DecompressQuery(CodecInstance&, ICDECOMPRESSEX& ex) {
    const BITMAPINFOHEADER* input = ex.lpbiSrc;
    const BITMAPINFOHEADER* output = ex.lpbiDst;
    if (!input || !IsDecompressInput(input->biCompression) || !IsFrameSize(input->biWidth, input->biHeight))
        return ICERR_BADFORMAT;
    if (!output)
        return ICERR_OK;
    bool yuy2 = ChooseYuy2Output();
    if (!IsOutputSizeOf(input->biWidth, input->biHeight, output->biWidth, output->biHeight))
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
            winapi::CloseDescriptor(instance.referenceFile);
        instance.referenceFile = -1;
        instance.referencePath[0] = '\0';
    }
    LRESULT result = DecompressQuery(instance, ex);
    if (result != ICERR_OK)
        return result;
    BITMAPINFOHEADER* output = ex.lpbiDst;
    if (output && output->biSizeImage == 0) {
        std::optional<DWORD> imageBytes = ImageBytes(output->biBitCount, output->biWidth, output->biHeight);
        if (!imageBytes)
            return ICERR_BADFORMAT;
        output->biSizeImage = *imageBytes;
    }
    return ICERR_OK;
}

namespace {

const char* const CorruptFrame = "Video Frame Data corrupted - remake Quenlith AVI?";

// What went wrong with a frame: the error picture's lines.
struct FrameError {
    std::string message;
    std::string detail;
    std::string path;
};

FrameError Error(std::string message, std::string detail = {}, std::string path = {}) {
    return FrameError{std::move(message), std::move(detail), std::move(path)};
}

FrameError GreenError(int32_t hr, const char* detail) {
    char text[64];
    std::snprintf(text, sizeof text, "Green Graph failed, hr = 0x%X", unsigned(hr));
    return Error(text, detail);
}

FrameError EngineError(int result) {
    return Error(result == EngineShortFrame ? CorruptFrame : "Video frame could not be decoded");
}

// The AVC-Intra frame of this call, a private copy: the host's frame is never written to.
std::vector<uint8_t>& AvcFrameCopy() {
    static std::vector<uint8_t> copy;
    return copy;
}

struct FrameSettings {
    int maxQuality, rotate, blocky, green, burnTimecode, burnFilename, markFrame, firstAC, noRecompress;
};

FrameSettings ReadFrameSettings() {
    QuenlithSettings& s = DriverSettings();
    return FrameSettings{s.GetMaxQuality(), s.GetRotate(),       s.GetBlocky(),
                         s.GetGreen(),      s.GetBurnTimecode(), s.GetBurnFilename(),
                         s.GetMarkFrame(),  s.GetFirstAC(),      s.GetNoRecompress()};
}

// The decode of one frame under FrameBufferMutex: writes the picture, or answers what failed.
struct FrameJob {
    CodecInstance& instance;
    const BITMAPINFOHEADER& inHeader;
    const BITMAPINFOHEADER& outHeader;
    const uint8_t* frame;
    size_t frameBytes;
    FrameKind kind;
    int difFormat;
    OutputPicture out;
    FrameSettings settings;
    int scale;

    // Filled by the decode: what burn-in and FastBuffer read.
    const uint8_t* compressed = nullptr;
    size_t compressedBytes = 0;
    int frameFormat = 0;
    int headerFlag = 0;
    std::string path{};
    bool avcIntra = false;

    bool bt709() const { return ColourMatrixSelector != 0; }
    int yuy2() const { return out.bitDepth == 16 ? 1 : 0; }

    std::optional<FrameError> Avc(const uint8_t* data, size_t bytes, int code) {
        // The decoder keeps the parameter sets of its code; a decoder set up afresh (a new code, or
        // after a failure) needs the 512-byte header again.
        bool headerNeeded = code != AvcDecoderCode();
        if (!headerNeeded) {
            if (bytes <= size_t(AvcIntraHeaderBytes))
                return Error(CorruptFrame);
            data += AvcIntraHeaderBytes;
            bytes -= AvcIntraHeaderBytes;
        }
        return AvcDecode(data, bytes, code);
    }

    std::optional<FrameError> Engine(const uint8_t* data, size_t bytes) {
        // The header form of the engine's entry takes the frame buffer as a scratch of this size.
        static_assert(FrameBufferBytes >= ScratchBufferBytes);
        int result =
            QuenlithDecompress(&outHeader, out.data, out.Bytes(), &inHeader, data, bytes,
                               Buffers().frame.get(), yuy2(), settings.maxQuality, 0, settings.rotate);
        if (result != EngineOk)
            return EngineError(result);
        return std::nullopt;
    }

    std::optional<FrameError> Green(const uint8_t* data, size_t bytes, int format, const char* detail) {
        GreenFrameRequest request{data,      bytes,    format,      yuy2(),           scale,
                                  out.width, out.data, out.Bytes(), out.bitDepth / 8, settings.rotate};
        int32_t hr = GreenDecodeFrame(request);
        if (hr != 0)
            return GreenError(hr, detail);
        return std::nullopt;
    }

    std::optional<FrameError> Run() {
        if (!AllocateFrameBuffers())
            return Error("Could not allocate memory for buffers",
                         "Check memory usage and restart application");
        switch (kind) {
        case FrameKind::Reference:
            return settings.blocky ? Proxy() : Referenced();
        case FrameKind::AvcIntra:
            return SelfContainedAvc();
        case FrameKind::Dif:
            frameFormat = difFormat;
            compressed = frame;
            compressedBytes = frameBytes;
            if (settings.green && IsDvcproHDCode(difFormat))
                return Green(frame, frameBytes, difFormat,
                             "Green Mode requires Panasonic P2 Viewer Installed");
            return Engine(frame, frameBytes);
        default:
            return Error(CorruptFrame);
        }
    }

    std::optional<FrameError> Proxy() {
        if (!Buffers().compressedFrame)
            return Error("FrameBuffer could not be allocated -- out of memory?");
        int width = GetProxyWidth(frame, frameBytes), height = GetProxyHeight(frame, frameBytes);
        if (width <= 0 || height <= 0 ||
            !DecodeProxy(Buffers().frame.get(), FrameBufferBytes, frame, frameBytes, 24))
            return Error("Bad format in video data block, AVI File corrupted?");
        ScaleProxyToOutput(out, Buffers().frame.get(), FrameBufferBytes, width, height, 3,
                           settings.rotate != 0, bt709(), settings.markFrame != 0);
        return std::nullopt;
    }

    std::optional<FrameError> Referenced() {
        if (!Buffers().compressedFrame)
            return Error("FrameBuffer could not be allocated -- out of memory?");
        ReferenceFetchResult fetched =
            FetchReferencedFrame(instance, frame, frameBytes, Buffers().compressedFrame.get(),
                                 CompressedFrameBytes, AvcDecoderCode());
        if (!fetched.ok)
            return Error(fetched.message, fetched.detail, fetched.path);
        compressed = Buffers().compressedFrame.get();
        compressedBytes = fetched.bytes;
        frameFormat = fetched.frameFormat;
        headerFlag = fetched.headerFlag;
        path = fetched.path;
        if (settings.green && IsDvcproHDCode(frameFormat))
            return Green(compressed, compressedBytes, frameFormat,
                         "Green Mode requires Panasonic P2 Viewer installed");
        if (IsAvcIntraCode(frameFormat)) {
            avcIntra = true;
            // The fetch left the header out exactly when the decoder was already set up for the code.
            return fetched.headerFlag ? Avc(compressed, compressedBytes, frameFormat)
                                      : AvcDecode(compressed, compressedBytes, frameFormat);
        }
        return Engine(compressed, compressedBytes);
    }

    std::optional<FrameError> AvcDecode(const uint8_t* data, size_t bytes, int code) {
        AvcRouteRequest request{
            data, bytes, code, inHeader.biWidth, inHeader.biHeight, settings.rotate != 0, bt709()};
        std::string message;
        bool ok = DecodeAvcIntraToOutput(request, out, message);
        // Taken from the decoder, so a failed frame (which leaves it without a code) and the
        // "last code" are forgotten together and the next frame brings its header again.
        LastAvcIntraCode = AvcDecoderCode();
        if (!ok)
            return Error(message);
        return std::nullopt;
    }

    std::optional<FrameError> SelfContainedAvc() {
        avcIntra = true;
        int code = frame[3];
        frameFormat = code;
        compressed = frame;
        compressedBytes = frameBytes;
        headerFlag = 1;
        if (code < 32 || code > 43 || frameBytes <= size_t(AvcIntraHeaderBytes))
            return Error(CorruptFrame);
        // The code stands in for the last byte of the first start code; the decoder needs that byte
        // back, in a copy of the host's frame.
        std::vector<uint8_t>& copy = AvcFrameCopy();
        copy.assign(frame, frame + frameBytes);
        copy[3] = 1;
        return Avc(copy.data(), copy.size(), code);
    }
};

} // namespace

LRESULT DecompressFrame(CodecInstance& instance, ICDECOMPRESSEX& ex) {
    if (!ex.lpbiSrc || !ex.lpbiDst || !ex.lpSrc || !ex.lpDst)
        return ICERR_OK;
    const BITMAPINFOHEADER inHeader = *ex.lpbiSrc;
    const BITMAPINFOHEADER outHeader = *ex.lpbiDst;
    OutputPicture out{static_cast<uint8_t*>(ex.lpDst), outHeader.biWidth, outHeader.biHeight,
                      int(outHeader.biBitCount)};
    // Every route writes a whole picture of the output's size, so an output that is not one the
    // frame decompresses into is refused before anything is written, error picture included: the
    // host learns its output stayed as it was.
    if (!IsFrameSize(inHeader.biWidth, inHeader.biHeight) ||
        !IsOutputSizeOf(inHeader.biWidth, AbsHeight(inHeader.biHeight), out.width, out.height) ||
        (out.bitDepth != 16 && out.bitDepth != 24 && out.bitDepth != 32))
        return ICERR_BADFORMAT;
    // The size is right but the buffer the host declares cannot hold it.
    if (outHeader.biSizeImage != 0 && outHeader.biSizeImage < out.Bytes())
        return ICERR_BADIMAGESIZE;
    OutputMode = out.bitDepth == 16 ? 1 : 0;
    if (ColourMatrixSelector < 0)
        ReloadUse709Color();

    const auto* frame = static_cast<const uint8_t*>(ex.lpSrc);
    size_t frameBytes = inHeader.biSizeImage;
    FrameKind kind = ClassifyFrame(frame, frameBytes);
    int difFormat = -1;
    if (kind == FrameKind::AvcIntra)
        CurrentFrameFormat = 32;
    else if (kind == FrameKind::Reference)
        CurrentFrameFormat = ReferencedFrameFormat(frame);
    else if (kind == FrameKind::Dif && (difFormat = DifFrameFormat(frame, frameBytes)) >= 0)
        CurrentFrameFormat = difFormat;

    FrameSettings settings = ReadFrameSettings();
    const int64_t outRows = AbsHeight(out.height);
    int scale = int(AbsHeight(inHeader.biHeight) / outRows);

    std::lock_guard lock(FrameBufferMutex());
    if (kind == FrameKind::Unknown || (kind == FrameKind::Dif && difFormat < 0)) {
        DrawErrorPicture(out, CorruptFrame, "", "");
        return ICERR_OK;
    }
    FrameJob job{.instance = instance,
                 .inHeader = inHeader,
                 .outHeader = outHeader,
                 .frame = frame,
                 .frameBytes = frameBytes,
                 .kind = kind,
                 .difFormat = difFormat,
                 .out = out,
                 .settings = settings,
                 .scale = scale};
    if (std::optional<FrameError> error = job.Run()) {
        DrawErrorPicture(out, error->message, error->detail, error->path);
        return ICERR_OK;
    }
    // With Blocky set a reference frame carries its own red mark, and a frame that starts with three
    // equal bytes (a self-contained AVC-Intra frame) gets none.
    const bool sameFirstBytes = frameBytes >= 3 && frame[0] == frame[1] && frame[1] == frame[2];
    bool redQuality = settings.blocky && (kind == FrameKind::Reference || sameFirstBytes);
    if ((settings.burnTimecode || settings.burnFilename) && !settings.blocky)
        BurnInText(out, job.compressed, job.compressedBytes, job.frameFormat, job.path, job.headerFlag,
                   settings.burnTimecode != 0, settings.burnFilename != 0);
    if (!redQuality && settings.maxQuality == 0 && settings.markFrame) {
        BorderKind border = settings.green    ? BorderKind::Green
                            : settings.blocky ? BorderKind::Red
                                              : BorderKind::Plain;
        DrawQualityBorder(out, border, settings.firstAC != 0, settings.blocky != 0);
    }
    if (settings.noRecompress && !settings.blocky && !job.avcIntra) {
        if (!EnsureFastBuffer()) {
            DrawErrorPicture(out, "FastBuffer could not be allocated -- out of memory?", "", "");
            return ICERR_OK;
        }
        size_t bytes = size_t(DriverFrameBytes(job.frameFormat));
        // A frame shorter than its format's size has nothing whole to keep.
        if ((out.bitDepth == 24 || out.bitDepth == 32) && scale == 1 && bytes > 0 &&
            bytes <= job.compressedBytes) {
            FastRecordKey key{PictureFingerprint(out.data, out.width, out.height, out.bitDepth),
                              job.frameFormat, out.width, out.height, out.bitDepth};
            WriteFastRecord(key, job.compressed, bytes);
        }
    }
    return ICERR_OK;
}

LRESULT DecompressEnd(CodecInstance& instance) {
    std::lock_guard lock(FrameBufferMutex());
    if (instance.referenceFile >= 0)
        winapi::CloseDescriptor(instance.referenceFile);
    instance.referenceFile = -1;
    FreeFrameBuffers();
    instance.referencePath[0] = '\0';
    return ICERR_OK;
}
