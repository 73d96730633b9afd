// The export's files byte by byte: the AVC-Intra video file's fixed layout, its descriptor by code,
// the extra sound sample, the nominal rate; the package UMIDs made from the clip's UMID and the
// sound track count; the completion byte; a clip ended early reading as a whole clip of its length.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "FrameFormat.h"
#include "MxfWriter.h"
#include "export_support.h"
#include "write_support.h"

using namespace mxfwrite;

namespace {

// The value of a local set item of the n-th set with key byte 14 setByte, read as an n-byte number.
uint64_t SetItem(const std::vector<uint8_t>& f, uint8_t setByte, int n, uint16_t tag, int bytes = 8) {
    const size_t set = FindSet(f, setByte, n);
    if (set == std::string::npos)
        return ~uint64_t(0);
    const size_t item = FindItem(f, set, tag);
    return item == std::string::npos ? ~uint64_t(0) : BigEndian(f, item, bytes);
}

std::vector<uint8_t> SetItemBytes(const std::vector<uint8_t>& f, uint8_t setByte, int n, uint16_t tag,
                                  size_t bytes) {
    const size_t set = FindSet(f, setByte, n);
    const size_t item = set == std::string::npos ? set : FindItem(f, set, tag);
    if (item == std::string::npos)
        return {};
    return std::vector<uint8_t>(f.begin() + long(item), f.begin() + long(item + bytes));
}

std::vector<uint8_t> Umid(std::array<uint8_t, 32> umid, uint8_t byte10, uint8_t byte23) {
    umid[10] = byte10;
    umid[23] = byte23;
    return std::vector<uint8_t>(umid.begin(), umid.end());
}

// Frames of the given sizes, frame i filled with the byte i + 1.
std::vector<std::vector<uint8_t>> Frames(uint32_t first, uint32_t next, int count) {
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < count; ++i)
        frames.emplace_back(i == 0 ? first : next, uint8_t(i + 1));
    return frames;
}

// An index segment's start, duration and edit unit byte count.
struct Segment {
    uint64_t start, duration, bytes;
    bool operator==(const Segment&) const = default;
};
Segment SegmentAt(const std::vector<uint8_t>& f, size_t at) {
    return {BigEndian(f, at + 56, 8), BigEndian(f, at + 68, 8), BigEndian(f, at + 80, 4)};
}

const std::vector<uint8_t> AvcIntraLabel = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                                            0x0D, 0x01, 0x03, 0x01, 0x02, 0x10, 0x60, 0x02};

class ExportLayout : public ::testing::Test {
protected:
    TempFolder folder;
    std::string path = folder.File("0001AA.MXF");

    // A writer of the given kind and revision (sources aside) and a fresh file at path for it.
    int Start(MxfWriter& writer, int kind, MxfRevision revision = MxfRevision::Export) {
        writer.Init(kind);
        writer.SetRevision(revision);
        return open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }

    // Only the header, as WriteAvcIntraHeaders or WriteHeader of the export leaves it.
    std::vector<uint8_t> HeaderOnly(int kind, const MxfHeaderSpec& fields, int* nominalRate = nullptr) {
        MxfWriter writer;
        writer.SetSources(FixedSources());
        const int fd = Start(writer, kind);
        EXPECT_GE(fd, 0);
        const bool ok = kind == MxfWriter::KindVideo && IsAvcIntraCode(fields.format)
                            ? writer.WriteAvcIntraHeaders(fd, fields)
                            : writer.WriteHeader(fd, fields);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(writer.Close(fd));
        if (nominalRate)
            *nominalRate = writer.GetNominalRate();
        return ReadBytes(path);
    }
};

