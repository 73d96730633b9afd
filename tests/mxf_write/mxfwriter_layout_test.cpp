// The bytes MxfWriter puts down: the fixed layout, the header values that follow the arguments, the
// length forms, the completion byte, the timecode state, and failures reported as failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "DifSequence.h"
#include "FrameFormat.h"
#include "MxfWriter.h"
#include "UnbufferedFile.h"
#include "dif_packs.h"
#include "write_support.h"
#include "winapi/msgbox.h"

using namespace mxfwrite;

namespace {

const std::array<uint8_t, 16> Material = {0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30,
                                          0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30};

// A picture header of one of the tests' formats, with the material number every file here carries.
MxfHeaderSpec Header(int format, int64_t duration, int rateNumerator, int rateDenominator) {
    MxfHeaderSpec headerFields = PictureHeader(format, duration, rateNumerator, rateDenominator);
    headerFields.materialNumber = Material;
    return headerFields;
}

// Zero-filled frames, each FrameBytesTable[format] bytes long; format indexes the table directly,
// so it must be a valid index.
std::vector<std::vector<uint8_t>> BlankFrames(int format, int count) {
    return std::vector<std::vector<uint8_t>>(size_t(count),
                                             std::vector<uint8_t>(size_t(FrameBytesTable[format])));
}

// Each test gets its own TempFolder, and every write in a test goes to this one path; most opens
// use O_TRUNC, so earlier cases in a loop leave no bytes behind.
class WriterLayout : public ::testing::Test {
protected:
    TempFolder folder;
    std::string path = folder.File("0001AA.MXF");
};

TEST_F(WriterLayout, VideoFileHasTheFixedLayout) {
    ClipOptions o;
    o.format = 1;
    ASSERT_TRUE(WriteVideoClip(path, BlankFrames(1, 3), o));
    const auto f = ReadBytes(path);
    // Format 1 frames are 480000 bytes, so three come to 1440000 bytes of essence.
    const uint64_t essence = 3 * 480000;
    // The file is the 32768-byte header region, then the essence, then a 224-byte footer, which
    // the footer checks below show is a 124-byte partition pack followed by a 100-byte index
    // segment.
    ASSERT_EQ(f.size(), 32768 + essence + 224);

    const uint8_t headerKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                   0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
    EXPECT_EQ(0, std::memcmp(f.data(), headerKey, 16));
    EXPECT_EQ(BigEndian(f, 16, 4), 0x83000068u);           // length 104
    EXPECT_EQ(BigEndian(f, 44, 8), 32768 + essence);       // FooterPartition, patched
    // The header partition pack is 124 bytes, so the metadata runs from 124 and the index segment
    // starts at 124 + 5436 = 5560.
    EXPECT_EQ(BigEndian(f, 52, 8), 5436u);                 // HeaderByteCount
    // 27060 = the 100-byte index segment + a 16-byte fill key + 4 length bytes + 26940 fill bytes,
    // ending at 5560 + 27060 = 32620.
    EXPECT_EQ(BigEndian(f, 60, 8), 27060u);                // IndexByteCount
    EXPECT_EQ(f[5560 + 13], 0x10);                         // index segment
    EXPECT_EQ(BigEndian(f, 5660, 4), 0x060E2B34u);         // fill key
    EXPECT_EQ(BigEndian(f, 5676, 4), 0x83000000u + 26940); // fill length
    // The fill bytes start after the 4-byte length at 5676 and run 26940 bytes up to the body
    // partition.
    for (size_t i = 5680; i < 32620; ++i)
        ASSERT_EQ(f[i], 0) << i;
    // The body partition pack takes 32620..32744, leaving 24 bytes for the 16-byte element key and
    // the 8-byte length, so the essence starts at exactly 32768.
    EXPECT_EQ(f[32620 + 13], 0x03);                          // body partition
    EXPECT_EQ(BigEndian(f, 32620 + 28, 8), 32620u);          // ThisPartition
    EXPECT_EQ(BigEndian(f, 32620 + 44, 8), 32768 + essence); // FooterPartition, patched
    EXPECT_EQ(BigEndian(f, 32744, 8), 0x060E2B3401020101u);  // DV-DIF element key
    EXPECT_EQ(BigEndian(f, 32752, 8), 0x0D01030118010201u);
    // 0x87 announces seven length bytes, which hold the essence size big-endian.
    EXPECT_EQ(f[32760], 0x87);
    EXPECT_EQ(BigEndian(f, 32761, 7), essence);
    const size_t footer = 32768 + essence;
    EXPECT_EQ(f[footer + 13], 0x04);
    EXPECT_EQ(BigEndian(f, footer + 28, 8), footer); // ThisPartition
    // The footer's PreviousPartition points back at the body partition, and ThisPartition equals
    // FooterPartition because it is the last partition.
    EXPECT_EQ(BigEndian(f, footer + 36, 8), 32620u); // PreviousPartition
    EXPECT_EQ(BigEndian(f, footer + 44, 8), footer); // FooterPartition
    EXPECT_EQ(BigEndian(f, footer + 60, 8), 100u);   // IndexByteCount
    EXPECT_EQ(f[footer + 124 + 13], 0x10);           // its index segment
}

TEST_F(WriterLayout, HundredFramesOfDvcproHd) {
    ClipOptions o;
    o.format = 1;
    ASSERT_TRUE(WriteVideoClip(path, BlankFrames(1, 100), o));
    const auto f = ReadBytes(path);
    // 100 x 480000 = 48000000 = 0x02DC6C00, which the seven length bytes hold after the 0x87
    // prefix.
    EXPECT_EQ(f.size(), 32768u + 48000000u + 224u);
    const std::vector<uint8_t> length(f.begin() + 32760, f.begin() + 32768);
    EXPECT_EQ(length, (std::vector<uint8_t>{0x87, 0x00, 0x00, 0x00, 0x02, 0xDC, 0x6C, 0x00}));
}

TEST_F(WriterLayout, DescriptorFollowsTheFormat) {
    struct Case {
        int format;
        uint8_t container[2];
        uint8_t coding[3];
        uint32_t lines[2];
    };
    // Each case gives, per format, two bytes of the essence container label, the last three bytes
    // of the picture coding label, and the two line numbers the descriptor must hold.
    const Case cases[] = {
        {1, {0x60, 0x02}, {0x02, 0x05, 0x00}, {21, 584}}, {2, {0x62, 0x02}, {0x02, 0x07, 0x00}, {26, 0}},
        {3, {0x61, 0x02}, {0x02, 0x06, 0x00}, {21, 584}}, {4, {0x63, 0x02}, {0x02, 0x08, 0x00}, {26, 0}},
        {7, {0x51, 0x02}, {0x02, 0x04, 0x00}, {23, 335}}, {8, {0x50, 0x02}, {0x02, 0x03, 0x00}, {23, 285}},
        {9, {0x41, 0x02}, {0x02, 0x02, 0x00}, {23, 335}}, {10, {0x40, 0x02}, {0x02, 0x01, 0x00}, {23, 285}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ClipOptions o;
        o.format = c.format;
        ASSERT_TRUE(WriteVideoClip(path, BlankFrames(c.format, 1), o));
        const auto f = ReadBytes(path);
        // The essence container label in the header partition pack.
        EXPECT_EQ(f[124 - 2], c.container[0]);
        EXPECT_EQ(f[124 - 1], c.container[1]);
        // FindSet returns std::string::npos when no set with that key byte is present, hence the
        // ASSERT before the offset is used.
        const size_t d = FindSet(f, 0x28);
        ASSERT_NE(d, std::string::npos);
        // FindItem yields the offset of an item's value, so BigEndian reads the value itself; it
        // must match the format's DisplayWidthTable entry.
        EXPECT_EQ(BigEndian(f, FindItem(f, d, 0x3203), 4), uint32_t(DisplayWidthTable[c.format]));
        const size_t coding = FindItem(f, d, 0x3201);
        EXPECT_EQ(0, std::memcmp(f.data() + coding + 13, c.coding, 3));
        const size_t lines = FindItem(f, d, 0x320D);
        // The value opens with an 8-byte array header, so the two 4-byte line numbers sit at +8
        // and +12; formats 2 and 4 expect 0 for the second.
        EXPECT_EQ(BigEndian(f, lines + 8, 4), c.lines[0]);
        EXPECT_EQ(BigEndian(f, lines + 12, 4), c.lines[1]);
        const size_t container = FindItem(f, d, 0x3004);
        // The same two container bytes must also appear in the descriptor's own container label.
        EXPECT_EQ(0, std::memcmp(f.data() + container + 14, c.container, 2));
    }
}

TEST_F(WriterLayout, TimecodeTrackAndAudioDurationsFollowTheRate) {
    struct Case {
        int num, den;
        int64_t frames;
        uint32_t tcNum, tcDen;
        uint64_t tcSequence;
        uint64_t samples;
    };
    // Samples are frames x 48000 x den / num: 100 x 48000 x 1001 / 30000 = 160160, and 200 frames
    // at 60000/1001 give the same. Both 1001 rates get a 30000/1001 timecode track; 25/1 and 50/1
    // get 30/1, where 10 frames at 50/1 count as 5.
    const Case cases[] = {
        {30000, 1001, 100, 30000, 1001, 100, 160160},
        {60000, 1001, 200, 30000, 1001, 100, 160160},
        {25, 1, 10, 30, 1, 10, 19200},
        {50, 1, 10, 30, 1, 5, 9600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.num);
        MxfWriter w;
        w.Init(MxfWriter::KindAudio);
        // Only the header is written here, with no samples, yet the expected essence size and the
        // element length already follow from the duration.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_TRUE(w.WriteHeader(fd, {.clipName = "0001AA",
                                       .duration = c.frames,
                                       .rateNumerator = c.num,
                                       .rateDenominator = c.den,
                                       .audioChannel = 1,
                                       .materialNumber = Material}));
        ASSERT_TRUE(w.Close(fd));
        // Expected essence is samples x 2 bytes, one 16-bit sample per edit unit.
        EXPECT_EQ(w.GetExpectedEssenceBytes(), int64_t(c.samples * 2));
        const auto f = ReadBytes(path);
        // A sound header's metadata is 5386 bytes, 50 fewer than a picture header's 5436;
        // IndexSegmentsOfHeaderAndFooterAgree uses this to find the index segment at 124 + 5386.
        EXPECT_EQ(BigEndian(f, 52, 8), 5386u);
        const size_t track = FindSet(f, 0x3B);
        const size_t rate = FindItem(f, track, 0x4B01);
        EXPECT_EQ(BigEndian(f, rate, 4), c.tcNum);
        EXPECT_EQ(BigEndian(f, rate + 4, 4), c.tcDen);
        // The first 0x0F set carries the count at the timecode rate, and the 0x14 set the duration
        // in clip frames.
        EXPECT_EQ(BigEndian(f, FindItem(f, FindSet(f, 0x0F), 0x0202), 8), c.tcSequence);
        EXPECT_EQ(BigEndian(f, FindItem(f, FindSet(f, 0x14), 0x0202), 8), uint64_t(c.frames));
        // Sound track 1 of the material package, and the descriptor.
        EXPECT_EQ(BigEndian(f, FindItem(f, FindSet(f, 0x0F, 2), 0x0202), 8), c.samples);
        EXPECT_EQ(BigEndian(f, FindItem(f, FindSet(f, 0x47), 0x3002), 8), c.samples);
        // The file package's track is channel + 2.
        EXPECT_EQ(BigEndian(f, FindItem(f, FindSet(f, 0x3B, 6), 0x4801), 4), 3u);
        // The seven length bytes of the essence element already hold samples x 2 though no sample
        // was written.
        EXPECT_EQ(BigEndian(f, 32760 + 1, 7), c.samples * 2);
    }
}

