/*
 * Decodes one compressed frame per call into the host's picture. DecodeFrame takes the
 * process-wide codec lock, builds the shared decoder buffers on first use, and sends AVC-Intra
 * codes to the AVC-Intra decoder and all other codes to the engine. The output is 24-bit RGB, or
 * v210 when tenBit is set. Only 24-bit results then get the optional timecode overlay and quality
 * border; the v210 routes may draw the Yuv10Mask mark instead. Text goes through TextCanvas, which
 * first pins this module in memory, and PrimeAvcIntra reads and decodes a clip's first frame
 * through a PooledFile whenever the AVC-Intra code changes.
 */
#include "QuenlithCodec.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <dlfcn.h>

#include "AvcIntraConvert.h"
#include "AvcIntraDecode.h"
#include "Engine.h"
#include "BinaryGroupInfo.h"
#include "CompressedFrameBuffer.h"
#include "DifSequence.h"
#include "FormatProfile.h"
#include "MxfPlugin.h"
#include "TextCanvas.h"
#include "QuenlithDecompress.h"
#include "PooledFile.h"
#include "QuenlithSettings.h"
#include "RegistryValues.h"
#include "V210.h"
#include "winapi/gdi.h"

namespace {

// Decoding is serialised across every file and stream of the process.
std::mutex CodecMutex;

// Size of the yuy2 buffer. The non-AVC 10-bit path refuses any picture whose width * 2 * height
// exceeds it; 1920 x 1080 needs 4147200 bytes, so it fits.
constexpr size_t DecoderBufferBytes = 9216000;

// Allocated together on the first decode and kept for the process.
struct DecoderBuffers {
    std::unique_ptr<uint8_t[]> yuy2;
    std::unique_ptr<uint8_t[]> scratch;
};

// Only DecodeFrame calls this, under CodecMutex, so the check-then-allocate below is not raced.
// When either allocation fails, both are dropped and null is answered, so the next decode tries
// again from scratch.
DecoderBuffers* Buffers() {
    static DecoderBuffers buffers;
    if (!buffers.yuy2) {
        buffers.yuy2.reset(new (std::nothrow) uint8_t[DecoderBufferBytes]);
        buffers.scratch.reset(new (std::nothrow) uint8_t[ScratchBufferBytes]);
        if (!buffers.yuy2 || !buffers.scratch) {
            buffers = {};
            return nullptr;
        }
    }
    return &buffers;
}

// clang-format off
const char* const Yuv10Mask[9] = {
    "+++   +++  +++   +++  +++    +++        ++++      +++++         ",
    "+++   +++  +++   +++  +++    +++        ++++    +++++++++       ",
    "+++   +++  +++   +++  +++    +++         +++    +++   +++       ",
    "+++   +++  +++   +++  +++    +++         +++    +++   +++       ",
    " ++++++++  +++   +++  +++    +++  ++++   +++    +++   +++       ",
    "   +++     +++   +++   +++  +++   ++++   +++    +++   +++       ",
    "   +++     +++   +++    ++  ++           +++    +++   +++       ",
    "   +++     +++++++++     ++++          +++++++  +++++++++       ",
    "   +++       +++++        ++           +++++++    +++++         ",
};
const char* const ProxyMask[9] = {
    "++++++++   ++++++++++    ++++++++   +++     +++  +++     +++    ",
    "+++++++++  +++++++++++  ++++++++++  +++     +++  +++     +++    ",
    "+++   +++  +++     +++  +++    +++  +++     +++  +++     +++    ",
    "+++   +++  +++     +++  +++    +++   +++   +++   +++     +++    ",
    "+++++++++  +++++++++++  +++    +++     ++++++     +++++++++     ",
    "++++++++   ++++++++++   +++    +++   +++++++++      +++++       ",
    "+++        +++    +++   +++    +++  +++     +++      +++        ",
    "+++        +++    +++   ++++++++++  +++     +++      +++        ",
    "+++        +++    +++    ++++++++   +++     +++      +++        ",
};
// clang-format on

size_t RgbStride(int width) {
    // Rows of 3 bytes per pixel, padded up to a multiple of 4: width 5 gives 15 bytes, rounded to
    // 16, and width 1920 gives 5760 exactly.
    return (size_t(width) * 3 + 3) / 4 * 4;
}

// Paints a one-pixel frame around the picture in B, G, R byte order, with blue always 0. Both
// loops cover the corners, so those pixels are written twice.
void QualityBorder(const DecodeTarget& target, uint8_t red, uint8_t green) {
    const size_t stride = RgbStride(target.width);
    auto put = [&](int x, int y) {
        uint8_t* p = target.data + size_t(y) * stride + size_t(x) * 3;
        p[0] = 0;
        p[1] = green;
        p[2] = red;
    };
    for (int x = 0; x < target.width; ++x) {
        put(x, 0);
        put(x, target.height - 1);
    }
    for (int y = 0; y < target.height; ++y) {
        put(0, y);
        put(target.width - 1, y);
    }
}

// Read once per process.
bool Use709Color() {
    // RegReadInt is asked on the first call only, so a later change to the value is not seen while
    // the process lives.
    static const bool use709 = RegReadInt(_T("Use709Color")) != 0;
    return use709;
}

// The AVC-Intra code whose decoder was primed last (0: none).
int PrimedCode = 0;

// The text layer keeps its fonts for the whole process; once it has drawn for this module the module
// must stay mapped, or a host that unloads and reloads it would leave the layer pointing into freed
// code.
void KeepModuleLoaded() {
    // dladdr finds the shared object that holds this function. dlopen with RTLD_NOLOAD loads
    // nothing new, but with RTLD_NODELETE it marks that object so later dlclose calls never unmap
    // it. The handle is not kept, because the flag is what holds the module.
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<const void*>(&KeepModuleLoaded), &info) && info.dli_fname)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

