// What the tools say when they cannot do what they are asked, run from a shell against a sample card
// and its converted AVIs, in a registry store of the test's own: the codec not entered (and the one
// command that enters it), an AVI whose card has moved, a sound file or a missing file given to the
// host. Each failure ends with a non-zero status and names what failed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "own_stores.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "winapi/vfw.h"

namespace {

using testtools::Quote;

class ProgramFailuresTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = new testtools::TempFolder;
        testtools::UseOwnStores(*s_folder);
        // A short sample card and Clipforge's AVIs of it: 0001AA's holds reference frames.
        int status = -1;
        const std::string made = testtools::RunCommand(
            Quote(SAMPLE_CARD_PATH) + " --frames 2 " + Quote(s_folder->File("card")) + " 2>&1", &status);
        ASSERT_EQ(status, 0) << made;
        std::filesystem::create_directories(s_folder->File("avi"));
        const std::string converted =
            testtools::RunCommand(Quote(CLIPFORGE_PATH) + " --output-folder " + Quote(s_folder->File("avi")) +
                                      " " + Quote(s_folder->File("card")) + " 2>&1 </dev/null",
                                  &status);
        ASSERT_EQ(status, 0) << converted;
    }
    static void TearDownTestSuite() {
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override {
        testtools::UseOwnStores(*s_folder);
        // No codec in the driver table until a test enters it.
        std::filesystem::remove_all(s_folder->File("registry"));
    }
    // Standard output and error together, and the status.
    std::string Run(const std::string& command, int& status) {
        return testtools::RunCommand(command + " 2>&1 </dev/null", &status);
    }
    static std::string File(const std::string& name) { return s_folder->File(name); }

    static testtools::TempFolder* s_folder;
};

testtools::TempFolder* ProgramFailuresTest::s_folder = nullptr;

// Without the codec in the driver table both decoding tools fail and say the one command that
// enters it; after that command they decode.
TEST_F(ProgramFailuresTest, MissingCodecIsSaidWithTheCommandThatEntersIt) {
    const std::string enter = std::string("quenlith-settings --install-codec ") + CODEC_PATH;
    const std::string video = File("card/CONTENTS/VIDEO/0002AA.MXF");
    int status = -1;
    std::string said = Run(Quote(HOST32_PATH) + " " + Quote(video), status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find(enter), std::string::npos) << said;
    said = Run(Quote(FIRST_FRAME_PATH) + " " + Quote(File("avi/0002AA.avi")) + " " + Quote(File("a.png")),
               status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find(enter), std::string::npos) << said;

    said = Run(Quote(SETTINGS_PATH) + " --install-codec " + Quote(CODEC_PATH), status);
    ASSERT_EQ(status, 0) << said;
    said = Run(Quote(HOST32_PATH) + " " + Quote(video), status);
    EXPECT_EQ(status, 0) << said;
    said = Run(Quote(FIRST_FRAME_PATH) + " " + Quote(File("avi/0002AA.avi")) + " " + Quote(File("a.png")),
               status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_TRUE(std::filesystem::exists(File("a.png")));
}

// A reference AVI whose card has moved: no picture is written, and the MXF file that is missing is
// named.
TEST_F(ProgramFailuresTest, ReferenceAviWhoseCardMovedFailsNamingTheMxf) {
    int status = -1;
    std::string said = Run(Quote(SETTINGS_PATH) + " --install-codec " + Quote(CODEC_PATH), status);
    ASSERT_EQ(status, 0) << said;
    std::filesystem::rename(File("card"), File("moved"));
    said = Run(Quote(FIRST_FRAME_PATH) + " " + Quote(File("avi/0001AA.avi")) + " " + Quote(File("b.png")),
               status);
    int cardStatus = -1;
    const std::string cardSaid = Run(Quote(CARDWRIGHT_PATH) + " --output-folder " + Quote(File("out")) + " " +
                                         Quote(File("avi/0001AA.avi")),
                                     cardStatus);
    std::filesystem::rename(File("moved"), File("card"));
    const std::string mxf = File("card/CONTENTS/VIDEO/0001AA.MXF");
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find(mxf + ", which cannot be opened"), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(File("b.png")));
    // Cardwright names the source it could not read, once, and blames nothing it writes.
    EXPECT_EQ(cardStatus, 1) << cardSaid;
    const size_t named = cardSaid.find("its source " + mxf + " cannot be opened");
    EXPECT_NE(named, std::string::npos) << cardSaid;
    EXPECT_EQ(cardSaid.find("could not be read", named + 1), std::string::npos) << cardSaid;
    EXPECT_EQ(cardSaid.find("Could not write"), std::string::npos) << cardSaid;
    // The output folder the failed run made (and the card skeleton in it) is gone.
    EXPECT_FALSE(std::filesystem::exists(File("out"))) << cardSaid;
}

