// Cardwright, the program, end to end: a sample card's DVCPRO HD clip converted by Clipforge into a
// reference AVI and a self-contained one, each written to a new card. ffmpeg, ffprobe, mediainfo and
// xmllint read the new card; its pictures are the AVI's DIF frames in the 24p-to-59.94i cadence, its
// sound every sample once in its channel, and Clipforge converts it again. A full disk ends with a
// message and a non-zero exit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "oracle_skip.h"
#include "Engine.h"
#include "MxfWriter.h"
#include "QuenlithSettings.h"
#include "SampleCard.h"
#include "avi_builder.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "winapi/registry.h"

namespace fs = std::filesystem;
using testtools::HaveTool;
using testtools::Quote;
using testtools::ReadBytes;
using testtools::RunCommand;
using testtools::TempFolder;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr size_t HdFrame = 480000;
constexpr int CardFrames = 20; // 59.94i frames of 24p pictures: 16 AVI frames

std::string Text(const std::string& path) {
    const Bytes b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

Bytes VideoBlocks(const Bytes& all, size_t frame) {
    Bytes out;
    for (size_t i = frame * HdFrame; i + 80 <= (frame + 1) * HdFrame && i + 80 <= all.size(); i += 80)
        if (all[i] >> 5 == 4)
            out.insert(out.end(), all.begin() + std::ptrdiff_t(i), all.begin() + std::ptrdiff_t(i) + 80);
    return out;
}

// The last line of a program's output, which must end its lines once: no blank line behind it.
std::string LastLine(const std::string& log) {
    if (log.empty() || log.back() != '\n')
        return "(no line end at the end): " + log.substr(log.rfind('\n') + 1);
    if (log.size() >= 2 && log[log.size() - 2] == '\n')
        return "(a blank line at the end)";
    const size_t start = log.rfind('\n', log.size() - 2);
    return log.substr(start == std::string::npos ? 0 : start + 1,
                      log.size() - 1 - (start == std::string::npos ? 0 : start + 1));
}

struct CardwrightProgram : testing::Test {
    TempFolder folder;
    std::string card, registry;

    std::string MakeFolder(const std::string& name) {
        const std::string path = folder.File(name);
        fs::create_directories(path);
        return path;
    }

    void SetUp() override {
        for (const char* tool : {"ffprobe", "ffmpeg", "mediainfo", "xmllint"})
            if (!HaveTool(tool))
                ORV_ORACLE_MISSING() << tool << " not on PATH";
        StartHDEngine();
        card = MakeFolder("CARD");
        registry = MakeFolder("registry");
        std::string error;
        ASSERT_TRUE(samplecard::WriteClip(card, samplecard::DefaultClips(CardFrames)[0], error)) << error;
    }
    std::string Run(const std::string& program, const std::string& arguments, int* status,
                    const std::string& prefix = "") {
        return RunCommand(prefix + "QUENLITH_REGISTRY=" + Quote(registry) + " " + Quote(program) + " " +
                              arguments + " </dev/null 2>&1",
                          status);
    }
    // The clip's AVI made by Clipforge, reference frames or self-contained.
    std::string MakeAvi(bool selfContained) {
        const std::string out = MakeFolder(selfContained ? "sc" : "ref");
        int status = -1;
        const std::string log = Run(CLIPFORGE_PATH,
                                    std::string("--self-contained=") + (selfContained ? "1" : "0") +
                                        " --output-folder=" + Quote(out) + " " + Quote(card),
                                    &status);
        EXPECT_EQ(status, 0) << log;
        return out + "/0001AA.avi";
    }
    std::string Probe(const std::string& args, const std::string& path) {
        return RunCommand("ffprobe -v error -f mxf " + args + " -of default=noprint_wrappers=1 " +
                          Quote(path));
    }
    // The clip's AVI through Cardwright onto a new card and back through Clipforge.
    void RoundTrip(bool selfContained);
    Bytes Copy(const std::string& args, const std::string& path, const std::string& format) {
        const std::string out = folder.File("copy.raw");
        RunCommand("ffmpeg -v error -y " + args + " -i " + Quote(path) + " -c copy -f " + format + " " +
                   Quote(out));
        return ReadBytes(out);
    }
};

} // namespace

