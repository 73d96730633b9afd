// The AVI writer's byte layout: the fixed header positions the card writer's reader depends on,
// segments, both kinds of index, the INFO and timecode lists, the rate patch, and failures.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/resource.h>
#include <csignal>

#include "avi_test_support.h"
#include "AviWriter.h"

using namespace avitest;

namespace {

struct Segment {
    int64_t at;
    uint32_t size;
    std::string form;
};

// The top-level RIFF chunks of a file, each found from the size of the one before.
std::vector<Segment> Segments(const FileReader& f) {
    std::vector<Segment> out;
    int64_t at = 0;
    while (at + 12 <= f.Size()) {
        EXPECT_EQ(f.Text(at, 4), "RIFF") << "at " << at;
        if (f.Text(at, 4) != "RIFF")
            break;
        out.push_back({at, f.U32(at + 4), f.Text(at + 8, 4)});
        at += 8 + int64_t(f.U32(at + 4));
    }
    EXPECT_EQ(at, f.Size()) << "the last segment ends where the file ends";
    return out;
}

// A whole clip written the converter's way: audio chunk, then video chunk, per frame.
struct ClipSetup {
    DWORD frames = 3;
    DWORD scale = 1000;
    DWORD rate = 25000;
    std::string source = "/media/card/CONTENTS/VIDEO/0001AB.MXF";
    int64_t startTime = 0;
    DWORD nominalSize = 144000;
    bool silent = false;
};

bool WriteClip(const std::string& path, const ClipSetup& clip, const std::vector<std::vector<uint8_t>>& video,
               const std::vector<std::vector<uint8_t>>& audio) {
    if (!AviWriterOpen(path.c_str(), clip.frames, clip.scale, clip.rate, 16.0f / 9, clip.source,
                       clip.startTime, VideoFormat(720, 576, "dvsd", clip.nominalSize), clip.silent))
        return false;
    bool ok = true;
    for (size_t i = 0; i < video.size(); ++i) {
        if (i < audio.size())
            ok = AviWriteAudioChunk(AudioId, audio[i].data(), DWORD(audio[i].size())) && ok;
        ok = AviWriteVideoFrame(video[i].data(), DWORD(video[i].size())) && ok;
    }
    ok = AviSetFrameRate(LONG(clip.rate), LONG(clip.scale)) && ok;
    return AviWriterClose() && ok;
}

std::vector<std::vector<uint8_t>> Pattern(size_t count, size_t size, uint8_t seed) {
    std::vector<std::vector<uint8_t>> out(count, std::vector<uint8_t>(size));
    for (size_t i = 0; i < count; ++i)
        for (size_t j = 0; j < size; ++j)
            out[i][j] = uint8_t(seed + i * 7 + j * 13);
    return out;
}

class AviWriterLayout : public ::testing::Test {
protected:
    TempFolder folder;
};

TEST_F(AviWriterLayout, HeaderWithAudioStandsAtItsFixedPositions) {
    const std::string path = folder.File("a.avi");
    ASSERT_TRUE(WriteClip(path, {}, Pattern(3, 1000, 1), Pattern(3, 7680, 2)));
    FileReader f(path);
    struct Field {
        int64_t at;
        const char* fourcc;
        int64_t size; // -1: not checked
    };
    const Field fields[] = {
        {0, "RIFF", -1},         {8, "AVI ", -1},        {12, "LIST", 96768},
        {20, "hdrl", -1},        {24, "avih", 56},       {88, "LIST", 32372},
        {96, "strl", -1},        {100, "strh", 56},      {108, "vids", -1},
        {112, "dvsd", -1},       {164, "strf", 40},      {212, "indx", 32248},
        {32468, "LIST", 32360},  {32476, "strl", -1},    {32480, "strh", 56},
        {32488, "auds", -1},     {32544, "strf", 18},    {32570, "JUNK", 2},
        {32580, "indx", 32248},  {64836, "LIST", 260},   {64844, "odml", -1},
        {64848, "dmlh", 248},    {65104, "JUNK", 31676}, {96788, "LIST", 8192},
        {96796, "INFO", -1},     {96800, "TAPE", -1},    {104988, "LIST", 152},
        {104996, "Tdat", -1},    {105000, "tc_O", 18},   {105026, "tc_A", 18},
        {105052, "rn_O", 40},    {105100, "rn_A", 40},   {105148, "JUNK", 96},
        {105252, "LIST", -1},    {105260, "movi", -1},   {105264, "ix00", 32248},
        {137520, "ix01", 32248}, {169776, "01wb", 7680}, {169776 + 8 + 7680, "00db", 1000},
    };
    for (const Field& field : fields) {
        EXPECT_EQ(f.Text(field.at, 4), field.fourcc) << "at " << field.at;
        if (field.size >= 0) {
            EXPECT_EQ(f.U32(field.at + 4), uint32_t(field.size)) << "size at " << field.at;
        }
    }
    // Main header, video stream header and format, audio format.
    EXPECT_EQ(f.U32(32), 40000u);       // microseconds per frame at 25 fps
    EXPECT_EQ(f.U32(36), 144000u * 25); // max bytes per second
    EXPECT_EQ(f.U32(44), 0x810u);       // flags
    EXPECT_EQ(f.U32(48), 3u);           // total frames
    EXPECT_EQ(f.U32(56), 2u);           // streams
    EXPECT_EQ(f.U32(60), 2u * 7680);    // suggested buffer: twice the largest chunk
    EXPECT_EQ(f.U32(64), 720u);
    EXPECT_EQ(f.U32(68), 576u);
    EXPECT_EQ(f.U32(128), 1000u);           // scale
    EXPECT_EQ(f.U32(132), 25000u);          // rate
    EXPECT_EQ(f.U32(140), 3u);              // length
    EXPECT_EQ(f.U32(144), 1000u + 16);      // suggested buffer
    EXPECT_EQ(f.U16(160), 720u);            // rcFrame right
    EXPECT_EQ(f.U16(162), 576u);            // rcFrame bottom
    EXPECT_EQ(f.U32(172), 40u);             // biSize
    EXPECT_EQ(f.Text(188, 4), "dvsd");      // biCompression
    EXPECT_EQ(f.U32(192), 720u * 576 * 3);  // biSizeImage
    EXPECT_EQ(f.U32(196), 50000u);          // kept pixels per metre
    EXPECT_EQ(f.U32(32508), 4u);            // audio scale
    EXPECT_EQ(f.U32(32512), 192000u);       // audio rate
    EXPECT_EQ(f.U32(32520), 3u * 7680 / 4); // audio length in sample frames
    EXPECT_EQ(f.U32(32524), 7680u + 16);    // audio suggested buffer
    EXPECT_EQ(f.U32(32532), 4u);            // audio sample size
    EXPECT_EQ(f.U16(32552), 1u);            // PCM
    EXPECT_EQ(f.U16(32554), 2u);            // channels
    EXPECT_EQ(f.U32(32556), 48000u);
    EXPECT_EQ(f.U32(32560), 192000u);
    EXPECT_EQ(f.U16(32564), 4u);
    EXPECT_EQ(f.U16(32566), 16u);
    EXPECT_EQ(f.U32(64856), 3u); // dmlh total frames
    // One segment, its size covering the whole file.
    const auto segments = Segments(f);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].form, "AVI ");
}

