// The KLV walk of CMxfFile over hand-built files: format codes and geometry, frame sizes and
// positions, timecode, unfinished files, audio files, and the clip XML beside a clip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>

#include "ClipLimits.h"
#include "fifo_guard.h"
#include "mxf_builder.h"
#include "MxfFile.h"
#include "QuenlithSettings.h"

using namespace mxftest;

namespace {

// Test paths are built as UTF-8 strings and converted here to the text type CMxfFile takes.
OrvText T(const std::string& utf8) {
    return OrvFromUtf8(utf8);
}

struct FormatCase {
    uint8_t b13, b14, b15;
    int code;
    float pixelAspect;
    int codedWidth;
    int height;
};

class MxfFormatTable : public ::testing::TestWithParam<FormatCase> {};

// Codes with bit 0x20 (32 to 43) get an AVC-Intra layout: 1000 and 900 byte frames from two index
// sets. Other codes get 4000 bytes of DV essence for the two frames. MarkHdFormat must flag every
// code outside 5 to 10 as HD, including the unknown code 0.
TEST_P(MxfFormatTable, LabelGivesCodeAndGeometry) {
    const FormatCase& c = GetParam();
    TempDir dir;
    MxfBuilder b;
    // A stored height that differs from the table's: the table wins for video.
    b.HeaderPartition().Picture(c.b13, c.b14, c.b15, 2, 30000, 1001, 1088, 1920);
    if (c.code & 0x20)
        b.Index(1000).Index(900).Essence(AvcEssenceKey, Pattern(1900, 1));
    else
        b.Essence(DvEssenceKey, Pattern(4000, 1));
    b.Save(dir / "v.mxf");
    CMxfFile file;
    EXPECT_EQ(file.Parse(T(dir / "v.mxf").c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_EQ(file.GetFormat(), c.code);
    EXPECT_FLOAT_EQ(file.GetPixelAspect(), c.pixelAspect);
    EXPECT_EQ(file.GetCodedWidth(), c.codedWidth);
    EXPECT_EQ(file.GetHeight(), c.height);
    EXPECT_EQ(file.GetWidth(), 1920);
    EXPECT_FLOAT_EQ(file.GetFrameRate(), 30000.0f / 1001.0f);
    EXPECT_FLOAT_EQ(file.GetAspectRatio(), 16.0f / 9.0f);
    EXPECT_EQ(file.GetDuration(), 2);
    EXPECT_TRUE(file.IsHeaderComplete());
    file.MarkHdFormat();
    EXPECT_EQ(file.IsHdFormat(), c.code < 5 || c.code > 10);
}

// The pixel aspect the table gives for the 1440- and 960-wide formats.
const float k43 = 4.0f / 3.0f;
// The case's label bytes 13 to 15.
std::string MxfFormatTableName(const ::testing::TestParamInfo<FormatCase>& info) {
    const auto hex = [](uint8_t b) {
        const char* digits = "0123456789ABCDEF";
        return std::string(1, digits[b >> 4]) + digits[b & 15];
    };
    return "Label" + hex(info.param.b13) + "_" + hex(info.param.b14) + "_" + hex(info.param.b15);
}

// Unknown labels give code 0 and no size, yet the pixel aspect can still follow the label's
// family: 0x32,0x21,0x05 expects 4/3 while 0x32,0x31,0x0A expects 1.
INSTANTIATE_TEST_SUITE_P(
    AllCodes, MxfFormatTable,
    ::testing::Values(
        FormatCase{0x02, 0x05, 0, 1, 1.5f, 1280, 1080}, FormatCase{0x02, 0x07, 0, 2, k43, 960, 720},
        FormatCase{0x02, 0x06, 0, 3, k43, 1440, 1080}, FormatCase{0x02, 0x08, 0, 4, k43, 960, 720},
        FormatCase{0x01, 0x01, 0, 5, 1.2121f, 720, 480}, FormatCase{0x01, 0x02, 0, 6, 1.4568f, 720, 576},
        FormatCase{0x02, 0x04, 0, 7, 1.4568f, 720, 576}, FormatCase{0x02, 0x03, 0, 8, 1.2121f, 720, 480},
        FormatCase{0x02, 0x02, 0, 9, 1.4568f, 720, 576}, FormatCase{0x02, 0x01, 0, 10, 1.2121f, 720, 480},
        FormatCase{0x32, 0x21, 0x01, 32, k43, 1440, 1080}, FormatCase{0x32, 0x21, 0x02, 33, k43, 1440, 1080},
        FormatCase{0x32, 0x21, 0x03, 34, k43, 1440, 1080}, FormatCase{0x32, 0x21, 0x04, 35, k43, 1440, 1080},
        FormatCase{0x32, 0x21, 0x08, 36, k43, 960, 720}, FormatCase{0x32, 0x21, 0x09, 37, k43, 960, 720},
        FormatCase{0x32, 0x31, 0x01, 38, 1.0f, 1920, 1080},
        FormatCase{0x32, 0x31, 0x02, 39, 1.0f, 1920, 1080},
        FormatCase{0x32, 0x31, 0x03, 40, 1.0f, 1920, 1080},
        FormatCase{0x32, 0x31, 0x04, 41, 1.0f, 1920, 1080}, FormatCase{0x32, 0x31, 0x08, 42, 1.0f, 1280, 720},
        FormatCase{0x32, 0x31, 0x09, 43, 1.0f, 1280, 720},
        // Unknown labels: code 0, no geometry.
        FormatCase{0x03, 0x01, 0, 0, 1.0f, 0, 0}, FormatCase{0x32, 0x41, 0x01, 0, 1.0f, 0, 0},
        FormatCase{0x32, 0x21, 0x05, 0, k43, 0, 0}, FormatCase{0x32, 0x31, 0x0A, 0, 1.0f, 0, 0},
        // DV labels outside the table leave the (new object's) code 0.
        FormatCase{0x02, 0x0A, 0, 0, 1.0f, 0, 0}, FormatCase{0x01, 0x03, 0, 0, 1.0f, 0, 0}),
    MxfFormatTableName);

// Codes 1 to 10 and from 32 up must have both a frame byte count and a height, and every other
// code below FrameFormatCount must have neither. AVC-Intra codes hold the VariableFrameBytes
// marker instead of a size. FrameTableValue gives 0 for -1 and 44.
TEST(MxfFile, GeometryTablesMatchTheirFormats) {
    for (int code = 0; code < FrameFormatCount; ++code) {
        bool assigned = (code >= 1 && code <= 10) || code >= 32;
        EXPECT_EQ(FrameBytesTable[code] != 0, assigned) << code;
        EXPECT_EQ(FrameHeightTable[code] != 0, assigned) << code;
        if (code >= 32) {
            EXPECT_EQ(FrameBytesTable[code], VariableFrameBytes);
        }
    }
    EXPECT_EQ(FrameTableValue(CodedWidthTable, -1), 0);
    EXPECT_EQ(FrameTableValue(CodedWidthTable, 44), 0);
}

struct DvSizeCase {
    uint64_t essenceBytes;
    uint64_t duration;
    uint32_t frameSize;
};

class MxfDvFrameSize : public ::testing::TestWithParam<DvSizeCase> {};

// The expected frame size is essence bytes divided by duration, rounded down to whole thousands:
// 4800999 / 10 gives 480000, 1199999 / 10 gives 119000, and 999 / 1 gives 0. The edit unit size
// must match it.
TEST_P(MxfDvFrameSize, FromEssenceLengthAndDuration) {
    const DvSizeCase& c = GetParam();
    TempDir dir;
    MxfBuilder b;
    b.HeaderPartition()
        .Fill(300)
        .Picture(0x02, 0x05, 0, c.duration)
        .Essence(DvEssenceKey, Bytes(c.essenceBytes, 0));
    b.Save(dir / "v.mxf");
    CMxfFile file;
    ASSERT_EQ(file.Parse(T(dir / "v.mxf").c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_EQ(file.GetFrameSize(), c.frameSize);
    EXPECT_EQ(file.GetEditUnitSize(), c.frameSize);
    EXPECT_EQ(file.GetVideoEssenceLength(), static_cast<int64_t>(c.essenceBytes));
    // The essence starts after everything the builder wrote before its value.
    int64_t offset = static_cast<int64_t>(b.bytes().size() - c.essenceBytes);
    // After Parse, the main file's position must already be at the first essence byte.
    EXPECT_EQ(file.GetVideoEssenceOffset(), offset);
    EXPECT_EQ(file.GetMainFile().Tell(), offset);
}

INSTANTIATE_TEST_SUITE_P(Cases, MxfDvFrameSize,
                         ::testing::Values(DvSizeCase{4800000, 10, 480000}, DvSizeCase{4800999, 10, 480000},
                                           DvSizeCase{1199999, 10, 119000}, DvSizeCase{999, 1, 0}),
                         [](const auto& info) {
                             return "Bytes" + std::to_string(info.param.essenceBytes) + "Duration" +
                                    std::to_string(info.param.duration);
                         });

// Four frames at 25/1: frame 0 takes the first index size (580000), and each later frame takes the
// second (560000). Frame 3 therefore starts at 580000 + 2 × 560000. Frame 4 is past the duration
// and reads nothing.
TEST(MxfFile, AvcIntraFramesFollowTheIndex) {
    TempDir dir;
    Bytes essence = Pattern(580000 + 3 * 560000, 9);
    MxfBuilder b;
    b.HeaderPartition()
        .Picture(0x32, 0x31, 0x02, 4, 25, 1)
        .Index(580000)
        .Index(560000)
        .Index(1)
        .Essence(AvcEssenceKey, essence);
    b.Save(dir / "a.mxf");
    CMxfFile file;
    ASSERT_EQ(file.Parse(T(dir / "a.mxf").c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_EQ(file.GetFormat(), 39);
    EXPECT_EQ(file.GetFrameSize(), 580000u);
    EXPECT_EQ(file.GetNextFrameSize(), 560000u); // the third count is ignored
    EXPECT_EQ(file.GetCodedWidth(), 1920);
    std::vector<BYTE> frame(600000);
    EXPECT_EQ(file.ReadFrame(frame.data(), 0, 600000), 580000u);
    EXPECT_EQ(0, std::memcmp(frame.data(), essence.data(), 580000));
    EXPECT_EQ(file.ReadFrame(frame.data(), 3, 600000), 560000u);
    EXPECT_EQ(0, std::memcmp(frame.data(), essence.data() + 580000 + 2 * 560000, 560000));
    EXPECT_EQ(file.ReadFrame(frame.data(), 4, 600000), 0u);
    // A buffer too small for the frame gets nothing.
    EXPECT_EQ(file.ReadFrame(frame.data(), 1, 559999), 0u);
}

// A duration of the largest count held in 64 bits: the essence gives frames of no bytes, and the
// frames the file holds are counted (none) without a sum past the count.
TEST(MxfFile, HeldFramesOfTheLargestDurationAreCountedWithoutOverflow) {
    // 720000 bytes spread over INT64_MAX frames gives a frame size of 0, so no frame is held and
    // the clip gate refuses the frame count.
    TempDir dir;
    MxfBuilder b;
    b.HeaderPartition().Picture(0x02, 0x03, 0, uint64_t(INT64_MAX)).Essence(DvEssenceKey, Pattern(720000, 3));
    b.Save(dir / "v.mxf");
    CMxfFile file;
    ASSERT_EQ(file.Parse(T(dir / "v.mxf").c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_EQ(file.GetDuration(), INT64_MAX);
    EXPECT_EQ(file.GetHeldFrameCount(), 0);
    EXPECT_EQ(CheckVideoClip(file), ClipRefusal::FrameCount);
}

// The gate's edges: the first and last rate and count that pass, and the ones past them.
TEST(ClipLimits, EdgesOfTheGate) {
    // The good facts are a 29.97 rate, 3 frames all held, format 8 and 720 by 480. Each case
    // copies them and changes one field. The limits that pass are a rate from 1 to 1000 inclusive
    // and a count from 1 to MaxClipFrames. A 1440 by 1080 size passes with format 8, so the size
    // is not checked against the format.
    const VideoClipFacts good{30000.0 / 1001, 3, 3, 8, 720, 480};
    struct Case {
        const char* what;
        void (*change)(VideoClipFacts&);
        ClipRefusal refusal;
    } cases[] = {
        {"a clip", [](VideoClipFacts&) {}, ClipRefusal::None},
        {"one frame a second", [](VideoClipFacts& f) { f.rate = 1.0; }, ClipRefusal::None},
        {"a thousand frames a second", [](VideoClipFacts& f) { f.rate = 1000.0; }, ClipRefusal::None},
        {"just under one frame a second", [](VideoClipFacts& f) { f.rate = 0.999; }, ClipRefusal::FrameRate},
        {"just over a thousand", [](VideoClipFacts& f) { f.rate = 1000.001; }, ClipRefusal::FrameRate},
        {"a rate that is no number", [](VideoClipFacts& f) { f.rate = std::nan(""); },
         ClipRefusal::FrameRate},
        {"2^32 frames", [](VideoClipFacts& f) { f.frames = MaxClipFrames; }, ClipRefusal::None},
        {"2^32 + 1 frames", [](VideoClipFacts& f) { f.frames = MaxClipFrames + 1; }, ClipRefusal::FrameCount},
        {"no frames", [](VideoClipFacts& f) { f.frames = 0; }, ClipRefusal::FrameCount},
        {"an unknown format", [](VideoClipFacts& f) { f.format = 0; }, ClipRefusal::Format},
        {"an unassigned code", [](VideoClipFacts& f) { f.format = 20; }, ClipRefusal::Format},
        {"the coded width of DVCPRO HD", [](VideoClipFacts& f) { f.width = 1440, f.height = 1080; },
         ClipRefusal::None},
        {"no height", [](VideoClipFacts& f) { f.height = 0; }, ClipRefusal::PictureSize},
        {"no frame held", [](VideoClipFacts& f) { f.heldFrames = 0; }, ClipRefusal::NoWholeFrame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoClipFacts facts = good;
        c.change(facts);
        EXPECT_EQ(CheckVideoClip(facts), c.refusal);
    }
}

TEST(MxfFile, DvFramesReadInPlace) {
    TempDir dir;
    // Five frames of 240000 bytes followed by 777 extra bytes. The extra bytes must not change the
    // frame size.
    WriteFile(dir / "v.mxf", DvFile(0x02, 0x07, 240000, 5, 777));
    CMxfFile file;
    ASSERT_EQ(file.Parse(T(dir / "v.mxf").c_str(), 1), CMxfFile::ParseVideo);
    ASSERT_EQ(file.GetFrameSize(), 240000u);
    std::vector<BYTE> frame(240000);
    // Frame n must equal Pattern(240000, n), so a frame read from the wrong offset fails the
    // comparison.
    for (int64_t n : {0, 2, 4}) {
        ASSERT_EQ(file.ReadFrame(frame.data(), n, 240000), 240000u) << n;
        EXPECT_EQ(frame, Pattern(240000, static_cast<uint8_t>(n))) << n;
    }
    // One past the last frame, a negative number and INT64_MAX must all read nothing.
    EXPECT_EQ(file.ReadFrame(frame.data(), 5, 240000), 0u);
    EXPECT_EQ(file.ReadFrame(frame.data(), -1, 240000), 0u);
    EXPECT_EQ(file.ReadFrame(frame.data(), INT64_MAX, 240000), 0u);
}

struct TimecodeCase {
    uint16_t base;
    int64_t start;
    uint8_t drop;
    int h, m, s, f;
};

class MxfTimecode : public ::testing::TestWithParam<TimecodeCase> {};

TEST_P(MxfTimecode, SplitsTheStart) {
    const TimecodeCase& c = GetParam();
    TempDir dir;
    MxfBuilder b;
    b.HeaderPartition()
        .Timecode(c.base, c.start, c.drop)
        .Picture(0x02, 0x05, 0, 1)
        .Essence(DvEssenceKey, Bytes(480000, 0));
    b.Save(dir / "v.mxf");
    CMxfFile file;
    ASSERT_EQ(file.Parse(T(dir / "v.mxf").c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_EQ(file.GetStartPosition(), c.start);
    EXPECT_EQ(file.GetTimecodeBase(), c.base);
    EXPECT_EQ(file.GetDropFrame(), c.drop != 0);
    EXPECT_EQ(file.GetHours(), c.h);
    EXPECT_EQ(file.GetMinutes(), c.m);
    EXPECT_EQ(file.GetSeconds(), c.s);
    EXPECT_EQ(file.GetFrames(), c.f);
}

// At base 30, 107892 frames is 3596 s and 12 frames (0:59:56:12) without drop, and exactly one
// hour with drop. Bases 25 and 24 split too: 90007 gives 1:00:00:07 and 1464 gives 0:01:01:00.
// Bases 60 and 23 leave the parts at zero, and 25 hours wrap to hour 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, MxfTimecode,
    ::testing::Values(TimecodeCase{30, 107892, 0, 0, 59, 56, 12}, TimecodeCase{30, 107892, 1, 1, 0, 0, 0},
                      TimecodeCase{60, 107892, 0, 0, 0, 0, 0}, TimecodeCase{25, 90000 + 7, 0, 1, 0, 0, 7},
                      TimecodeCase{24, 24 * 61, 0, 0, 1, 1, 0}, TimecodeCase{23, 500, 0, 0, 0, 0, 0},
                      // Past 19 hours the drop-frame count overflows 32 bits: 64-bit arithmetic.
                      TimecodeCase{30, 30 * 3600 * 20, 1, 20, 1, 12, 1},
                      TimecodeCase{30, 30LL * 3600 * 23 + 29, 0, 23, 0, 0, 29},
                      TimecodeCase{30, 30LL * 3600 * 25, 0, 1, 0, 0, 0},
                      // Counts beyond 32 bits and negative starts leave the parts alone.
                      TimecodeCase{30, -5, 0, 0, 0, 0, 0}),
    [](const auto& info) {
        // A negative start is named with "Minus" because a test name cannot hold '-'.
        const int64_t start = info.param.start;
        return "Base" + std::to_string(info.param.base) + "Start" + (start < 0 ? "Minus" : "") +
               std::to_string(start < 0 ? -start : start) + (info.param.drop ? "Drop" : "");
    });

// The start position is still read when the items are out of order; only the split into hours,
// minutes, seconds and frames depends on the order.
TEST(MxfFile, TimecodeItemsCountOnlyInOrder) {
    TempDir dir;
    MxfBuilder b;
    // The drop-frame item comes first: nothing is split.
    b.HeaderPartition()
        .LocalSet(TimecodeKey, {U8Item(0x1503, 0), U64Item(0x1501, 107892), U16Item(0x1502, 30)})
        .Picture(0x02, 0x05, 0, 1)
        .Essence(DvEssenceKey, Bytes(480000, 0));
    b.Save(dir / "v.mxf");
    CMxfFile file;
    ASSERT_EQ(file.Parse(T(dir / "v.mxf").c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_EQ(file.GetMinutes(), 0);
    EXPECT_EQ(file.GetStartPosition(), 107892);
}

// An unfinished header still makes Parse report video. The file is left closed with no format, so
// a later Open cannot give one.
TEST(MxfFile, UnfinishedFileIsReportedAtOnce) {
    TempDir dir;
    MxfBuilder b;
    b.HeaderPartition(false).Picture(0x02, 0x05, 0, 1).Essence(DvEssenceKey, Bytes(480000, 0));
    b.Save(dir / "p.mxf");
    CMxfFile file;
    EXPECT_EQ(file.Parse(T(dir / "p.mxf").c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_FALSE(file.IsHeaderComplete());
    EXPECT_FALSE(file.GetMainFile().IsOpen());
    EXPECT_EQ(file.GetFormat(), 0);
    EXPECT_FALSE(file.Open(nullptr, 1) && file.GetFormat() != 0);
}

// The second file's descriptor carries only a label outside the table. The format code (1) and
// duration (1) of the first walk survive Close and the second walk, while the pixel aspect is
// reset to 1.
TEST(MxfFile, SecondWalkKeepsValuesItDoesNotCarry) {
    TempDir dir;
    WriteFile(dir / "a.mxf", DvFile(0x02, 0x05, 480000, 1));
    MxfBuilder b;
    b.HeaderPartition().LocalSet(CdciKey, {LabelItem(0x02, 0x0A, 0)}).Essence(DvEssenceKey, Bytes(480000, 0));
    b.Save(dir / "b.mxf");
    CMxfFile file;
    ASSERT_EQ(file.Parse(T(dir / "a.mxf").c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_FLOAT_EQ(file.GetPixelAspect(), 1.5f);
    file.Close();
    ASSERT_EQ(file.Parse(T(dir / "b.mxf").c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_EQ(file.GetFormat(), 1);
    EXPECT_FLOAT_EQ(file.GetPixelAspect(), 1.0f);
    EXPECT_EQ(file.GetDuration(), 1);
}

// The width item is 2000 bytes long, and its first four bytes are the big-endian 720 followed by
// filler. The reader must take 720 from the item and still read the rate and label items that come
// after it.
TEST(MxfFile, LongItemGathersOnlyItsFirstKilobyte) {
    TempDir dir;
    Bytes longWidth(2000, 0xAB);
    longWidth[0] = 0;
    longWidth[1] = 0;
    longWidth[2] = 0x02;
    longWidth[3] = 0xD0;
    MxfBuilder b;
    b.HeaderPartition()
        .LocalSet(CdciKey, {Item{0x3203, longWidth}, RationalItem(0x3001, 25, 1), U64Item(0x3002, 1),
                            LabelItem(2, 4, 0)})
        .Essence(DvEssenceKey, Bytes(288000, 0));
    b.Save(dir / "v.mxf");
    CMxfFile file;
    ASSERT_EQ(file.Parse(T(dir / "v.mxf").c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_EQ(file.GetWidth(), 720);
    EXPECT_FLOAT_EQ(file.GetFrameRate(), 25.0f);
    EXPECT_EQ(file.GetFormat(), 7);
}

// A zero denominator must give a frame rate of 0 and an aspect ratio of 1 rather than a division
// by zero.
TEST(MxfFile, ZeroDenominators) {
    TempDir dir;
    MxfBuilder b;
    b.HeaderPartition()
        .LocalSet(CdciKey, {RationalItem(0x3001, 25, 0), RationalItem(0x320E, 4, 0), U64Item(0x3002, 1),
                            LabelItem(2, 4, 0)})
        .Essence(DvEssenceKey, Bytes(288000, 0));
    b.Save(dir / "v.mxf");
    CMxfFile file;
    ASSERT_EQ(file.Parse(T(dir / "v.mxf").c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_EQ(file.GetFrameRate(), 0.0f);
    EXPECT_EQ(file.GetAspectRatio(), 1.0f);
}

// 4800 16-bit samples give 9600 bytes of essence at 2 bytes per edit unit. The essence is the last
// packet, so its offset is the file size minus 9600. The walk fills audio slot 0 and leaves the
// main file closed.
TEST(MxfFile, AudioFileWalk) {
    TempDir dir;
    Bytes bytes = AudioFile(4800);
    WriteFile(dir / "a.mxf", bytes);
    CMxfFile file;
    ASSERT_EQ(file.Parse(T(dir / "a.mxf").c_str(), 1), CMxfFile::ParseAudio);
    EXPECT_EQ(file.GetAudioHandleCount(), 1);
    EXPECT_FALSE(file.GetMainFile().IsOpen());
    EXPECT_TRUE(file.GetAudioFile(0).IsOpen());
    EXPECT_EQ(file.GetAudioDuration(), 4800);
    EXPECT_FLOAT_EQ(file.GetAudioSampleRate(), 48000.0f);
    EXPECT_EQ(file.GetAudioQuantizationBits(), 16u);
    EXPECT_EQ(file.GetAudioBytesPerEditUnit(), 2u);
    EXPECT_EQ(file.GetAudioEssenceLength(), 9600);
    EXPECT_EQ(file.GetAudioEssenceOffset(), static_cast<int64_t>(bytes.size()) - 9600);
    EXPECT_EQ(file.GetAudioFile(0).Tell(), file.GetAudioEssenceOffset());
    // An audio walk leaves the video height alone.
    EXPECT_EQ(file.GetHeight(), 0);
}

// Parsing the same sound file fills one audio slot per call. The call after MxfAudioSlots fails
// with MxfAudioSlotsFull and leaves the earlier slots open.
TEST(MxfFile, FifthAudioFileIsRefused) {
    TempDir dir;
    WriteFile(dir / "a.mxf", AudioFile(10));
    CMxfFile file;
    for (int i = 0; i < MxfAudioSlots; ++i)
        ASSERT_EQ(file.Parse(T(dir / "a.mxf").c_str(), 1), CMxfFile::ParseAudio) << i;
    EXPECT_EQ(file.Parse(T(dir / "a.mxf").c_str(), 1), CMxfFile::ParseFailed);
    EXPECT_EQ(file.GetParseError(), MxfAudioSlotsFull);
    EXPECT_EQ(file.GetAudioHandleCount(), MxfAudioSlots);
    EXPECT_FALSE(file.GetMainFile().IsOpen());
    for (int i = 0; i < MxfAudioSlots; ++i)
        EXPECT_TRUE(file.GetAudioFile(i).IsOpen()) << i;
}

// A missing file gives MxfCannotOpen. Three bytes, too short for a key, and a RIFF header both
// give MxfNotMxf. A folder fails as well.
TEST(MxfFile, CannotOpenAndNotMxf) {
    TempDir dir;
    CMxfFile missing;
    EXPECT_EQ(missing.Parse(T(dir / "none.mxf").c_str(), 1), CMxfFile::ParseFailed);
    EXPECT_EQ(missing.GetParseError(), MxfCannotOpen);
    EXPECT_FALSE(missing.Open(nullptr, 1));
    WriteFile(dir / "short.mxf", Bytes{0x06, 0x0E, 0x2B});
    CMxfFile shortFile;
    EXPECT_EQ(shortFile.Parse(T(dir / "short.mxf").c_str(), 1), CMxfFile::ParseFailed);
    EXPECT_EQ(shortFile.GetParseError(), MxfNotMxf);
    EXPECT_FALSE(shortFile.GetMainFile().IsOpen());
    Bytes riff(64, 0);
    std::memcpy(riff.data(), "RIFF", 4);
    WriteFile(dir / "riff.mxf", riff);
    CMxfFile notMxf;
    EXPECT_EQ(notMxf.Parse(T(dir / "riff.mxf").c_str(), 1), CMxfFile::ParseFailed);
    EXPECT_EQ(notMxf.GetParseError(), MxfNotMxf);
    // A folder is not a file.
    CMxfFile folder;
    EXPECT_EQ(folder.Parse(T(dir.path()).c_str(), 1), CMxfFile::ParseFailed);
}

// Why a walk failed, in words for the user's log; nothing after a walk that did not fail.
TEST(MxfFile, ParseReasonSaysWhy) {
    // The FIFO and the folder fail as not regular before any read, so the walk must not block on
    // the FIFO. A missing file's reason ends with the system's error text.
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "0001AA.MXF").c_str(), 0600), 0);
    WriteFile(dir / "text.MXF", Bytes{'h', 'e', 'l', 'l', 'o'});
    WriteFile(dir / "v.mxf", DvFile(0x02, 0x05, 1000, 2));
    struct Case {
        std::string path;
        int result;
        MxfParseError error;
        const char* reason;
    } cases[] = {
        {dir / "0001AA.MXF", CMxfFile::ParseFailed, MxfNotRegular, "not a regular file"},
        {dir.path(), CMxfFile::ParseFailed, MxfNotRegular, "not a regular file"},
        {dir / "none.MXF", CMxfFile::ParseFailed, MxfCannotOpen,
         "the file cannot be opened (No such file or directory)"},
        {dir / "text.MXF", CMxfFile::ParseFailed, MxfNotMxf,
         "not an MXF file: it does not begin with a KLV key"},
        {dir / "v.mxf", CMxfFile::ParseVideo, MxfOk, ""},
    };
    CMxfFile file; // one object for all: each walk's reason is its own
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int result = -1;
        EXPECT_TRUE(testtools::ReturnsWithoutWaitingOn(dir / "0001AA.MXF",
                                                       [&] { result = file.Parse(T(c.path).c_str(), 1); }));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(file.GetParseError(), c.error);
        EXPECT_EQ(file.GetParseReason(), c.reason);
        file.Close();
    }
}

// Without essence the walk fails with MxfNoEssence, but the format (3) and duration (7) read from
// the descriptor stay readable.
TEST(MxfFile, NoEssenceKeepsTheSetsRead) {
    TempDir dir;
    MxfBuilder b;
    b.HeaderPartition().Picture(0x02, 0x06, 0, 7).Fill(50);
    b.Save(dir / "v.mxf");
    CMxfFile file;
    EXPECT_EQ(file.Parse(T(dir / "v.mxf").c_str(), 1), CMxfFile::ParseFailed);
    EXPECT_EQ(file.GetParseError(), MxfNoEssence);
    EXPECT_EQ(file.GetFormat(), 3);
    EXPECT_EQ(file.GetDuration(), 7);
    EXPECT_FALSE(file.GetMainFile().IsOpen());
}

// Long forms of 1, 4 and 8 length bytes are all used, including the 1-byte form for a 200-byte
// value. The walk must step over every one to reach the essence.
TEST(MxfFile, BerLengthForms) {
    TempDir dir;
    // Short form, then 1-, 4- and 8-byte long forms for one fill packet each.
    MxfBuilder b;
    b.HeaderPartition()
        .Packet(FillKey, Bytes(5, 0), 0)
        .Packet(FillKey, Bytes(200, 0), 1)
        .Packet(FillKey, Bytes(3, 0), 4)
        .Packet(FillKey, Bytes(9, 0), 8)
        .Picture(0x02, 0x05, 0, 1)
        .Essence(DvEssenceKey, Bytes(480000, 0));
    b.Save(dir / "v.mxf");
    CMxfFile file;
    EXPECT_EQ(file.Parse(T(dir / "v.mxf").c_str(), 1), CMxfFile::ParseVideo);
}

// Lays out a card under CONTENTS: the clip in VIDEO, sound files named 0001AB0<track>.MXF, and the
// clip XML in CLIP.
class MxfCardTree : public ::testing::Test {
protected:
    // The settings store is the run's temporary one (test_environment.cpp).
    void SetUp() override { m_video = m_dir / "CONTENTS/VIDEO/0001AB.MXF"; }
    // Saves the AudioTracks setting, which decides which sound files ReadAllAudioHeaders requires.
    void SetAudioTracks(int tracks) {
        QuenlithSettings settings;
        settings.SetAudioTracks(tracks);
        settings.Save();
    }
    // Two 1000-byte DV frames whose label byte 14 picks the format: 0x05 for DVCPRO HD, 0x04 for
    // DVCPRO50.
    void Video(uint8_t b14) { WriteFile(m_video, DvFile(0x02, b14, 1000, 2, 0, OneSampleAFrameRate, 1)); }
    // Track t's sample i is i × (t + 1), so sample 1 of track t is t + 1 and shows which file a
    // read came from.
    void Audio(const std::string& folder, int track, uint64_t samples) {
        WriteFile(m_dir / (folder + "/0001AB0" + std::to_string(track) + ".MXF"),
                  AudioFile(samples, static_cast<int16_t>(track + 1)));
    }
    TempDir m_dir;
    std::string m_video;
};

// AudioTracks 0 uses files 00 and 01, and the sound parameters come from file 00. The left read
// gets 200 bytes (100 samples), the right read is limited to its 150-byte buffer, and a left read
// after the end gives 0.
TEST_F(MxfCardTree, ConverterFindsTheFirstPair) {
    SetAudioTracks(0);
    Video(0x05);
    for (int t = 0; t < 4; ++t)
        Audio("CONTENTS/AUDIO", t, 100 + t);
    CMxfFile file;
    ASSERT_EQ(file.Parse(T(m_video).c_str(), 1), CMxfFile::ParseVideo);
    ASSERT_TRUE(file.ReadAllAudioHeaders(nullptr, 0));
    for (int t = 0; t < 4; ++t)
        EXPECT_TRUE(file.GetAudioFile(t).IsOpen()) << t;
    EXPECT_EQ(file.GetAudioDuration(), 100); // from file 00
    EXPECT_FLOAT_EQ(file.GetAudioSampleRate(), 48000.0f);
    // Left and right read their own files, up to the end of the essence.
    BYTE left[1000], right[1000];
    EXPECT_EQ(file.GetMxfAudioL(left, 1000), 200u);
    EXPECT_EQ(file.GetMxfAudioR(right, 150), 150u);
    EXPECT_EQ(left[2], 1);  // sample 1 of track 0 is 1
    EXPECT_EQ(right[2], 2); // sample 1 of track 1 is 2
    EXPECT_EQ(file.GetMxfAudioL(left, 1000), 0u);
}

// With AudioTracks 1, DVCPRO HD needs only files 02 and 03. Its parameters come from file 02, and
// slot 0 stays closed. The same files do not satisfy a DVCPRO50 clip.
TEST_F(MxfCardTree, ConverterHighPairForDvcproHdOnly) {
    SetAudioTracks(1);
    Audio("CONTENTS/AUDIO", 2, 300);
    Audio("CONTENTS/AUDIO", 3, 300);
    Video(0x05);
    CMxfFile hd;
    ASSERT_EQ(hd.Parse(T(m_video).c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_TRUE(hd.ReadAllAudioHeaders(nullptr, 0));
    EXPECT_EQ(hd.GetAudioDuration(), 300); // parameters from file 02
    EXPECT_FALSE(hd.GetAudioFile(0).IsOpen());
    EXPECT_TRUE(hd.GetAudioFile(2).IsOpen());
    // Tracks 3 and 4 are what the converter reads as left and right: the clip is not silent.
    BYTE left[1000], right[1000];
    EXPECT_EQ(hd.GetMxfAudioL(left, 1000), 600u);
    EXPECT_EQ(hd.GetMxfAudioR(right, 1000), 600u);
    EXPECT_EQ(left[2], 3);
    EXPECT_EQ(right[2], 4);
    Video(0x04); // DVCPRO50: files 00 and 01 are required
    CMxfFile dv50;
    ASSERT_EQ(dv50.Parse(T(m_video).c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_FALSE(dv50.ReadAllAudioHeaders(nullptr, 0));
    EXPECT_EQ(dv50.GetAudioDuration(), 0);
}

// Durations are 100 plus the file's number, so the expected duration shows which file gave the
// parameters.
struct AudioRuleCase {
    int tracks;          // the "AudioTracks" setting
    uint8_t b14;         // DV-based label byte 14 of the clip: 05 DVCPRO HD, 04 DVCPRO50
    const char* present; // which of the files 00-03 exist, as digits
    bool found;
    int64_t duration; // of the parameter file
};

class ConverterAudioRule : public MxfCardTree, public ::testing::WithParamInterface<AudioRuleCase> {};

TEST_P(ConverterAudioRule, FilesRequired) {
    const AudioRuleCase& c = GetParam();
    SetAudioTracks(c.tracks);
    Video(c.b14);
    for (const char* p = c.present; *p; ++p)
        Audio("CONTENTS/AUDIO", *p - '0', static_cast<uint64_t>(100 + (*p - '0')));
    CMxfFile file;
    ASSERT_EQ(file.Parse(T(m_video).c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_EQ(file.ReadAllAudioHeaders(nullptr, 0), c.found);
    EXPECT_EQ(file.GetAudioDuration(), c.duration);
}

// AudioTracks 0 needs files 00 and 01. AudioTracks 1 needs 02 and 03 for DVCPRO HD, but 00 and 01
// for DVCPRO50. AudioTracks 2 needs all four for DVCPRO HD, but only 00 and 01 for DVCPRO50.
INSTANTIATE_TEST_SUITE_P(
    Table, ConverterAudioRule,
    ::testing::Values(AudioRuleCase{0, 0x05, "01", true, 100}, AudioRuleCase{0, 0x05, "0", false, 0},
                      AudioRuleCase{0, 0x04, "0123", true, 100}, AudioRuleCase{1, 0x05, "23", true, 102},
                      AudioRuleCase{1, 0x05, "013", false, 0}, AudioRuleCase{1, 0x04, "23", false, 0},
                      AudioRuleCase{1, 0x04, "01", true, 100}, AudioRuleCase{2, 0x05, "012", false, 0},
                      AudioRuleCase{2, 0x05, "0123", true, 100}, AudioRuleCase{2, 0x04, "01", true, 100}),
    [](const auto& info) {
        // The test name joins the setting, the format and the files present.
        return "Tracks" + std::to_string(info.param.tracks) + (info.param.b14 == 0x05 ? "Hd" : "Dv50") +
               "Files" + info.param.present;
    });

// With no AUDIO folder, the sound files beside the clip in VIDEO are used. Mode 2 leaves slot 0
// closed after taking the parameters. An object that never parsed a clip finds nothing.
TEST_F(MxfCardTree, ConverterFallsBackToTheClipFolderAndModeTwoCloses) {
    SetAudioTracks(0);
    Video(0x05);
    Audio("CONTENTS/VIDEO", 0, 10);
    Audio("CONTENTS/VIDEO", 1, 10);
    CMxfFile file;
    ASSERT_EQ(file.Parse(T(m_video).c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_TRUE(file.ReadAllAudioHeaders(nullptr, 2));
    EXPECT_FALSE(file.GetAudioFile(0).IsOpen());
    EXPECT_EQ(file.GetAudioDuration(), 10);
    CMxfFile empty;
    EXPECT_FALSE(empty.ReadAllAudioHeaders(nullptr, 0));
}

// Lower-case folders and files must be found from the upper-case path, for the sound files and the
// clip XML alike.
TEST_F(MxfCardTree, NamesMatchWithoutRegardToCase) {
    SetAudioTracks(0);
    // A card copied with lower-case names, asked for with the upper-case names the code builds.
    std::string lowerVideo = m_dir / "contents/video/0001ab.mxf";
    WriteFile(lowerVideo, DvFile(0x02, 0x05, 1000, 2, 0, OneSampleAFrameRate, 1));
    WriteFile(m_dir / "contents/audio/0001ab00.mxf", AudioFile(5));
    WriteFile(m_dir / "contents/audio/0001ab01.mxf", AudioFile(6));
    WriteFile(m_dir / "contents/clip/0001ab.xml",
              Bytes{'<', 'P', '2', 'M', 'a', 'i', 'n', '>', '<', 'C', '>', '<', 'A', '>', 'x', '<',
                    '/', 'A', '>', '<', '/', 'C', '>', '<', '/', 'P', '2', 'M', 'a', 'i', 'n', '>'});
    CMxfFile file;
    ASSERT_EQ(file.Parse(T(m_dir / "CONTENTS/VIDEO/0001AB.MXF").c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_TRUE(file.ReadAllAudioHeaders(nullptr, 0));
    EXPECT_EQ(file.GetAudioDuration(), 5);
    EXPECT_EQ(OrvToUtf8(file.GetClipValue(_T("A")).GetText()), "x");
}

// Asking for tracks 1 and 3 opens only slots 1 and 3. The parameters come from track 1's file
// (2000 samples).
TEST_F(MxfCardTree, PluginPairGoesToItsSlots) {
    Video(0x05);
    Audio("CONTENTS/AUDIO", 1, 2000);
    Audio("CONTENTS/AUDIO", 3, 500);
    CMxfFile file;
    ASSERT_EQ(file.Parse(T(m_video).c_str(), 1), CMxfFile::ParseVideo);
    ASSERT_TRUE(file.ReadAllAudioHeaders(nullptr, 1, 3, 0));
    EXPECT_FALSE(file.GetAudioFile(0).IsOpen());
    EXPECT_TRUE(file.GetAudioFile(1).IsOpen());
    EXPECT_FALSE(file.GetAudioFile(2).IsOpen());
    EXPECT_TRUE(file.GetAudioFile(3).IsOpen());
    EXPECT_EQ(file.GetAudioDuration(), 2000); // first track's file
    // Both at the start of the essence (same layout in both files); the second has 1000 bytes.
    int64_t offset = file.GetAudioFile(1).Tell();
    ASSERT_TRUE(file.ReadAudio(offset, 1, 3));
    std::vector<BYTE> pairs(8000, 0xEE);
    DWORD got = 0;
    // Interleaves left and right 16-bit samples, 4 bytes per pair. Track 3's file runs out after
    // 500 samples, so 500 pairs are written, got is 1000, and byte 2000 keeps its 0xEE.
    ASSERT_TRUE(file.ReadAudioPair(4000, pairs.data(), &got, 1, 3));
    EXPECT_EQ(got, 1000u);
    for (int i = 0; i < 500; ++i) {
        int16_t l, r;
        std::memcpy(&l, &pairs[4 * i], 2);
        std::memcpy(&r, &pairs[4 * i + 2], 2);
        ASSERT_EQ(l, static_cast<int16_t>(i * 2)) << i;
        ASSERT_EQ(r, static_cast<int16_t>(i * 4)) << i;
    }
    EXPECT_EQ(pairs[4 * 500], 0xEE);
    // Nothing left in the second file: the pair read fails.
    EXPECT_FALSE(file.ReadAudioPair(4000, pairs.data(), &got, 1, 3));
    // A closed or impossible pair.
    EXPECT_FALSE(file.ReadAudio(0, 0, 1));
    // Slot 0 is not open, MxfAudioSlots is past the last slot, -1 is not a track, and slot 2 has
    // no file.
    EXPECT_FALSE(file.ReadAudio(0, 1, MxfAudioSlots));
    EXPECT_FALSE(file.ReadAllAudioHeaders(nullptr, -1, 3, 0));
    EXPECT_FALSE(file.ReadAllAudioHeaders(nullptr, 0, 2, 0));
}

// Which files are a clip's sound: sound (not pictures, not damage), of the clip's own material
// package when both files name one, and holding sound for all the clip's frames (3 frames at
// 30000/1001 need 4804 samples; a writer that rounds each frame's share down gives 4803). Both rules
// (the converter's four files and a plug-in's pair) answer alike and say which file was refused
// and why; missing files are only missing.
struct SoundOfTheClipCase {
    // 3 frames at 30000/1001 need 3 × 48000 × 1001 / 30000 = 4804.8 samples. 4804 is the expected
    // count, and three frames rounded down to 1601 each give 4803.
    const char* name;
    // Files 00 and 01 (file 01 is always good sound of the clip); null: no file 00.
    std::function<Bytes()> file00;
    bool found;
    const char* refusal; // the start of what is said after the path of file 00 ("" nothing)
};

const Key MaterialPackageKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x36, 0x00};

// A sound file of samples, naming a material package whose UMID ends in umidEnd (none for 0).
Bytes PackagedSound(uint64_t samples, uint8_t umidEnd) {
    // The package set holds 12 zero bytes under 0x4402 and, under 0x4401, a 32-byte UMID of 0x11
    // whose last byte is umidEnd. The essence is 2 bytes per sample.
    MxfBuilder b;
    b.HeaderPartition();
    if (umidEnd != 0) {
        Bytes umid(32, 0x11);
        umid[31] = umidEnd;
        b.LocalSet(MaterialPackageKey, {Item{0x4402, Bytes(12, 0)}, Item{0x4401, umid}});
    }
    Bytes essence(size_t(2 * samples), 0x01);
    b.Sound(samples).Essence(Aes3EssenceKey, essence);
    return b.bytes();
}

class SoundOfTheClip : public MxfCardTree, public ::testing::WithParamInterface<SoundOfTheClipCase> {};

// The clip's UMID ends in 0x01. File 01 is always good, so only file 00 decides each case. Each
// rule runs on a fresh object.
TEST_P(SoundOfTheClip, FoundOrRefusedWithTheReason) {
    const SoundOfTheClipCase& c = GetParam();
    SetAudioTracks(0);
    // The clip: 3 frames of DVCPRO HD 1080 at 30000/1001, its material package ending in 0x01.
    {
        Bytes umid(32, 0x11);
        umid[31] = 0x01;
        MxfBuilder v;
        v.HeaderPartition()
            .LocalSet(MaterialPackageKey, {Item{0x4401, umid}})
            .Picture(0x02, 0x05, 0, 3)
            .Essence(DvEssenceKey, Bytes(3000, 0));
        v.Save(m_video);
    }
    const std::string file00 = m_dir / "CONTENTS/AUDIO/0001AB00.MXF";
    if (c.file00)
        WriteFile(file00, c.file00());
    WriteFile(m_dir / "CONTENTS/AUDIO/0001AB01.MXF", PackagedSound(4804, 0x01));
    for (const bool converter : {true, false}) {
        SCOPED_TRACE(converter ? "converter" : "plug-in pair");
        CMxfFile file;
        ASSERT_EQ(file.Parse(T(m_video).c_str(), 1), CMxfFile::ParseVideo);
        EXPECT_EQ(converter ? file.ReadAllAudioHeaders(nullptr, 0)
                            : file.ReadAllAudioHeaders(nullptr, 0, 1, 0),
                  c.found);
        // Nothing of a file that is not the clip's sound is taken, as nothing of a missing one is.
        if (!c.found) {
            EXPECT_EQ(file.GetAudioDuration(), 0);
        }
        if (c.refusal[0] == 0) {
            EXPECT_EQ(file.GetAudioRefusal(), "");
        } else {
            // rfind with position 0 checks that the refusal starts with file 00's path, ": " and
            // the case's text. The rest of the refusal may add detail.
            EXPECT_EQ(file.GetAudioRefusal().rfind(file00 + ": " + c.refusal, 0), 0u)
                << file.GetAudioRefusal();
        }
    }
}

// 4803 samples pass as rounded down, while 3203 (two frames' share) is refused. A file naming no
// package passes, but one naming UMID 0x02 is refused. A copy of the video, a rate of 0 and a file
// cut to 60 bytes are each refused for their own reason.
INSTANTIATE_TEST_SUITE_P(
    Table, SoundOfTheClip,
    ::testing::Values(
        SoundOfTheClipCase{"Good", [] { return PackagedSound(4804, 0x01); }, true, ""},
        SoundOfTheClipCase{"RoundedDownEachFrame", [] { return PackagedSound(4803, 0x01); }, true, ""},
        SoundOfTheClipCase{"NoPackageNamed", [] { return PackagedSound(4804, 0); }, true, ""},
        SoundOfTheClipCase{"Missing", nullptr, false, ""},
        SoundOfTheClipCase{"TwoFramesOfSound", [] { return PackagedSound(3203, 0x01); }, false,
                           "it holds 3203 samples of sound where the clip's 3 frames need 4804"},
        SoundOfTheClipCase{"AnotherClipsPackage", [] { return PackagedSound(4804, 0x02); }, false,
                           "it belongs to another clip: its material package is not this clip's"},
        SoundOfTheClipCase{"CopyOfTheVideo", [] { return DvFile(0x02, 0x05, 1000, 3); }, false,
                           "it is not a sound file: it holds pictures"},
        SoundOfTheClipCase{"NoSampleRate",
                           [] {
                               MxfBuilder b;
                               b.HeaderPartition().Sound(4804, 0).Essence(Aes3EssenceKey, Bytes(9608, 0));
                               return b.bytes();
                           },
                           false, "it is not sound: it has no sample rate"},
        SoundOfTheClipCase{"CutInItsHeader",
                           [] {
                               Bytes bytes = PackagedSound(4804, 0x01);
                               bytes.resize(60);
                               return bytes;
                           },
                           false, "it cannot be read as sound: "}),
    [](const auto& info) { return std::string(info.param.name); });

// Constructing with the clip's path reads CLIP/0001AB.XML beside it. A name not in that file reads
// as empty.
TEST_F(MxfCardTree, ClipXmlBesideTheClip) {
    Video(0x05);
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<P2Main><ClipContent><ClipName>0001AB</ClipName>"
        "<ClipMetadata><UserClipName>Harbour</UserClipName></ClipMetadata></ClipContent></P2Main>";
    WriteFile(m_dir / "CONTENTS/CLIP/0001AB.XML", Bytes(xml.begin(), xml.end()));
    CMxfFile file(T(m_video).c_str());
    EXPECT_EQ(OrvToUtf8(file.GetClipValue(_T("UserClipName")).GetText()), "Harbour");
    EXPECT_EQ(OrvToUtf8(file.GetClipValue(_T("Missing")).GetText()), "");
    EXPECT_TRUE(file.GetClip().IsLoaded());
}

} // namespace