void CardwrightProgram::RoundTrip(bool selfContained) {
    {
        const std::string avi = MakeAvi(selfContained);
        const std::string output = MakeFolder(selfContained ? "out-sc" : "out-ref");
        int status = -1;
        const std::string log =
            Run(CARDWRIGHT_PATH, "--output-folder=" + Quote(output) + " " + Quote(avi), &status);
        EXPECT_EQ(status, 0) << log;
        EXPECT_NE(log.find("Process complete with no errors"), std::string::npos) << log;
        EXPECT_NE(log.find("Clip 0001AA: 20 frames"), std::string::npos) << log;
        const std::string contents = output + "/P2Cards/Card0001/CONTENTS";
        const std::string video = contents + "/VIDEO/0001AA.MXF";

        // Every file reads as what it is.
        EXPECT_EQ(
            Probe("-select_streams v -count_packets -show_entries stream=codec_name,nb_read_packets", video),
            "codec_name=dvvideo\nnb_read_packets=20\n");
        const std::string videoInfo = "mediainfo --Inform='Video;%Format% %Width%x%Height% %FrameRate%' ";
        EXPECT_EQ(RunCommand(videoInfo + Quote(video)),
                  RunCommand(videoInfo + Quote(card + "/CONTENTS/VIDEO/0001AA.MXF")));
        for (int c = 0; c < 4; ++c) {
            const std::string audio = contents + "/AUDIO/0001AA0" + std::to_string(c) + ".MXF";
            EXPECT_EQ(Probe("-select_streams a -show_entries stream=codec_name,sample_rate", audio),
                      "codec_name=pcm_s16le\nsample_rate=48000\n");
            EXPECT_EQ(RunCommand("mediainfo --Inform='Audio;%Format% %SamplingRate%' " + Quote(audio)),
                      "PCM 48000\n");
        }
        int xmlStatus = -1;
        RunCommand("xmllint --noout " + Quote(contents + "/CLIP/0001AA.XML") + " 2>&1", &xmlStatus);
        EXPECT_EQ(xmlStatus, 0);
        EXPECT_EQ(fs::file_size(contents + "/ICON/0001AA.BMP"), 14454u);

        // The pictures: the AVI's DIF frames (whole in the self-contained AVI), input frames 1, 5, ...
        // twice.
        const std::string selfContainedAvi = folder.File("sc/0001AA.avi");
        if (!fs::exists(selfContainedAvi))
            MakeAvi(true);
        const Bytes aviFrames = Copy("", selfContainedAvi, "rawvideo");
        const Bytes cardFrames = Copy("-f mxf", video, "rawvideo");
        ASSERT_EQ(aviFrames.size(), 16 * HdFrame);
        ASSERT_EQ(cardFrames.size(), 20 * HdFrame);
        const int from[5] = {0, 1, 1, 2, 3};
        for (size_t j = 0; j < 20; ++j)
            EXPECT_EQ(VideoBlocks(cardFrames, j), VideoBlocks(aviFrames, j / 5 * 4 + size_t(from[j % 5])))
                << j;

        // The sound: the card's channels 1 and 2 in channels 1 and 2, every sample once; 3 and 4 silent.
        const size_t samples = size_t(CardFrames) * 48000 * 1001 / 30000;
        for (int c = 0; c < 4; ++c) {
            const Bytes pcm =
                Copy("-f mxf", contents + "/AUDIO/0001AA0" + std::to_string(c) + ".MXF", "s16le");
            ASSERT_EQ(pcm.size(), samples * 2) << c;
            size_t wrong = 0;
            for (size_t i = 0; i < samples; ++i) {
                const int16_t got = int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8);
                const int16_t want = c < 2 ? int16_t(samplecard::ToneSample(c, int64_t(i))) : 0;
                wrong += got != want;
            }
            EXPECT_EQ(wrong, 0u) << "channel " << c;
        }

        // Clipforge reads the new card again.
        const std::string again = MakeFolder(selfContained ? "again-sc" : "again-ref");
        int againStatus = -1;
        const std::string againLog =
            Run(CLIPFORGE_PATH, "--output-folder=" + Quote(again) + " " + Quote(output + "/P2Cards/Card0001"),
                &againStatus);
        EXPECT_EQ(againStatus, 0) << againLog;
        EXPECT_TRUE(fs::exists(again + "/0001AA.avi")) << againLog;
    }
}

TEST_F(CardwrightProgram, ReferenceAviGoesBackToANewCard) {
    RoundTrip(false);
}

TEST_F(CardwrightProgram, SelfContainedAviGoesBackToANewCard) {
    RoundTrip(true);
}