TEST_F(AviWriterLayout, SilentClipHasOneStreamAndItsFirstChunkAt137520) {
    const std::string path = folder.File("s.avi");
    ClipSetup clip;
    clip.silent = true;
    ASSERT_TRUE(WriteClip(path, clip, Pattern(2, 500, 3), {}));
    FileReader f(path);
    EXPECT_EQ(f.U32(56), 1u);
    EXPECT_EQ(f.Text(32468, 4), "LIST");
    EXPECT_EQ(f.Text(32476, 4), "odml");
    EXPECT_EQ(f.Text(32736, 4), "JUNK");
    EXPECT_EQ(f.U32(32740), 64044u);
    EXPECT_EQ(f.Text(96788, 4), "LIST");
    EXPECT_EQ(f.Text(96796, 4), "INFO");
    EXPECT_EQ(f.Text(104996, 4), "Tdat");
    EXPECT_EQ(f.Text(105260, 4), "movi");
    EXPECT_EQ(f.Text(105264, 4), "ix00");
    EXPECT_EQ(f.Text(137520, 4), "00db");
    // A silent file takes no audio chunk and does not fail for one.
    ASSERT_TRUE(
        AviWriterOpen(path.c_str(), 1, 1000, 25000, 1.0f, "x", 0, VideoFormat(720, 576, "dvsd", 500), true));
    const uint8_t sound[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(AviWriteAudioChunk(AudioId, sound, 8));
    EXPECT_TRUE(AviWriteVideoFrame(sound, 8));
    EXPECT_TRUE(AviWriterClose());
    FileReader g(path);
    EXPECT_EQ(g.Text(137520, 4), "00db");
}

TEST_F(AviWriterLayout, OddChunksAreNotPaddedAndBothIndexesPointAtThem) {
    const std::string path = folder.File("odd.avi");
    // Chunk sizes 7 (audio), 13 (video), 7, 13: each header follows the odd data directly.
    ASSERT_TRUE(WriteClip(path, {}, Pattern(2, 13, 4), Pattern(2, 7, 5)));
    FileReader f(path);
    const int64_t a0 = 169776, v0 = a0 + 8 + 7, a1 = v0 + 8 + 13, v1 = a1 + 8 + 7;
    EXPECT_EQ(f.Text(a0, 4), "01wb");
    EXPECT_EQ(f.Text(v0, 4), "00db");
    EXPECT_EQ(f.Text(a1, 4), "01wb");
    EXPECT_EQ(f.Text(v1, 4), "00db");
    const int64_t idx1 = v1 + 8 + 13;
    ASSERT_EQ(f.Text(idx1, 4), "idx1");
    ASSERT_EQ(f.U32(idx1 + 4), 5u * 16);
    EXPECT_EQ(f.Text(idx1 + 8, 4), "7Fxx");
    EXPECT_EQ(f.U32(idx1 + 8 + 8), 105264u); // the first movi placeholder
    const struct {
        const char* id;
        uint32_t flags;
        int64_t at;
        uint32_t size;
    } entries[] = {{"01wb", 0, a0, 7}, {"00db", 0x10, v0, 13}, {"01wb", 0, a1, 7}, {"00db", 0x10, v1, 13}};
    for (size_t i = 0; i < 4; ++i) {
        const int64_t e = idx1 + 8 + 16 * int64_t(i + 1);
        EXPECT_EQ(f.Text(e, 4), entries[i].id);
        EXPECT_EQ(f.U32(e + 4), entries[i].flags);
        EXPECT_EQ(f.U32(e + 8), uint32_t(entries[i].at));
        EXPECT_EQ(f.U32(e + 12), entries[i].size);
    }
    EXPECT_EQ(f.Size(), idx1 + 8 + 80) << "the file ends after idx1";
    // Standard indexes: base = header of the first chunk of the kind, offsets to the data.
    const struct {
        int64_t at;
        const char* id;
        const char* chunk;
        int64_t first, second;
        uint32_t size;
    } ix[] = {{105264, "ix00", "00db", v0, v1, 13}, {137520, "ix01", "01wb", a0, a1, 7}};
    for (const auto& x : ix) {
        EXPECT_EQ(f.Text(x.at, 4), x.id);
        EXPECT_EQ(f.U16(x.at + 8), 2u);
        EXPECT_EQ(f.Bytes(x.at + 10, 2), (std::vector<uint8_t>{0, 1}));
        EXPECT_EQ(f.U32(x.at + 12), 2u);
        EXPECT_EQ(f.Text(x.at + 16, 4), x.chunk);
        const int64_t base = int64_t(f.LE(x.at + 20, 8));
        EXPECT_EQ(base, x.first);
        EXPECT_EQ(base + f.U32(x.at + 32), x.first + 8);
        EXPECT_EQ(f.U32(x.at + 36), x.size);
        EXPECT_EQ(base + f.U32(x.at + 40), x.second + 8);
    }
    // Super indexes: one entry each, pointing at the standard indexes.
    EXPECT_EQ(f.U32(224), 1u);
    EXPECT_EQ(f.LE(244, 8), 105264u);
    EXPECT_EQ(f.U32(252), 32256u);
    EXPECT_EQ(f.U32(256), 2u);
    EXPECT_EQ(f.U32(32592), 1u);
    EXPECT_EQ(f.LE(32612, 8), 137520u);
    EXPECT_EQ(f.U32(32624), 2u); // 7 bytes make one whole sample frame per chunk
}

TEST_F(AviWriterLayout, SilentClipSplitsIntoSegmentsOfTheFrameLimit) {
    const std::string path = folder.File("seg.avi");
    ClipSetup clip;
    clip.frames = 3501;
    clip.nominalSize = 1048576; // 1024 frames per segment
    clip.silent = true;
    // Zero frames keep this 1.75 GB file sparse.
    const std::vector<uint8_t> frame(500000, 0);
    ASSERT_TRUE(AviWriterOpen(path.c_str(), clip.frames, clip.scale, clip.rate, 1.0f, clip.source, 0,
                              VideoFormat(720, 576, "dvsd", clip.nominalSize), true));
    for (int i = 0; i < 3501; ++i)
        ASSERT_TRUE(AviWriteVideoFrame(frame.data(), DWORD(frame.size()))) << i;
    ASSERT_TRUE(AviWriterClose());
    FileReader f(path);
    const auto segments = Segments(f);
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(segments[0].form, "AVI ");
    const uint32_t durations[] = {1024, 1024, 1024, 429};
    // The super index was announced for 4 segments at open and holds exactly these.
    EXPECT_EQ(f.U32(224), 4u);
    for (size_t s = 0; s < 4; ++s) {
        if (s > 0) {
            EXPECT_EQ(segments[s].form, "AVIX");
        }
        const int64_t movi = s == 0 ? 105252 : segments[s].at + 12;
        EXPECT_EQ(f.Text(movi, 4), "LIST");
        EXPECT_EQ(f.Text(movi + 8, 4), "movi");
        const int64_t ix00 = movi + 12;
        EXPECT_EQ(f.Text(ix00, 4), "ix00");
        EXPECT_EQ(f.U32(ix00 + 12), durations[s]);
        const int64_t moviEnd = movi + 8 + f.U32(movi + 4);
        // Only the first segment carries idx1, right after its movi list.
        if (s == 0) {
            EXPECT_EQ(f.Text(moviEnd, 4), "idx1");
            EXPECT_EQ(f.U32(moviEnd + 4), (1024u + 1) * 16);
        } else {
            EXPECT_EQ(moviEnd, segments[s].at + 8 + segments[s].size);
        }
        const int64_t entry = 244 + int64_t(s) * 16;
        EXPECT_EQ(int64_t(f.LE(entry, 8)), ix00);
        EXPECT_EQ(f.U32(entry + 8), 32256u);
        EXPECT_EQ(f.U32(entry + 12), durations[s]);
    }
    EXPECT_EQ(f.U32(48), 3501u);
    EXPECT_EQ(f.U32(32488), 3501u); // dmlh of a silent file
}

TEST_F(AviWriterLayout, AudioSegmentsCountSampleFrames) {
    const std::string path = folder.File("aseg.avi");
    ClipSetup clip;
    clip.frames = 25;
    clip.nominalSize = avi::SegmentDataLimit / 10; // 10 chunks of a kind per segment
    ASSERT_TRUE(WriteClip(path, clip, Pattern(25, 300, 6), Pattern(25, 7680, 7)));
    FileReader f(path);
    const auto segments = Segments(f);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(f.U32(224), 3u);
    EXPECT_EQ(f.U32(32592), 3u);
    // Whichever kind first reaches the limit closes the segment: the first ends after audio chunk
    // 10 (the audio of a frame comes first), the second after video chunk 10.
    const uint32_t video[] = {9, 10, 6};
    const uint32_t audio[] = {10, 9, 6};
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(f.U32(244 + s * 16 + 12), video[s]);
        EXPECT_EQ(f.U32(32612 + s * 16 + 12), audio[s] * 1920u);
        const int64_t ix00 = int64_t(f.LE(244 + s * 16, 8));
        const int64_t ix01 = int64_t(f.LE(32612 + s * 16, 8));
        EXPECT_EQ(f.Text(ix00, 4), "ix00");
        EXPECT_EQ(f.U32(ix00 + 12), video[s]);
        EXPECT_EQ(f.Text(ix01, 4), "ix01");
        EXPECT_EQ(f.U32(ix01 + 12), audio[s]);
        EXPECT_GT(ix00, segments[size_t(s)].at);
        EXPECT_LT(ix01, segments[size_t(s)].at + 8 + segments[size_t(s)].size);
    }
    EXPECT_EQ(f.U32(32520), 25u * 1920);
    EXPECT_EQ(f.U32(140), 25u);
}