constexpr int OverlayWidth = 160;
constexpr int OverlayHeight = 40;

// Answers false when the decoder fails or, for v210, when the decoded size differs from the
// target's or the target is too small. No error picture is drawn here.
bool DecodeAvcIntra(const uint8_t* frame, size_t length, int code, const DecodeTarget& target, bool tenBit,
                    bool rotate, bool yuvMark) {
    // The picture reads the decoder's planes in place and holds them until it goes.
    const AvcDecodeResult result = DecodeAvcIntraFrame(frame, length, code);
    if (!result.Ok())
        return false;
    const AvcPicture& picture = result.picture;
    if (tenBit) {
        if (picture.width != target.width || picture.height != target.height ||
            target.size < V210RowBytes(picture.width) * size_t(picture.height))
            return false;
        PlanesToV210(picture.luma, picture.lumaStride, picture.cb, picture.cr, picture.chromaStride,
                     target.data, picture.width, picture.height, picture.layout == AvcChromaLayout::Yuv420);
        // The mark goes on after the conversion, at (40, 40), so the conversion cannot overwrite
        // it.
        if (yuvMark)
            DrawYuv10Mark(target.data, target.width, target.height, 40, 40);
        return true;
    }
    // The 24-bit route leaves size checks to AvcToRgb24 and passes it the once-read 709 choice and
    // the processor count.
    return AvcToRgb24(picture, target.data, target.size, target.width, target.height, 3, rotate, false,
                      Use709Color(), CountProcessors());
}

} // namespace

void DrawYuv10Mark(uint8_t* frame, int width, int height, int x, int y) {
    // Two passes over the 9 x 64 mask. Pass 0 writes luma 0 at each '+', and pass 1 writes luma
    // 1023 one pixel right and one row up (rows run top-down here). This leaves a dark edge below
    // and left of the light glyph.
    for (int pass = 0; pass < 2; ++pass)
        for (int r = 0; r < 9; ++r)
            for (int c = 0; c < 64; ++c)
                if (Yuv10Mask[r][c] == '+')
                    SetV210Luma(frame, width, height, x + c + pass, y + r - pass, pass == 0 ? 0 : 1023);
}

