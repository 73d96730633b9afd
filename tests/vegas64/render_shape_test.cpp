// What the render program keeps of a source as an editor keeps it on its timeline: the picture's
// shape in the frame, every sound channel in the card's pair, and the lists' rows that are no
// templates; checked against ffmpeg's own decoding of the card it writes. And ffmpeg's words passed on
// as ffmpeg's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "RegistryValues.h"
#include "oracle_skip.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "vegas64_test_support.h"

namespace {

using vegas64test::RunRender;

// The first picture of a clip's video as ffmpeg decodes it, scaled to width x height, one byte of
// luma a pixel, top row first.
std::vector<uint8_t> FirstPictureLuma(const std::string& clip, int width, int height) {
    const std::string raw = clip + ".gray";
    testtools::RunCommand("ffmpeg -v error -y -i " + testtools::Quote(clip) +
                          " -frames:v 1 -vf scale=" + std::to_string(width) + ":" + std::to_string(height) +
                          ",format=gray -f rawvideo " + testtools::Quote(raw));
    return testtools::ReadBytes(raw);
}

// A white picture in black bars: where its middle row and middle column turn white.
struct Extent {
    int left = -1, right = -1, top = -1, bottom = -1; // the last ones inclusive
};
Extent WhiteExtent(const std::vector<uint8_t>& luma, int width, int height) {
    Extent e;
    const auto white = [&](int x, int y) { return luma[size_t(y) * size_t(width) + size_t(x)] > 128; };
    for (int x = 0; x < width; ++x)
        if (white(x, height / 2)) {
            e.left = e.left < 0 ? x : e.left;
            e.right = x;
        }
    for (int y = 0; y < height; ++y)
        if (white(width / 2, y)) {
            e.top = e.top < 0 ? y : e.top;
            e.bottom = y;
        }
    return e;
}

// A white source of another shape than the frame keeps its shape, centred in black bars; one of the
// frame's shape (in either convention of standard-definition pixel aspects) fills it.
TEST(RenderShape, APictureKeepsItsShapeInTheFrame) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testtools::HaveTool(tool))
            ORV_ORACLE_MISSING() << tool << " not on PATH";
    testtools::TempFolder folder;
    struct Case {
        const char* name;
        const char* size;
        const char* sar;
        const char* templateName;
        int width, height; // the frame as it is shown
        Extent picture;
    };
    const Case cases[] = {
        // 4:3 (720x480 at 8:9) into 16:9 HD: 960 of 1280 columns.
        {"sd43", "720x480", "8/9", "DVCPROHD 720p50", 1280, 720, {160, 1119, 0, 719}},
        // Portrait into HD: 406 columns in the middle.
        {"portrait", "1080x1920", "1", "DVCPROHD 720p50", 1280, 720, {437, 842, 0, 719}},
        // 16:9 into a 4:3 SD frame: 432 of 576 rows, the bar above an even number of rows.
        {"wide", "640x360", "1", "DVCPRO50 PAL 25p 4:3", 720, 576, {0, 719, 72, 503}},
        // A 4:3 picture into 16:9 SD: 540 of 720 columns.
        {"sd43in169", "720x576", "16/15", "DVCPRO50 PAL 25p 16:9", 720, 576, {90, 629, 0, 575}},
        // The frame's own shape fills it: at ffmpeg's and at the ITU's pixel aspect, and at HD.
        {"pal43", "720x576", "16/15", "DVCPRO50 PAL 25p 4:3", 720, 576, {0, 719, 0, 575}},
        {"pal43itu", "720x576", "59/54", "DVCPRO50 PAL 25p 4:3", 720, 576, {0, 719, 0, 575}},
        {"hd", "640x360", "1", "DVCPROHD 720p50", 1280, 720, {0, 1279, 0, 719}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = folder.File(std::string(c.name) + ".nut");
        testtools::RunCommand("ffmpeg -v error -y -f lavfi -i color=white:s=" + std::string(c.size) +
                              ":r=25:d=0.08 -vf setsar=" + c.sar + " -c:v ffv1 " + testtools::Quote(input));
        int status = -1;
        const std::string said =
            RunRender("-t '" + std::string(c.templateName) + "' " + testtools::Quote(input) + " " +
                          testtools::Quote(folder.File(std::string(c.name) + ".mxf")),
                      &status);
        ASSERT_EQ(status, 0) << said;
        const std::vector<uint8_t> luma = FirstPictureLuma(
            folder.File(std::string(c.name) + "/CONTENTS/VIDEO/0001AA.MXF"), c.width, c.height);
        ASSERT_EQ(luma.size(), size_t(c.width) * size_t(c.height));
        const Extent got = WhiteExtent(luma, c.width, c.height);
        // The encoder softens an edge by a pixel or two.
        EXPECT_NEAR(got.left, c.picture.left, 3);
        EXPECT_NEAR(got.right, c.picture.right, 3);
        EXPECT_NEAR(got.top, c.picture.top, 3);
        EXPECT_NEAR(got.bottom, c.picture.bottom, 3);
        // The bars are black.
        for (int x = 0; x + 4 < c.picture.left; ++x)
            ASSERT_LT(luma[size_t(c.height / 2) * size_t(c.width) + size_t(x)], 40) << "column " << x;
        for (int y = 0; y + 4 < c.picture.top; ++y)
            ASSERT_LT(luma[size_t(y) * size_t(c.width) + size_t(c.width / 2)], 40) << "row " << y;
    }
}

