// The render program's arguments and its answers to input it cannot render: each ends with a message
// and its own exit status before any render starts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>
#include <cstring>
#include <string>

#include "RegistryValues.h"
#include "oracle_skip.h"
#include "sha256.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "vegas64_test_support.h"

namespace {

std::string RunProgram(const std::string& arguments, int* status) {
    return testtools::RunCommand(std::string(QUENLITH_RENDER_PATH) + " " + arguments + " 2>&1", status);
}

TEST(RenderProgram, ListsTheTemplatesOfTheCurrentList) {
    int status = -1;
    const std::string out = RunProgram("--list", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(" 0  Project Default"), std::string::npos) << out;
    EXPECT_NE(out.find(" 9  For 60Hz formats set Quenlith Control 60i/60p option"), std::string::npos) << out;
    EXPECT_EQ(out.find("10  "), std::string::npos) << out;
}

TEST(RenderProgram, InputItCannotRenderEndsWithAMessage) {
    testtools::TempFolder folder;
    const std::string text = folder.File("notes.txt");
    std::ofstream(text) << "not a picture\n";
    const std::string fifo = folder.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = testtools::Quote(folder.File("out.mxf"));
    struct {
        std::string arguments;
        int status;
        const char* message;
    } cases[] = {
        {"", 2, "INPUT and OUTPUT are needed"},
        {"--bogus a b", 2, "unknown option --bogus"},
        {"--size 1000x486 a b", 2, "no P2 template takes a 1000x486 picture"},
        {"--raw 64x64 a b", 2, "--raw needs --rate"},
        {"-t 10 " + testtools::Quote(text) + " " + out, 2, "there is no template 10"},
        {"-t 'No Such' " + testtools::Quote(text) + " " + out, 2, "there is no template \"No Such\""},
        {testtools::Quote(folder.File("missing.mov")) + " " + out, 3, "is not a file that can be read"},
        {testtools::Quote(fifo) + " " + out, 3, "is not a file that can be read"},
        {testtools::Quote(text) + " " + out, 3, "has no pictures ffmpeg can read"},
        {"--module /nonexistent/module.so " + testtools::Quote(text) + " " + out, 4,
         "the plug-in cannot be used"},
    };
    for (const auto& c : cases) {
        int status = -1;
        const std::string said = RunProgram(c.arguments, &status);
        EXPECT_EQ(status, c.status) << c.arguments << "\n" << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << c.arguments << "\n" << said;
    }
    EXPECT_FALSE(std::ifstream(folder.File("out.mxf")).good());
}

// The DIF frames of a video MXF file, as ffmpeg copies them out.
std::vector<uint8_t> DifFrames(const std::string& path) {
    const std::string raw = path + ".dif";
    testtools::RunCommand("ffmpeg -v error -y -i " + testtools::Quote(path) + " -c:v copy -f rawvideo " +
                          testtools::Quote(raw));
    std::vector<uint8_t> bytes = testtools::ReadBytes(raw);
    std::filesystem::remove(raw);
    return bytes;
}

TEST(RenderProgram, RendersAFileAndPassesAPluginReadClipThrough) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testtools::HaveTool(tool))
            ORV_ORACLE_MISSING() << tool << " not on PATH";
    testtools::TempFolder folder;
    // A file ffmpeg makes: half a second of a test picture and a tone, rendered as 720p50.
    const std::string input = folder.File("in.mkv");
    testtools::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=50 -f lavfi -i "
                          "sine=frequency=500:sample_rate=48000 -t 0.5 -c:v ffv1 -c:a pcm_s16le " +
                          testtools::Quote(input));
    int status = -1;
    std::string said = RunProgram("-t 'DVCPROHD 720p50' " + testtools::Quote(input) + " " +
                                      testtools::Quote(folder.File("hd/render.mxf")),
                                  &status);
    ASSERT_EQ(status, 0) << said;
    const std::string clip = folder.File("hd/render/CONTENTS/VIDEO/0001AA.MXF");
    const std::string probe = testtools::RunCommand("ffprobe -v error -count_frames -show_streams -of flat " +
                                                    testtools::Quote(clip) + " 2>&1");
    EXPECT_EQ(testtools::Flat(probe, "streams.stream.0.codec_name"), "dvvideo") << probe;
    EXPECT_EQ(testtools::Flat(probe, "streams.stream.0.nb_read_frames"), "25") << probe;

    // A sample card's DVCPRO50 clip read through the plug-in, which keeps the frames it decodes: each
    // comes back as it was, only its timecode and binary groups (subcode and VAUX blocks) stamped anew.
    ASSERT_EQ(RegWriteInt(u"NoRecompress", 1), 0);
    const std::string card = folder.File("card");
    testtools::RunCommand(std::string(MAKE_SAMPLE_CARD_PATH) + " --frames=6 " + testtools::Quote(card),
                          &status);
    ASSERT_EQ(status, 0);
    const std::string source = card + "/CONTENTS/VIDEO/0002AA.MXF";
    said =
        RunProgram(testtools::Quote(source) + " " + testtools::Quote(folder.File("sd/again.mxf")), &status);
    RegWriteInt(u"NoRecompress", 0);
    ASSERT_EQ(status, 0) << said;
    const std::vector<uint8_t> before = DifFrames(source);
    const std::vector<uint8_t> after = DifFrames(folder.File("sd/again/CONTENTS/VIDEO/0001AA.MXF"));
    ASSERT_EQ(before.size(), 6u * 288000);
    ASSERT_EQ(after.size(), before.size());
    size_t stamped = 0;
    for (size_t block = 0; block < before.size(); block += 80) {
        const int section = before[block] >> 5;
        if (section == 1 || section == 2)
            stamped += std::memcmp(&before[block], &after[block], 80) != 0;
        else
            ASSERT_EQ(std::memcmp(&before[block], &after[block], 80), 0) << "block " << block / 80;
    }
    EXPECT_GT(stamped, 0u); // the new clip's timecode starts at 00:00:00:00, the sample's at 01:00:00:00
}