void DrawProxyMarkRgb(uint8_t* frame, int width, int height, int divisor) {
    const size_t stride = RgbStride(width);
    // The left margin shrinks with the divisor by integer division: 40 pixels at divisor 1, 13 at
    // 3, 10 at 4.
    const int left = 40 / divisor;
    for (int pass = 0; pass < 2; ++pass)
        for (int r = 0; r < 9; ++r)
            for (int c = 0; c < 64; ++c) {
                if (ProxyMask[r][c] != '+')
                    continue;
                // Bottom-up rows: one row up the picture is one memory row further.
                const int x = left + c + pass, y = height - 12 - r + pass;
                // Pixels off the picture are skipped, so a picture narrower than the mark or
                // shorter than 12 rows is clipped rather than overrun.
                if (x < 0 || x >= width || y < 0 || y >= height)
                    continue;
                std::memset(frame + size_t(y) * stride + size_t(x) * 3, pass == 0 ? 0 : 255, 3);
            }
}

void DrawProxyMarkV210(uint8_t* frame, int width, int height, int divisor) {
    // Same layout as the RGB mark, but rows run top-down: mask row 0 goes to row height - 20 and
    // row 8 to row height - 12, with pass 1 one row up.
    const int left = 40 / divisor;
    for (int pass = 0; pass < 2; ++pass)
        for (int r = 0; r < 9; ++r)
            for (int c = 0; c < 64; ++c)
                if (ProxyMask[r][c] == '+')
                    SetV210Luma(frame, width, height, left + c + pass, height - 20 + r - pass,
                                pass == 0 ? 0 : 1023);
}