// A disk that fills up (a file-size limit) ends the clip with a message and a non-zero exit; the
// clip's files are gone and nothing says the job completed.
// On a terminal (a pseudo-terminal) the progress line reaches 100% and is erased before the job's
// last message, which has its line; the analysis's prompt to click Start is left out.
TEST_F(CardwrightProgram, OnATerminalTheLastMessageHasItsOwnLine) {
    if (!HaveTool("script"))
        ORV_ORACLE_MISSING() << "script (a pseudo-terminal) not on PATH";
    const std::string avi = MakeAvi(false);
    const std::string output = MakeFolder("out-terminal");
    int status = -1;
    const std::string written = RunCommand(
        "script -qec " +
            Quote("stty cols 60 rows 24; QUENLITH_REGISTRY=" + Quote(registry) + " " +
                  Quote(CARDWRIGHT_PATH) + " --output-folder=" + Quote(output) + " " + Quote(avi)) +
            " /dev/null </dev/null",
        &status);
    EXPECT_EQ(status, 0) << written;
    EXPECT_NE(written.find("\r\033[K100% Writing 0001AA Frame 20 of 20\r\033[K"
                           "Cardwright: Process complete with no errors\r\n"
                           "Clip 0001AA: 20 frames\r\n"),
              std::string::npos)
        << written;
    EXPECT_EQ(written.find("Click Start"), std::string::npos) << written;
}

TEST_F(CardwrightProgram, FullDiskEndsWithAMessage) {
    const std::string avi = MakeAvi(true);
    const std::string output = MakeFolder("full");
    int status = -1;
    const std::string log = Run(CARDWRIGHT_PATH, "--output-folder=" + Quote(output) + " " + Quote(avi),
                                &status, "ulimit -f 4000 && ");
    EXPECT_EQ(status, 1) << log;
    EXPECT_NE(log.find("The clip 0001AA was not finished and was removed\n"), std::string::npos) << log;
    // The last line is the file that failed and the system's reason.
    EXPECT_EQ(LastLine(log), "Could not write " + output + "/P2Cards/Card0001/CONTENTS/VIDEO/0001AA.MXF (" +
                                 std::strerror(EFBIG) + ")")
        << log;
    EXPECT_EQ(log.find("Process complete"), std::string::npos) << log;
    // The card the job made holds no clip: its folders are gone with it.
    EXPECT_FALSE(fs::exists(output + "/P2Cards")) << log;
}