TEST_F(ExportLayout, AvcIntraFileHasItsFixedLayout) {
    ExportFile file;
    file.fields = AvcIntraHeader(38, 300000, 290000, 100, 30000, 1001);
    ASSERT_TRUE(WriteExportFile(path, file, Frames(300000, 290000, 100)));
    const auto f = ReadBytes(path);
    const uint64_t essence = 29010000, footer = 32768 + essence;
    // No random index pack: the file ends after the footer's two index segments.
    ASSERT_EQ(f.size(), footer + 124 + 200);

    EXPECT_EQ(BigEndian(f, 0, 8), 0x060E2B3402050101u); // complete header partition
    EXPECT_EQ(BigEndian(f, 8, 8), 0x0D01020101020400u);
    EXPECT_EQ(BigEndian(f, 44, 8), footer); // FooterPartition, patched over 107424256
    EXPECT_EQ(BigEndian(f, 52, 8), 5436u);  // HeaderByteCount
    EXPECT_EQ(BigEndian(f, 60, 8), 27060u); // IndexByteCount
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 108, f.begin() + 124), AvcIntraLabel);
    EXPECT_EQ(BigEndian(f, 124 + 8, 8), 0x0D01020101050100u); // primer
    EXPECT_EQ(BigEndian(f, 124 + 20, 4), 91u);
    EXPECT_EQ(BigEndian(f, 1790 + 8, 8), 0x0D01010101012F00u); // preface
    EXPECT_EQ(BigEndian(f, 5560 + 8, 8), 0x0D01020101100100u); // index segment 1
    EXPECT_EQ(BigEndian(f, 5660 + 8, 8), 0x0D01020101100100u); // index segment 2
    EXPECT_EQ(SegmentAt(f, 5560), (Segment{0, 1, 300000}));
    EXPECT_EQ(SegmentAt(f, 5660), (Segment{1, 99, 290000}));
    EXPECT_EQ(BigEndian(f, 5760 + 8, 8), 0x0301021001000000u); // fill, 100 bytes shorter
    EXPECT_EQ(BigEndian(f, 5776, 4), 0x83000000u + 26840);
    for (size_t i = 5780; i < 32620; ++i)
        ASSERT_EQ(f[i], 0) << i;
    EXPECT_EQ(BigEndian(f, 32620 + 8, 8), 0x0D01020101030400u); // complete body partition
    EXPECT_EQ(BigEndian(f, 32620 + 28, 8), 32620u);
    EXPECT_EQ(BigEndian(f, 32664, 8), footer);  // FooterPartition, patched
    EXPECT_EQ(BigEndian(f, 32620 + 80, 4), 2u); // BodySID
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 32620 + 108, f.begin() + 32744), AvcIntraLabel);
    EXPECT_EQ(BigEndian(f, 32744, 8), 0x060E2B3401020101u); // AVC-Intra element key
    EXPECT_EQ(BigEndian(f, 32752, 8), 0x0D01030115010601u);
    EXPECT_EQ(f[32760], 0x87);
    EXPECT_EQ(BigEndian(f, 32761, 7), essence);
    // The frames go in unchanged.
    EXPECT_EQ(f[32768], 1);
    EXPECT_EQ(f[32768 + 299999], 1);
    EXPECT_EQ(f[32768 + 300000], 2);
    EXPECT_EQ(f[footer - 1], 100);

    EXPECT_EQ(BigEndian(f, footer + 8, 8), 0x0D01020101040400u); // complete footer partition
    EXPECT_EQ(BigEndian(f, footer + 28, 8), footer);
    EXPECT_EQ(BigEndian(f, footer + 36, 8), 32620u);
    EXPECT_EQ(BigEndian(f, footer + 44, 8), footer);
    EXPECT_EQ(BigEndian(f, footer + 60, 8), 200u);
    EXPECT_EQ(BigEndian(f, footer + 68, 4), 1u);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + long(footer) + 108, f.begin() + long(footer) + 124),
              AvcIntraLabel);
    EXPECT_EQ(SegmentAt(f, footer + 124), (Segment{0, 1, 300000}));
    EXPECT_EQ(SegmentAt(f, footer + 224), (Segment{1, 99, 290000}));

    // What the header names differently from a DIF file.
    EXPECT_EQ(SetItemBytes(f, 0x30, 0, 0x3C09, 16),
              (std::vector<uint8_t>{0x3F, 0x60, 0xB6, 0x28, 0xA1, 0xAA, 0x40, 0xC1, 0xA0, 0x1C, 0xEC, 0x55,
                                    0xC4, 0x13, 0xE4, 0x42}));
    EXPECT_EQ(SetItemBytes(f, 0x30, 0, 0x3C04, 8),
              (std::vector<uint8_t>{0x00, 0x32, 0x00, 0x2E, 0x00, 0x30, 0x00, 0x30}));
    EXPECT_EQ(SetItem(f, 0x30, 0, 0x3C05), 0x060E2B3404010109u);
    EXPECT_EQ(SetItem(f, 0x3B, 6, 0x4804, 4), 0x15010601u); // the file package's picture track
    EXPECT_EQ(FindSet(f, 0x28), std::string::npos);
    EXPECT_NE(FindSet(f, 0x51), std::string::npos); // an MPEG descriptor
    EXPECT_EQ(SetItem(f, 0x51, 0, 0x3002), 100u);
    EXPECT_EQ(SetItem(f, 0x11, 1, 0x0202), 160161u); // sound: 160160 and the extra sample
}