// An index segment's edit rate and edit unit byte count.
struct IndexValues {
    // Both start and duration read 0 in every segment these tests check.
    uint64_t rateNumerator, rateDenominator, editUnitBytes, start, duration;
    bool operator==(const IndexValues&) const = default;
};
// Reads the segment's edit rate as two 4-byte halves, its 4-byte edit unit byte count, and its
// 8-byte start and duration.
IndexValues IndexAt(const std::vector<uint8_t>& f, size_t segment) {
    const size_t rate = FindItem(f, segment, 0x3F0B);
    return {BigEndian(f, rate, 4), BigEndian(f, rate + 4, 4), BigEndian(f, FindItem(f, segment, 0x3F05), 4),
            BigEndian(f, FindItem(f, segment, 0x3F0C), 8), BigEndian(f, FindItem(f, segment, 0x3F0D), 8)};
}

// A sound file's two index segments are one table of its own edit units, one 16-bit sample each,
// whatever clip rate the header gets and whatever the caller hands the footer: the card writer and
// the export hand it the clip's video values. A video file's segments stay those of its frames.
TEST_F(WriterLayout, IndexSegmentsOfHeaderAndFooterAgree) {
    struct Case {
        int num, den;
        FooterValues footer;
    };
    const Case cases[] = {
        {30000, 1001, {}},
        {30000, 1001, {480000, 30000, 1001, 1}},
        {25, 1, {288000, 25, 1, 7}},
        {60000, 1001, {240000, 60000, 1001, 2}},
    };
    // Every case's footer values differ, yet both segments must read 48000/1 with 2 bytes per edit
    // unit.
    const IndexValues samples{48000, 1, 2, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.num << " footer " << c.footer.editUnitByteCount);
        // Whole clip frames at 48000 samples a second: 10 x 48000 x 1001 / 30000 = 16016, 19200 at
        // 25/1, 8008 at 60000/1001; the integer division is exact for these rates.
        const int64_t frames = 10, count = frames * 48000 * c.den / c.num;
        ASSERT_TRUE(
            WriteAudioClip(path, std::vector<int16_t>(size_t(count), 5), frames, c.num, c.den, 0, c.footer));
        const auto f = ReadBytes(path);
        ASSERT_EQ(f.size(), 32768u + uint64_t(count) * 2 + 224u);
        // The header's index segment follows the 124-byte pack and 5386 bytes of sound metadata;
        // the footer's is the file's last 100 bytes.
        const size_t header = 124 + 5386, footer = f.size() - 100;
        ASSERT_EQ(f[header + 13], 0x10);
        ASSERT_EQ(f[footer + 13], 0x10);
        EXPECT_EQ(IndexAt(f, header), samples);
        EXPECT_EQ(IndexAt(f, footer), samples);
    }
    ClipOptions o;
    ASSERT_TRUE(WriteVideoClip(path, BlankFrames(1, 2), o));
    const auto f = ReadBytes(path);
    // A format 1 video clip keeps 30000/1001 and 480000 bytes per edit unit in both segments.
    const IndexValues frames{30000, 1001, 480000, 0, 0};
    EXPECT_EQ(IndexAt(f, 5560), frames);
    EXPECT_EQ(IndexAt(f, f.size() - 100), frames);
}