// Card mode on a folder standing in for a mounted card: the CONTENTS tree and LASTCLIP.TXT go onto
// the card (nothing into the output folder's virtual cards), the report gives the card's free space,
// a second job continues the card's clip numbers, and Reset starts a new card at 0001AA. A card that
// is not there refuses the job.
TEST_F(CardwrightProgram, CardModeWritesTheMountedCard) {
    const std::string avi = MakeAvi(true);
    const std::string output = MakeFolder("card-out");
    const std::string mount = MakeFolder("mount");
    int status = -1;
    const auto write = [&](const std::string& card, const std::string& more) {
        return Run(CARDWRIGHT_PATH,
                   "--output-folder=" + Quote(output) + " --card=" + Quote(card) + more + " " + Quote(avi),
                   &status);
    };
    std::string log = write(mount, "");
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("P2 Card at drive P: will receive the files\n"), std::string::npos) << log;
    const size_t at = log.find("Estimated space left on drive = ");
    ASSERT_NE(at, std::string::npos) << log;
    const long long freeMB = std::atoll(log.c_str() + at + 32);
    const long long available = static_cast<long long>(fs::space(mount).available >> 20);
    EXPECT_LT(std::llabs(freeMB - available), 2048) << log;
    for (const char* sub : {"VIDEO", "AUDIO", "CLIP", "ICON", "VOICE", "PROXY"})
        EXPECT_TRUE(fs::is_directory(mount + "/CONTENTS/" + sub)) << sub;
    EXPECT_TRUE(fs::exists(mount + "/CONTENTS/VIDEO/0001AA.MXF"));
    EXPECT_EQ(fs::file_size(mount + "/CONTENTS/ICON/0001AA.BMP"), 14454u);
    for (int c = 0; c < 4; ++c)
        EXPECT_TRUE(fs::exists(mount + "/CONTENTS/AUDIO/0001AA0" + std::to_string(c) + ".MXF")) << c;
    EXPECT_EQ(Text(mount + "/LASTCLIP.TXT"), "0001AA\n1.0\n2\n");
    EXPECT_FALSE(fs::exists(output + "/P2Cards"));
    EXPECT_EQ(Probe("-select_streams v -count_packets -show_entries stream=nb_read_packets",
                    mount + "/CONTENTS/VIDEO/0001AA.MXF"),
              "nb_read_packets=20\n");

    log = write(mount, "");
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("Clip 0002AA: 20 frames"), std::string::npos) << log;
    EXPECT_EQ(Text(mount + "/LASTCLIP.TXT"), "0002AA\n1.0\n3\n");

    // A freshly formatted card continues the stored numbers unless Reset says otherwise.
    const std::string fresh = MakeFolder("fresh");
    log = write(fresh, "");
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("Clip 0003AA: 20 frames"), std::string::npos) << log;
    const std::string another = MakeFolder("another");
    log = write(another, " --reset");
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("Clip 0001AA: 20 frames"), std::string::npos) << log;
    EXPECT_EQ(Text(another + "/LASTCLIP.TXT"), "0001AA\n1.0\n2\n");

    log = write(folder.File("no-card"), "");
    EXPECT_EQ(status, 1) << log;
    EXPECT_NE(log.find("No Card. Connect P2 Card or check Options for Drive Letter"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Valid drive not connected at P: Check Options for Drive Letter"), std::string::npos)
        << log;
    // The last line names the folder the letter stands for and why it is no card.
    EXPECT_EQ(LastLine(log),
              "The drive's folder " + folder.File("no-card") + " cannot be used (No such file or directory)")
        << log;
}

// A name with two- and three-byte characters, blanks, both quotes, $(false) and backquotes (one that
// would leave a file behind if anything ran it) for the source card, the reference AVI made from it,
// the folders above that AVI, the output folder and the card. The AVI lies deeper than 2 KiB of path,
// so its analysis report must carry a long path whole. Every reference frame is fetched from the
// source card's odd path, the clip lands on the card with its own id, the clip XML names the AVI
// exactly as it is called, and nothing of the names was run. The card's LASTCLIP.TXT starts the clip at
// 9999AA, the last four-digit id: the next job would need 10000AA, which no MXF name field or LASTCLIP.TXT
// holds, and is refused with its reason before anything is written.
TEST_F(CardwrightProgram, OddPathsReachTheCardWholeAndClipIdsStopAt9999) {
    const std::string odd = "K\xC3\xA4rte \"q\" 'a' $(false) `touch ran` \xE2\x82\xAC";
    std::string folderName = odd;
    while (folderName.size() < 230)
        folderName += "\xC3\xA9";
    std::string deep = folder.File("in");
    while (deep.size() < 2100)
        deep += "/" + folderName;
    fs::create_directories(deep);
    const std::string source = MakeFolder("source " + odd);
    std::string error;
    ASSERT_TRUE(samplecard::WriteClip(source, samplecard::DefaultClips(CardFrames)[0], error)) << error;
    const std::string made = MakeFolder("made");
    int status = -1;
    std::string log = Run(CLIPFORGE_PATH,
                          "--self-contained=0 --output-folder=" + Quote(made) + " " + Quote(source), &status);
    ASSERT_EQ(status, 0) << log;
    const std::string avi = deep + "/" + odd + ".avi";
    fs::rename(made + "/0001AA.avi", avi);
    const std::string output = MakeFolder("out " + odd);
    const std::string mount = MakeFolder("card " + odd);
    const std::string lastClip = "9998AA\n1.0\n9999\n";
    testtools::WriteBytes(mount + "/LASTCLIP.TXT", Bytes(lastClip.begin(), lastClip.end()));
    const std::string inFolder = "cd " + Quote(folder.Path().string()) + " && ";
    log = Run(CARDWRIGHT_PATH,
              "--output-folder=" + Quote(output) + " --card=" + Quote(mount) + " " + Quote(avi), &status,
              inFolder);
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find(avi + "\n"), std::string::npos) << "the report names the AVI whole\n" << log;
    EXPECT_NE(log.find("Process complete with no errors"), std::string::npos) << log;
    EXPECT_NE(log.find("Clip 9999AA: 20 frames"), std::string::npos) << log;
    const std::string contents = mount + "/CONTENTS";
    EXPECT_EQ(Probe("-select_streams v -count_packets -show_entries stream=nb_read_packets",
                    contents + "/VIDEO/9999AA.MXF"),
              "nb_read_packets=20\n");
    for (int c = 0; c < 4; ++c)
        EXPECT_TRUE(fs::exists(contents + "/AUDIO/9999AA0" + std::to_string(c) + ".MXF")) << c;
    EXPECT_EQ(fs::file_size(contents + "/ICON/9999AA.BMP"), 14454u);
    const auto xmlText = [&](const std::string& element) {
        return RunCommand("xmllint --xpath \"string(//*[local-name()='" + element + "'])\" " +
                          Quote(contents + "/CLIP/9999AA.XML"));
    };
    EXPECT_EQ(xmlText("UserClipName"), odd + ".avi\n");
    EXPECT_EQ(xmlText("ClipName"), "9999AA\n");
    EXPECT_EQ(Text(mount + "/LASTCLIP.TXT"), "9999AA\n1.0\n10000\n");
    EXPECT_FALSE(fs::exists(output + "/P2Cards"));
    EXPECT_FALSE(fs::exists(folder.File("ran")));

    log = Run(CARDWRIGHT_PATH,
              "--output-folder=" + Quote(output) + " --card=" + Quote(mount) + " " + Quote(avi), &status,
              inFolder);
    EXPECT_EQ(status, 1) << log;
    EXPECT_NE(log.find("Clip number 10000 does not fit a P2 clip id (0000AA to 9999AA)"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Process complete"), std::string::npos) << log;
    for (const char* sub : {"VIDEO", "AUDIO", "CLIP", "ICON"})
        for (const auto& entry : fs::directory_iterator(contents + "/" + sub))
            EXPECT_EQ(entry.path().filename().string().rfind("9999AA", 0), 0u) << entry.path();
    EXPECT_EQ(Text(mount + "/LASTCLIP.TXT"), "9999AA\n1.0\n10000\n");
    EXPECT_FALSE(fs::exists(folder.File("ran")));
}

namespace {

// The data of the first chunk of the AVI whose id ends in kind ("db", "dc", "wb"), empty when none.
Bytes FirstChunk(const Bytes& avi, const char* kind) {
    for (size_t i = 12; i + 8 <= avi.size();) {
        const uint32_t length =
            uint32_t(avi[i + 4] | avi[i + 5] << 8 | avi[i + 6] << 16 | uint32_t(avi[i + 7]) << 24);
        if (std::memcmp(&avi[i], "LIST", 4) == 0 || std::memcmp(&avi[i], "RIFF", 4) == 0) {
            i += 12;
            continue;
        }
        if (std::memcmp(&avi[i + 2], kind, 2) == 0 && i + 8 + length <= avi.size())
            return Bytes(avi.begin() + std::ptrdiff_t(i + 8), avi.begin() + std::ptrdiff_t(i + 8 + length));
        i += 8 + length;
    }
    return {};
}

// The folder's entries, each with its size and modification time, below it.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
        std::string line = e.path().string();
        if (e.is_regular_file())
            line += " " + std::to_string(e.file_size()) + " " +
                    std::to_string(e.last_write_time().time_since_epoch().count());
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Interleaved 16-bit stereo that tells every sample and both channels apart.
int16_t PatternSample(int stream, int channel, size_t i) {
    return int16_t(uint16_t(i * 7919u + size_t(channel) * 30011u + size_t(stream) * 12345u));
}

} // namespace

// A long job (thousands of reference frames of one picture) runs in a child; each end signal stops it
// as Ctrl-C does: the clip being written is removed, the exit status is Stop's, and no private folder
// is left in the temporary folder.
TEST_F(CardwrightProgram, EndSignalsStopTheJobAsCtrlC) {
    const std::string reference = MakeAvi(false);
    const Bytes frame = FirstChunk(ReadBytes(reference), "db");
    ASSERT_FALSE(frame.empty());
    constexpr int Frames = 3000;
    Bytes movi;
    movi.reserve(Frames * (frame.size() + 8));
    const Bytes chunk = avibuild::Chunk("00db", frame);
    for (int i = 0; i < Frames; ++i)
        movi.insert(movi.end(), chunk.begin(), chunk.end());
    const Bytes hdrl =
        avibuild::List("hdrl", {avibuild::Avih(Frames, 1920, 1080, uint32_t(frame.size())),
                                avibuild::List("strl", {avibuild::Strh("vids", "QNLT", 1001, 30000),
                                                        avibuild::VideoStrf(1920, 1080, "QNLT")})});
    const std::string avi = folder.File("long.avi");
    testtools::WriteBytes(avi, avibuild::Riff("AVI ", avibuild::Cat({hdrl, avibuild::ListOf("movi", movi)})));

    struct Case {
        int signal;
        bool twice; // the user will not wait: the program ends at once, its private folder gone all the same
    };
    const Case cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGTERM, true}};
    for (const Case& c : cases) {
        const int signal = c.signal;
        const std::string name = std::to_string(signal) + (c.twice ? "-twice" : "");
        SCOPED_TRACE(std::string(strsignal(signal)) + (c.twice ? " twice" : ""));
        const std::string output = MakeFolder("signal-" + name);
        const std::string temp = MakeFolder("tmp-" + name);
        const std::string log = folder.File("signal.log");
        // Everything the child needs is made before the fork: it only opens, redirects and executes.
        std::vector<std::string> environment = {"QUENLITH_REGISTRY=" + registry, "TMPDIR=" + temp};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "QUENLITH_REGISTRY=", 18) != 0 && std::strncmp(*e, "TMPDIR=", 7) != 0)
                environment.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = CARDWRIGHT_PATH, out = "--output-folder=" + output, input = avi;
        char* const argv[] = {program.data(), out.data(), input.data(), nullptr};
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            // Should the signal be missed, the job ends at a full disk rather than filling it.
            const rlimit size{rlim_t(1) << 30, rlim_t(1) << 30};
            setrlimit(RLIMIT_FSIZE, &size);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        // Sent once the clip's video file has frames in it.
        const std::string video = output + "/P2Cards/Card0001/CONTENTS/VIDEO";
        bool running = false;
        for (int i = 0; i < 6000 && !running; ++i) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(video, ec))
                running = running || (e.is_regular_file() && e.file_size() > (8u << 20));
            if (!running)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(running) << Text(log);
        kill(child, signal);
        if (c.twice) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            kill(child, signal);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const std::string text = Text(log);
        EXPECT_TRUE(fs::is_empty(temp)) << "a private folder is left behind";
        if (c.twice) {
            // Ended by the second signal, or already stopped when it came.
            EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == signal) ||
                        (WIFEXITED(status) && WEXITSTATUS(status) == 1))
                << text;
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status))
            << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
            << text;
        EXPECT_EQ(WEXITSTATUS(status), 1) << text;
        EXPECT_NE(text.find("stopping; the clip being written is removed"), std::string::npos) << text;
        EXPECT_EQ(text.find("Process complete"), std::string::npos) << text;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(output + "/P2Cards", ec))
            EXPECT_FALSE(e.is_regular_file() && e.path().filename().string().rfind("0001AA", 0) == 0)
                << e.path();
    }
}