TEST_F(AviWriterLayout, ShortClipAnnouncesOnlyTheSegmentsItWrote) {
    const std::string path = folder.File("short.avi");
    ClipSetup clip;
    clip.frames = 30; // announced: 3 segments of 10
    clip.nominalSize = avi::SegmentDataLimit / 10;
    ASSERT_TRUE(WriteClip(path, clip, Pattern(12, 100, 8), Pattern(12, 40, 9)));
    FileReader f(path);
    EXPECT_EQ(Segments(f).size(), 2u);
    EXPECT_EQ(f.U32(224), 2u);
    EXPECT_EQ(f.U32(32592), 2u);
    EXPECT_EQ(f.U32(48), 12u);
}

TEST_F(AviWriterLayout, InfoAndTimecodeLists) {
    struct Case {
        DWORD scale, rate;
        int64_t startTime;
        const char* timecode;
    };
    const Case cases[] = {
        {1000, 50000, 360000000000, "10:00:00:00"}, // 50 Hz
        {1000, 25000, 360000000000 + 4 * 400000, "10:00:00:04"},
        {1001, 30000, int64_t(108000) * 10010000 / 30, "01:00:00:00"}, // 29.97 non-drop-frame
        {1001, 24000, 0, "00:00:00:00"},
    };
    for (const Case& c : cases) {
        const std::string path = folder.File("tc.avi");
        ClipSetup clip;
        clip.scale = c.scale;
        clip.rate = c.rate;
        clip.startTime = c.startTime;
        clip.frames = 3;
        ASSERT_TRUE(WriteClip(path, clip, Pattern(3, 10, 1), Pattern(3, 8, 1)));
        FileReader f(path);
        SCOPED_TRACE(c.timecode);
        std::string tc = f.Text(105008, 18);
        EXPECT_EQ(tc, std::string(c.timecode) + std::string(18 - 11, '\0'));
        EXPECT_EQ(f.Text(105034, 18), tc);
        // INFO: TAPE, TCOD, TCDO, VMAJ, VMIN, then JUNK up to the fixed end.
        int64_t at = 96800;
        const std::string tcod = std::to_string(c.startTime);
        const std::string tcdo = std::to_string(c.startTime + int64_t(3) * c.scale * 10000000 / c.rate);
        const std::pair<const char*, std::string> texts[] = {
            {"TAPE", clip.source}, {"TCOD", tcod}, {"TCDO", tcdo}, {"VMAJ", "4"}, {"VMIN", "0"}};
        for (const auto& [id, text] : texts) {
            EXPECT_EQ(f.Text(at, 4), id);
            EXPECT_EQ(f.U32(at + 4), text.size() + 1);
            EXPECT_EQ(f.Text(at + 8, text.size() + 1), text + std::string(1, '\0'));
            at += 8 + int64_t((text.size() + 2) / 2 * 2);
        }
        EXPECT_EQ(f.Text(at, 4), "JUNK");
        EXPECT_EQ(at + 8 + f.U32(at + 4), 104988);
    }
}