// Raw frames of the render's size are read by the program itself rather than through ffmpeg, and the
// frames go through the export's pipeline (fetch, encode and write at once): the clip's DIF frames
// are still the ones a render of one frame at a time through ffmpeg made, frame for frame, in order.
TEST(RenderProgram, RawFramesRenderToTheSameBytesAsBefore) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testtools::HaveTool(tool))
            ORV_ORACLE_MISSING() << tool << " not on PATH";
    testtools::TempFolder folder;
    constexpr int Width = 1920, Height = 1080, Frames = 5;
    const std::string input = folder.File("frames.bgra");
    {
        // A detailed picture that differs from frame to frame, so a frame out of place shows.
        std::vector<uint8_t> frame(size_t(Width) * Height * 4);
        std::ofstream out(input, std::ios::binary);
        for (int f = 0; f < Frames; ++f) {
            uint8_t* p = frame.data();
            for (int y = 0; y < Height; ++y)
                for (int x = 0; x < Width; ++x, p += 4) {
                    p[0] = uint8_t((x * 7 + y * 3 + f * 29) ^ ((x * y) >> 6));
                    p[1] = uint8_t((x >> 2) + (y >> 1) * 5 + f * 11);
                    p[2] = uint8_t((x ^ y) * 13 + f * 3);
                    p[3] = 0xFF;
                }
            out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
        }
        ASSERT_TRUE(out.good());
    }
    int status = -1;
    const std::string said =
        RunProgram("--raw 1920x1080 --rate 30000/1001 --size 1920x1080 -t 0 " + testtools::Quote(input) +
                       " " + testtools::Quote(folder.File("out.mxf")),
                   &status);
    ASSERT_EQ(status, 0) << said;
    const std::vector<uint8_t> dif = DifFrames(folder.File("out/CONTENTS/VIDEO/0001AA.MXF"));
    ASSERT_EQ(dif.size(), size_t(Frames) * 480000);
    EXPECT_EQ(testtools::Sha256Hex(dif), "15cec59342e22d3a7f42c29a6181719b52aa9326a83afb72735b62b906a42067");
}

} // namespace