// A program killed outright leaves its private registry copy; the next run removes it.
TEST_F(CardwrightProgram, FoldersOfKilledRunsAreRemovedByTheNext) {
    const std::string avi = MakeAvi(true);
    const std::string temp = MakeFolder("tmp");
    const std::string stale = temp + "/quenlith-registry-999999999-abcdef";
    fs::create_directories(stale + "/inner");
    testtools::WriteBytes(stale + "/inner/HKCU.txt", Bytes(10, 'x'));
    const std::string live = temp + "/quenlith-registry-" + std::to_string(getpid()) + "-abcdef";
    fs::create_directories(live);
    int status = -1;
    const std::string log =
        Run(CARDWRIGHT_PATH, "--analyse-only --output-folder=" + Quote(MakeFolder("out")) + " " + Quote(avi),
            &status, "TMPDIR=" + Quote(temp) + " ");
    EXPECT_EQ(status, 0) << log;
    EXPECT_FALSE(fs::exists(stale)) << "the folder of a process that no longer runs stays";
    EXPECT_TRUE(fs::exists(live)) << "the folder of a running process went";
    fs::remove_all(live);
    EXPECT_TRUE(fs::is_empty(temp));
}

// ffmpeg's AVIs put the end of the sound after the last frame, and may carry a second sound stream:
// the card's channels 1 and 2 are the first stream's, sample for sample to the end.
TEST_F(CardwrightProgram, FfmpegSoundReachesTheCardWhole) {
    const std::string video = MakeAvi(true); // 16 frames at 24000/1001: 32032 samples
    constexpr size_t Samples = 16 * 2002;
    std::vector<std::string> pcm;
    for (int stream = 0; stream < 2; ++stream) {
        Bytes raw;
        for (size_t i = 0; i < Samples; ++i)
            for (int c = 0; c < 2; ++c) {
                const uint16_t v = uint16_t(PatternSample(stream, c, i));
                raw.push_back(uint8_t(v));
                raw.push_back(uint8_t(v >> 8));
            }
        pcm.push_back(folder.File("sound" + std::to_string(stream) + ".raw"));
        testtools::WriteBytes(pcm.back(), raw);
    }
    for (int streams : {1, 2}) {
        SCOPED_TRACE(streams);
        const std::string avi = folder.File("ffmpeg" + std::to_string(streams) + ".avi");
        std::string command = "ffmpeg -v error -y -i " + Quote(video);
        for (int s = 0; s < streams; ++s)
            command += " -f s16le -ar 48000 -ac 2 -i " + Quote(pcm[size_t(s)]);
        command += " -map 0:v";
        for (int s = 0; s < streams; ++s)
            command += " -map " + std::to_string(s + 1) + ":a";
        int status = -1;
        const std::string made =
            RunCommand(command + " -c:v copy -tag:v QNLT -c:a pcm_s16le " + Quote(avi) + " 2>&1", &status);
        ASSERT_EQ(status, 0) << made;
        const std::string output = MakeFolder("ffmpeg-out" + std::to_string(streams));
        const std::string log =
            Run(CARDWRIGHT_PATH, "--output-folder=" + Quote(output) + " " + Quote(avi), &status);
        ASSERT_EQ(status, 0) << log;
        const std::string audio = output + "/P2Cards/Card0001/CONTENTS/AUDIO/";
        for (int c = 0; c < 2; ++c) {
            std::string file;
            for (const auto& e : fs::directory_iterator(audio))
                if (e.path().filename().string().substr(0, 8) == "0001AA0" + std::to_string(c))
                    file = e.path().string();
            const Bytes got = Copy("-f mxf", file, "s16le");
            ASSERT_EQ(got.size(), Samples * 2) << c;
            size_t wrong = 0, firstWrong = Samples;
            for (size_t i = 0; i < Samples; ++i) {
                const bool bad = int16_t(got[2 * i] | got[2 * i + 1] << 8) != PatternSample(0, c, i);
                wrong += bad;
                if (bad && firstWrong == Samples)
                    firstWrong = i;
            }
            EXPECT_EQ(wrong, 0u) << "channel " << c << ", first wrong sample " << firstWrong;
        }
    }
}