TEST_F(AviWriterLayout, SourceNameFieldsTakeFortyBytes) {
    const struct {
        std::string source;
        std::string expected;
    } cases[] = {
        {"SHORT.MXF", "SHORT.MXF" + std::string(31, '\0')},
        {std::string(41, 'p'), std::string(40, 'p')},
        {std::string(40, 'q'), std::string(40, 'q')},
    };
    for (const auto& c : cases) {
        const std::string path = folder.File("rn.avi");
        ClipSetup clip;
        clip.source = c.source;
        ASSERT_TRUE(WriteClip(path, clip, Pattern(1, 10, 1), Pattern(1, 8, 1)));
        FileReader f(path);
        EXPECT_EQ(f.Text(105060, 40), c.expected);
        EXPECT_EQ(f.Text(105108, 40), c.expected);
        EXPECT_EQ(f.Text(105148, 4), "JUNK") << "a full name field leaves the next chunk in place";
    }
    // A path too long for the INFO list is cut there, and the list keeps its size.
    {
        const std::string path = folder.File("long.avi");
        ClipSetup clip;
        clip.source = std::string(20000, 'L');
        ASSERT_TRUE(WriteClip(path, clip, Pattern(1, 10, 1), Pattern(1, 8, 1)));
        FileReader f(path);
        EXPECT_EQ(f.Text(96800, 4), "TAPE");
        EXPECT_LT(f.U32(96804), 8192u);
        EXPECT_EQ(f.Text(104988, 4), "LIST");
        EXPECT_EQ(f.Text(104996, 4), "Tdat");
        EXPECT_EQ(f.Text(105060, 40), std::string(40, 'L'));
        EXPECT_EQ(f.Text(169776, 4), "01wb");
    }
    // The converter hands over a zero-padded 256-byte buffer: the text ends at its first NUL.
    std::string buffer(256, '\0');
    buffer.replace(0, 5, "A.MXF");
    const std::string path = folder.File("buf.avi");
    ClipSetup clip;
    clip.source = buffer;
    ASSERT_TRUE(WriteClip(path, clip, Pattern(1, 10, 1), Pattern(1, 8, 1)));
    FileReader f(path);
    EXPECT_EQ(f.U32(96804), 6u);
    EXPECT_EQ(f.Text(96808, 6), std::string("A.MXF\0", 6));
}