// The host is given a clip's sound file, or a file that is not there: it says what the file is and
// why it cannot be shown, and reads no frame.
TEST_F(ProgramFailuresTest, HostSaysWhatAFileItCannotShowIs) {
    struct Case {
        std::string file;
        std::string why;
    };
    const Case cases[] = {
        {File("card/CONTENTS/AUDIO/0002AA00.MXF"), "cannot be shown: it is a P2 audio MXF file"},
        {File("card/CONTENTS/VIDEO/0009AA.MXF"), "cannot be shown: there is no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        int status = -1;
        const std::string said = Run(Quote(HOST32_PATH) + " " + Quote(c.file), status);
        EXPECT_EQ(status, 1) << said;
        EXPECT_NE(said.find(c.file + " " + c.why), std::string::npos) << said;
        EXPECT_EQ(said.find("could not be read"), std::string::npos) << said;
    }
}

// A picture that cannot be written whole (the file-size limit, a full device) fails with the path and
// the system's words, and a good picture already at that path stays as it was, with nothing left
// beside it.
TEST_F(ProgramFailuresTest, APictureThatCannotBeWrittenLeavesTheOldOne) {
    int status = -1;
    std::string said = Run(Quote(SETTINGS_PATH) + " --install-codec " + Quote(CODEC_PATH), status);
    ASSERT_EQ(status, 0) << said;
    const std::string good = File("good.png");
    said = Run(Quote(FIRST_FRAME_PATH) + " " + Quote(File("avi/0002AA.avi")) + " " + Quote(good), status);
    ASSERT_EQ(status, 0) << said;
    const std::vector<uint8_t> before = testtools::ReadBytes(good);
    ASSERT_GT(before.size(), 2048u);
    struct Case {
        std::string program; // the command before the picture's path
        std::string limit;   // what the shell does first
        std::string png;
        std::string why;
    };
    const std::string firstFrame = Quote(FIRST_FRAME_PATH) + " " + Quote(File("avi/0002AA.avi")) + " ";
    const std::string host =
        Quote(HOST32_PATH) + " " + Quote(File("card/CONTENTS/VIDEO/0002AA.MXF")) + " --png ";
    const Case cases[] = {
        {firstFrame, "ulimit -f 1; ", good, "File too large"},
        {host, "ulimit -f 1; ", good, "File too large"},
        {firstFrame, "", "/dev/full", "No space left on device"},
        {host, "", "/dev/full", "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + c.png);
        said = Run(c.limit + c.program + Quote(c.png), status);
        EXPECT_EQ(status, 1) << said;
        EXPECT_NE(said.find("cannot write " + c.png + ": " + c.why + "\n"), std::string::npos) << said;
        EXPECT_EQ(testtools::ReadBytes(good), before);
        EXPECT_FALSE(std::filesystem::exists(good + ".part"));
    }
}

// A driver given for one run is used for that run only: the user's entry stays as it was, whether
// the driver works or not, and a path that is no codec is refused before anything is decoded.
TEST_F(ProgramFailuresTest, ADriverForOneRunLeavesTheDriverTableAsItWas) {
    testtools::WriteBytes(File("notes.txt"), {'n', 'o', 't', 'e', 's', '\n'});
    struct Case {
        std::string entered; // the user's entry before the run; empty for none
        std::string driver;
        int status;
        std::string said;
    };
    const Case cases[] = {
        {CODEC_PATH, File("typo.so"), 1,
         "--driver " + File("typo.so") + " cannot be used: that file is missing"},
        {CODEC_PATH, File("notes.txt"), 1, "cannot be used: that file is no library that loads"},
        {"", File("typo.so"), 1, "cannot be used: that file is missing"},
        {"", CODEC_PATH, 0, "first frame -> "},
        {File("moved.so"), CODEC_PATH, 0, "first frame -> "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entered + " / " + c.driver);
        std::filesystem::remove_all(File("registry"));
        if (!c.entered.empty()) {
            ASSERT_TRUE(winapi::InstallDriver("vidc", "QNLT", c.entered.c_str()));
        }
        int status = -1;
        const std::string said = Run(Quote(FIRST_FRAME_PATH) + " --driver=" + Quote(c.driver) + " " +
                                         Quote(File("avi/0002AA.avi")) + " " + Quote(File("one-run.png")),
                                     status);
        EXPECT_EQ(status, c.status) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(winapi::EnteredDriver("vidc", "QNLT"), c.entered);
    }
}

// The codec entered with a file that is gone or is no codec: each decoding tool says it is entered,
// with which file and what is wrong with it, not that it is not entered.
TEST_F(ProgramFailuresTest, ACodecEnteredWithAWrongFileIsToldFromOneNotEntered) {
    testtools::WriteBytes(File("notes.txt"), {'n', 'o', 't', 'e', 's', '\n'});
    struct Case {
        std::string entered;
        std::string why;
    };
    const Case cases[] = {
        {File("moved.so"), "but that file is missing"},
        {File("notes.txt"), "but that file is no library that loads"},
        {PLUGIN32_PATH, "but that library has no DriverProc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entered);
        ASSERT_TRUE(winapi::InstallDriver("vidc", "QNLT", c.entered.c_str()));
        for (const std::string& command :
             {Quote(FIRST_FRAME_PATH) + " " + Quote(File("avi/0002AA.avi")) + " " + Quote(File("c.png")),
              Quote(HOST32_PATH) + " " + Quote(File("card/CONTENTS/VIDEO/0002AA.MXF"))}) {
            int status = -1;
            const std::string said = Run(command, status);
            EXPECT_EQ(status, 1) << said;
            EXPECT_NE(said.find("it is entered in the driver table of the registry in " + File("registry") +
                                " as " + c.entered + ", " + c.why),
                      std::string::npos)
                << said;
            EXPECT_EQ(said.find("not entered"), std::string::npos) << said;
        }
    }
}

// Only a library that loads and has the driver's entry point is entered as the codec: anything
// else is refused, saying why, and the working entry stays.
TEST_F(ProgramFailuresTest, InstallCodecEntersOnlyACodecDriver) {
    testtools::WriteBytes(File("notes.txt"), {'n', 'o', 't', 'e', 's', '\n'});
    std::filesystem::create_directories(File("folder"));
    ASSERT_TRUE(winapi::InstallDriver("vidc", "QNLT", CODEC_PATH));
    struct Case {
        std::string library;
        std::string why;
    };
    const Case cases[] = {
        {File("notes.txt"), "that file is no library that loads"},
        {File("typo.so"), "that file is missing"},
        {File("folder"), "that is not a file"},
        {PLUGIN32_PATH, "that library has no DriverProc: it is no codec driver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        int status = -1;
        const std::string said = Run(Quote(SETTINGS_PATH) + " --install-codec " + Quote(c.library), status);
        EXPECT_EQ(status, 1) << said;
        EXPECT_NE(said.find(c.library + " cannot be entered as the QNLT codec: " + c.why), std::string::npos)
            << said;
        EXPECT_NE(said.find("; the driver table keeps " + std::string(CODEC_PATH) + "\n"), std::string::npos)
            << said;
        EXPECT_EQ(said.find("QNLT codec entered"), std::string::npos) << said;
        EXPECT_EQ(winapi::EnteredDriver("vidc", "QNLT"), CODEC_PATH);
    }
}

// What the host shows of clips the plug-in cannot read whole, each in a copy of the card: the last
// line carries the plug-in's reason and names the file; a frame past the end is said to be; a cut
// copy shows the frames it holds; sound files of another clip give no sound stream (never one of 0
// channels at 0 Hz).
TEST_F(ProgramFailuresTest, HostSaysWhatThePluginCannotRead) {
    int status = -1;
    std::string said = Run(Quote(SETTINGS_PATH) + " --install-codec " + Quote(CODEC_PATH), status);
    ASSERT_EQ(status, 0) << said;
    const std::string video = "CONTENTS/VIDEO/0002AA.MXF";
    struct Case {
        const char* name;
        std::function<void(const std::string& card)> damage;
        const char* options;
        int status;
        std::vector<std::string> shown;  // lines the output holds
        std::vector<std::string> absent; // texts it does not hold
        std::string last;                // the start of the last line, after the clip's path ("" any)
    };
    const Case cases[] = {
        {"cut inside its first frame",
         [&](const std::string& card) { std::filesystem::resize_file(card + "/" + video, 32768 + 1000); },
         "",
         1,
         {},
         {"could not be read"},
         " cannot be read: the file is cut short inside its first frame: it holds no whole frame"},
        {"a frame past the end",
         [](const std::string&) {},
         "--frame=2 ",
         1,
         {},
         {},
         "frame 2 is past the clip's end: it has 2 frames (0 to 1)"},
        {"cut inside its second frame",
         [&](const std::string& card) {
             std::filesystem::resize_file(card + "/" + video, 32768 + 288000 + 1000);
         },
         "",
         0,
         {" 1 frames at 25.000 a second", "the file is cut short: it holds 1 of its 2 frames"},
         {"2 frames at"},
         ""},
        {"another clip's sound",
         [](const std::string& card) {
             for (const char* channel : {"00", "01"})
                 std::filesystem::copy_file(card + "/CONTENTS/AUDIO/0001AA" + std::string(channel) + ".MXF",
                                            card + "/CONTENTS/AUDIO/0002AA" + std::string(channel) + ".MXF",
                                            std::filesystem::copy_options::overwrite_existing);
         },
         "",
         0,
         {"streams: 1\n", "no sound stream of tracks 1 and 2: ", "/CONTENTS/AUDIO/0002AA00.MXF: it "},
         {"0 channels", "stream 1"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string card = File(std::string("copies/") + c.name);
        std::filesystem::create_directories(card);
        std::filesystem::copy(File("card"), card, std::filesystem::copy_options::recursive);
        c.damage(card);
        said = Run(Quote(HOST32_PATH) + " " + c.options + Quote(card + "/" + video), status);
        EXPECT_EQ(status, c.status) << said;
        for (const std::string& line : c.shown)
            EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
        for (const std::string& text : c.absent)
            EXPECT_EQ(said.find(text), std::string::npos) << text << "\n" << said;
        if (!c.last.empty()) {
            std::string last = said.substr(0, said.find_last_not_of('\n') + 1);
            last = last.substr(last.rfind('\n') + 1);
            const std::string prefix = "quenlith-host32: ";
            EXPECT_TRUE(last.rfind(prefix + card + "/" + video + c.last, 0) == 0 ||
                        last.rfind(prefix + c.last, 0) == 0)
                << last;
        }
    }
}

// An AVC-Intra clip is refused at open by the 32-bit plug-in, which does not read it, rather than
// offered as a video stream without a format.
TEST_F(ProgramFailuresTest, HostIsToldThePluginDoesNotReadAvcIntra) {
    if (!testtools::HaveTool("x264") || !testtools::HaveTool("ffmpeg"))
        GTEST_SKIP() << "x264 and ffmpeg make the AVC-Intra clip";
    int status = -1;
    std::string said = Run(Quote(SAMPLE_CARD_PATH) + " --clip=0003AB,38,3 " + Quote(File("avc")), status);
    ASSERT_EQ(status, 0) << said;
    const std::string video = File("avc/CONTENTS/VIDEO/0003AB.MXF");
    said = Run(Quote(HOST32_PATH) + " " + Quote(video), status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_EQ(said.find("no format"), std::string::npos) << said;
    std::string last = said.substr(0, said.find_last_not_of('\n') + 1);
    last = last.substr(last.rfind('\n') + 1);
    EXPECT_EQ(last.rfind("quenlith-host32: " + video + " cannot be read: it is an AVC-Intra clip", 0), 0u)
        << said;
}

// The last line of a program's output (its lines each ended once).
std::string LastLine(const std::string& said) {
    std::string text = said;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
}

// What a card's clip folders hold (finished files and part files alike).
std::vector<std::string> ClipFiles(const std::string& card) {
    std::vector<std::string> files;
    for (const char* folder : {"VIDEO", "AUDIO", "CLIP"}) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(card + "/CONTENTS/" + folder, ec))
            files.push_back(entry.path().string());
    }
    return files;
}

// make-sample-card under a file-size limit, for a clip the engine encodes and one x264 codes: the
// last line names the file that could not be written and the system's reason, the status is 1, and
// no file of the clip (nor a part file) is left on the card.
TEST_F(ProgramFailuresTest, SampleCardThatCannotBeWrittenLeavesNoClipFile) {
    struct Case {
        const char* clip;
        const char* limitKiB;
        std::string lastLine; // its start
        bool needsX264;
    };
    const std::string card = File("limited");
    const Case cases[] = {
        {"0001AA,1,30", "2000",
         "make-sample-card: cannot write the essence of " + card +
             "/CONTENTS/VIDEO/0001AA.MXF: " + std::strerror(EFBIG),
         false},
        {"0001AB,38,2", "1000",
         "make-sample-card: cannot make " + card + "/CONTENTS/VIDEO/0001AB.MXF: ffmpeg failed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        if (c.needsX264 && (!testtools::HaveTool("x264") || !testtools::HaveTool("ffmpeg"))) {
            std::printf("skipped: x264 or ffmpeg not on PATH\n");
            continue;
        }
        std::filesystem::remove_all(card);
        int status = -1;
        const std::string said = Run(std::string("ulimit -f ") + c.limitKiB + " && " +
                                         Quote(SAMPLE_CARD_PATH) + " --clip=" + c.clip + " " + Quote(card),
                                     status);
        EXPECT_EQ(status, 1) << said;
        EXPECT_EQ(LastLine(said).rfind(c.lastLine, 0), 0u) << said;
        EXPECT_NE(LastLine(said).find(std::strerror(EFBIG)), std::string::npos) << said;
        EXPECT_EQ(ClipFiles(card), std::vector<std::string>{}) << said;
    }
}

// A long make-sample-card run in a log shows its progress; SIGTERM stops it, says so on its last line
// and leaves no file of the clip it was writing.
TEST_F(ProgramFailuresTest, SampleCardStoppedBySigtermLeavesNoClipFile) {
    const std::string card = File("stopped");
    const std::string errors = File("stopped.err");
    const pid_t run = testtools::StartProgram(SAMPLE_CARD_PATH, {"--frames=600", card}, errors);
    ASSERT_GT(run, 0);
    const auto said = [&] {
        std::ifstream in(errors);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // The progress line of a log names the file being written; the clip is under way by then.
    const bool progress = testtools::WaitFor(
        [&] {
            return said().find("% Writing " + card + "/CONTENTS/VIDEO/0001AA.MXF frame ") !=
                   std::string::npos;
        },
        std::chrono::minutes(3));
    kill(run, SIGTERM);
    int status = 0;
    const bool ended =
        testtools::WaitFor([&] { return waitpid(run, &status, WNOHANG) == run; }, std::chrono::minutes(1));
    if (!ended) {
        kill(run, SIGKILL);
        waitpid(run, &status, 0);
    }
    EXPECT_TRUE(progress) << said();
    ASSERT_TRUE(ended) << said();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << said();
    EXPECT_EQ(LastLine(said()),
              "make-sample-card: stopped by SIGTERM: " + card +
                  "/CONTENTS/VIDEO/0001AA.MXF was not made (its unfinished files are removed)")
        << said();
    EXPECT_EQ(ClipFiles(card), std::vector<std::string>{}) << said();
}

// Clipforge told to write where no file can be made: the clip's line and the run's last line name
// the AVI and give the system's reason.
TEST_F(ProgramFailuresTest, ClipforgeSaysWhyAnAviCannotBeMade) {
    int status = -1;
    const std::string said = Run(Quote(CLIPFORGE_PATH) + " --output-folder /proc/sys " +
                                     Quote(File("card/CONTENTS/VIDEO/0002AA.MXF")),
                                 status);
    EXPECT_EQ(status, 1) << said;
    const std::string opened = "Could not open /proc/sys/0002AA.avi for writing. (";
    EXPECT_NE(said.find("Conversion of this clip failed: " + opened), std::string::npos) << said;
    const std::string last = LastLine(said);
    EXPECT_EQ(last.rfind("Clipforge: " + opened, 0), 0u) << said;
    EXPECT_GT(last.size(), std::string("Clipforge: " + opened + ")").size()) << said;
    EXPECT_EQ(last.back(), ')') << said;
}

// A --clip that is not NAME,FORMAT,FRAMES, or names no format made here, is refused saying which part
// is wrong.
TEST_F(ProgramFailuresTest, SampleCardSaysWhatIsWrongWithAClip) {
    const std::pair<const char*, const char*> cases[] = {
        {"--clip=0001AA,99,5",
         "make-sample-card: --clip=0001AA,99,5: FORMAT 99 is no FrameFormat made here (1-4 DVCPRO HD, 5 and "
         "7-10 DVCPRO50/DV, 32-43 AVC-Intra)"},
        {"--clip=0001AA,6,5", "make-sample-card: --clip=0001AA,6,5: FORMAT 6 is no FrameFormat made here"},
        {"--clip=0001AA,1,0", "make-sample-card: --clip=0001AA,1,0: FRAMES takes 1 to 100000, not '0'"},
        {"--clip=0001AA,1", "make-sample-card: --clip=0001AA,1: --clip takes NAME,FORMAT,FRAMES"},
        {"--clip=,1,5",
         "make-sample-card: --clip=,1,5: the clip's NAME is a file name (e.g. 0001AA), not ''"},
    };
    for (const auto& [clip, says] : cases) {
        SCOPED_TRACE(clip);
        int status = -1;
        const std::string said =
            Run(Quote(SAMPLE_CARD_PATH) + " " + clip + " " + Quote(File("refused")), status);
        EXPECT_EQ(status, 2) << said;
        EXPECT_EQ(LastLine(said).rfind(says, 0), 0u) << said;
        EXPECT_FALSE(std::filesystem::exists(File("refused"))) << said;
    }
}

} // namespace
