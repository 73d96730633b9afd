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
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "own_stores.h"
#include "temp_folder.h"
#include "test_tools.h"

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