TEST_F(AviWriterLayout, SetFrameRateKeepsRateAndScaleTogether) {
    const std::string path = folder.File("rate.avi");
    ASSERT_TRUE(AviWriterOpen(path.c_str(), 2, 1001, 30000, 1.0f, "s", 0,
                              VideoFormat(720, 480, "dvsd", 120000), true));
    const std::vector<uint8_t> frame(100, 1);
    ASSERT_TRUE(AviWriteVideoFrame(frame.data(), 100));
    // Refused rates change nothing.
    EXPECT_FALSE(AviSetFrameRate(0, 1001));
    EXPECT_FALSE(AviSetFrameRate(-24000, 1001));
    EXPECT_FALSE(AviSetFrameRate(24000, 0));
    EXPECT_FALSE(AviWriteFailed());
    EXPECT_TRUE(AviSetFrameRate(24000, 1001));
    EXPECT_TRUE(AviWriterClose());
    FileReader f(path);
    EXPECT_EQ(f.U32(32), 41708u);
    EXPECT_EQ(f.U32(132), 24000u);
    EXPECT_EQ(f.U32(128), 1001u);

    // A silent clip given a chosen 25 fps after opening at 29.97.
    ASSERT_TRUE(AviWriterOpen(path.c_str(), 2, 1001, 30000, 1.0f, "s", 0,
                              VideoFormat(720, 480, "dvsd", 120000), true));
    ASSERT_TRUE(AviWriteVideoFrame(frame.data(), 100));
    EXPECT_TRUE(AviSetFrameRate(25000, 1000));
    EXPECT_TRUE(AviWriterClose());
    FileReader g(path);
    EXPECT_EQ(g.U32(32), 40000u);
    EXPECT_EQ(g.U32(128), 1000u);
    EXPECT_EQ(g.U32(132), 25000u);
    // Without an open file there is nothing to set.
    EXPECT_FALSE(AviSetFrameRate(25000, 1000));
}