// The timecode component carries the start timecode given before the header; the timecode track
// counts at its base.
TEST_F(WriterLayout, StartTimecodeGoesIntoTheTimecodeComponent) {
    struct Case {
        int num, den;
        int64_t start;
        int base, drop;
        uint32_t tcNum, tcDen;
    };
    // 108000 is 3600 x 30. The 60000/1001 case still stores base 30 and a 30000/1001 track rate,
    // and 0xFFFFFFFF is the largest start accepted.
    const Case cases[] = {
        {30000, 1001, 108000, 30, 0, 30000, 1001}, // 01:00:00:00
        {25, 1, 90000, 25, 0, 25, 1},
        {60000, 1001, 107892, 30, 1, 30000, 1001},
        {30000, 1001, 0xFFFFFFFFLL, 30, 0, 30000, 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        // Both writer kinds must put the same values into the component and the track.
        for (int kind : {MxfWriter::KindVideo, MxfWriter::KindAudio}) {
            MxfWriter w;
            w.Init(kind);
            ASSERT_TRUE(w.SetStartTimecode(c.start, c.base, c.drop));
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_TRUE(w.WriteHeader(fd, Header(1, 10, c.num, c.den)));
            ASSERT_TRUE(w.Close(fd));
            const auto f = ReadBytes(path);
            const size_t component = FindSet(f, 0x14);
            EXPECT_EQ(BigEndian(f, FindItem(f, component, 0x1501), 8), uint64_t(c.start));
            EXPECT_EQ(BigEndian(f, FindItem(f, component, 0x1502), 2), uint64_t(c.base));
            // The drop flag is stored as a single byte.
            EXPECT_EQ(f[FindItem(f, component, 0x1503)], c.drop);
            const size_t rate = FindItem(f, FindSet(f, 0x3B), 0x4B01);
            EXPECT_EQ(BigEndian(f, rate, 4), c.tcNum);
            EXPECT_EQ(BigEndian(f, rate + 4, 4), c.tcDen);
        }
    }
    // What no timecode component can hold is refused and changes nothing.
    MxfWriter w;
    w.Init(MxfWriter::KindVideo);
    ASSERT_TRUE(w.SetStartTimecode(90000, 25, 0));
    // Each refused call returns false and leaves the earlier 90000 at base 25 in place: a start
    // below 0 or from 2^32 up, and a base of 0 or 256.
    EXPECT_FALSE(w.SetStartTimecode(-1, 30, 0));
    EXPECT_FALSE(w.SetStartTimecode(0x100000000LL, 30, 0));
    EXPECT_FALSE(w.SetStartTimecode(0, 0, 0));
    EXPECT_FALSE(w.SetStartTimecode(0, 256, 0));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(w.WriteHeader(fd, Header(7, 10, 25, 1)));
    ASSERT_TRUE(w.Close(fd));
    const auto f = ReadBytes(path);
    const size_t component = FindSet(f, 0x14);
    EXPECT_EQ(BigEndian(f, FindItem(f, component, 0x1501), 8), 90000u);
    EXPECT_EQ(BigEndian(f, FindItem(f, component, 0x1502), 2), 25u);
    // Init starts again from 0 at base 30.
    w.Init(MxfWriter::KindVideo);
    // After Init the writer holds no start timecode, so the header gets 0 at base 30.
    const int fd2 = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(w.WriteHeader(fd2, Header(7, 10, 25, 1)));
    ASSERT_TRUE(w.Close(fd2));
    const auto g = ReadBytes(path);
    EXPECT_EQ(BigEndian(g, FindItem(g, FindSet(g, 0x14), 0x1501), 8), 0u);
    EXPECT_EQ(BigEndian(g, FindItem(g, FindSet(g, 0x14), 0x1502), 2), 30u);
}

TEST_F(WriterLayout, MaterialPackageNameIsSixCharacters) {
    // The longer name must be cut to its first six characters.
    for (const std::string name : {"0001AA", "0001AB-LONGER"}) {
        MxfWriter w;
        w.Init(MxfWriter::KindVideo);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        MxfHeaderSpec headerFields = Header(1, 1, 30000, 1001);
        headerFields.clipName = name;
        ASSERT_TRUE(w.WriteHeader(fd, headerFields));
        w.Close(fd);
        const auto f = ReadBytes(path);
        const size_t at = FindItem(f, FindSet(f, 0x36), 0x4402);
        ASSERT_NE(at, std::string::npos);
        // The 2-byte item length in front of the value is 400, room for 200 two-byte characters.
        EXPECT_EQ(BigEndian(f, at - 2, 2), 400u);
        // Each character is a big-endian 16-bit unit with a zero high byte.
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(f[at + 2 * i], 0);
            EXPECT_EQ(f[at + 2 * i + 1], uint8_t(name[i]));
        }
        // Everything after the six characters, bytes 12 to 399, is zero padding.
        for (size_t i = 12; i < 400; ++i)
            ASSERT_EQ(f[at + i], 0);
    }
}

