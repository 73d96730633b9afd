// One record per FrameFormat code: every fact of a variant in one row, so that code asks
// "is this a 50 Hz format?" or "how many channels?" instead of testing code numbers, and a new
// variant is one new row. The per-code arrays the rest of the suite indexes (FrameGeometry.h, the
// engine's FrameFormat.h) are views of these rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The codes of the DIF formats, by name where code must name one variant.
enum FrameFormatCode : int {
    FormatUnknown = 0,
    FormatHD1080_5994 = 1,
    FormatHD720_5994 = 2,
    FormatHD1080_50 = 3,
    FormatHD720_50 = 4,
    FormatDV525 = 5,
    FormatDV625 = 6,
    FormatDV50_625 = 7,
    FormatDV50_525 = 8,
    FormatDVCPRO625 = 9,
    FormatDVCPRO525 = 10,
};

enum class FormatFamily : uint8_t {
    None,        // code 0 and the unassigned codes 11-31
    DvcproHD,    // 1-4
    DV,          // IEC DV: 5 and 6
    Dvcpro,      // DVCPRO 25: 9 and 10
    Dvcpro50,    // 7 and 8
    AvcIntra50,  // 32-37
    AvcIntra100, // 38-43
};

// What a written DIF sequence carries beside the pictures: header, subcode and VAUX/AAUX ids.
struct DifSystemData {
    bool written;             // the DIF sequence writer can write this format at all
    uint8_t dsf;              // 1 for the 625/50 system
    uint8_t firstHalfBound;   // sequences below this carry FR = 1 in the subcode ids
    uint8_t apt;              // application id of the header and AP1-AP3
    uint8_t ssyb0Low;         // low bits of subcode sync block 0's ID0
    uint8_t stype;            // VAUX source pack STYPE
    uint8_t sourcePc2;        // VAUX source pack PC2
    uint8_t sourceControlPc2; // 0xCA: 16:9, 0xC8: 4:3
};

// The MXF labels of a format: what the writer puts in and what the reader recognises.
struct MxfFormatLabels {
    uint8_t container[2]; // last two bytes of the essence container label; 0, 0: none
    uint8_t coding[3];    // bytes 13-15 of the picture essence coding label; byte 13 of 0: none
    bool anyByte15;       // the DV-family labels are told apart by byte 14 alone
    uint32_t lineMap[2];  // the two lines of the video line map
    float pixelAspect;    // the pixel aspect the coding label gives
};

// The pixel aspects the coding labels give.
constexpr float MxfPixelAspectSquare = 1.0f;
constexpr float MxfPixelAspectHD1080_60 = 1.5f;
constexpr float MxfPixelAspect4By3 = 4.0f / 3.0f;
constexpr float MxfPixelAspect525 = 1.2121f;
constexpr float MxfPixelAspect625 = 1.4568f;

// The frame bytes of a variable-size (AVC-Intra) frame.
constexpr int VariableFrameBytes = 999999;

struct FormatProfile {
    FormatFamily family;
    bool fiftyHz; // the 25/50 Hz system
    bool lines720;

    // Nominal sizes.
    int32_t frameBytes; // VariableFrameBytes for AVC-Intra
    int32_t codedWidth;
    int32_t displayWidth;
    int32_t height;

    // DIF structure of the engine's codes 1-10.
    int32_t channels;
    int32_t sequencesPerChannel;
    // The sequences of channel 0 that carry picture: the others of a channel are blank (720/50p
    // leaves 2 of its 12), and 1080/50i fills all 12 of channel 0 but 11 of the others.
    int32_t pictureSequences;
    // The rows a decode is split into (0: the engine does not decode the format).
    int32_t decodeRows;
    DifSystemData dif;

    MxfFormatLabels mxf;

    // The frame base of the DIF timecode the MXF writer advances, and whether it counts 24 frames
    // at a nominal rate of 24.
    int32_t difTimecodeBase;
    bool difTimecode24;

    // The sound samples a second the converter's chunk size is reckoned from.
    int32_t soundClockSamples;
    // The picture of a reference frame (a quarter-size thumbnail): 0 x 0 for a self-contained format.
    int32_t referenceWidth;
    int32_t referenceHeight;
    // The FOURCC of the DV codec an AVI of this format names when it does not name ours; "" none.
    char dvFourCC[5];
    // 24 frames carried at 30 by 2:3 pulldown, which the converter can remove.
    bool pulldownIn30;
    // The AVI rate at which the doubled frames of a 720p clip can be removed; 0: never.
    int32_t extraFramesRate;
};

constexpr int FrameFormatCount = 44;