TEST_F(ExportLayout, AvcIntraDescriptorFollowsTheCode) {
    struct Case {
        int format;
        uint32_t storedWidth;
        uint32_t lines[2];
        uint8_t coding[2];
    };
    const Case cases[] = {
        {32, 1920, {21, 584}, {0x21, 0x01}}, {33, 1920, {21, 584}, {0x21, 0x02}},
        {34, 1920, {21, 0}, {0x21, 0x03}},   {35, 1920, {21, 0}, {0x21, 0x04}},
        {36, 1280, {26, 0}, {0x21, 0x08}},   {37, 1280, {26, 0}, {0x21, 0x09}},
        {38, 1920, {21, 584}, {0x31, 0x01}}, {40, 1920, {21, 0}, {0x31, 0x03}},
        {43, 1280, {26, 0}, {0x31, 0x09}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const MxfHeaderSpec fields = AvcIntraHeader(c.format, 200000, 200000, 10, 25, 1);
        const auto f = HeaderOnly(MxfWriter::KindVideo, fields);
        EXPECT_EQ(SetItem(f, 0x51, 0, 0x3203, 4), c.storedWidth); // not the coded width
        EXPECT_EQ(SetItem(f, 0x51, 0, 0x3202, 4), uint64_t(fields.storedHeight));
        EXPECT_EQ(SetItem(f, 0x51, 0, 0x320C, 1), 1u); // one layout for every code
        const auto lineMap = SetItemBytes(f, 0x51, 0, 0x320D, 16);
        ASSERT_EQ(lineMap.size(), 16u);
        EXPECT_EQ(BigEndian(lineMap, 8, 4), c.lines[0]);
        EXPECT_EQ(BigEndian(lineMap, 12, 4), c.lines[1]);
        EXPECT_EQ(SetItemBytes(f, 0x51, 0, 0x3201, 16),
                  (std::vector<uint8_t>{0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A, 0x04, 0x01, 0x02,
                                        0x02, 0x01, 0x32, c.coding[0], c.coding[1]}));
        EXPECT_EQ(SetItem(f, 0x51, 0, 0x3301, 4), 10u);
        EXPECT_EQ(SetItem(f, 0x51, 0, 0x3302, 4), 2u);
        EXPECT_EQ(SetItem(f, 0x51, 0, 0x3308, 4), 2u);
        EXPECT_EQ(SetItemBytes(f, 0x51, 0, 0x3004, 16), AvcIntraLabel);
    }
}

// The extra sample is the AVC-Intra video file's alone: a DIF video file and the clip's sound files
// give the material package's sound tracks the samples of the clip.
TEST_F(ExportLayout, SoundTrackDurationsOfTheVideoAndSoundFiles) {
    MxfHeaderSpec dif = PictureHeader(1, 300, 30000, 1001);
    dif.umid = ClipUmid;
    MxfHeaderSpec sound = AvcIntraHeader(40, 500000, 500000, 300, 30000, 1001);
    sound.audioChannel = 2;
    struct Case {
        const char* name;
        int kind;
        MxfHeaderSpec fields;
        uint64_t samples;
    };
    const Case cases[] = {
        {"AVC-Intra video", MxfWriter::KindVideo, AvcIntraHeader(40, 500000, 500000, 300, 30000, 1001),
         480481},
        {"DVCPRO HD video", MxfWriter::KindVideo, dif, 480480},
        {"sound of an AVC-Intra clip", MxfWriter::KindAudio, sound, 480480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = HeaderOnly(c.kind, c.fields);
        for (int k = 1; k <= 4; ++k) {
            EXPECT_EQ(SetItem(f, 0x0F, k + 1, 0x0202), c.samples) << k; // sequence
            EXPECT_EQ(SetItem(f, 0x11, k, 0x0202), c.samples) << k;     // source clip
        }
    }
    const auto f = HeaderOnly(MxfWriter::KindAudio, sound);
    EXPECT_EQ(SetItem(f, 0x47, 0, 0x3002), 480480u);
    EXPECT_EQ(BigEndian(f, 32761, 7), 960960u);
}

// A render's chunks split its sound where its frames fall: 1601.6 samples a frame at 29.97, counted
// from the render's first frame, so successive clips of four frames hold 6406, 6406, 6407, ...
// samples and the render's sound runs on without a sample lost or repeated.
TEST_F(ExportLayout, ClipSoundIsCountedFromTheRendersFirstFrame) {
    struct Case {
        int64_t firstRenderFrame;
        int64_t frames;
        uint64_t samples;
    };
    for (const Case c : {Case{0, 4, 6406}, Case{4, 4, 6406}, Case{8, 4, 6407}, Case{1, 4, 6407},
                         Case{4, 1, 1602}, Case{8940, 8940, 14318304}}) {
        SCOPED_TRACE(testing::Message() << "from " << c.firstRenderFrame << ", " << c.frames << " frames");
        MxfHeaderSpec sound = PictureHeader(1, c.frames, 30000, 1001);
        sound.audioChannel = 1;
        sound.firstRenderFrame = c.firstRenderFrame;
        const auto f = HeaderOnly(MxfWriter::KindAudio, sound);
        EXPECT_EQ(SetItem(f, 0x47, 0, 0x3002), c.samples); // the sound file's own duration
        EXPECT_EQ(BigEndian(f, 32761, 7), 2 * c.samples);  // its essence length
        EXPECT_EQ(SetItem(f, 0x11, 1, 0x0202), c.samples); // the material package's sound track
    }
    MxfHeaderSpec refused = PictureHeader(1, 4, 30000, 1001);
    refused.firstRenderFrame = -1;
    MxfWriter writer;
    const int fd = Start(writer, MxfWriter::KindAudio);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(writer.WriteHeader(fd, refused));
    EXPECT_TRUE(writer.Close(fd));
}

TEST_F(ExportLayout, NominalRateOfAvcIntraCountsFramePairs) {
    struct Case {
        int format;
        int rateNumerator, rateDenominator;
        int nominal;
    };
    const Case cases[] = {{42, 60000, 1001, 30}, {43, 50, 1, 25}, {38, 30000, 1001, 30}, {41, 25, 1, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        int nominal = 0;
        HeaderOnly(MxfWriter::KindVideo,
                   AvcIntraHeader(c.format, 1000, 1000, 4, c.rateNumerator, c.rateDenominator), &nominal);
        EXPECT_EQ(nominal, c.nominal);
    }
    // The DVCPRO HD writer keeps 60 for 720/59.94p.
    MxfHeaderSpec dif = PictureHeader(1, 4, 60000, 1001);
    dif.format = 2;
    dif.frameBytes = 240000;
    int nominal = 0;
    HeaderOnly(MxfWriter::KindVideo, dif, &nominal);
    EXPECT_EQ(nominal, 60);
}

TEST_F(ExportLayout, AvcIntraFramesMustHaveTheHeadersSizes) {
    MxfWriter writer;
    const int fd = Start(writer, MxfWriter::KindVideo);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(writer.WriteAvcIntraHeaders(fd, AvcIntraHeader(38, 1000, 900, 3, 30000, 1001)));
    std::vector<uint8_t> frame(1000, 7);
    EXPECT_FALSE(writer.WriteFrame(fd, frame.data(), 38, 900)); // the first is 1000 bytes
    ASSERT_TRUE(writer.WriteAvcIntraHeaders(fd, AvcIntraHeader(38, 1000, 900, 3, 30000, 1001)));
    EXPECT_TRUE(writer.WriteFrame(fd, frame.data(), 38, 1000));
    EXPECT_FALSE(writer.WriteFrame(fd, frame.data(), 38, 1000)); // later ones 900
    EXPECT_TRUE(writer.Close(fd));
}

// A footer asked for other sizes or another count than the clip has is refused, and its index
// still tells the clip the header and the frames made.
TEST_F(ExportLayout, AvcIntraFooterKeepsToTheClip) {
    struct Case {
        uint32_t first, next;
        int64_t count;
        bool ok;
    };
    const Case cases[] = {
        {1000, 900, 3, true}, {1000, 900, 5, false}, {1000, 1000, 3, false}, {900, 900, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.next << " " << c.count);
        MxfWriter writer;
        const int fd = Start(writer, MxfWriter::KindVideo);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(writer.WriteAvcIntraHeaders(fd, AvcIntraHeader(38, 1000, 900, 3, 30000, 1001)));
        for (auto& frame : Frames(1000, 900, 3))
            ASSERT_TRUE(writer.WriteFrame(fd, frame.data(), 38, uint32_t(frame.size())));
        EXPECT_EQ(writer.WriteAvcIntraFooter(fd, c.first, c.next, c.count, 30000, 1001, 38), c.ok);
        EXPECT_EQ(writer.MarkComplete(fd), c.ok); // a refused footer leaves the file unfinished
        EXPECT_TRUE(writer.Close(fd));
        const auto f = ReadBytes(path);
        const size_t footer = 32768 + 2800;
        ASSERT_EQ(f.size(), footer + 324);
        EXPECT_EQ(SegmentAt(f, footer + 124), (Segment{0, 1, 1000}));
        EXPECT_EQ(SegmentAt(f, footer + 224), (Segment{1, 2, 900}));
    }
}

TEST_F(ExportLayout, AvcIntraHeadersOnlyForTheExportsAvcIntraVideo) {
    const MxfHeaderSpec avc = AvcIntraHeader(38, 1000, 900, 3, 30000, 1001);
    MxfHeaderSpec dif = PictureHeader(1, 3, 30000, 1001);
    struct Case {
        const char* name;
        MxfRevision revision;
        int kind;
        MxfHeaderSpec fields;
        bool avcWriter;
    };
    const Case cases[] = {
        {"a DIF format", MxfRevision::Export, MxfWriter::KindVideo, dif, true},
        {"the camera's writer", MxfRevision::Camera, MxfWriter::KindVideo, avc, true},
        {"a sound file", MxfRevision::Export, MxfWriter::KindAudio, avc, true},
        {"WriteHeader", MxfRevision::Export, MxfWriter::KindVideo, avc, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MxfWriter writer;
        const int fd = Start(writer, c.kind, c.revision);
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(c.avcWriter ? writer.WriteAvcIntraHeaders(fd, c.fields)
                                 : writer.WriteHeader(fd, c.fields));
        EXPECT_TRUE(writer.Close(fd));
        EXPECT_EQ(ReadBytes(path).size(), 0u);
    }
}

TEST_F(ExportLayout, PackageUmidsComeFromTheClipsUmid) {
    MxfHeaderSpec fields = PictureHeader(1, 3, 30000, 1001);
    fields.umid = ClipUmid;
    fields.soundTracks = 8;
    const auto video = HeaderOnly(MxfWriter::KindVideo, fields);
    const std::vector<uint8_t> clip(ClipUmid.begin(), ClipUmid.end());
    EXPECT_EQ(SetItemBytes(video, 0x36, 0, 0x4401, 32), clip); // the material package: unchanged
    EXPECT_EQ(SetItemBytes(video, 0x37, 0, 0x4401, 32), Umid(ClipUmid, 0x06, 0xC4));
    // Eight sound tracks: ten in all, their clips naming sound file packages 0-7.
    EXPECT_EQ(SetItem(video, 0x36, 0, 0x4403, 4), 10u);
    EXPECT_EQ(SetItemBytes(video, 0x11, 1, 0x1101, 32), Umid(ClipUmid, 0x08, 0xC4));
    EXPECT_EQ(SetItemBytes(video, 0x11, 8, 0x1101, 32), Umid(ClipUmid, 0x08, 0xCB));
    // Four more tracks of 344 bytes each; the index still ends at the body partition.
    EXPECT_EQ(BigEndian(video, 52, 8), 5436u + 4 * 344);
    EXPECT_EQ(BigEndian(video, 52, 8) + BigEndian(video, 60, 8) + 124, 32620u);

    fields.audioChannel = 7;
    const auto sound = HeaderOnly(MxfWriter::KindAudio, fields);
    EXPECT_EQ(SetItemBytes(sound, 0x37, 0, 0x4401, 32), Umid(ClipUmid, 0x08, 0xCB));
    EXPECT_EQ(SetItem(sound, 0x3B, 10, 0x4801, 4), 9u); // the file package's track: channel + 2

    // A byte 23 that runs over keeps the top bits set.
    std::array<uint8_t, 32> high = ClipUmid;
    high[23] = 0xFE;
    fields.umid = high;
    fields.audioChannel = 3;
    EXPECT_EQ(SetItemBytes(HeaderOnly(MxfWriter::KindAudio, fields), 0x37, 0, 0x4401, 32),
              Umid(high, 0x08, 0xC2));
}

TEST_F(ExportLayout, SoundChannelsAndTracksOutOfRangeAreRefused) {
    struct Case {
        MxfRevision revision;
        int channel, soundTracks;
        bool ok;
    };
    const Case cases[] = {
        {MxfRevision::Export, 3, 4, true},  {MxfRevision::Export, 4, 4, false},
        {MxfRevision::Export, 7, 8, true},  {MxfRevision::Export, 8, 8, false},
        {MxfRevision::Export, 0, 9, false}, {MxfRevision::Export, 0, 0, false},
        {MxfRevision::Camera, 4, 8, false}, {MxfRevision::Camera, 3, 1, true}, // the camera's always has four
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channel << " of " << c.soundTracks);
        MxfHeaderSpec fields = PictureHeader(1, 3, 30000, 1001);
        fields.audioChannel = c.channel;
        fields.soundTracks = c.soundTracks;
        MxfWriter writer;
        const int fd = Start(writer, MxfWriter::KindAudio, c.revision);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(writer.WriteHeader(fd, fields), c.ok);
        EXPECT_TRUE(writer.Close(fd));
    }
}

// An export that stops before its footer leaves a file whose header partition says it is not
// complete; only the mark after the footer makes it so.
TEST_F(ExportLayout, UnfinishedExportIsNotMarkedComplete) {
    MxfHeaderSpec dif = PictureHeader(1, 1, 30000, 1001);
    dif.umid = ClipUmid;
    for (const MxfHeaderSpec& fields : {AvcIntraHeader(38, 1000, 1000, 1, 30000, 1001), dif}) {
        SCOPED_TRACE(fields.format);
        ExportFile file;
        file.fields = fields;
        file.writeMark = false;
        ASSERT_TRUE(WriteExportFile(path, file, {std::vector<uint8_t>(fields.frameBytes)}));
        EXPECT_EQ(ReadBytes(path)[2], 0x00);
        file.writeMark = true;
        ASSERT_TRUE(WriteExportFile(path, file, {std::vector<uint8_t>(fields.frameBytes)}));
        EXPECT_EQ(ReadBytes(path)[2], 0x2B);
    }
}

// A clip announced as 10 frames ends after 4 (or 2 of 4 written): every duration, the index and
// the essence length say so. Without the early end the footer reports the missing frames and the
// header keeps its 10.
TEST_F(ExportLayout, ClipEndedEarlyIsConsistentThroughout) {
    struct Case {
        int written;
        int64_t endAfter;
        bool footerOk;
        uint64_t frames, samples;
    };
    const Case cases[] = {
        {4, 4, true, 4, 6407},     // (1001 x 4 x 48000 + 30000) / 30000
        {4, 2, true, 2, 3204},     // frames beyond the end are dropped
        {4, -1, false, 10, 16017}, // no early end: as the header announced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endAfter);
        ExportFile file;
        file.fields = AvcIntraHeader(38, 3000, 2900, 10, 30000, 1001);
        file.endAfter = c.endAfter;
        EXPECT_EQ(WriteExportFile(path, file, Frames(3000, 2900, c.written)), c.footerOk);
        const auto f = ReadBytes(path);
        EXPECT_EQ(SetItem(f, 0x0F, 0, 0x0202), c.frames); // timecode sequence
        EXPECT_EQ(SetItem(f, 0x14, 0, 0x0202), c.frames); // timecode component
        EXPECT_EQ(SetItem(f, 0x0F, 1, 0x0202), c.frames); // picture
        EXPECT_EQ(SetItem(f, 0x11, 0, 0x0202), c.frames);
        for (int k = 1; k <= 4; ++k) {
            EXPECT_EQ(SetItem(f, 0x0F, k + 1, 0x0202), c.samples) << k;
            EXPECT_EQ(SetItem(f, 0x11, k, 0x0202), c.samples) << k;
        }
        EXPECT_EQ(SetItem(f, 0x0F, 6, 0x0202), c.frames); // the file package
        EXPECT_EQ(SetItem(f, 0x11, 5, 0x0202), c.frames);
        EXPECT_EQ(SetItem(f, 0x51, 0, 0x3002), c.frames); // container duration
        EXPECT_EQ(SegmentAt(f, 5560), (Segment{0, 1, 3000}));
        EXPECT_EQ(SegmentAt(f, 5660), (Segment{1, c.frames - 1, 2900}));
        if (!c.footerOk)
            continue;
        const uint64_t essence = 3000 + (c.frames - 1) * 2900, footer = 32768 + essence;
        EXPECT_EQ(BigEndian(f, 32761, 7), essence);
        EXPECT_EQ(BigEndian(f, 44, 8), footer);
        ASSERT_EQ(f.size(), footer + 324);
        EXPECT_EQ(SegmentAt(f, footer + 124), (Segment{0, 1, 3000}));
        EXPECT_EQ(SegmentAt(f, footer + 224), (Segment{1, c.frames - 1, 2900}));
    }
}

// A field-rate DIF clip halves its timecode sequence; a sound file's own durations are samples,
// padded up to the early end or cut down to it.
TEST_F(ExportLayout, ClipEndedEarlyInDifAndSoundFiles) {
    MxfHeaderSpec dif = PictureHeader(1, 10, 60000, 1001);
    dif.format = 2;
    dif.frameBytes = 240000;
    dif.umid = ClipUmid;
    ExportFile video;
    video.fields = dif;
    video.endAfter = 3;
    const auto frames = DifFrames(2);
    ASSERT_EQ(frames.size(), 3u);
    ASSERT_TRUE(WriteExportFile(path, video, frames));
    auto f = ReadBytes(path);
    EXPECT_EQ(SetItem(f, 0x0F, 0, 0x0202), 1u); // 3 frames / 2
    EXPECT_EQ(SetItem(f, 0x14, 0, 0x0202), 3u);
    EXPECT_EQ(SetItem(f, 0x28, 0, 0x3002), 3u);
    EXPECT_EQ(SetItem(f, 0x11, 1, 0x0202), 2402u); // 1001 x 3 x 48000 / 60000
    EXPECT_EQ(BigEndian(f, 32761, 7), 3u * 240000);

    MxfHeaderSpec sound = PictureHeader(1, 10, 25, 1);
    sound.audioChannel = 1;
    for (const size_t writtenBytes : {size_t(2 * 3840), size_t(10 * 3840)}) {
        SCOPED_TRACE(writtenBytes);
        ExportFile audio;
        audio.kind = MxfWriter::KindAudio;
        audio.fields = sound;
        audio.endAfter = 4;
        ASSERT_TRUE(WriteExportFile(path, audio, {std::vector<uint8_t>(writtenBytes, 0x11)}));
        f = ReadBytes(path);
        EXPECT_EQ(SetItem(f, 0x47, 0, 0x3002), 7680u); // 4 frames at 25/1
        EXPECT_EQ(SetItem(f, 0x0F, 6, 0x0202), 7680u);
        EXPECT_EQ(SetItem(f, 0x11, 2, 0x0202), 7680u);
        EXPECT_EQ(BigEndian(f, 32761, 7), 15360u);
        EXPECT_EQ(f.size(), 32768u + 15360 + 224);
        EXPECT_EQ(f[32768 + 15359], writtenBytes > 15360 ? 0x11 : 0x00); // padded with silence
    }
}

TEST_F(ExportLayout, EarlyEndIsRefusedOutOfRangeOrRevision) {
    MxfHeaderSpec fields = PictureHeader(1, 10, 30000, 1001);
    MxfWriter writer;
    const int fd = Start(writer, MxfWriter::KindVideo);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(writer.EndClipAfter(1)); // no header yet
    ASSERT_TRUE(writer.WriteHeader(fd, fields));
    EXPECT_FALSE(writer.EndClipAfter(-1));
    EXPECT_FALSE(writer.EndClipAfter(11));
    EXPECT_TRUE(writer.EndClipAfter(10));
    EXPECT_TRUE(writer.EndClipAfter(0));
    writer.SetRevision(MxfRevision::Camera);
    writer.Init(MxfWriter::KindVideo);
    ASSERT_TRUE(writer.WriteHeader(fd, fields));
    EXPECT_FALSE(writer.EndClipAfter(5));
    EXPECT_TRUE(writer.Close(fd));
}

} // namespace