TEST_F(WriterLayout, UmidsCarryTheMaterialNumber) {
    uint8_t umid[32];
    // MakeUmid builds the 32 bytes from the material number; the material package in the file must
    // hold this exact value.
    MxfWriter::MakeUmid(umid, Material.data());
    const uint8_t prefix[16] = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                                0x01, 0x01, 0x0D, 0x43, 0x13, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(umid, prefix, 16));
    // Byte 23 tells packages apart: 0x41 for the material and picture file packages, 0x42 to 0x45
    // for the sound ones. Byte 22 matches the material number's byte value.
    EXPECT_EQ(umid[23], 0x41);
    EXPECT_EQ(umid[22], 0x30);

    ClipOptions o;
    ASSERT_TRUE(WriteVideoClip(path, BlankFrames(1, 1), o));
    const auto f = ReadBytes(path);
    const size_t material = FindItem(f, FindSet(f, 0x36), 0x4401);
    EXPECT_EQ(0, std::memcmp(f.data() + material, umid, 32));
    const size_t file = FindItem(f, FindSet(f, 0x37), 0x4401);
    // The file package UMID differs from the material one at byte 10 (0x06 where the prefix has
    // 0x0D) but keeps byte 23.
    EXPECT_EQ(f[file + 10], 0x06);
    EXPECT_EQ(f[file + 23], 0x41);
    // The essence container data links the file package.
    EXPECT_EQ(0, std::memcmp(f.data() + FindItem(f, FindSet(f, 0x23), 0x2701), f.data() + file, 32));
    // Sound tracks 1-4 name the audio file packages 0x42-0x45.
    for (int k = 0; k < 4; ++k) {
        // Occurrences 1 to 4 of the 0x11 set each reference a sound file package whose UMID has
        // 0x08 at byte 10.
        const size_t clip = FindItem(f, FindSet(f, 0x11, 1 + k), 0x1101);
        EXPECT_EQ(f[clip + 10], 0x08);
        EXPECT_EQ(f[clip + 23], 0x42 + k);
    }
}