// The level of a tone of frequency hertz in 48 kHz samples (Goertzel): its amplitude.
double ToneLevel(const std::vector<int16_t>& samples, double hertz) {
    double re = 0, im = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2 * M_PI * hertz * double(i) / 48000;
        re += samples[i] * std::cos(phase);
        im += samples[i] * std::sin(phase);
    }
    return samples.empty() ? 0 : 2 * std::hypot(re, im) / double(samples.size());
}

// One sound file of a clip as ffmpeg decodes it, its first and last 50 ms left out.
std::vector<int16_t> SoundOf(const std::string& file) {
    const std::string raw = file + ".s16";
    testtools::RunCommand("ffmpeg -v error -y -i " + testtools::Quote(file) + " -map 0:a:0 -f s16le " +
                          testtools::Quote(raw));
    const std::vector<uint8_t> bytes = testtools::ReadBytes(raw);
    std::vector<int16_t> samples;
    for (size_t at = 2400 * 2; at + 1 < bytes.size() && at + 2400 * 2 < bytes.size(); at += 2)
        samples.push_back(int16_t(uint16_t(bytes[at] | bytes[at + 1] << 8)));
    return samples;
}

// Every channel of a 5.1 source is heard in the card's pair: the front left, centre, LFE and back
// left tones on the left, the front right, centre, LFE and back right on the right, none crossing
// sides. A mono source reaches both sides at its own level; a source with two sound tracks renders
// its first and says it leaves one out.
TEST(RenderShape, EverySoundChannelCountsInTheCardsPair) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testtools::HaveTool(tool))
            ORV_ORACLE_MISSING() << tool << " not on PATH";
    testtools::TempFolder folder;
    const int tones[] = {300, 500, 700, 100, 900, 1100}; // FL FR FC LFE BL BR
    std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=50:d=0.5";
    for (const int hertz : tones)
        command += " -f lavfi -i sine=f=" + std::to_string(hertz) + ":d=0.5";
    command += " -filter_complex \"[1][2][3][4][5][6]join=inputs=6:channel_layout=5.1:"
               "map=0.0-FL|1.0-FR|2.0-FC|3.0-LFE|4.0-BL|5.0-BR[a]\" -map 0:v -map \"[a]\" -c:v ffv1 -c:a "
               "pcm_s16le " +
               testtools::Quote(folder.File("surround.mkv"));
    testtools::RunCommand(command);
    int status = -1;
    std::string said = RunRender("-t 'DVCPROHD 720p50' " + testtools::Quote(folder.File("surround.mkv")) +
                                     " " + testtools::Quote(folder.File("surround.mxf")),
                                 &status);
    ASSERT_EQ(status, 0) << said;
    const std::vector<int16_t> left = SoundOf(folder.File("surround/CONTENTS/AUDIO/0001AA00.MXF"));
    const std::vector<int16_t> right = SoundOf(folder.File("surround/CONTENTS/AUDIO/0001AA01.MXF"));
    ASSERT_GT(left.size(), 10000u);
    ASSERT_GT(right.size(), 10000u);
    const bool onLeft[] = {true, false, true, true, true, false},
               onRight[] = {false, true, true, true, false, true};
    for (size_t i = 0; i < std::size(tones); ++i) {
        SCOPED_TRACE(tones[i]);
        // A tone of the source (amplitude 1/8 of full scale) at -3 dB and shared with three others
        // still stands far above nothing.
        EXPECT_EQ(ToneLevel(left, tones[i]) > 300, onLeft[i]) << ToneLevel(left, tones[i]);
        EXPECT_EQ(ToneLevel(right, tones[i]) > 300, onRight[i]) << ToneLevel(right, tones[i]);
    }
    // Nothing clips: the front tone leads its side, the others at -3 dB of it.
    EXPECT_NEAR(ToneLevel(left, 700) / ToneLevel(left, 300), 0.7071, 0.02);

    // Mono, in a file with a second sound track of another tone.
    testtools::RunCommand(
        "ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=50:d=0.5 -f lavfi -i "
        "sine=f=440:d=0.5:sample_rate=48000 -f lavfi -i sine=f=1000:d=0.5 -map 0 -map 1 -map 2 -c:v ffv1 "
        "-c:a pcm_s16le " +
        testtools::Quote(folder.File("mono.mkv")));
    said = RunRender("-t 'DVCPROHD 720p50' " + testtools::Quote(folder.File("mono.mkv")) + " " +
                         testtools::Quote(folder.File("mono.mxf")),
                     &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_NE(said.find(folder.File("mono.mkv") +
                        " has 2 sound tracks: the render takes the first and leaves out the other 1"),
              std::string::npos)
        << said;
    const std::vector<int16_t> source = SoundOf(folder.File("mono.mkv"));
    for (const char* side : {"00", "01"}) {
        const std::vector<int16_t> got =
            SoundOf(folder.File(std::string("mono/CONTENTS/AUDIO/0001AA") + side + ".MXF"));
        EXPECT_NEAR(ToneLevel(got, 440) / ToneLevel(source, 440), 1.0, 0.02) << side;
        EXPECT_LT(ToneLevel(got, 1000), 30) << side;
    }
}

