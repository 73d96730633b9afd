// Clipforge, the program, on a small sample card: it converts every clip (exit status 0), the AVIs
// are where the options put them and ffprobe and ffmpeg read them as the clips that were written,
// and their first frames play through the codec.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "oracle_skip.h"
#include "AviFirstFrame.h"
#include "Engine.h"
#include "FrameFormat.h"
#include "MxfFile.h"
#include "ProxyCodec.h"
#include "ReferenceBlock.h"
#include "SampleCard.h"
#include "test_tools.h"
#include "shell_support.h"
#include "winapi/vfw.h"

using namespace shelltest;

namespace {

struct Program : testing::Test {
    TempFolder folder;
    std::string card, registry;
    static constexpr int Frames = 6;

    void SetUp() override {
        if (!HaveTool("ffprobe") || !HaveTool("ffmpeg"))
            ORV_ORACLE_MISSING() << "ffmpeg and ffprobe not on PATH";
        StartHDEngine();
        StartDV50Engine();
        card = folder.MakeFolder("CARD");
        registry = folder.MakeFolder("registry");
        std::string error;
        for (const samplecard::ClipSpec& clip : samplecard::DefaultClips(Frames))
            ASSERT_TRUE(samplecard::WriteClip(card, clip, error)) << error;
    }
    // Runs the program with the run's own registry; answers its standard output.
    std::string Clipforge(const std::string& arguments, int* status) {
        return RunCommand("QUENLITH_REGISTRY=" + Quote(registry) + " " + Quote(CLIPFORGE_PATH) + " " +
                              arguments + " </dev/null 2>/dev/null",
                          status);
    }
    std::string Probe(const std::string& path, const std::string& stream, const std::string& entries) {
        return RunCommand("ffprobe -v error -count_packets -select_streams " + stream +
                          " -show_entries stream=" + entries + " -of default=noprint_wrappers=1 " +
                          Quote(path));
    }
    // The sound as ffmpeg reads it: 16-bit stereo samples.
    std::string Sound(const std::string& path) {
        return RunCommand("ffmpeg -v error -i " + Quote(path) + " -map 0:a -f s16le -");
    }
};

// The lines a terminal shows for what was written to it: a carriage return goes back to the line's
// start, "ESC [ K" erases to its end, a line end keeps the line. Also answers each text drawn after
// an erase (the progress lines).
std::vector<std::string> TerminalLines(const std::string& written, std::vector<std::string>* drawn) {
    std::vector<std::string> lines;
    std::string line;
    size_t column = 0;
    for (size_t i = 0; i < written.size(); ++i) {
        const char c = written[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.push_back(line);
            line.clear();
            column = 0;
        } else if (written.compare(i, 3, "\033[K") == 0) {
            line.resize(column);
            i += 2;
            const size_t end = written.find_first_of("\r\n", i + 1);
            drawn->push_back(written.substr(i + 1, end == std::string::npos ? end : end - i - 1));
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

} // namespace

// On a terminal 60 columns wide (a pseudo-terminal): the progress line is redrawn in place, fits the
// width with the file's name whole, reaches 100%, and never takes a message's place: the clip's
// path stays on its line, and each message reads on a line of its own.
TEST_F(Program, OnATerminalEveryLineReadsOnItsOwn) {
    if (!HaveTool("script"))
        ORV_ORACLE_MISSING() << "script (a pseudo-terminal) not on PATH";
    const std::string avi = folder.MakeFolder("avi");
    int status = -1;
    const std::string written =
        RunCommand("script -qec " +
                       Quote("stty cols 60 rows 24; QUENLITH_REGISTRY=" + Quote(registry) + " " +
                             Quote(CLIPFORGE_PATH) + " --output-folder=" + Quote(avi) + " " + Quote(card)) +
                       " /dev/null </dev/null",
                   &status);
    EXPECT_EQ(status, 0) << written;
    std::vector<std::string> drawn;
    const std::vector<std::string> lines = TerminalLines(written, &drawn);

    // The clip's path as the conversion logs it, after the banner (the queue is listed before).
    const auto banner = std::find(lines.begin(), lines.end(), "Orvane Clipforge 3.8.0 - Converts MXF to AVI");
    ASSERT_NE(banner, lines.end()) << written;
    const auto path = std::find(banner, lines.end(), card + "/CONTENTS/VIDEO/0001AA.MXF");
    ASSERT_NE(path, lines.end()) << written;
    ASSERT_NE(path + 1, lines.end());
    EXPECT_EQ(path[1], "29.970 fps, 6 frames, 1920W x 1080H, aspect ratio = 1.78") << written;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Normal termination."), lines.end()) << written;
    for (const std::string& line : lines)
        EXPECT_EQ(line.find('%'), std::string::npos) << "a progress line left on the screen: " << line;

    ASSERT_FALSE(drawn.empty()) << written;
    bool full = false;
    for (const std::string& text : drawn) {
        if (text.size() < 5 || text[3] != '%')
            continue; // a message after the progress line was erased
        EXPECT_LT(text.size(), 60u) << text;
        if (text.rfind("100% ", 0) == 0 && text.find("/VIDEO/0001AA.MXF") != std::string::npos)
            full = true;
    }
    EXPECT_TRUE(full) << written;
}

TEST_F(Program, ConvertsTheSampleCard) {
    const std::string avi = folder.MakeFolder("avi");
    int status = -1;
    const std::string out = Clipforge("--output-folder=" + Quote(avi) + " " + Quote(card), &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_NE(out.find("Normal termination.\n"), std::string::npos) << out;

    // DVCPRO HD 1080 at 29.97 Hz: reference frames, 2:3:3:2 pulldown removed (frame 2 of each five
    // left out) at 24000/1001; every MXF frame's sound is kept.
    const std::string hd = avi + "/0001AA.avi";
    EXPECT_EQ(Probe(hd, "v", "codec_tag_string,width,height,r_frame_rate,nb_read_packets"),
              "codec_tag_string=QNLT\nwidth=1920\nheight=1080\nr_frame_rate=24000/1001\nnb_read_packets=5\n");
    const int64_t hdSamples = int64_t(Frames) * 48000 * 1001 / 30000;
    EXPECT_EQ(Probe(hd, "a", "sample_rate,channels"), "sample_rate=48000\nchannels=2\n");
    const std::string sound = Sound(hd);
    ASSERT_EQ(sound.size(), size_t(hdSamples) * 4);
    for (int i = 0; i < 100; ++i) {
        const auto sample = [&](int at) {
            return int16_t(uint8_t(sound[size_t(at)]) | uint8_t(sound[size_t(at) + 1]) << 8);
        };
        EXPECT_EQ(sample(4 * i), samplecard::ToneSample(0, i));
        EXPECT_EQ(sample(4 * i + 2), samplecard::ToneSample(1, i));
    }
    // DVCPRO50 at 25 Hz: whole frames under the codec's FOURCC.
    const std::string sd = avi + "/0002AA.avi";
    EXPECT_EQ(Probe(sd, "v", "codec_tag_string,width,height,r_frame_rate,nb_read_packets"),
              "codec_tag_string=QNLT\nwidth=720\nheight=576\nr_frame_rate=25/1\nnb_read_packets=6\n");

    // The first frames play through the codec, found through the run's registry.
    for (const std::string& name : {std::string("0001AA"), std::string("0002AA")}) {
        int toolStatus = -1;
        RunCommand("QUENLITH_REGISTRY=" + Quote(registry) + " " + Quote(FIRST_FRAME_TOOL_PATH) +
                       " --driver=" + Quote(QUENLITH_APEX_PATH) + " " + Quote(avi + "/" + name + ".avi") +
                       " " + Quote(avi + "/" + name + ".png") + " 2>&1",
                   &toolStatus);
        EXPECT_EQ(toolStatus, 0) << name;
        EXPECT_GT(std::filesystem::file_size(avi + "/" + name + ".png"), 1000u) << name;
    }
}

namespace {

// How far one field of a picture the codec decoded (bottom-up BGR rows of `stride` bytes; parity 0:
// the even rows from the top) is from the same rows of a pattern (BGRA, top-down), as the root mean
// square after the best linear map of the levels.
double FieldDistance(const firstframe::Picture& picture, const std::vector<uint8_t>& pattern, int parity) {
    const int width = picture.width, height = picture.height;
    const size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
    const auto each = [&](auto&& take) {
        for (int y = parity; y < height; y += 2) {
            const uint8_t* row = picture.bits.data() + size_t(height - 1 - y) * stride;
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    take(double(pattern[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(c)]),
                         double(row[size_t(x) * 3 + size_t(c)]));
        }
    };
    each([&](double x, double y) { sx += x, sy += y, sxx += x * x, sxy += x * y, n += 1; });
    const double gain = (n * sxy - sx * sy) / (n * sxx - sx * sx), offset = (sy - gain * sx) / n;
    double sum = 0;
    each([&](double x, double y) { sum += (y - gain * x - offset) * (y - gain * x - offset); });
    return std::sqrt(sum / n);
}

} // namespace

// The card's 24p clip round trip: Clipforge with its default options takes the 2:3:3:2 pulldown
// out, and its AVI holds the 24p pictures in order, 24 frames for every 30 of the clip: AVI frame k
// points at the clip frame that carries picture k in both fields and plays as that picture.
TEST_F(Program, TheHdClipComesBackAs24pPictures) {
    TempFolder cardFolder;
    const std::string card24 = cardFolder.MakeFolder("CARD");
    samplecard::ClipSpec clip = samplecard::DefaultClips(15)[0];
    ASSERT_TRUE(clip.pulldown);
    std::string error;
    ASSERT_TRUE(samplecard::WriteClip(card24, clip, error)) << error;
    const std::string video = samplecard::VideoPath(card24, clip.name);

    const std::string avi = folder.MakeFolder("avi24");
    int status = -1;
    const std::string out = Clipforge("--output-folder=" + Quote(avi) + " " + Quote(card24), &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Removing advanced pulldown"), std::string::npos) << out;
    const std::string path = avi + "/" + clip.name + ".avi";
    EXPECT_EQ(Probe(path, "v", "r_frame_rate,nb_read_packets"),
              "r_frame_rate=24000/1001\nnb_read_packets=12\n");

    // The frames' places in the AVI, as ffprobe finds them.
    std::vector<std::pair<int64_t, int64_t>> packets; // position, size
    std::istringstream lines(RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size "
                                        "-of csv=p=0 " +
                                        Quote(path)));
    for (std::string line; std::getline(lines, line);) {
        long long size = 0, pos = 0;
        if (std::sscanf(line.c_str(), "%lld,%lld", &size, &pos) == 2)
            packets.emplace_back(pos, size);
    }
    ASSERT_EQ(packets.size(), 12u);

    ShellEnvironment environment;
    ASSERT_TRUE(winapi::InstallDriver("vidc", "QNLT", QUENLITH_APEX_PATH));
    firstframe::VideoFrame frame;
    ASSERT_TRUE(firstframe::ReadFirstFrame(path, frame, error)) << error;
    const std::vector<uint8_t> bytes = testtools::ReadBytes(path);
    const int64_t frameBytes = FrameBytesTable[FormatHD1080_5994];
    for (size_t k = 0; k < packets.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "AVI frame " << k);
        const auto [pos, size] = packets[k];
        ASSERT_LE(size_t(pos + size), bytes.size());
        frame.bytes.assign(bytes.begin() + pos, bytes.begin() + pos + size);
        ASSERT_TRUE(IsReferenceFrame(frame.bytes.data(), frame.bytes.size()));
        ReferenceBlockContents block;
        ASSERT_EQ(UnpackReferenceBlock(frame.bytes.data(), frame.bytes.size(),
                                       GetProxyFrameLength(frame.bytes.data(), frame.bytes.size()), block),
                  ReferenceBlockStatus::Ok);
        EXPECT_EQ(block.path, video);
        const int64_t n = (int64_t(block.offset) - 32768) / frameBytes;
        EXPECT_EQ(int64_t(block.offset), 32768 + n * frameBytes);
        int64_t first = -1, second = -1;
        samplecard::PulldownPictures(n, first, second);
        EXPECT_EQ(first, int64_t(k)) << "clip frame " << n;
        EXPECT_EQ(second, int64_t(k)) << "clip frame " << n;

        firstframe::Picture picture;
        ASSERT_TRUE(firstframe::DecodeFrame(frame, picture, error)) << error;
        ASSERT_EQ(picture.width, 1920);
        ASSERT_EQ(picture.height, 1080);
        for (int parity = 0; parity < 2; ++parity) {
            SCOPED_TRACE(parity);
            const double own = FieldDistance(picture, samplecard::TestPattern(1920, 1080, int(k)), parity);
            EXPECT_LT(own, 10.0);
            for (int64_t other : {int64_t(k) - 1, int64_t(k) + 1}) {
                if (other < 0)
                    continue;
                EXPECT_GT(FieldDistance(picture, samplecard::TestPattern(1920, 1080, int(other)), parity),
                          1.5 * own)
                    << "picture " << other << " looks the same";
            }
        }
    }
}

// Self-contained and without pulldown removal, chosen on the command line for one run: the AVI
// holds the MXF's DIF frames byte for byte; the run's registry keeps no trace of the flags.
TEST_F(Program, FlagsChooseSelfContainedFramesForOneRun) {
    const std::string avi = folder.MakeFolder("whole");
    int status = -1;
    const std::string out = Clipforge("--self-contained=1 --remove=never --output-folder=" + Quote(avi) +
                                          " " + Quote(samplecard::VideoPath(card, "0001AA")),
                                      &status);
    EXPECT_EQ(status, 0) << out;
    const std::string copied =
        RunCommand("ffmpeg -v error -i " + Quote(avi + "/0001AA.avi") + " -map 0:v -c copy -f rawvideo -");
    CMxfFile mxf;
    ASSERT_EQ(mxf.Parse(samplecard::VideoPath(card, "0001AA").c_str(), 1), CMxfFile::ParseVideo);
    std::string expected;
    std::vector<uint8_t> frame(mxf.GetFrameSize());
    for (int n = 0; n < Frames; ++n) {
        ASSERT_EQ(mxf.ReadFrame(frame.data(), n, DWORD(frame.size())), frame.size());
        expected.append(frame.begin(), frame.end());
    }
    EXPECT_EQ(copied.size(), expected.size());
    EXPECT_TRUE(copied == expected);
    const std::string store = RunCommand("cat " + Quote(registry) + "/*.txt 2>/dev/null");
    EXPECT_EQ(store.find("SelfContainedAvi"), std::string::npos) << store;
    EXPECT_EQ(store.find("RemoveOption"), std::string::npos) << store;
}

// A path that is not a movie is skipped by the worker, and the exit status says so.
TEST_F(Program, APathThatIsNotAMovieFailsTheRun) {
    int status = -1;
    const std::string text = folder.Touch("notes.MXF");
    Clipforge("--output-folder=" + Quote(folder.MakeFolder("none")) + " " + Quote(text), &status);
    EXPECT_EQ(status, 1);
    Clipforge("--frobnicate " + Quote(text), &status);
    EXPECT_EQ(status, 2);
}

// A card deep in folders (its folder path well past 240 characters) converts with its sound: the
// sound files are found beside the clip at any depth. (Self-contained, because a reference frame
// holds no path that long.)
TEST_F(Program, ACardDeepInFoldersKeepsItsSound) {
    std::string deep = "archive";
    while (deep.size() < 300)
        deep += "/a-folder-of-the-archive";
    const std::string deepCard = folder.MakeFolder(deep + "/CARD");
    ASSERT_GT(deepCard.size(), 300u);
    std::string error;
    for (const samplecard::ClipSpec& clip : samplecard::DefaultClips(Frames))
        ASSERT_TRUE(samplecard::WriteClip(deepCard, clip, error)) << error;
    const std::string avi = folder.MakeFolder("deep-avi");
    int status = -1;
    const std::string out =
        Clipforge("--self-contained=1 --output-folder=" + Quote(avi) + " " + Quote(deepCard), &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("could not find the Audio MXF files"), std::string::npos) << out;
    EXPECT_NE(out.find("Normal termination.\n"), std::string::npos) << out;
    struct Expect {
        const char* clip;
        int64_t samples; // every MXF frame's sound, pulldown or not
    } expects[] = {{"0001AA", int64_t(Frames) * 48000 * 1001 / 30000},
                   {"0002AA", int64_t(Frames) * 48000 / 25}};
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.clip);
        const std::string path = avi + "/" + e.clip + ".avi";
        EXPECT_EQ(Probe(path, "a", "codec_type,sample_rate,channels"),
                  "codec_type=audio\nsample_rate=48000\nchannels=2\n");
        const std::string sound = Sound(path);
        EXPECT_EQ(sound.size(), size_t(e.samples) * 4);
        for (int i = 0; i < 100 && sound.size() >= 400; ++i) {
            EXPECT_EQ(int16_t(uint8_t(sound[size_t(4 * i)]) | uint8_t(sound[size_t(4 * i + 1)]) << 8),
                      samplecard::ToneSample(0, i));
        }
    }
}

// Folder names with multi-byte UTF-8, spaces, both quotes and shell words, given on the command
// line: the run converts the card into the folder named, says the clip's path as it is, and the
// reference AVI's INFO text and reference blocks hold that path, which the first-frame tool (its
// own command line as odd) follows to play the frame.
TEST_F(Program, OddFolderNamesOnTheCommandLine) {
    const std::string oddCard = folder.MakeFolder("K\xC3\xA4rte 'eins' \"zwei\" $(false) \xE2\x9C\x93");
    std::string error;
    for (const samplecard::ClipSpec& clip : samplecard::DefaultClips(Frames))
        ASSERT_TRUE(samplecard::WriteClip(oddCard, clip, error)) << error;
    const std::string avi = folder.MakeFolder("AVIs \xE6\x97\xA5\xE6\x9C\xAC 'x' \"y\" `true`");
    int status = -1;
    const std::string out = Clipforge("--output-folder=" + Quote(avi) + " " + Quote(oddCard), &status);
    EXPECT_EQ(status, 0) << out;
    const std::string mxf = samplecard::VideoPath(oddCard, "0001AA");
    EXPECT_NE(out.find(mxf + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("could not find the Audio MXF files"), std::string::npos) << out;

    const std::string hd = avi + "/0001AA.avi";
    EXPECT_EQ(Probe(hd, "v", "codec_tag_string,nb_read_packets"),
              "codec_tag_string=QNLT\nnb_read_packets=5\n");
    const std::vector<uint8_t> bytes = testtools::ReadBytes(hd);
    ASSERT_GT(bytes.size(), 96808 + mxf.size() + 1);
    EXPECT_EQ(std::string(bytes.begin() + 96800, bytes.begin() + 96804), "TAPE");
    EXPECT_EQ(std::string(bytes.begin() + 96808, bytes.begin() + 96808 + long(mxf.size()) + 1), mxf + '\0');
    const std::string firstPacket = RunCommand("ffprobe -v error -select_streams v:0 -read_intervals %+#1 "
                                               "-show_entries packet=pos,size -of default=nw=1 " +
                                               Quote(hd));
    const auto field = [&](const std::string& key) {
        const size_t at = firstPacket.find(key + "=");
        return at == std::string::npos ? size_t(0)
                                       : size_t(std::stoul(firstPacket.substr(at + key.size() + 1)));
    };
    const size_t pos = field("pos"), size = field("size");
    ASSERT_GT(size, 0u) << firstPacket;
    ASSERT_LE(pos + size, bytes.size());
    const std::vector<uint8_t> frame(bytes.begin() + long(pos), bytes.begin() + long(pos + size));
    ASSERT_TRUE(IsReferenceFrame(frame.data(), frame.size()));
    ReferenceBlockContents block;
    ASSERT_EQ(UnpackReferenceBlock(frame.data(), frame.size(),
                                   GetProxyFrameLength(frame.data(), frame.size()), block),
              ReferenceBlockStatus::Ok);
    EXPECT_EQ(block.path, mxf);

    const auto play = [&](const std::string& png) {
        int toolStatus = -1;
        const std::string toolOut = RunCommand(
            "QUENLITH_REGISTRY=" + Quote(registry) + " " + Quote(FIRST_FRAME_TOOL_PATH) +
                " --driver=" + Quote(QUENLITH_APEX_PATH) + " " + Quote(hd) + " " + Quote(png) + " 2>&1",
            &toolStatus);
        EXPECT_EQ(toolStatus, 0) << toolOut;
        return testtools::ReadBytes(png);
    };
    const std::vector<uint8_t> played = play(avi + "/0001AA \xC3\xA4 'p'.png");
    EXPECT_GT(played.size(), 1000u);
    // With the clip moved away there is no frame to show: the tool fails naming the clip's file (the
    // picture above was the clip's, found through its odd path) and writes no picture.
    std::filesystem::rename(mxf, mxf + ".moved");
    int movedStatus = -1;
    const std::string movedOut =
        RunCommand("QUENLITH_REGISTRY=" + Quote(registry) + " " + Quote(FIRST_FRAME_TOOL_PATH) +
                       " --driver=" + Quote(QUENLITH_APEX_PATH) + " " + Quote(hd) + " " +
                       Quote(avi + "/moved.png") + " 2>&1",
                   &movedStatus);
    EXPECT_EQ(movedStatus, 1) << movedOut;
    EXPECT_NE(movedOut.find(mxf + ", which cannot be opened"), std::string::npos) << movedOut;
    EXPECT_FALSE(std::filesystem::exists(avi + "/moved.png"));
}

// A FIFO named like a clip in the card's VIDEO folder: the run does not wait on it, says why it was
// left out, converts the other clip and ends with a status that says not everything was converted.
TEST_F(Program, AFifoInTheCardIsSkippedAndTheRunEnds) {
    const std::string fifoCard = folder.MakeFolder("FIFO-CARD");
    std::string error;
    for (const samplecard::ClipSpec& clip : samplecard::DefaultClips(Frames))
        if (clip.name != "0001AA") {
            ASSERT_TRUE(samplecard::WriteClip(fifoCard, clip, error)) << error;
        }
    const std::string fifo = samplecard::VideoPath(fifoCard, "0001AA");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string avi = folder.MakeFolder("fifo-avi");
    int status = -1;
    // Killed, should it ever wait on the FIFO.
    const std::string out =
        RunCommand("QUENLITH_REGISTRY=" + Quote(registry) + " timeout -s KILL 120 " + Quote(CLIPFORGE_PATH) +
                       " --output-folder=" + Quote(avi) + " " + Quote(fifoCard) + " </dev/null 2>/dev/null",
                   &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("Skipping what is apparently not a movie file\n" + fifo + ": not a regular file\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Skipped 1 file.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Normal termination"), std::string::npos) << out;
    EXPECT_EQ(Probe(avi + "/0002AA.avi", "a", "channels"), "channels=2\n");
}