TEST_F(AviWriterLayout, OpenRefusesRatesOfZero) {
    const std::string path = folder.File("zero.avi");
    const BITMAPINFOHEADER format = VideoFormat(720, 576, "dvsd", 144000);
    EXPECT_FALSE(AviWriterOpen(path.c_str(), 1, 1000, 0, 1.0f, "s", 0, format, true));
    EXPECT_FALSE(AviWriterOpen(path.c_str(), 1, 0, 25000, 1.0f, "s", 0, format, true));
    EXPECT_FALSE(AviWriterIsOpen());
    EXPECT_FALSE(AviWriteVideoFrame("x", 1));
    EXPECT_FALSE(AviWriterClose());
    EXPECT_FALSE(AviWriterLastError().empty());
}

TEST_F(AviWriterLayout, AnOlderLongerFileLeavesNoTail) {
    const std::string path = folder.File("old.avi");
    WriteBytes(path, std::vector<uint8_t>(3000000, 0xEE));
    ASSERT_TRUE(WriteClip(path, {}, Pattern(2, 1000, 1), Pattern(2, 7680, 2)));
    FileReader f(path);
    EXPECT_EQ(f.Size(), 8 + int64_t(f.U32(4)));
    EXPECT_EQ(Segments(f).size(), 1u);
}