// The last row of each template list tells how to reach the other list: it is refused as a
// template, by index or by name, and nothing is written.
TEST(RenderShape, TheListsInstructionRowsAreNoTemplates) {
    testtools::TempFolder folder;
    const std::string input = folder.File("frames.bgra");
    testtools::WriteBytes(input, std::vector<uint8_t>(size_t(720) * 576 * 4 * 2, 0x80));
    struct Case {
        int output60i;
        std::string chosen, message;
    };
    const Case cases[] = {
        {0, "9",
         "template 9 \"For 60Hz formats set Quenlith Control 60i/60p option\" is an instruction, not a "
         "format to render: the 60 Hz templates are listed with the setting Output60i at 1"},
        {0, "'For 60Hz formats set Quenlith Control 60i/60p option'", "template 9 \"For 60Hz formats"},
        {1, "13",
         "template 13 \"For 50Hz formats set Quenlith Control 50i/50p option\" is an instruction, not a "
         "format to render: the 50 Hz templates are listed with the setting Output60i at 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        ASSERT_EQ(RegWriteInt(u"Output60i", c.output60i), 0);
        int status = -1;
        const std::string said =
            RunRender("--raw 720x576 --rate 25 -t " + c.chosen + " " + testtools::Quote(input) + " " +
                          testtools::Quote(folder.File("out.mxf")),
                      &status);
        EXPECT_EQ(status, 2) << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_FALSE(std::filesystem::exists(folder.File("out")));
        EXPECT_FALSE(std::filesystem::exists(folder.File("out.mxf")));
    }
    RegWriteInt(u"Output60i", 0);
}

// What ffmpeg says of a damaged source is passed on marked as ffmpeg's, every line of it: none of it
// reads as the render's own word, before or after the render's last line.
TEST(RenderShape, FfmpegsWordsAreMarkedAsItsOwn) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testtools::HaveTool(tool))
            ORV_ORACLE_MISSING() << tool << " not on PATH";
    testtools::TempFolder folder;
    const std::string input = folder.File("damaged.ts");
    testtools::RunCommand(
        "ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=25:d=1 -c:v mpeg2video -g 1 "
        "-f mpegts " +
        testtools::Quote(input));
    // The payload of the last three packets overwritten, their headers kept.
    std::vector<uint8_t> bytes = testtools::ReadBytes(input);
    ASSERT_GT(bytes.size(), 188u * 10);
    const size_t packets = bytes.size() / 188;
    for (size_t k = packets - 3; k < packets; ++k)
        for (size_t i = 188 * k + 10; i < 188 * (k + 1); ++i)
            bytes[i] = 0xFF;
    testtools::WriteBytes(input, bytes);
    const std::string ffmpegSaid =
        testtools::RunCommand("ffmpeg -v error -i " + testtools::Quote(input) + " -map 0:v -f null - 2>&1");
    ASSERT_NE(ffmpegSaid, "") << "the damage gives ffmpeg nothing to say";
    int status = -1;
    const std::string said = RunRender("-t 'DVCPRO50 PAL 25p 4:3' " + testtools::Quote(input) + " " +
                                           testtools::Quote(folder.File("out.mxf")),
                                       &status);
    EXPECT_NE(said.find("quenlith-render: ffmpeg said of " + input + ": [mpeg2video @ "), std::string::npos)
        << said;
    for (size_t at = 0; at < said.size();) {
        const size_t end = std::min(said.find('\n', at), said.size());
        const std::string line = said.substr(at, end - at);
        at = end + 1;
        EXPECT_TRUE(line.empty() || line.rfind("quenlith-render: ", 0) == 0 ||
                    line.rfind("Rendered ", 0) == 0 || line.rfind("Quenlith Apex: ", 0) == 0 ||
                    line.rfind("ORVMessageBox: ", 0) == 0)
            << line << "\n"
            << said;
    }
}

} // namespace
