/*
 * Reads the leading bytes of a codec frame to tell its kind and, for DIF frames, a format number
 * from one pack byte. It also draws a one-pixel quality border and scales a bottom-up proxy
 * picture into a 32-, 24- or 16-bit output. ScaleProxyToOutput and DrawQualityBorder both end in
 * DrawBorder, which walks the output rows with OutputPicture::Stride and writes only the outermost
 * rows and columns. Nothing here keeps state between calls; each call picks one of the two
 * constant coefficient sets by its bt709 flag.
 */
#include "DecompressRoutes.h"

#include <algorithm>

#include "winapi/byteorder.h"

namespace {

using winapi::WriteLE32;

// Keeps converted luma and chroma in the byte range before they are narrowed to uint8_t.
int Clamp255(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}
// Holds each partial chroma sum to the signed 16-bit range before the two halves are added and
// shifted.
int Sat16(int v) {
    return v < -32768 ? -32768 : v > 32767 ? 32767 : v;
}

// Integer weights: luma weights are divided out by two right shifts of 4, and chroma weights by
// one right shift of 8.
struct YuvCoefficients {
    int yB, yG, yR, yOffset, uB, uG, uR, vB, vG, vR;
};
constexpr YuvCoefficients Bt601{27, 142, 72, 4, 112, -74, -38, -18, -94, 112};
constexpr YuvCoefficients Bt709{19, 184, 53, 1, 129, -100, -29, -12, -118, 130};

// Writes one pixel of the border (pair for YUY2) at column x of a row.
void BorderPixel(uint8_t* line, int x, int bitDepth, uint32_t word32, const uint8_t bgr[3], uint32_t yuy2) {
    // Any depth other than 32 or 24 writes a whole 32-bit word, as the YUY2 layout needs.
    switch (bitDepth) {
    case 32:
        WriteLE32(line + size_t(x) * 4, word32);
        break;
    case 24:
        std::copy(bgr, bgr + 3, line + size_t(x) * 3);
        break;
    default:
        WriteLE32(line + size_t(x) * 4, yuy2); // x counts pixel pairs here
        break;
    }
}

void DrawBorder(const OutputPicture& output, uint32_t word32, const uint8_t bgr[3], uint32_t yuy2) {
    if (!output.data || output.width <= 0 || output.height == 0)
        return;
    // A negative height marks a top-down picture; the border is symmetric, so only the row count
    // matters.
    int rows = output.height < 0 ? -output.height : output.height;
    // YUY2 is walked in pairs, so a 720-pixel row gives 360 words. A 1-pixel-wide YUY2 picture
    // gives 0 units and draws nothing.
    int units = output.bitDepth == 32 || output.bitDepth == 24 ? output.width : output.width / 2;
    if (units <= 0)
        return;
    size_t stride = output.Stride();
    for (int y = 0; y < rows; ++y) {
        uint8_t* line = output.data + size_t(y) * stride;
        // The first and last rows get every unit, and interior rows get only their two edge units.
        // A one-row picture takes the full-row branch once.
        if (y == 0 || y == rows - 1) {
            for (int x = 0; x < units; ++x)
                BorderPixel(line, x, output.bitDepth, word32, bgr, yuy2);
        } else {
            BorderPixel(line, 0, output.bitDepth, word32, bgr, yuy2);
            BorderPixel(line, units - 1, output.bitDepth, word32, bgr, yuy2);
        }
    }
}

} // namespace

// Three zero bytes are tested first, so an all-zero start is AvcIntra. Otherwise, three equal
// bytes with bit 0x10 set mark a Reference frame, and anything else of at least 4 bytes is taken
// as DIF.
FrameKind ClassifyFrame(const uint8_t* frame, size_t frameBytes) {
    if (!frame || frameBytes < 4)
        return FrameKind::Unknown;
    if (frame[0] == 0 && frame[1] == 0 && frame[2] == 0)
        return FrameKind::AvcIntra;
    if (frame[0] == frame[1] && frame[1] == frame[2] && (frame[0] & 0x10))
        return FrameKind::Reference;
    return FrameKind::Dif;
}

int DifFrameFormat(const uint8_t* frame, size_t frameBytes) {
    // Needs bytes up to 451. Byte 451 carries a flag in bit 0x20 and a pattern in its low five
    // bits. Example: 0x38 gives pattern 0x18 with the flag set, so 4, while 0x18 gives 2. Unlisted
    // patterns fall to 3 or 1.
    if (!frame || frameBytes < 452 || frame[448] != 0x60)
        return -1;
    uint8_t data = frame[451];
    bool fifty = (data & 0x20) != 0;
    switch (data & 0x1F) {
    case 0x18:
        return fifty ? 4 : 2;
    case 0x04:
        return fifty ? 7 : 8;
    case 0x00:
        return fifty ? 9 : 10;
    default:
        return fifty ? 3 : 1;
    }
}

