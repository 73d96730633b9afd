/*
 * Compresses host pictures into the codec's frames. CompressBegin reloads the settings and, unless
 * self-contained output is chosen, opens a newly named side file in the output folder; it also
 * resets the instance's counters, colour matrix and encoder. CompressFrame picks the frame format
 * from the two headers, checks the input, and under FrameBufferMutex writes a quarter-size proxy.
 * With a side file open, it then appends the full frame there and packs a reference to it after
 * the proxy; without one, it writes the full frame to the output. CompressEnd drops the fast
 * buffer and finishes the side file. Errors surface in at most one message box per run.
 */
#include "Compress.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "CodecInstance.h"
#include "DV50Encode.h"
#include "Decompress.h"
#include "DriverState.h"
#include "Engine.h"
#include "EssenceReader.h"
#include "FastBuffer.h"
#include "FormatProfile.h"
#include "HDEncode.h"
#include "PictureFingerprint.h"
#include "ProxyCodec.h"
#include "QuenlithSettings.h"
#include "ReferenceBlock.h"
#include "winapi/clock.h"
#include "winapi/file.h"
#include "winapi/gdi.h"
#include "winapi/msgbox.h"

namespace {

// Names tried after the first when it is taken: enough for any run started within the same second.
constexpr int SideFileNameAttempts = 1000;

namespace text {
constexpr const char* NoOutputFolder = "Output folder does not exist - check Quenlith Configuration";
constexpr const char* OutputFolderTooLong =
    "Output folder path is too long for Quenlith reference frames - check Quenlith Configuration";
constexpr const char* NotStandardHD =
    "Quenlith cannot output %d x %d frame size, use standard HD frame sizes";
constexpr const char* NotStandardDV =
    "Quenlith cannot output %d x %d frame size, use standard DV frame sizes";
constexpr const char* NotStandardLines = "Frame size must be 1080, 720, 576 or 480 lines high";
constexpr const char* NotStandardSDorHD =
    "Quenlith cannot output %d x %d frame size, use standard SD or HD frame sizes";
constexpr const char* CannotResize =
    "Quenlith cannot resize from %d x %d to %d x %d frame size, use the same "
    "frame size as the project settings";
constexpr const char* NotPictureFormat =
    "Quenlith can only compress RGB 24 or 32-bit, YUY2 and UYVY pictures";
constexpr const char* PictureTooSmall = "Quenlith input picture is smaller than its %d x %d frame size";
constexpr const char* SelfContainedRed =
    "Self-contained AVI's cannot be rendered in Quenlith Red,\r\ncheck configuration or change quality level";
constexpr const char* NoMemory = "Could not allocate memory for Quenlith";
constexpr const char* BufferTooSmall = "Your editing system buffer not large enough for frame data";
constexpr const char* EncodeFailed = "Quenlith could not encode the frame";
constexpr const char* SideFileWriteFailed = "Could not write to Quenlith reference file %s";
} // namespace text

// vsnprintf cuts text beyond 512 bytes and still terminates it, so a long side file path in
// SideFileWriteFailed is shortened rather than overrun.
std::string Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

// Widens before taking the absolute value, so LONG's most negative value gives 2147483648 instead
// of overflowing.
int64_t Magnitude(LONG value) {
    return std::abs(int64_t(value));
}

// A picture height as the format messages print it; absurd heights print as the nearest int.
int Printable(int64_t value) {
    // For example, a height of -2147483648 has magnitude 2147483648 and prints as 2147483647.
    return int(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The unstretched width and line pairs that are accepted: 1280 x 720 or 1080, 960 x 720, 1440 or
// 1920 x 1080, and 720 x 480 or 576.
bool IsSameSizeWidth(int width, int64_t lines) {
    switch (width) {
    case 1280:
        return lines == 720 || lines == 1080;
    case 960:
        return lines == 720;
    case 1440:
    case 1920:
        return lines == 1080;
    case 720:
        return lines == 480 || lines == 576;
    default:
        return false;
    }
}

// The widths a picture may be stretched between, and the output lines each output width needs.
bool IsResizePair(int inputWidth, int outputWidth, int frameFormat) {
    // Each stretch also needs the format ChooseCompressFormat picked: 1280 to 1920 only with
    // FormatHD1080_5994, 1440 to 1920 only with FormatHD1080_50, and the 1280 and 960 swaps with
    // either 720 format.
    const bool is720 = frameFormat == FormatHD720_5994 || frameFormat == FormatHD720_50;
    return (inputWidth == 1280 && outputWidth == 1920 && frameFormat == FormatHD1080_5994) ||
           (inputWidth == 1280 && outputWidth == 960 && is720) ||
           (inputWidth == 1440 && outputWidth == 1920 && frameFormat == FormatHD1080_50) ||
           (inputWidth == 960 && outputWidth == 1280 && is720);
}

int64_t ResizeLines(int outputWidth) {
    return outputWidth == 1920 ? 1080 : 720;
}

// The input picture as the encoders read it: 2 bytes a pixel is YUY2 (UYVY pictures are swapped
// into a copy first), rows padded to 4 bytes.
struct InputPicture {
    // Points at the host's buffer, or at SwappedPicture's copy once a UYVY picture has been
    // swapped.
    const uint8_t* data = nullptr;
    size_t bytes = 0;
    int width = 0;
    int height = 0; // signed: positive is bottom-up
    int bitCount = 0;
    // 2, 3 or 4, since ReadInput admits only 16, 24 and 32 bits.
    int bytesPerPixel = 0;
    bool uyvy = false;
};

// Admits only 24 or 32-bit BI_RGB and 16-bit YUY2 or UYVY. A biSizeImage of 0 skips the size
// check, and a nonzero one below the computed size is refused. For example, 1920 x 1080 YUY2 needs
// 3840 * 1080 = 4147200 bytes.
std::optional<std::string> ReadInput(const ICCOMPRESS& compress, InputPicture& picture) {
    const BITMAPINFOHEADER& header = *compress.lpbiInput;
    const bool rgb = header.biCompression == BI_RGB && (header.biBitCount == 24 || header.biBitCount == 32);
    const bool yuv = (header.biCompression == FourCC_YUY2 || header.biCompression == FourCC_UYVY) &&
                     header.biBitCount == 16;
    if (!rgb && !yuv)
        return text::NotPictureFormat;
    picture.width = header.biWidth;
    picture.height = header.biHeight;
    picture.bitCount = header.biBitCount;
    picture.bytesPerPixel = header.biBitCount / 8;
    picture.uyvy = header.biCompression == FourCC_UYVY;
    // The format check has already bounded width and height to the standard sizes.
    picture.bytes =
        size_t(DibRowBytes(header.biWidth, header.biBitCount)) * size_t(Magnitude(header.biHeight));
    if (header.biSizeImage != 0 && header.biSizeImage < picture.bytes)
        return Format(text::PictureTooSmall, picture.width, Printable(Magnitude(picture.height)));
    picture.data = static_cast<const uint8_t*>(compress.lpInput);
    return std::nullopt;
}

// The host's UYVY picture in YUY2 order, in a copy of the codec's own: the host's buffer is its
// rendered frame and may be shown or compressed again.
std::vector<uint8_t>& SwappedPicture() {
    // One buffer for all instances, reused from frame to frame; only CompressLocked touches it,
    // under FrameBufferMutex.
    static std::vector<uint8_t> picture;
    return picture;
}

// Read once per frame in CompressFrame and passed down, so every step of one frame uses the same
// values even if the stored settings change meanwhile.
struct FrameSettings {
    bool selfContained = false;
    bool blocky = false;
    bool noRecompress = false;
    int rotate = 0;
    int maxQuality = 0;
};

// The stored compressed frame the decompressor made this very picture from, when it is still kept.
const uint8_t* ReusableFrame(const InputPicture& picture, int frameFormat, const FrameSettings& settings) {
    // Applies only with noRecompress set and a fast buffer present. The key includes the signed
    // height, so a top-down picture never matches a bottom-up record of the same pixels.
    if (!settings.noRecompress || !Buffers().fastBuffer)
        return nullptr;
    FastRecordKey key{
        PictureFingerprint(picture.data, picture.width, std::abs(picture.height), picture.bitCount),
        frameFormat, picture.width, picture.height, picture.bitCount};
    return FindFastRecord(key);
}

// Set only through SetEncodeFailureForTests; while it is true, every proxy and full encode counts
// as failed.
std::atomic<bool> g_encodeFails{false};

// Encodes the whole frame into output. Formats outside the DvcproHD family go to encodeDV50 with
// the frame counter. The DvcproHD family goes to the instance's own HDFrameEncoder, which is
// created here when CompressBegin could not make one. Returns false on a failed encode or when no
// encoder can be allocated.
bool EncodeFull(CodecInstance& instance, uint8_t* output, size_t outputBytes, const InputPicture& picture,
                int frameFormat, const FrameSettings& settings) {
    const int frameCounter = instance.frameCounter;
    if (g_encodeFails)
        return false;
    DriverBuffers& buffers = Buffers();
    const int yuy2 = picture.bytesPerPixel == 2 ? 1 : 0;
    // An instance that compresses without ICM_COMPRESS_BEGIN takes its colour matrix and gets its
    // encoder at its first frame.
    if (instance.colourSelector < 0)
        instance.colourSelector = ColourMatrixSelector.load();
    if (ProfileOf(frameFormat).family != FormatFamily::DvcproHD)
        return encodeDV50(output, outputBytes, buffers.frame.get(), picture.data, picture.bytes,
                          picture.width, picture.height, yuy2, 0, frameFormat, frameCounter,
                          picture.bytesPerPixel, settings.rotate, settings.maxQuality,
                          instance.colourSelector);
    if (!instance.hdEncoder) {
        // An allocation failure becomes EncodeFailed for this frame only; hdEncoder stays null, so
        // the next frame tries again.
        try {
            instance.hdEncoder = std::make_unique<HDFrameEncoder>();
        } catch (const std::exception&) {
            return false;
        }
    }
    return instance.hdEncoder->Encode(output, outputBytes, buffers.frame.get(), FrameBufferBytes,
                                      picture.data, picture.bytes, picture.width, picture.height, yuy2,
                                      frameFormat, picture.bytesPerPixel, settings.rotate,
                                      settings.maxQuality, instance.colourSelector);
}

// Appends a frame to the side file; a failed write is cut off again so that every later frame stays
// at its place and the file's essence stays whole frames.
bool AppendToSideFile(int fd, int64_t position, const uint8_t* frame, size_t bytes) {
    if (winapi::WriteAll(fd, frame, bytes))
        return true;
    // The length is cut first, then the position is rewound, so the partial write is gone. The
    // next frame then lands where this one should have gone: a failed frame at offset 3 *
    // frameBytes leaves the next frame at that same offset.
    winapi::SetFileLength(fd, position);
    winapi::SetFilePosition(fd, position, FILE_BEGIN);
    return false;
}

// The work of one frame under FrameBufferMutex; answers the message of a failure.
std::optional<std::string> CompressLocked(CodecInstance& instance, ICCOMPRESS& compress, InputPicture picture,
                                          int frameFormat, const FrameSettings& settings) {
    // The order matters. A UYVY picture is swapped first so that every later step sees YUY2.
    // Self-contained output with blocky set is then refused. Unless output is self-contained, a
    // proxy and a zeroed reference block are written at the start of output, and blocky output
    // stops there. With a side file, the full frame is appended to it and a reference to its
    // offset and path is packed after the proxy; without one, the full frame goes to the output
    // directly.
    BITMAPINFOHEADER& outHeader = *compress.lpbiOutput;
    auto* output = static_cast<uint8_t*>(compress.lpOutput);
    // The room the host allocated, taken from the output header's biSizeImage.
    const size_t capacity = outHeader.biSizeImage;
    const size_t frameBytes = size_t(DriverFrameBytes(frameFormat));

    if (picture.uyvy) {
        std::vector<uint8_t>& swapped = SwappedPicture();
        swapped.assign(picture.data, picture.data + picture.bytes);
        // Rows are swapped stride by stride, leaving each row's padding alone; the loop stops
        // before any partial last row.
        const size_t stride = DibRowBytes(picture.width, 16);
        for (size_t at = 0; at + stride <= swapped.size(); at += stride)
            SwapUyvyRow(swapped.data() + at, picture.width);
        picture.data = swapped.data();
        picture.height = -std::abs(picture.height);
    }
    if (settings.selfContained && settings.blocky)
        return text::SelfContainedRed;

    size_t proxyLength = 0;
    if (!settings.selfContained) {
        if (!AllocateFrameBuffers())
            return text::NoMemory;
        // Integer division: 1920 x 1080 gives a 480 x 270 proxy, and the height's sign carries
        // over to the quarter height.
        const int quarterWidth = picture.width / 4, quarterHeight = picture.height / 4;
        uint8_t* quarter = Buffers().frame.get();
        MakeQuarterImage(quarter, picture.data, quarterWidth, quarterHeight, picture.width, picture.height,
                         picture.bytesPerPixel, picture.bytes);
        proxyLength = g_encodeFails
                          ? 0
                          : encodeProxy(output, capacity, quarter, quarterWidth, std::abs(quarterHeight), 4,
                                        frameFormat, uint32_t(frameBytes));
        // A length of 0 means failure; the cause is told apart by comparing the room with the most
        // a proxy of this size can take.
        if (proxyLength == 0)
            return capacity < ProxyMaxFrameLength(quarterWidth, std::abs(quarterHeight))
                       ? text::BufferTooSmall
                       : text::EncodeFailed;
        // The reference block must fit right after the proxy; otherwise the host's buffer is
        // reported too small.
        if (capacity - proxyLength < ReferenceBlockBytes)
            return text::BufferTooSmall;
        std::memset(output + proxyLength, 0, ReferenceBlockBytes);
    }
    if (settings.blocky)
        return std::nullopt;

    if (!AllocateFrameBuffers())
        return text::NoMemory;
    // Depends on CompressBegin: a run that could not make a side file writes whole frames even
    // when it is not self-contained.
    const bool toSideFile = instance.sideFile >= 0;
    if (toSideFile) {
        // The current offset is where this frame lands. It is read before the write so that the
        // reference and the rollback both use it, and a negative value means it could not be read.
        const int64_t position = winapi::SetFilePosition(instance.sideFile, 0, FILE_CURRENT);
        const uint8_t* frame = ReusableFrame(picture, frameFormat, settings);
        // A reused frame skips the encode, and its stored bytes are appended as they are.
        if (!frame) {
            if (!EncodeFull(instance, Buffers().compressedFrame.get(), CompressedFrameBytes, picture,
                            frameFormat, settings))
                return text::EncodeFailed;
            frame = Buffers().compressedFrame.get();
        }
        if (position < 0 || !AppendToSideFile(instance.sideFile, position, frame, frameBytes))
            return Format(text::SideFileWriteFailed, instance.sideFilePath);
        // Kept for FinishQnltFile at CompressEnd.
        instance.lastFrameSize = int(frameBytes);
        const uint8_t tail[4] = {1, 0, 4, uint8_t(frameFormat)};
        const size_t length = PackReferenceBlock(output, capacity, proxyLength, uint64_t(position),
                                                 instance.sideFilePath, tail);
        if (length == 0)
            return text::BufferTooSmall;
        // Tells the host the stored size: the packed proxy and reference here, the full frame
        // below.
        outHeader.biBitCount = 24;
        outHeader.biSizeImage = DWORD(length);
        return std::nullopt;
    }
    // Without a side file, the full frame must fit the host's buffer.
    if (capacity < frameBytes)
        return text::BufferTooSmall;
    if (const uint8_t* frame = ReusableFrame(picture, frameFormat, settings)) {
        std::memcpy(output, frame, frameBytes);
    } else {
        if (!EncodeFull(instance, output, capacity, picture, frameFormat, settings))
            return text::EncodeFailed;
    }
    outHeader.biBitCount = 24;
    outHeader.biSizeImage = DWORD(frameBytes);
    return std::nullopt;
}

} // namespace

// Only the output's compression is checked; any input passes here, and a null output is accepted.
LRESULT CompressQuery(const BITMAPINFOHEADER*, const BITMAPINFOHEADER* output) {
    if (!output)
        return ICERR_OK;
    return output->biCompression == FourCC_QNLT ? ICERR_OK : ICERR_BADFORMAT;
}

// A null output asks for the format's size, 40 bytes, which is a BITMAPINFOHEADER's size.
// Otherwise the input header is copied and marked as a 24-bit frame of this codec with room for a
// full compressed frame.
LRESULT CompressGetFormat(const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output) {
    if (!output)
        return 40;
    if (!input)
        return ICERR_BADFORMAT;
    *output = *input;
    output->biCompression = FourCC_QNLT;
    output->biBitCount = 24;
    output->biSizeImage = DWORD(CompressedFrameBytes);
    return ICERR_OK;
}

// Shows the first error of a run and drops the rest until CompressBegin sets showMessage again;
// the flag is cleared before the box appears.
void ShowCompressError(CodecInstance& instance, const std::string& message) {
    if (!instance.showMessage)
        return;
    instance.showMessage = 0;
    MessageBoxA(nullptr, message.c_str(), "Quenlith Apex", MB_OK | MB_SYSTEMMODAL);
}

// Strips trailing slashes (a lone root slash is kept) and makes a qnlt subfolder when it is
// missing. It then tries names File<seconds>.qnlt, counting the seconds up until a name is free.
// Returns the descriptor or a negative errno: -ENAMETOOLONG when the path cannot fit a frame's
// field, or -EEXIST after every attempt.
int CreateSideFile(const std::string& outputFolder, long long seconds, std::string& path) {
    std::string folder = outputFolder;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    folder += "/qnlt";
    // A folder that appears between the check and the make (EEXIST) is not an error.
    if (!winapi::IsFolder(folder.c_str()) && !winapi::MakeFolder(folder.c_str()) && errno != EEXIST)
        return -errno;
    // The time names the file; a name already taken belongs to essence other AVIs may point to.
    for (int attempt = 0; attempt < SideFileNameAttempts; ++attempt) {
        // The seconds are cut to 32 bits and printed signed: 5000000000 seconds gives
        // File705032704.qnlt.
        path = folder + "/File" + std::to_string(int32_t(uint32_t(seconds + attempt))) + ".qnlt";
        // Every frame names the file in a field of 250 bytes; a cut name would point elsewhere.
        if (path.size() > ReferencePathBytes)
            return -ENAMETOOLONG;
        int fd = CreateQnltFile(path.c_str());
        if (fd != -EEXIST)
            return fd;
    }
    return -EEXIST;
}

// Picks the frame format from the output's width and lines, with output50i choosing between the
// _50 and _5994 formats, then checks the input against it. For example, a 1920 x 1080 output from
// a 1440 x 1080 input gets FormatHD1080_5994 when output50i is off; IsResizePair then fails and
// CannotResize is reported. Any error clears frameFormat to 0.
CompressFormat ChooseCompressFormat(const BITMAPINFOHEADER& input, const BITMAPINFOHEADER& output,
                                    bool output50i) {
    const int width = output.biWidth;
    const int64_t lines = Magnitude(output.biHeight);
    CompressFormat result;
    if (lines == 1080) {
        if (width == 1440)
            result.frameFormat = FormatHD1080_50;
        else if (width == 1280)
            result.frameFormat = FormatHD1080_5994;
        else if (width == 1920)
            result.frameFormat = output50i ? FormatHD1080_50 : FormatHD1080_5994;
        else
            result.error = Format(text::NotStandardHD, width, 1080);
    } else if (lines == 720) {
        // Every width passes here for 720 lines; the checks below refuse the wrong ones, so 1000 x
        // 720 at the same size fails IsSameSizeWidth.
        result.frameFormat = output50i ? FormatHD720_50 : FormatHD720_5994;
    } else if (width == 720 && lines == 480) {
        result.frameFormat = FormatDV50_525;
    } else if (width == 720 && lines == 576) {
        result.frameFormat = FormatDV50_625;
    } else if (width == 720) {
        result.error = Format(text::NotStandardDV, 720, Printable(lines));
    } else {
        result.error = text::NotStandardLines;
    }
    if (!result.error.empty())
        return result;

    const std::string notStandard = Format(text::NotStandardSDorHD, width, Printable(lines));
    const int64_t inputLines = Magnitude(input.biHeight);
    if (input.biWidth == width && inputLines == lines) {
        if (!IsSameSizeWidth(width, lines))
            result.error = notStandard;
    } else if (IsResizePair(input.biWidth, width, result.frameFormat) && inputLines == lines) {
        if (lines != ResizeLines(width))
            result.error = notStandard;
    } else {
        result.error =
            Format(text::CannotResize, input.biWidth, Printable(input.biHeight), width, Printable(lines));
    }
    if (!result.error.empty())
        result.frameFormat = 0;
    return result;
}

// Shrinks the picture by 4 each way into 4-byte pixels by averaging each 4 x 4 block. RGB bytes
// are summed per byte position. YUY2 becomes two luma averages and a chroma average, which are
// turned into three colour bytes with fixed integer coefficients, and the fourth byte is 0.
void MakeQuarterImage(uint8_t* output, const uint8_t* input, int quarterWidth, int quarterHeight,
                      int inputWidth, int inputHeight, int bytesPerPixel, size_t inputBytes) {
    const size_t stride = DibRowBytes(inputWidth, WORD(bytesPerPixel * 8));
    const int rows = std::abs(inputHeight);
    const int quarterRows = std::abs(quarterHeight);
    // Output row 0 is the bottom line: memory order for a bottom-up input, reversed for a top-down one.
    auto inputRow = [&](int outputRow, int k) {
        const int bottomUp = outputRow * 4 + k;
        return input + size_t(inputHeight > 0 ? bottomUp : rows - 1 - bottomUp) * stride;
    };
    // Any address outside the first inputBytes bytes reads as 0, so RGB reads stay within the
    // picture.
    auto byteAt = [&](const uint8_t* p) -> unsigned { return size_t(p - input) < inputBytes ? *p : 0; };
    for (int y = 0; y < quarterRows; ++y) {
        uint8_t* out = output + size_t(y) * size_t(quarterWidth) * 4;
        for (int x = 0; x < quarterWidth; ++x, out += 4) {
            if (bytesPerPixel == 2) {
                int ya = 0, yb = 0, u = 0, v = 0;
                for (int k = 0; k < 4; ++k) {
                    // Each output pixel covers two YUY2 pairs (8 bytes) in each of four rows,
                    // which gives 8 samples each of Y0, U, Y1 and V; hence the shift by 3.
                    const uint8_t* pair = inputRow(y, k) + size_t(x) * 8;
                    for (int p = 0; p < 2; ++p, pair += 4) {
                        ya += pair[0];
                        u += pair[1] - 128;
                        yb += pair[2];
                        v += pair[3] - 128;
                    }
                }
                ya >>= 3, yb >>= 3, u >>= 3, v >>= 3;
                // Luma is scaled by 29/32 and lowered by 6: an average of 128 gives (29 * 128 >>
                // 5) - 6 = 110.
                ya = ((29 * ya) >> 5) - 6;
                yb = ((29 * yb) >> 5) - 6;
                // Then scaled by 75/64 with the chroma terms and clamped to a byte; grey (Y 128, U
                // = V = 0) gives 75 * 110 >> 6 = 128 in all three bytes.
                out[0] = uint8_t(std::clamp((75 * ya + 129 * u) >> 6, 0, 255));
                out[1] = uint8_t(std::clamp((75 * yb - 25 * u - 52 * v) >> 6, 0, 255));
                out[2] = uint8_t(std::clamp((75 * yb + 102 * v) >> 6, 0, 255));
                out[3] = 0;
                continue;
            }
            unsigned sums[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                const uint8_t* pixel = inputRow(y, k) + size_t(x) * 4 * size_t(bytesPerPixel);
                for (int p = 0; p < 4; ++p, pixel += bytesPerPixel)
                    for (int c = 0; c < 4; ++c)
                        sums[c] += byteAt(pixel + c);
            }
            for (int c = 0; c < 4; ++c)
                out[c] = uint8_t(sums[c] >> 4);
        }
    }
}

// Swaps each byte pair in place, so U Y0 V Y1 becomes Y0 U Y1 V; pixelCount pixels cover 2 *
// pixelCount bytes.
void SwapUyvyRow(uint8_t* row, int pixelCount) {
    for (int i = 0; i < pixelCount; ++i)
        std::swap(row[2 * i], row[2 * i + 1]);
}

void SetEncodeFailureForTests(bool fail) {
    g_encodeFails = fail;
}

// Starts a run. A missing output folder, or a path too long for a frame's field, fails the begin
// with ICERR_BADFORMAT after its message box. Any other failure to make the side file still begins
// the run, without one.
LRESULT CompressBegin(CodecInstance& instance) {
    QuenlithSettings& settings = DriverSettings();
    settings.Load();
    // Every run may show its first error, also one of its own beginning.
    instance.showMessage = 1;
    instance.sideFile = -1;
    instance.sideFilePath[0] = '\0';
    if (!settings.GetSelfContainedAvi()) {
        std::string folder = settings.GetOutputFolder().GetText();
        if (!winapi::IsFolder(folder.c_str())) {
            ShowCompressError(instance, text::NoOutputFolder);
            return ICERR_BADFORMAT;
        }
        std::string path;
        int fd = CreateSideFile(folder, static_cast<long long>(winapi::NowMilliseconds() / 1000), path);
        if (fd == -ENAMETOOLONG) {
            ShowCompressError(instance, text::OutputFolderTooLong);
            return ICERR_BADFORMAT;
        }
        // A side file that cannot be made leaves the run to self-contained frames.
        if (fd >= 0) {
            instance.sideFile = fd;
            std::memcpy(instance.sideFilePath, path.c_str(), path.size() + 1);
        }
    }
    instance.frameCounter = 0;
    instance.lastFrameSize = 0;
    instance.showMessage = 1;
    // The codec's colour matrix as the run starts: a later change of the setting (read again when
    // the engine next starts) changes no frame of this run.
    instance.colourSelector = ColourMatrixSelector.load();
    // A new run encodes afresh; without memory for it the first frame tries again.
    try {
        instance.hdEncoder = std::make_unique<HDFrameEncoder>();
    } catch (const std::exception&) {
        instance.hdEncoder.reset();
    }
    return ICERR_OK;
}

// Checks all four buffers, takes one snapshot of the settings, and chooses the format and reads
// the input outside the lock. Only the buffer work runs under FrameBufferMutex, and frameCounter
// counts only frames that succeed.
LRESULT CompressFrame(CodecInstance& instance, ICCOMPRESS& compress) {
    if (!compress.lpbiInput || !compress.lpbiOutput || !compress.lpInput || !compress.lpOutput)
        return ICERR_BADPARAM;
    QuenlithSettings& stored = DriverSettings();
    FrameSettings settings{.selfContained = stored.GetSelfContainedAvi() != 0,
                           .blocky = stored.GetBlocky() != 0,
                           .noRecompress = stored.GetNoRecompress() != 0,
                           .rotate = stored.GetRotate(),
                           .maxQuality = stored.GetMaxQuality()};
    const CompressFormat format =
        ChooseCompressFormat(*compress.lpbiInput, *compress.lpbiOutput, stored.GetOutput50i() != 0);
    InputPicture picture;
    std::optional<std::string> error;
    if (!format.error.empty())
        error = format.error;
    else
        error = ReadInput(compress, picture);
    if (!error) {
        std::lock_guard lock(FrameBufferMutex());
        error = CompressLocked(instance, compress, picture, format.frameFormat, settings);
    }
    // Shown once the buffers are free again, so that other instances go on while the box is up.
    if (error) {
        ShowCompressError(instance, *error);
        return ICERR_BADFORMAT;
    }
    ++instance.frameCounter;
    return ICERR_OK;
}

// Holds FrameBufferMutex because the fast buffer is global, and its records are dropped at the end
// of each run. The side file is finished with the count of successful frames and the last frame's
// size. sideFile is reset either way, so a second end leaves the file alone.
LRESULT CompressEnd(CodecInstance& instance) {
    std::lock_guard lock(FrameBufferMutex());
    Buffers().fastBuffer.reset();
    if (instance.sideFile >= 0) {
        const bool finished =
            FinishQnltFile(instance.sideFile, instance.frameCounter, instance.lastFrameSize);
        instance.sideFile = -1;
        // The frames are in the file, but without its length and duration no reader finds them.
        if (!finished) {
            ShowCompressError(instance, Format(text::SideFileWriteFailed, instance.sideFilePath));
            return ICERR_ERROR;
        }
    }
    return ICERR_OK;
}