namespace QuenlithCodec {

void DrawOverlay(const DecodeTarget& target, const uint8_t* frame, size_t length, int code,
                 bool burnTimecode) {
    // Only 24-bit pictures with data and a positive size get the overlay, and with burnTimecode
    // false nothing is drawn at all.
    if (!burnTimecode || !target.data || target.bitCount != 24 || target.width <= 0 || target.height <= 0)
        return;
    int32_t hours = 0, minutes = 0, seconds = 0, frames = 0, dropFrame = 0;
    // For AVC-Intra the binary group is parsed with flag 1 first, and with 0 only when that gave
    // no valid group. dropFrame stays 0 here, so the separator is ':'.
    if (IsAvcIntraCode(code)) {
        // Drop frame is not told by the binary group.
        BinaryGroupInfo info;
        info.ParseAvcFrame(frame, length, 1);
        if (!info.groupValid)
            info.ParseAvcFrame(frame, length, 0);
        info.GetTimecode(&hours, &minutes, &seconds, &frames);
    } else {
        ReadDVTimecodePack(&hours, &minutes, &seconds, &frames, &dropFrame, frame, length);
    }
    const char separator = dropFrame ? ';' : ':';
    char text[48];
    // Two digits per field (more when a value passes 99), joined by the separator, for example
    // 01:02:03:04. Four 11-character ints plus three separators and the terminator fit exactly in
    // 48 bytes.
    std::snprintf(text, sizeof text, "%02d%c%02d%c%02d%c%02d", int(hours), separator, int(minutes), separator,
                  int(seconds), separator, int(frames));
    // Must run before the first TextCanvas; see KeepModuleLoaded.
    KeepModuleLoaded();
    TextCanvas block(OverlayWidth, OverlayHeight);
    block.Text(4, 4, text);
    constexpr size_t BlockStride = size_t(OverlayWidth) * 3;
    // 19200 bytes on the stack. BlockStride is 480, already a multiple of 4, so row k starts at k
    // * 480.
    uint8_t bits[BlockStride * OverlayHeight];
    if (!block.ReadBack(bits, sizeof bits, 24))
        return;
    // Block row k (bottom-up, as read back) lands on picture row height / 4 + k, which is bottom-up too.
    const size_t stride = RgbStride(target.width);
    const int left = target.width / 2 - OverlayWidth / 2;
    // Centres the block and clips it to the picture's columns. Width 100 gives left -30, from 30
    // and to 130, so block columns 30 to 129 fill picture columns 0 to 99; width 1920 gives left
    // 880 and copies all 160.
    const int from = std::max(0, -left), to = std::min(OverlayWidth, target.width - left);
    for (int k = 0; k < OverlayHeight && from < to; ++k) {
        const int row = target.height / 4 + k;
        // Rows off the picture, or rows whose end passes target.size, are skipped one by one, so a
        // short buffer loses rows rather than being overrun.
        if (row < 0 || row >= target.height || size_t(row + 1) * stride > target.size)
            continue;
        std::memcpy(target.data + size_t(row) * stride + size_t(left + from) * 3,
                    bits + size_t(k) * BlockStride + size_t(from) * 3, size_t(to - from) * 3);
    }
}

bool DrawErrorFrame(const DecodeTarget& target, const char* line1, const char* line2) {
    // Unlike DrawOverlay, this draws at any bitCount, passing the target's own bitCount to
    // ReadBack.
    if (!target.data || target.width <= 0 || target.height <= 0)
        return false;
    KeepModuleLoaded();
    // The canvas is the size of the whole picture, so the read-back covers every pixel, not just
    // the text.
    TextCanvas block(target.width, target.height);
    block.Text(50, 100, "Quenlith Codec Error");
    block.Text(50, 150, line1);
    block.Text(50, 250, line2);
    return block.ReadBack(target.data, target.size, target.bitCount);
}

Settings ReadSettings() {
    // Every call copies each field afresh from the stored settings; nothing is cached here.
    QuenlithSettings stored;
    Settings settings;
    settings.maxQuality = stored.GetMaxQuality();
    settings.rotate = stored.GetRotate();
    settings.green = stored.GetGreen();
    settings.firstAC = stored.GetFirstAC();
    settings.blocky = stored.GetBlocky();
    settings.markFrame = stored.GetMarkFrame();
    settings.yuvMarkMode = stored.GetYuvMarkMode();
    settings.burnTimecode = stored.GetBurnTimecode();
    settings.burnFilename = stored.GetBurnFilename();
    return settings;
}

bool DecodeFrame(const uint8_t* frame, size_t length, int codedHeight, int /*codedWidth*/, int code,
                 const DecodeTarget& target, bool tenBit, int64_t /*hostFrame*/, const Settings& settings) {
    // Held until return, through overlay and border drawing. std::mutex is not recursive, so
    // nothing called from here may call DecodeFrame again.
    std::lock_guard<std::mutex> lock(CodecMutex);
    const int maxQuality = settings.maxQuality;
    const int rotate = settings.rotate;
    const int green = settings.green;
    const int firstAC = settings.firstAC;
    const int blocky = settings.blocky;
    const int markFrame = settings.markFrame;
    const int yuvMark = settings.yuvMarkMode;
    // A failed allocation is the only case answered with the error picture; other failures just
    // return false.
    DecoderBuffers* buffers = Buffers();
    if (!buffers)
        return DrawErrorFrame(target, "Could not allocate memory for buffers",
                              "Close other applications and restart Vegas");
    bool decoded = false;
    if (IsAvcIntraCode(code)) {
        decoded = DecodeAvcIntra(frame, length, code, target, tenBit, rotate != 0, yuvMark != 0);
    } else if (tenBit) {
        // The engine writes 2 bytes per pixel into the shared buffer, and UyvyToV210 then packs
        // them into the target, which must hold V210RowBytes(width) per row.
        const size_t yuy2Bytes = size_t(target.width) * 2 * size_t(target.height);
        if (yuy2Bytes > DecoderBufferBytes ||
            target.size < V210RowBytes(target.width) * size_t(target.height))
            return false;
        // The 10-bit route always asks with maxQuality 1, whatever the setting.
        const DecompressPictureRequest request{.outWidth = target.width,
                                               .outHeight = target.height,
                                               .outBitCount = 16,
                                               .out = buffers->yuy2.get(),
                                               .outSize = yuy2Bytes,
                                               .inHeight = codedHeight,
                                               .frame = frame,
                                               .frameLength = length,
                                               .scratch = buffers->scratch.get(),
                                               .scratchSize = ScratchBufferBytes,
                                               .yuy2 = 1,
                                               .maxQuality = 1,
                                               .reserved = 0,
                                               .rotate = rotate};
        if (QuenlithDecompressPicture(request) < 0)
            return false;
        UyvyToV210(buffers->yuy2.get(), target.data, target.width, target.height);
        if (yuvMark)
            DrawYuv10Mark(target.data, target.width, target.height, 40, 40);
        return true;
    } else {
        // The 24-bit route decodes straight into the target with the configured maxQuality.
        const DecompressPictureRequest request{.outWidth = target.width,
                                               .outHeight = target.height,
                                               .outBitCount = 24,
                                               .out = target.data,
                                               .outSize = target.size,
                                               .inHeight = codedHeight,
                                               .frame = frame,
                                               .frameLength = length,
                                               .scratch = buffers->scratch.get(),
                                               .scratchSize = ScratchBufferBytes,
                                               .yuy2 = 0,
                                               .maxQuality = maxQuality,
                                               .reserved = 0,
                                               .rotate = rotate};
        decoded = QuenlithDecompressPicture(request) >= 0;
    }
    // Every 10-bit route ends by here, so the overlay and border below are only ever drawn on
    // 24-bit output.
    if (!decoded || tenBit)
        return decoded;
    // Coded rows per output row, with abs dropping a negative height's sign. Coded 1080 into 270
    // gives 4, still drawn; into 216 gives 5, skipped; a zero target height gives 0.
    const int divisor = target.height > 0 ? std::abs(codedHeight) / target.height : 0;
    const int burnTimecode = settings.burnTimecode;
    const int burnFilename = settings.burnFilename;
    // With only burnFilename set, DrawOverlay is still called, but with burnTimecode false it
    // returns at once.
    if ((burnTimecode || burnFilename) && !blocky && divisor <= 4)
        DrawOverlay(target, frame, length, code, burnTimecode != 0);
    if (markFrame)
        QualityBorder(target, (blocky || firstAC) ? 255 : 0, (green || firstAC) ? 255 : 0);
    return true;
}

bool PrimeAvcIntra(MxfPlugin& clip, PooledFile* file, const DecodeTarget& target, bool tenBit) {
    const int code = clip.GetFormat();
    // Returns at once, touching neither the file nor the target, when this code was the last one
    // primed.
    if (code == PrimedCode)
        return true;
    int64_t offset = 0;
    DWORD length = 0;
    // A null file, or no place for frame 0, fails before anything is read.
    if (!file || !clip.FramePlace(0, &offset, &length))
        return false;
    file->SetPosition(offset);
    DWORD delivered = 0;
    // Read answers 1 only when all bytes came, and it copies them to the start of the
    // compressed-frame buffer that DecodeFrame reads below.
    if (file->Read(length, &delivered) != 1 || delivered != length)
        return false;
    // DecodeFrame takes CodecMutex itself, so this must not run with that lock held. Its answer is
    // ignored: PrimedCode is set once the frame was read, whether or not it decoded, and frame 0
    // is drawn into target with the clip's codec settings.
    DecodeFrame(CompressedFrameBuffer(), length, clip.GetHeight(), clip.GetCodedWidth(), code, target, tenBit,
                0, clip.Settings().codec);
    PrimedCode = code;
    return true;
}

} // namespace QuenlithCodec