void DrawQualityBorder(const OutputPicture& output, BorderKind kind, bool firstAC, bool blocky) {
    // The 32-bit and YUY2 words depend only on kind, with Plain taking the last choice; firstAC
    // and blocky change only the 24-bit bytes.
    uint32_t word32 = kind == BorderKind::Green ? 0x0000FF00u
                      : kind == BorderKind::Red ? 0x00FF0000u
                                                : 0x00FFFF00u;
    uint32_t yuy2 = kind == BorderKind::Green ? 0x22813681u
                    : kind == BorderKind::Red ? 0xF0425A42u
                                              : 0x92C210C2u;
    // Blue stays 0. Green is 255 for Green or firstAC, and red is 255 for Red, blocky or firstAC,
    // so Plain with neither flag is black in 24-bit output.
    uint8_t bgr[3] = {0, uint8_t(kind == BorderKind::Green || firstAC ? 255 : 0),
                      uint8_t(kind == BorderKind::Red || blocky || firstAC ? 255 : 0)};
    DrawBorder(output, word32, bgr, yuy2);
}

void ScaleProxyToOutput(const OutputPicture& output, const uint8_t* proxy, size_t proxyBytes, int proxyWidth,
                        int proxyHeight, int proxyBytesPerPixel, bool rotate, bool bt709, bool markFrame) {
    if (!output.data || !proxy || output.width <= 0 || output.height == 0 || proxyWidth <= 0 ||
        proxyHeight <= 0 || proxyBytesPerPixel < 3)
        return;
    // The proxy decoder pads its rows to 4 bytes, as DIB rows are.
    size_t proxyStride = (size_t(proxyWidth) * size_t(proxyBytesPerPixel) + 3) & ~size_t(3);
    // Example: 3 bytes per pixel and width 5 give 15 bytes, padded to 16 per row.
    if (proxyBytes < proxyStride * size_t(proxyHeight))
        return;
    int rows = output.height < 0 ? -output.height : output.height;
    int bytesPerPixel = output.bitDepth / 8;
    if (bytesPerPixel < 2 || bytesPerPixel > 4)
        return;
    size_t stride = output.Stride();
    // Steps are 14-bit fixed-point source units per output pixel. A 360-wide proxy into 720
    // columns gives 8192, so each source column is used twice; the min calls below keep the
    // accumulators from passing the last column or row.
    int64_t stepX = int64_t(proxyWidth) * 16384 / output.width;
    int64_t stepY = int64_t(proxyHeight) * 16384 / rows;
    // The proxy's first row is the picture's bottom, so a top-down output (negative height) is
    // filled from its last memory row. Rotate flips this again and also mirrors the columns,
    // turning the picture by 180 degrees.
    bool reverse = (output.height < 0) != rotate;
    const YuvCoefficients& c = bt709 ? Bt709 : Bt601;
    int64_t accY = 0;
    for (int k = 0; k < rows; ++k, accY += stepY) {
        int sourceRow = std::min(int(accY >> 14), proxyHeight - 1);
        const uint8_t* source = proxy + size_t(sourceRow) * proxyStride;
        uint8_t* line = output.data + size_t(reverse ? rows - 1 - k : k) * stride;
        int64_t accX = 0;
        for (int i = 0; i < output.width; ++i, accX += stepX) {
            int sourceColumn = std::min(int(accX >> 14), proxyWidth - 1);
            const uint8_t* p = source + size_t(sourceColumn) * size_t(proxyBytesPerPixel);
            int x = rotate ? output.width - 1 - i : i;
            if (bytesPerPixel == 4) {
                uint8_t* q = line + size_t(x) * 4;
                q[0] = p[0];
                q[1] = p[1];
                q[2] = p[2];
                // The pixel's fourth byte comes from the next source pixel, which the last
                // pixel of the proxy does not have.
                q[3] = size_t(p - proxy) + 3 < proxyBytes ? p[3] : 0;
            } else if (bytesPerPixel == 3) {
                std::copy(p, p + 3, line + size_t(x) * 3);
            } else {
                int b = p[0], g = p[1], r = p[2];
                // Example with Bt601 and white (255,255,255): (43095>>4)+(18360>>4) = 2693+1147 =
                // 3840; >>4 gives 240, and adding yOffset 4 gives 244.
                int luma = (((c.yB * b + c.yG * g) >> 4) + ((c.yR * r) >> 4)) >> 4;
                uint8_t* q = line + size_t(x) * 2;
                q[0] = uint8_t(Clamp255(luma + c.yOffset));
                // Even columns carry U and odd ones carry V. The choice uses the written column x,
                // so with rotate the U/V parity follows the mirrored position.
                int chroma = (x & 1) == 0 ? ((Sat16(c.uB * b + c.uG * g) + Sat16(c.uR * r)) >> 8) + 128
                                          : ((Sat16(c.vB * b + c.vG * g) + Sat16(c.vR * r)) >> 8) + 128;
                q[1] = uint8_t(Clamp255(chroma));
            }
        }
    }
    // The border is drawn after the picture, so it overwrites the scaled edge pixels.
    if (markFrame)
        DrawQualityBorder(output, BorderKind::Red, false);
}