// The command line: folder mode unless --card is given, whatever else is; the output folder made or
// named once; a missing file, sound the card cannot take and a DV AVI each said as such; native
// paths in the report; a look with --analyse-only changes nothing.
TEST_F(CardwrightProgram, CommandLineSaysWhatItDoes) {
    const std::string avi = MakeAvi(true);
    const std::string stored = MakeFolder("stored");
    {
        // The user's stored output folder, as the codec's configuration keeps it.
        const std::string previous = winapi::RegistryFolder();
        winapi::SetRegistryFolder(registry);
        QuenlithSettings settings(0);
        settings.SetOutputFolder(stored.c_str());
        EXPECT_TRUE(settings.Save());
        winapi::SetRegistryFolder(previous);
    }
    int status = -1;
    const std::string soundAvi = folder.File("44k.avi");
    RunCommand("ffmpeg -v error -y -i " + Quote(avi) +
                   " -f lavfi -i sine=sample_rate=44100:duration=1 -map 0:v "
                   "-map 1:a -c:v copy -tag:v QNLT -c:a pcm_s16le -ac 2 " +
                   Quote(soundAvi) + " 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    const std::string dvAvi = folder.File("dv.avi");
    RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25:duration=1 -f lavfi "
               "-i sine=sample_rate=48000:duration=1 -c:v dvvideo -pix_fmt yuv420p -c:a mp3 " +
                   Quote(dvAvi) + " 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    const std::string out = folder.File("out");
    struct Case {
        const char* name;
        std::string arguments;
        int status;
        std::vector<std::string> said;
        std::vector<std::string> notSaid;
        std::string made; // a path the run makes
    };
    const Case cases[] = {
        {"a card size alone keeps the virtual cards",
         "--card-size=8 --output-folder=" + Quote(out) + " " + Quote(avi),
         0,
         {"P2 contents to be written to " + out + "/P2Cards\n", "Clip 0001AA: 20 frames\n",
          "Card folder: " + out + "/P2Cards/Card0001\n"},
         {"drive X", "Drive X"},
         out + "/P2Cards/Card0001"},
        {"without an output folder the stored one's virtual cards",
         Quote(avi),
         0,
         {"P2 contents to be written to " + stored + "/P2Cards\n"},
         {"drive X", "Drive X"},
         stored + "/P2Cards/Card0001"},
        {"a missing output folder is made",
         "--output-folder=" + Quote(folder.File("new/deeper")) + " " + Quote(avi),
         0,
         {"made the output folder " + folder.File("new/deeper") + "\n"},
         {"Quenlith output folder does not exist"},
         folder.File("new/deeper/P2Cards/Card0001")},
        {"a look names a missing output folder",
         "--analyse-only --output-folder=" + Quote(folder.File("absent")) + " " + Quote(avi),
         0,
         {"the output folder " + folder.File("absent") + " does not exist"},
         {"Quenlith output folder does not exist"},
         ""},
        {"a missing file",
         "--output-folder=" + Quote(out) + " " + Quote(folder.File("gone.avi")),
         1,
         {"no such file: " + folder.File("gone.avi") + "\n"},
         {"Not an AVI file"},
         ""},
        {"sound the card cannot take",
         "--output-folder=" + Quote(out) + " " + Quote(soundAvi),
         1,
         {"the sound is not 48 kHz 16-bit stereo PCM"},
         {"Not an AVI file"},
         ""},
        {"a DV AVI",
         "--output-folder=" + Quote(out) + " " + Quote(dvAvi),
         1,
         {"is a DV (dvsd) AVI"},
         {"Not an AVI file"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = Run(CARDWRIGHT_PATH, c.arguments, &status);
        EXPECT_EQ(status, c.status) << log;
        for (const std::string& text : c.said)
            EXPECT_EQ(Count(log, text), 1u) << text << "\n" << log;
        for (const std::string& text : c.notSaid)
            EXPECT_EQ(log.find(text), std::string::npos) << text << "\n" << log;
        EXPECT_LE(Count(log, "output folder"), 1u) << log;
        if (!c.made.empty()) {
            EXPECT_TRUE(fs::is_directory(c.made)) << log;
        }
    }
    EXPECT_FALSE(fs::exists(folder.File("absent")));

    // A look, or a file refused after its analysis, with options that would change the state writes
    // nothing.
    const std::string notAvi = folder.File("not.avi");
    testtools::WriteBytes(notAvi, Bytes(100, 'x'));
    const std::vector<std::string> before = Listing(out);
    for (const auto& [input, expected] : {std::pair{avi, 0}, std::pair{notAvi, 1}}) {
        const std::string log =
            Run(CARDWRIGHT_PATH,
                std::string(expected == 0 ? "--analyse-only " : "") +
                    "--reset --card-size=32 --output-folder=" + Quote(out) + " " + Quote(input),
                &status);
        EXPECT_EQ(status, expected) << log;
        EXPECT_EQ(Listing(out), before) << log;
    }
}

// What the program does not take it refuses, with exit status 1 (2 for a bad command line).
TEST_F(CardwrightProgram, RefusesWhatItCannotWrite) {
    const std::string notAvi = folder.File("not.avi");
    testtools::WriteBytes(notAvi, Bytes(100, 'x'));
    int status = -1;
    std::string log = Run(CARDWRIGHT_PATH,
                          "--output-folder=" + Quote(folder.Path().string()) + " " + Quote(notAvi), &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("Not an AVI file, could not read AVI header"), std::string::npos) << log;
    // The last line names the file and says it is no AVI, not that its format is one the card lacks.
    EXPECT_EQ(log.find("Cannot use this format for P2 Card"), std::string::npos) << log;
    EXPECT_EQ(LastLine(log), "Cardwright: " + notAvi +
                                 " is not an AVI file (not a RIFF AVI file); Cardwright writes only Quenlith "
                                 "AVIs of DVCPRO HD frames")
        << log;
    // A file too short to hold an AVI's headers is said to be no whole AVI, not a format.
    const std::string tiny = folder.File("tiny.avi");
    testtools::WriteBytes(tiny, Bytes(3, 'x'));
    log =
        Run(CARDWRIGHT_PATH, "--output-folder=" + Quote(folder.Path().string()) + " " + Quote(tiny), &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(LastLine(log),
              "Cardwright: " + tiny +
                  " is not a whole AVI file (the file ends before its frames); Cardwright writes "
                  "only Quenlith AVIs of DVCPRO HD frames")
        << log;
    log = Run(CARDWRIGHT_PATH, "--card-size=5 " + Quote(notAvi), &status);
    EXPECT_EQ(status, 2) << log;
}