namespace format_profile_detail {

constexpr FormatProfile None{};

constexpr DifSystemData NoDif{};
constexpr DifSystemData HdDif(uint8_t dsf, uint8_t bound, uint8_t stype) {
    return {true, dsf, bound, 1, 0x1F, stype, 0xFF, 0xCA};
}
constexpr DifSystemData SdDif(uint8_t dsf, uint8_t bound, uint8_t apt, uint8_t ssyb0Low, uint8_t stype) {
    return {true, dsf, bound, apt, ssyb0Low, stype, 0xFD, 0xC8};
}

constexpr FormatProfile Avc(FormatFamily family, uint8_t variant, bool fiftyHz, int32_t coded,
                            int32_t display, int32_t height, int32_t refWidth, int32_t refHeight,
                            bool pulldown, int32_t extraRate) {
    const bool avc100 = family == FormatFamily::AvcIntra100;
    return {family,
            fiftyHz,
            height == 720,
            VariableFrameBytes,
            coded,
            display,
            height,
            0,
            0,
            0,
            0,
            NoDif,
            {{0, 0},
             {0x32, uint8_t(avc100 ? 0x31 : 0x21), variant},
             false,
             {0, 0},
             avc100 ? MxfPixelAspectSquare : MxfPixelAspect4By3},
            30,
            false,
            48048,
            refWidth,
            refHeight,
            "",
            pulldown,
            extraRate};
}

using F = FormatFamily;
constexpr F HD = F::DvcproHD, A50 = F::AvcIntra50, A100 = F::AvcIntra100;

// clang-format off
constexpr FormatProfile Rows[FrameFormatCount] = {
    None,
    // 1: DVCPRO HD 1080/59.94i
    {HD, false, false, 480000, 1280, 1920, 1080, 4, 10, 10, 10, HdDif(0, 5, 0x14),
     {{0x60, 0x02}, {0x02, 0x05, 0x00}, true, {21, 584}, MxfPixelAspectHD1080_60},
     30, true, 48048, 160, 135, "", true, 0},
    // 2: DVCPRO HD 720/59.94p
    {HD, false, true, 240000, 960, 1280, 720, 2, 10, 10, 10, HdDif(0, 5, 0x18),
     {{0x62, 0x02}, {0x02, 0x07, 0x00}, true, {26, 0}, MxfPixelAspect4By3},
     30, true, 48048, 240, 180, "", false, 60000},
    // 3: DVCPRO HD 1080/50i
    {HD, true, false, 576000, 1440, 1920, 1080, 4, 12, 12, 11, HdDif(1, 6, 0x14),
     {{0x61, 0x02}, {0x02, 0x06, 0x00}, true, {21, 584}, MxfPixelAspect4By3},
     25, false, 48000, 180, 135, "", false, 0},
    // 4: DVCPRO HD 720/50p. Only 10 of the 12 sequences of a channel carry pictures, hence the
    // first-half bound of 5.
    {HD, true, true, 288000, 960, 1280, 720, 2, 12, 10, 10, HdDif(1, 5, 0x18),
     {{0x63, 0x02}, {0x02, 0x08, 0x00}, true, {26, 0}, MxfPixelAspect4By3},
     25, false, 48048, 240, 180, "", false, 50000},
    // 5: IEC DV 525/59.94
    {F::DV, false, false, 120000, 720, 720, 480, 1, 10, 10, 10, SdDif(0, 5, 0, 0x0F, 0x00),
     {{0x01, 0x02}, {0x01, 0x01, 0x00}, true, {23, 285}, MxfPixelAspect525},
     30, true, 48048, 0, 0, "dvsd", true, 0},
    // 6: IEC DV 625/50: read and passed on, never decoded or written by the engine.
    {F::DV, true, false, 144000, 720, 720, 576, 1, 12, 12, 0, NoDif,
     {{0x02, 0x02}, {0x01, 0x02, 0x00}, true, {23, 335}, MxfPixelAspect625},
     30, false, 48000, 0, 0, "dvsd", false, 0},
    // 7: DVCPRO50 625/50
    {F::Dvcpro50, true, false, 288000, 720, 720, 576, 2, 12, 12, 24, SdDif(1, 6, 1, 0x1F, 0x04),
     {{0x51, 0x02}, {0x02, 0x04, 0x00}, true, {23, 335}, MxfPixelAspect625},
     25, false, 48000, 0, 0, "dv50", false, 0},
    // 8: DVCPRO50 525/59.94
    {F::Dvcpro50, false, false, 240000, 720, 720, 480, 2, 10, 10, 20, SdDif(0, 5, 1, 0x1F, 0x04),
     {{0x50, 0x02}, {0x02, 0x03, 0x00}, true, {23, 285}, MxfPixelAspect525},
     30, true, 48048, 0, 0, "dv50", true, 0},
    // 9: DVCPRO 625/50
    {F::Dvcpro, true, false, 144000, 720, 720, 576, 1, 12, 12, 12, SdDif(1, 6, 1, 0x1F, 0x00),
     {{0x41, 0x02}, {0x02, 0x02, 0x00}, true, {23, 335}, MxfPixelAspect625},
     25, false, 48048, 0, 0, "dv25", false, 0},
    // 10: DVCPRO 525/59.94
    {F::Dvcpro, false, false, 120000, 720, 720, 480, 1, 10, 10, 10, SdDif(0, 5, 1, 0x1F, 0x00),
     {{0x40, 0x02}, {0x02, 0x01, 0x00}, true, {23, 285}, MxfPixelAspect525},
     30, false, 48048, 0, 0, "dv25", true, 0},
    // 11-31: unassigned.
    None, None, None, None, None, None, None, None, None, None, None,
    None, None, None, None, None, None, None, None, None, None,
    //   family variant 50Hz  coded display height reference pulldown extra
    Avc(A50, 0x01, false, 1440, 1920, 1080, 180, 135, true, 0),      // 32: 1080/59.94i
    Avc(A50, 0x02, true, 1440, 1920, 1080, 180, 135, false, 0),      // 33: 1080/50i
    Avc(A50, 0x03, false, 1440, 1920, 1080, 180, 135, false, 0),     // 34: 1080/29.97p
    Avc(A50, 0x04, true, 1440, 1920, 1080, 180, 135, false, 0),      // 35: 1080/25p
    Avc(A50, 0x08, false, 960, 1280, 720, 240, 180, false, 60000),   // 36: 720/59.94p
    Avc(A50, 0x09, true, 960, 1280, 720, 240, 180, false, 50000),    // 37: 720/50p
    Avc(A100, 0x01, false, 1920, 1920, 1080, 240, 135, true, 0),     // 38: 1080/59.94i
    Avc(A100, 0x02, true, 1920, 1920, 1080, 240, 135, false, 0),     // 39: 1080/50i
    Avc(A100, 0x03, false, 1920, 1920, 1080, 240, 135, false, 0),    // 40: 1080/29.97p
    Avc(A100, 0x04, true, 1920, 1920, 1080, 240, 135, false, 0),     // 41: 1080/25p
    Avc(A100, 0x08, false, 1280, 1280, 720, 320, 180, false, 60000), // 42: 720/59.94p
    Avc(A100, 0x09, true, 1280, 1280, 720, 320, 180, false, 50000),  // 43: 720/50p
};
// clang-format on

// A column of the rows, for the per-code tables indexed directly.
template <int N> constexpr std::array<int32_t, N> MakeColumn(int32_t FormatProfile::*field) {
    std::array<int32_t, N> c{};
    for (int i = 0; i < N; ++i)
        c[size_t(i)] = Rows[i].*field;
    return c;
}

} // namespace format_profile_detail