TEST_F(AviWriterLayout, FileThatCannotBeCreatedFails) {
    const std::string path = folder.File("missing/dir/x.avi");
    EXPECT_FALSE(AviWriterOpen(path.c_str(), 1, 1000, 25000, 1.0f, "s", 0,
                               VideoFormat(720, 576, "dvsd", 144000), true));
    EXPECT_EQ(AviWriterLastError(), "Could not open " + path + " for writing. (No such file or directory)");
    EXPECT_FALSE(AviWriteVideoFrame("x", 1));
    EXPECT_FALSE(AviWriterClose());
}

TEST_F(AviWriterLayout, ASecondOpenLeavesTheFirstFileAlone) {
    const std::string path = folder.File("one.avi");
    const BITMAPINFOHEADER format = VideoFormat(720, 576, "dvsd", 144000);
    ASSERT_TRUE(AviWriterOpen(path.c_str(), 1, 1000, 25000, 1.0f, "s", 0, format, true));
    EXPECT_FALSE(AviWriterOpen(folder.File("two.avi").c_str(), 1, 1000, 25000, 1.0f, "s", 0, format, true));
    EXPECT_TRUE(AviWriteVideoFrame("abcd", 4));
    EXPECT_TRUE(AviWriterClose());
    EXPECT_EQ(FileReader(path).Text(137520, 4), "00db");
}

// A disk that fills up while frames go out: the writes that do not fit fail, and so does the
// close, so the clip is never reported as written, and nothing is left under the AVI's name or its
// part name. Run in a child process whose file size limit stands for the full disk.
// Exit status 0 when the failure was seen where it happened and again at close.
int FillTheDisk(const std::string& path) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{400000, 400000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::vector<uint8_t> frame(20000, 0x55);
    const bool opened = AviWriterOpen(path.c_str(), 40, 1000, 25000, 1.0f, "s", 0,
                                      VideoFormat(720, 576, "dvsd", 20000), true);
    int failedAt = -1;
    for (int i = 0; i < 40 && failedAt < 0; ++i)
        if (!AviWriteVideoFrame(frame.data(), DWORD(frame.size())))
            failedAt = i;
    const bool laterFails = !AviWriteVideoFrame(frame.data(), DWORD(frame.size()));
    const bool closed = AviWriterClose();
    const bool told = AviWriterLastError().find("Write AVI file error") == 0;
    const bool nothingLeft = !std::filesystem::exists(path) && !std::filesystem::exists(path + ".part");
    return opened && failedAt > 0 && laterFails && !closed && told && nothingLeft ? 0 : 1;
}

TEST_F(AviWriterLayout, WriteFailureIsReportedThroughClose) {
    const std::string path = folder.File("full.avi");
    EXPECT_EXIT(std::exit(FillTheDisk(path)), ::testing::ExitedWithCode(0), "");
}

// Until the close the file has only its part name; a file given up leaves the older one of its name.
TEST_F(AviWriterLayout, TheAviTakesItsNameOnlyWhenClosed) {
    const std::string path = folder.File("clip.avi");
    const std::vector<uint8_t> older(1000, 0x77);
    WriteBytes(path, older);
    const BITMAPINFOHEADER format = VideoFormat(720, 576, "dvsd", 144000);
    ASSERT_TRUE(AviWriterOpen(path.c_str(), 2, 1000, 25000, 1.0f, "s", 0, format, true));
    EXPECT_TRUE(AviWriteVideoFrame("abcd", 4));
    EXPECT_TRUE(FileReader(path + ".part").Text(137520, 4) == "00db");
    AviWriterAbandon();
    EXPECT_FALSE(AviWriterIsOpen());
    EXPECT_TRUE(ReadBytes(path) == older);
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));

    ASSERT_TRUE(AviWriterOpen(path.c_str(), 2, 1000, 25000, 1.0f, "s", 0, format, true));
    EXPECT_TRUE(AviWriteVideoFrame("abcd", 4));
    EXPECT_TRUE(ReadBytes(path) == older);
    EXPECT_TRUE(AviWriterClose());
    EXPECT_EQ(FileReader(path).Text(137520, 4), "00db");
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
}

