/*
 * Works out the decode scale from the input and output heights and the FrameFormat from the
 * frame's bytes, or failing that its height. It then hands the request to DecodeHD for DVCPRO HD
 * formats and to DecodeDV50 for the rest.
 */
#include "QuenlithDecompress.h"

#include "DV50Decode.h"
#include "Engine.h"
#include "FrameFormat.h"
#include "HDDecode.h"

// Doubles the scale until input height / scale is no more than the output height, capped at 16.
// For example, 1080 into 270 goes 1, then 2 (540 > 270), then 4 (270). An output height of 0 keeps
// scale 1.
int DecodeScale(int32_t inputHeight, int32_t outputHeight) {
    int scale = 1;
    if (outputHeight == 0)
        return scale;
    const int32_t in = AbsValue(inputHeight), out = AbsValue(outputHeight);
    while (scale < 16 && in / scale > out)
        scale *= 2;
    return scale;
}

int DetectFrameFormat(const uint8_t* frame, size_t frameLength, int32_t inputHeight) {
    const int32_t height = AbsValue(inputHeight);
    // Without a usable header the height decides: 720 and 480 rows pick their formats, and any
    // other height picks 1080 at 59.94. The height's sign is dropped first.
    int format = height == 720 ? FormatHD720_5994 : height == 480 ? FormatDV50_525 : FormatHD1080_5994;
    // Frames too short to hold byte 451, or without 0x60 at byte 448, keep the height's guess.
    if (frame == nullptr || frameLength <= 451 || frame[448] != 0x60)
        return format;
    const uint8_t pc3 = frame[451];
    // Bit 0x20 picks the 50 Hz member of a family and the low five bits pick the family; unlisted
    // values fall to 1080.
    const bool hz50 = (pc3 & 0x20) != 0;
    switch (pc3 & 0x1F) {
    case 0x18:
        return hz50 ? FormatHD720_50 : FormatHD720_5994;
    case 0x04:
        return hz50 ? FormatDV50_625 : FormatDV50_525;
    case 0x00:
        // The application id in the header block tells IEC DV (0) from DVCPRO (1). IEC DV 625/50
        // is 4:2:0 and cannot go through the 4:1:1 layout.
        if (hz50 && (frame[4] & 7) == 0)
            return FormatDV625;
        return hz50 ? FormatDVCPRO625 : FormatDVCPRO525;
    default:
        return hz50 ? FormatHD1080_50 : FormatHD1080_5994;
    }
}

int QuenlithDecompressPicture(const DecompressPictureRequest& r) {
    if (r.out == nullptr || r.frame == nullptr)
        return EngineBadArgument;
    const int scale = DecodeScale(r.inHeight, r.outHeight);
    const int format = DetectFrameFormat(r.frame, r.frameLength, r.inHeight);
    // Only the HD call passes scratchSize; the DV call passes reserved instead.
    if (IsHDFormat(format))
        return DecodeHD({.out = r.out,
                         .outSize = r.outSize,
                         .outWidth = r.outWidth,
                         .outHeight = r.outHeight,
                         .bitsPerPixel = r.outBitCount,
                         .yuy2 = r.yuy2,
                         .frame = r.frame,
                         .frameLength = r.frameLength,
                         .frameFormat = format,
                         .scratch = r.scratch,
                         .scratchSize = r.scratchSize,
                         .scale = scale,
                         .maxQuality = r.maxQuality,
                         .rotate = r.rotate});
    return DecodeDV50(r.out, r.outSize, r.outWidth, r.outHeight, r.frame, r.frameLength, r.scratch,
                      r.maxQuality, r.yuy2, r.reserved, format, r.outBitCount, scale, r.rotate);
}