// The row of a code; codes read from files may be anything, and every code outside the table
// answers the empty row (family None, all sizes 0).
constexpr const FormatProfile& ProfileOf(int code) {
    return code >= 0 && code < FrameFormatCount ? format_profile_detail::Rows[code]
                                                : format_profile_detail::None;
}

constexpr bool IsDvcproHDCode(int code) {
    return ProfileOf(code).family == FormatFamily::DvcproHD;
}
constexpr bool IsAvcIntraCode(int code) {
    const FormatFamily f = ProfileOf(code).family;
    return f == FormatFamily::AvcIntra50 || f == FormatFamily::AvcIntra100;
}
// The formats whose frames are progressive pictures (720-line, and the 1080-line AVC-Intra 29.97p
// and 25p): their rate is named in frames, their pictures stored whole.
constexpr bool IsProgressiveCode(int code) {
    return ProfileOf(code).lines720 || code == 34 || code == 35 || code == 40 || code == 41;
}
// IEC DV, DVCPRO and DVCPRO50: the self-contained standard-definition formats.
constexpr bool IsDVFamilyCode(int code) {
    const FormatFamily f = ProfileOf(code).family;
    return f == FormatFamily::DV || f == FormatFamily::Dvcpro || f == FormatFamily::Dvcpro50;
}
constexpr bool IsFiftyHzCode(int code) {
    return ProfileOf(code).fiftyHz;
}

// The largest AVC-Intra frame a reader takes: class 100's largest is 568832 bytes; the rest is room for
// the filler another encoder may add.
constexpr int32_t LargestAvcIntraFrameBytes = 1 << 20;
// The most bytes one frame of a code can take: a frame size read from a file beyond this is damage,
// never a size to allocate or read. A DIF code is bounded by its family's largest system (a label
// may name the other system of the family), an AVC-Intra or unknown code by the largest AVC-Intra
// frame, the largest of any.
constexpr int32_t LargestFrameBytes(int code) {
    const FormatFamily family = ProfileOf(code).family;
    if (family == FormatFamily::None || family == FormatFamily::AvcIntra50 ||
        family == FormatFamily::AvcIntra100)
        return LargestAvcIntraFrameBytes;
    int32_t largest = 0;
    for (int c = 0; c < FrameFormatCount; ++c)
        if (ProfileOf(c).family == family && ProfileOf(c).frameBytes > largest)
            largest = ProfileOf(c).frameBytes;
    return largest;
}
// The largest DIF frame of any format: DVCPRO HD's, whose 1080/50 frame is the largest of all.
constexpr int32_t LargestDifFrameBytes = LargestFrameBytes(3);