// Frames copied from another file, whole or behind a head from memory, give the same file byte for
// byte as the same frames handed over in memory; that includes a frame of zeros large enough to be
// left as a hole, and chunks that cross into a second segment.
TEST_F(AviWriterLayout, FramesCopiedFromAFileMatchFramesFromMemory) {
    const size_t frameBytes = 70000;
    const DWORD headBytes = 512;
    std::vector<std::vector<uint8_t>> video = Pattern(7, frameBytes, 3);
    std::fill(video[4].begin(), video[4].end(), uint8_t(0));
    const std::vector<std::vector<uint8_t>> audio = Pattern(7, 6406, 90);
    std::vector<uint8_t> source(100); // the frames lie at an offset, as in an MXF file
    for (const auto& v : video)
        source.insert(source.end(), v.begin(), v.end());
    const std::string sourcePath = folder.File("source.mxf");
    WriteBytes(sourcePath, source);
    const int fd = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    // Three frames a segment: the copies go on past segment closes.
    ClipSetup clip;
    clip.frames = 7;
    clip.nominalSize = avi::SegmentDataLimit / 3;
    const std::string fromMemory = folder.File("memory.avi");
    ASSERT_TRUE(WriteClip(fromMemory, clip, video, audio)) << AviWriterLastError();
    const std::string copied = folder.File("copied.avi");
    ASSERT_TRUE(AviWriterOpen(copied.c_str(), clip.frames, clip.scale, clip.rate, 1.0f, clip.source, 0,
                              VideoFormat(720, 576, "dvsd", clip.nominalSize), false));
    for (size_t i = 0; i < video.size(); ++i) {
        ASSERT_TRUE(AviWriteAudioChunk(AudioId, audio[i].data(), DWORD(audio[i].size())));
        const int64_t at = 100 + int64_t(i * frameBytes);
        // Odd frames bring their head from memory, even ones come wholly from the file.
        if (i % 2)
            ASSERT_TRUE(AviWriteVideoFrameFrom(video[i].data(), headBytes, fd, at + headBytes,
                                               DWORD(frameBytes - headBytes)));
        else
            ASSERT_TRUE(AviWriteVideoFrameFrom(nullptr, 0, fd, at, DWORD(frameBytes)));
    }
    ASSERT_TRUE(AviSetFrameRate(LONG(clip.rate), LONG(clip.scale)));
    ASSERT_TRUE(AviWriterClose()) << AviWriterLastError();
    ::close(fd);
    EXPECT_TRUE(ReadBytes(copied) == ReadBytes(fromMemory));
}

// A source that ends inside the frame fails the file: nothing is put under the AVI's name.
TEST_F(AviWriterLayout, ASourceThatEndsInsideAFrameFailsTheFile) {
    const std::string sourcePath = folder.File("short.mxf");
    WriteBytes(sourcePath, std::vector<uint8_t>(1000, 5));
    const int fd = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string path = folder.File("cut.avi");
    ASSERT_TRUE(AviWriterOpen(path.c_str(), 2, 1000, 25000, 1.0f, "s", 0,
                              VideoFormat(720, 576, "dvsd", 144000), true));
    EXPECT_TRUE(AviWriteVideoFrameFrom(nullptr, 0, fd, 0, 1000));
    EXPECT_FALSE(AviWriteVideoFrameFrom("head", 4, fd, 500, 1000));
    EXPECT_NE(AviWriterLastError().find("ended inside a frame"), std::string::npos) << AviWriterLastError();
    EXPECT_FALSE(AviWriteVideoFrameFrom(nullptr, 0, -1, 0, 10));
    EXPECT_FALSE(AviWriterClose());
    ::close(fd);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
}

TEST_F(AviWriterLayout, OversizedChunkIsRefused) {
    const std::string path = folder.File("big.avi");
    ASSERT_TRUE(AviWriterOpen(path.c_str(), 1, 1000, 25000, 1.0f, "s", 0,
                              VideoFormat(720, 576, "dvsd", 144000), true));
    const uint8_t byte = 0;
    EXPECT_FALSE(AviWriteVideoFrame(&byte, avi::MaxChunkLength + 1));
    EXPECT_FALSE(AviWriterClose());
}

} // namespace
