// What the tools say when they cannot do what they are asked, run from a shell against a sample card
// and its converted AVIs, in a registry store of the test's own: the codec not entered (and the one
// command that enters it), an AVI whose card has moved, a sound file or a missing file given to the
// host. Each failure ends with a non-zero status and names what failed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

} // namespace