TEST(WriterBer, LengthForms) {
    struct Case {
        uint64_t length;
        std::vector<uint8_t> bytes;
    };
    // The prefix 0x80 + n is followed by n value bytes, never fewer than three. A byte is added
    // whenever the leading value byte would have its top bit set: 0x7FFFFF fits the 0x83 form,
    // 0x800000 needs 0x84 and a leading 0x00.
    const Case cases[] = {
        {0, {0x83, 0, 0, 0}},
        {0x7FFFFF, {0x83, 0x7F, 0xFF, 0xFF}},
        {0x800000, {0x84, 0x00, 0x80, 0x00, 0x00}},
        {0x7FFFFFFF, {0x84, 0x7F, 0xFF, 0xFF, 0xFF}},
        {0x80000000, {0x85, 0x00, 0x80, 0x00, 0x00, 0x00}},
        {0x7FFFFFFFFFULL, {0x85, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x8000000000ULL, {0x86, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}},
        {0x7FFF00000000ULL, {0x86, 0x7F, 0xFF, 0x00, 0x00, 0x00, 0x00}},
        {0x800000000000ULL, {0x87, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {0x80000000000000ULL, {0x88, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string path = folder.File("ber");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        MxfWriter w;
        // WriteBerLength returns the count of bytes written, prefix included.
        EXPECT_EQ(w.WriteBerLength(fd, c.length), int(c.bytes.size()));
        close(fd);
        EXPECT_EQ(ReadBytes(path), c.bytes);
    }
    const std::string path = folder.File("ber8");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    MxfWriter w;
    // WriteBerLength8 never writes fewer than eight bytes, so 48000000 takes 8. Only 2^55, whose
    // seventh value byte would start with a set top bit, grows to 9.
    EXPECT_EQ(w.WriteBerLength8(fd, 48000000), 8);
    EXPECT_EQ(w.WriteBerLength8(fd, 0x80000000000000ULL), 9);
    close(fd);
    EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{0x87, 0x00, 0x00, 0x00, 0x02, 0xDC, 0x6C, 0x00, 0x88,
                                                     0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(WriterLayout, MarkCompleteChangesExactlyOneByte) {
    ClipOptions o;
    o.markComplete = false;
    ASSERT_TRUE(WriteVideoClip(path, BlankFrames(1, 2), o));
    const auto before = ReadBytes(path);
    // An unmarked file has 0x00 at offset 2; MarkComplete rewrites that byte alone to 0x2B, in
    // place, on a writer that has only had Init.
    EXPECT_EQ(before[2], 0x00);
    MxfWriter w;
    w.Init(MxfWriter::KindVideo);
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_TRUE(w.MarkComplete(fd));
    close(fd);
    const auto after = ReadBytes(path);
    ASSERT_EQ(after.size(), before.size());
    size_t changed = 0;
    // Counts differing bytes over the whole file, which the ASSERT above showed keeps its size.
    for (size_t i = 0; i < after.size(); ++i)
        changed += after[i] != before[i];
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(after[2], 0x2B);
}

TEST_F(WriterLayout, OlderLongerFileLeavesNoTail) {
    // 3 MiB + 77 bytes of 0xAA, far longer than the clip, so any stale tail would show in the
    // final size.
    WriteBytes(path, std::vector<uint8_t>(3 * 1048576 + 77, 0xAA));
    // The header through a descriptor that does not truncate, as a caller writing into a watched
    // placeholder does.
    MxfWriter w;
    w.Init(MxfWriter::KindVideo);
    w.ClearComplete();
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_TRUE(w.WriteHeader(fd, Header(9, 2, 25, 1)));
    w.Close(fd);
    auto out = UnbufferedFile::Open(path.c_str(), GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    ASSERT_TRUE(out);
    // The header written through fd is read back and copied into the first 32768 bytes through the
    // unbuffered handle, so the frames follow it there.
    const auto header = ReadBytes(path);
    DWORD put = 0;
    ASSERT_TRUE(out->Write(header.data(), 32768, &put));
    auto frames = BlankFrames(9, 2);
    for (auto& frame : frames)
        ASSERT_TRUE(w.WriteFrame(*out, frame.data(), 9, 144000));
    ASSERT_TRUE(out->Close());
    fd = open(path.c_str(), O_RDWR);
    // The footer gets the same 144000 bytes per frame, 25/1 rate and format 9 the frames used.
    ASSERT_TRUE(w.WriteFooter(fd, 144000, 25, 1, 9));
    ASSERT_TRUE(w.MarkComplete(fd));
    w.Close(fd);
    // Two 144000-byte frames: 32768 + 288000 + 224, with none of the older file's bytes left past
    // the footer.
    EXPECT_EQ(ReadBytes(path).size(), 32768u + 288000u + 224u);
}

TEST_F(WriterLayout, MissingFramesAreReportedAndTheLengthIsWhatWasWritten) {
    ClipOptions o;
    o.format = 1;
    o.duration = 5; // the header promises five, three come
    // WriteVideoClip reports false when fewer frames arrive than the header's duration, yet it
    // still writes the footer and records the real length.
    EXPECT_FALSE(WriteVideoClip(path, BlankFrames(1, 3), o));
    const auto f = ReadBytes(path);
    EXPECT_EQ(f[2], 0x00); // never marked complete
    EXPECT_EQ(f.size(), 32768u + 3 * 480000u + 224u);
    // 1440000 bytes in the essence length, not the 2400000 that five frames would take.
    EXPECT_EQ(BigEndian(f, 32761, 7), 3 * 480000u);
}

TEST_F(WriterLayout, ShortAudioIsReported) {
    std::vector<std::string> messages;
    // The sink stands in for message boxes, recording each text, checking that the box is system
    // modal and answering IDOK; the previous sink is put back before the result is checked.
    auto previous = winapi::SetMessageBoxSink([&](const winapi::MessageBoxRequest& r) {
        messages.push_back(r.text);
        EXPECT_NE(r.type & MB_SYSTEMMODAL, 0u);
        return IDOK;
    });
    // 10 frames at 25/1 want 19200 samples; 19000 come.
    EXPECT_FALSE(WriteAudioClip(path, std::vector<int16_t>(19000, 7), 10, 25, 1, 0));
    winapi::SetMessageBoxSink(previous);
    EXPECT_EQ(messages, std::vector<std::string>{"Missing/extra audio samples"});
    const auto f = ReadBytes(path);
    EXPECT_EQ(f[2], 0x00);
    // 19000 samples x 2 bytes = 38000, the length actually written.
    EXPECT_EQ(BigEndian(f, 32761, 7), 38000u);
    EXPECT_EQ(f.size(), 32768u + 38000u + 224u);
}

TEST_F(WriterLayout, ExtraAudioIsDropped) {
    ASSERT_TRUE(WriteAudioClip(path, std::vector<int16_t>(20000, 7), 10, 25, 1, 2));
    const auto f = ReadBytes(path);
    EXPECT_EQ(f[2], 0x2B);
    // Only the 19200 samples the 10 frames want are kept, 38400 bytes, and the file is still
    // marked complete.
    EXPECT_EQ(f.size(), 32768u + 38400u + 224u);
}

TEST_F(WriterLayout, BadArgumentsWriteNothing) {
    struct Case {
        int kind, format, channel, num, den;
        uint32_t frameBytes;
        int64_t duration;
    };
    // Each case spoils one argument: format 0 or 11, zero frame bytes, audio channel 4 or -1, a
    // zero rate numerator or denominator, or duration -1.
    const Case cases[] = {
        {1, 0, 0, 25, 1, 144000, 1}, {1, 11, 0, 25, 1, 144000, 1}, {1, 9, 0, 25, 1, 0, 1},
        {2, 0, 4, 25, 1, 0, 1},      {2, 0, -1, 25, 1, 0, 1},      {1, 9, 0, 0, 1, 144000, 1},
        {1, 9, 0, 25, 0, 144000, 1}, {1, 9, 0, 25, 1, 144000, -1},
    };
    for (const Case& c : cases) {
        MxfWriter w;
        w.Init(c.kind);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        MxfHeaderSpec headerFields = Header(9, c.duration, c.num, c.den);
        headerFields.frameBytes = c.frameBytes;
        headerFields.format = c.format;
        headerFields.audioChannel = c.channel;
        EXPECT_FALSE(w.WriteHeader(fd, headerFields));
        // MarkComplete also fails after a refused header, and the file stays empty.
        EXPECT_FALSE(w.MarkComplete(fd));
        close(fd);
        EXPECT_EQ(ReadBytes(path).size(), 0u);
    }
    MxfWriter w;
    w.Init(MxfWriter::KindVideo);
    // A negative descriptor is refused as well.
    EXPECT_FALSE(w.WriteHeader(-1, Header(9, 1, 25, 1)));
}

TEST_F(WriterLayout, FullDiskFailsEveryStep) {
    MxfWriter w;
    w.Init(MxfWriter::KindVideo);
    // /dev/full opens for writing but fails every write with ENOSPC.
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(w.WriteHeader(fd, Header(9, 1, 25, 1)));
    EXPECT_FALSE(w.MarkComplete(fd));
    close(fd);

    auto out = UnbufferedFile::Open("/dev/full", GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    ASSERT_TRUE(out);
    auto frames = BlankFrames(9, 8); // 8 x 144000 bytes: more than one 1 MiB block
    bool failed = false;
    for (auto& frame : frames)
        failed = failed || !w.WriteFrame(*out, frame.data(), 9, 144000);
    // Close is evaluated first, so it always runs and its own failure counts too.
    failed = !out->Close() || failed;
    EXPECT_TRUE(failed);
}

// A write that fails keeps the system's reason, the first one, whatever errno says by the time the
// caller tells the user: a full disk, or the file-size limit met in the header, a frame or the
// footer. The next file's header starts afresh; a clean file and a refused frame have no reason.
TEST_F(WriterLayout, AFailedWriteKeepsTheSystemsReason) {
    MxfWriter w;
    w.Init(MxfWriter::KindVideo);
    {
        const int fd = open("/dev/full", O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(w.WriteHeader(fd, Header(9, 1, 25, 1)));
        close(fd);
        // errno is set to another value and the call on the closed descriptor fails, but LastError
        // must still report the header's ENOSPC.
        errno = EBADF;
        EXPECT_FALSE(w.MarkComplete(fd));
        EXPECT_EQ(w.LastError(), ENOSPC);
    }
    struct Case {
        const char* name;
        rlim_t sizeLimit; // RLIM_INFINITY: none
        bool header, frames, footer;
        int error;
    };
    const rlim_t essence = 32768;
    // 20000 stops the header inside its 32768 bytes. 32768 + 144000 + 1000 lets the first frame
    // through and cuts the second. 32768 + 3 x 144000 + 100 lets every frame through but not the
    // 224-byte footer.
    const Case cases[] = {
        {"the header", 20000, false, false, false, EFBIG},
        {"a clean file", RLIM_INFINITY, true, true, true, 0},
        {"the second frame", essence + 144000 + 1000, true, false, false, EFBIG},
        {"the footer", essence + 3 * 144000 + 100, true, true, false, EFBIG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        struct rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
        bool header = false, frames = false, footer = false;
        {
            // The guard restores the limit and the signal and closes fd on leaving the block, also
            // when an ASSERT inside returns early, so later cases run with no limit.
            const testtools::AtExit restore([&] {
                setrlimit(RLIMIT_FSIZE, &saved);
                std::signal(SIGXFSZ, previous);
                close(fd);
            });
            struct rlimit limit = saved;
            // A soft limit cannot exceed the hard one, so RLIM_INFINITY is capped at
            // saved.rlim_max.
            limit.rlim_cur = std::min(c.sizeLimit, saved.rlim_max);
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
            header = w.WriteHeader(fd, Header(9, 3, 25, 1));
            if (header) {
                frames = true;
                for (auto& frame : BlankFrames(9, 3))
                    frames = w.WriteFrame(fd, frame.data(), 9, 144000) && frames;
                footer = w.WriteFooter(fd, 144000, 25, 1, 9);
            }
            // Calls that set errno otherwise do not touch the kept reason.
            errno = EINTR;
            // MarkComplete succeeds exactly when the footer did.
            EXPECT_EQ(w.MarkComplete(fd), c.footer);
        }
        EXPECT_EQ(header, c.header);
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(footer, c.footer);
        // The clean case expects 0 after cases that failed, so each header clears the kept reason.
        EXPECT_EQ(w.LastError(), c.error) << std::strerror(w.LastError());
    }
    // A frame refused is no failure of the system.
    w.Init(MxfWriter::KindVideo);
    std::vector<uint8_t> frame(143999);
    // A 143999-byte frame for format 9 is refused before any write, so LastError stays 0 even with
    // descriptor -1.
    EXPECT_FALSE(w.WriteFrame(-1, frame.data(), 9, 143999));
    EXPECT_EQ(w.LastError(), 0);
}

TEST_F(WriterLayout, FramesOfTheWrongSizeOrMissingAreRefused) {
    auto out = UnbufferedFile::Open(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    ASSERT_TRUE(out);
    MxfWriter w;
    w.Init(MxfWriter::KindVideo);
    std::vector<uint8_t> frame(144000);
    // Refused in turn: no data, a size one short of format 9's 144000, format 1 whose frames are
    // 480000 bytes, and format 0; none of these reaches the file.
    EXPECT_FALSE(w.WriteFrame(*out, nullptr, 9, 144000));
    EXPECT_FALSE(w.WriteFrame(*out, frame.data(), 9, 143999));
    EXPECT_FALSE(w.WriteFrame(*out, frame.data(), 1, 144000));
    EXPECT_FALSE(w.WriteFrame(*out, frame.data(), 0, 144000));
    EXPECT_TRUE(out->Close());
    EXPECT_EQ(ReadBytes(path).size(), 0u);
}

TEST(DifTimecode, AdvancesByTheFrameBase) {
    struct Case {
        int format, rate;
        int h, m, s, f;
        int eh, em, es, ef;
    };
    // 23:59:59:29 at base 30 wraps to 00:00:00:00. At rate 50, frame 24 rolls to the next second,
    // so that rate counts to 25. Formats 6 and 10 step the frame field to 25 and 24 instead of
    // rolling.
    const Case cases[] = {
        {1, 30, 23, 59, 59, 29, 0, 0, 0, 0}, {1, 30, 0, 0, 0, 28, 0, 0, 0, 29},
        {1, 24, 0, 0, 0, 23, 0, 0, 1, 0},    {2, 24, 0, 0, 0, 23, 0, 0, 1, 0},
        {3, 25, 0, 0, 59, 24, 0, 1, 0, 0},   {4, 50, 0, 0, 0, 24, 0, 0, 1, 0},
        {6, 25, 0, 0, 0, 24, 0, 0, 0, 25},   {7, 25, 1, 59, 59, 24, 2, 0, 0, 0},
        {10, 24, 0, 0, 0, 23, 0, 0, 0, 24},  {5, 24, 0, 0, 0, 23, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        MxfWriter w;
        w.SetDifTimecode(c.h, c.m, c.s, c.f, 0);
        w.AdvanceDifTimecode(c.format, c.rate);
        const DifTimecodeState s = w.GetDifTimecode();
        EXPECT_EQ(s.hourTens * 10 + s.hourUnits, c.eh);
        EXPECT_EQ(s.minuteTens * 10 + s.minuteUnits, c.em);
        EXPECT_EQ(s.secondTens * 10 + s.secondUnits, c.es);
        EXPECT_EQ(s.frameTens * 10 + s.frameUnits, c.ef);
    }
}

// Each writer keeps its own timecode: two clips written side by side (a card's video and a proxy,
// say) do not advance each other's, and the process's timecode is left alone.
TEST(DifTimecode, EachWriterHasItsOwn) {
    // The process-wide state is read before and after to show that writers leave it alone.
    const DifTimecodeState process = LoadDifTimecodeState();
    MxfWriter a, b;
    a.SetDifTimecode(1, 0, 0, 0, 0);
    b.SetDifTimecode(2, 0, 0, 10, 0);
    // Two advances take a from 01:00:00:00 to frame 2, while b keeps 02:00:00:10.
    a.AdvanceDifTimecode(1, 30);
    a.AdvanceDifTimecode(1, 30);
    EXPECT_EQ(a.GetDifTimecode().frameUnits, 2);
    EXPECT_EQ(b.GetDifTimecode().hourUnits, 2);
    EXPECT_EQ(b.GetDifTimecode().frameTens * 10 + b.GetDifTimecode().frameUnits, 10);
    const DifTimecodeState after = LoadDifTimecodeState();
    EXPECT_EQ(after.frameUnits, process.frameUnits);
    EXPECT_EQ(after.hourUnits, process.hourUnits);
}

TEST(DifTimecode, StampKeepsTheHighBits) {
    auto frames = DifFrames(9);
    ASSERT_FALSE(frames.empty());
    auto& frame = frames[0];
    // Mark bit 7 of every byte that follows a timecode pack header, and bit 6 of the hours byte.
    size_t packs = 0;
    // Sequences are 12000 bytes apart. The loop looks in 80-byte blocks 1 and 2 of each, at six
    // 8-byte slots starting 6 bytes in, for packs whose first byte is 0x13.
    for (size_t seq = 0; seq < 12; ++seq)
        for (size_t j = 0; j < 2; ++j)
            for (size_t k = 0; k < 6; ++k) {
                uint8_t* p = frame.data() + 12000 * seq + 80 + 80 * j + 6 + 8 * k;
                if (p[0] != 0x13)
                    continue;
                ++packs;
                p[1] |= 0x80, p[2] |= 0x80, p[3] |= 0x80, p[4] |= 0xC0;
            }
    ASSERT_GT(packs, 0u);
    MxfWriter w;
    w.SetDifTimecode(12, 34, 56, 21, 0);
    w.StampDifTimecode(9, 1, frame.data(), frame.size());
    int32_t h = 0, m = 0, s = 0, f = 0, drop = 0;
    // ReadDVTimecodePack returns 1 when it finds a pack; the stamped digits must come back even
    // though the marked high bits stay set.
    ASSERT_EQ(ReadDVTimecodePack(&h, &m, &s, &f, &drop, frame.data(), frame.size()), 1);
    EXPECT_EQ(h, 12);
    EXPECT_EQ(m, 34);
    EXPECT_EQ(s, 56);
    EXPECT_EQ(f, 21);
    // The drop value read back is 64, which matches bit 6 of the hours byte marked above rather
    // than the 0 given to SetDifTimecode.
    EXPECT_EQ(drop, 64);
    // Offsets 111 and 114 are bytes 1 and 4 of the slot at 80 + 6 + 8 x 3 = 110 in sequence 0,
    // which the check takes to hold a marked pack.
    EXPECT_EQ(frame[111] & 0x80, 0x80);
    EXPECT_EQ(frame[114] & 0xC0, 0xC0);
    // A frame cut short is stamped only where whole sequences lie.
    std::vector<uint8_t> part(frame.begin(), frame.begin() + 11999);
    const auto before = part;
    w.StampDifTimecode(9, 0, part.data(), part.size());
    EXPECT_EQ(part, before);
}

TEST_F(WriterLayout, Frames720pAlternateChannelPairsAndShareTimecode) {
    auto frames = DifFrames(2);
    // Format 2 frames are 240000 bytes, two 120000-byte halves of ten sequences each.
    ASSERT_EQ(frames.size(), 3u);
    ClipOptions o;
    o.format = 2;
    o.rateNumerator = 60000;
    o.timecode = Timecode(1, 2, 3, 4);
    ASSERT_TRUE(WriteVideoClip(path, frames, o));
    const auto f = ReadBytes(path);
    const int expectedCode[3] = {1, 0, 1}; // channel 0, 2, 0 in the first half
    std::vector<int> tc;
    for (size_t i = 0; i < 3; ++i) {
        const uint8_t* frame = f.data() + 32768 + i * 240000;
        // Bits 2-3 of byte 1 in each half: the first halves read 1, 0, 1 and the second halves 3,
        // 2, 3, so consecutive frames swap channel pairs.
        EXPECT_EQ((frame[1] >> 2) & 3, expectedCode[i]) << i;
        EXPECT_EQ((frame[120000 + 1] >> 2) & 3, expectedCode[i] == 1 ? 3 : 2) << i;
        int32_t h = 0, m = 0, s = 0, fr = 0, drop = 0;
        ASSERT_EQ(ReadDVTimecodePack(&h, &m, &s, &fr, &drop, frame, 240000), 1);
        // Time as a frame count at base 30; at 60000/1001, frames 0 and 1 share a count and frame
        // 2 is one more.
        tc.push_back(((h * 60 + m) * 60 + s) * 30 + fr);
    }
    EXPECT_EQ(tc[0], tc[1]);
    EXPECT_EQ(tc[2], tc[0] + 1);
    EXPECT_EQ(tc[0], ((1 * 60 + 2) * 60 + 3) * 30 + 4);
    // Every video block names its own place, also in the frame whose segments were moved to the
    // other pair: sequence in the high half of ID byte 1, block number 0-134 in ID byte 2.
    for (size_t i = 0; i < 3; ++i)
        for (size_t half = 0; half < 2; ++half)
            for (int sequence = 0; sequence < 10; ++sequence) {
                const uint8_t* seq = f.data() + 32768 + i * 240000 + half * 120000 + size_t(sequence) * 12000;
                int number = 0;
                // 150 blocks of 80 bytes fill a sequence; those whose byte 0 has 4 in its top
                // three bits are video blocks, numbered 0 to 134 within their sequence.
                for (size_t block = 0; block < 150; ++block) {
                    const uint8_t* id = seq + block * 80;
                    if ((id[0] >> 5) != 4)
                        continue;
                    ASSERT_EQ(id[1] >> 4, sequence)
                        << "frame " << i << " half " << half << " block " << block;
                    ASSERT_EQ(id[2], number) << "frame " << i << " half " << half << " block " << block;
                    ++number;
                }
                EXPECT_EQ(number, 135);
            }
}

// Every DIF sequence of every frame carries the running timecode, in its subcode and VAUX packs:
// those a 720/50p frame holds without picture too. 720p at 59.94 and 50 frames a second counts frame
// pairs; at the lower rates each frame is an edit unit of its own.
TEST_F(WriterLayout, FramesCarryTheRunningTimecode) {
    struct Case {
        int format, num, den;
        int frameBase;
        int framesPerCount;
    };
    // The cases with framesPerCount 2 are the two 720p rates that count frame pairs.
    const Case cases[] = {{1, 30000, 1001, 30, 1}, {3, 25, 1, 25, 1},       {7, 25, 1, 25, 1},
                          {8, 30000, 1001, 30, 1}, {9, 25, 1, 25, 1},       {2, 60000, 1001, 30, 2},
                          {2, 30000, 1001, 30, 1}, {2, 24000, 1001, 24, 1}, {4, 50, 1, 25, 2},
                          {4, 25, 1, 25, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.format << " at " << c.num << "/" << c.den);
        auto frames = DifFrames(c.format);
        ASSERT_EQ(frames.size(), 3u);
        ASSERT_TRUE(WriteVideoClip(path, frames,
                                   {.format = c.format,
                                    .rateNumerator = c.num,
                                    .rateDenominator = c.den,
                                    .timecode = Timecode(10, 59, 59, c.frameBase - 2)}));
        const auto f = ReadBytes(path);
        const size_t n = size_t(FrameBytesTable[c.format]);
        // The start is two frames before the second rolls over. With one frame per count the third
        // frame reads 11:00:00:00; with two, the frames read base-2, base-2 and base-1 within
        // 10:59:59.
        const testtools::DifTimecode start{10, 59, 59, c.frameBase - 2};
        for (size_t i = 0; i < 3; ++i) {
            const testtools::DifTimecode want = testtools::DifTimecode::FromCount(
                start.Count(c.frameBase) + int64_t(i) / c.framesPerCount, c.frameBase);
            const auto sequences = testtools::ReadDifFramePacks(f.data() + 32768 + i * n, n);
            // Each 12000-byte sequence must carry the pack, including sequences that hold no
            // picture.
            ASSERT_EQ(sequences.size(), n / 12000);
            for (size_t q = 0; q < sequences.size(); ++q) {
                testtools::DifTimecode got;
                ASSERT_TRUE(sequences[q].Timecode(&got)) << "frame " << i << " sequence " << q;
                EXPECT_EQ(got.Text(), want.Text()) << "frame " << i << " sequence " << q;
            }
        }
    }
}

} // namespace
