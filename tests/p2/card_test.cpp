// A card's tree, the names of a clip's files, which numbers are free, LASTCLIP.TXT and the lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "Card.h"
#include "temp_folder.h"
#include "test_tools.h"

namespace fs = std::filesystem;
using testtools::TempFolder;

namespace {

class CardTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_card.MakeFolders(), p2::P2Error::None); }
    void Put(const std::string& sub) { testtools::WriteBytes(m_folder.File("CONTENTS/" + sub), {1, 2, 3}); }
    TempFolder m_folder;
    p2::Card m_card{m_folder.Path().string(), false};
};

// Names as cameras write them: upper-case, the sound files numbered by channel.
TEST_F(CardTest, ClipFilesHaveTheCamerasNames) {
    const p2::ClipPaths p = m_card.PathsOf(12);
    const std::string contents = m_folder.Path().string() + "/CONTENTS/";
    EXPECT_EQ(p.video, contents + "VIDEO/0012AA.MXF");
    EXPECT_EQ(p.audio[0], contents + "AUDIO/0012AA00.MXF");
    EXPECT_EQ(p.audio[3], contents + "AUDIO/0012AA03.MXF");
    EXPECT_EQ(p.icon, contents + "ICON/0012AA.BMP");
    EXPECT_EQ(p.xml, contents + "CLIP/0012AA.XML");
    EXPECT_EQ(p2::ClipId(9999), "9999AA");
    for (const char* name : {"VIDEO", "AUDIO", "CLIP", "ICON", "VOICE", "PROXY"})
        EXPECT_TRUE(fs::is_directory(m_folder.File(std::string("CONTENTS/") + name))) << name;
}

// A number is taken while any file of its clip is on the card, in whatever case the name is written
// (a camera's clip, a clip whose writing did not end, a file a tool renamed).
TEST_F(CardTest, ANumberIsFreeOnlyWhenNoneOfItsFilesExistsInAnyCase) {
    EXPECT_EQ(m_card.FreeClipNumberFrom(1), 1);
    const char* const files[] = {"VIDEO/0001aa.mxf", "AUDIO/0001AA02.MXF", "ICON/0001AA.bmp",
                                 "CLIP/0001aa.XML", "VIDEO/0001AA.MXF"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        TempFolder folder;
        p2::Card card(folder.Path().string(), false);
        ASSERT_EQ(card.MakeFolders(), p2::P2Error::None);
        testtools::WriteBytes(folder.File(std::string("CONTENTS/") + file), {1});
        EXPECT_FALSE(card.ClipNumberFree(1));
        EXPECT_EQ(card.FreeClipNumberFrom(1), 2);
        EXPECT_TRUE(card.ClipNumberFree(2));
    }
    Put("VIDEO/0003AA.MXF");
    Put("AUDIO/0004aa00.mxf");
    EXPECT_EQ(m_card.FreeClipNumberFrom(3), 5);
}

TEST_F(CardTest, LastClipFileNamesTheLastClipAndTheNext) {
    int last = 0, next = 0;
    EXPECT_FALSE(m_card.ReadLastClip(last, next));
    ASSERT_EQ(m_card.WriteLastClip(5), p2::P2Error::None);
    EXPECT_EQ(testtools::ReadBytes(m_folder.File("LASTCLIP.TXT")),
              (std::vector<uint8_t>{'0', '0', '0', '5', 'A', 'A', '\n', '1', '.', '0', '\n', '6', '\n'}));
    ASSERT_TRUE(m_card.ReadLastClip(last, next));
    EXPECT_EQ(last, 5);
    EXPECT_EQ(next, 6);
}

// One writer at a time: a second holder of the same card is refused until the first lets go.
TEST_F(CardTest, OneWriterAtATime) {
    p2::Card other(m_folder.Path().string(), false);
    ASSERT_EQ(m_card.Lock(), p2::P2Error::None);
    EXPECT_EQ(other.Lock(), p2::P2Error::CardBusy);
    EXPECT_NE(p2::P2ErrorText(p2::P2Error::CardBusy, m_card.Root()).find(m_card.Root()), std::string::npos);
    m_card.Unlock();
    EXPECT_EQ(other.Lock(), p2::P2Error::None);
    EXPECT_FALSE(fs::exists(m_folder.File("CONTENTS/LOCK"))) << "nothing is written onto the card";
}

// The export's clips: ids of other letters, the clip XML and icon named ".xml" and ".bmp", and an id
// taken by any file of it in any of the clip's folders.
TEST_F(CardTest, ExportClipsHaveTheirOwnNamesAndIds) {
    const p2::Card card(m_folder.Path().string(), false, p2::ClipFileNames::Export);
    const p2::ClipPaths p = card.PathsOf(std::string("0001AB"));
    const std::string contents = m_folder.Path().string() + "/CONTENTS/";
    EXPECT_EQ(p.video, contents + "VIDEO/0001AB.MXF");
    EXPECT_EQ(p.audio[2], contents + "AUDIO/0001AB02.MXF");
    EXPECT_EQ(p.icon, contents + "ICON/0001AB.bmp");
    EXPECT_EQ(p.xml, contents + "CLIP/0001AB.xml");

    EXPECT_TRUE(card.ClipIdFree("0001AB"));
    const char* const files[] = {"VIDEO/0001ab.mxf", "AUDIO/0001AB07.MXF", "ICON/0001AB.BMP",
                                 "CLIP/0001Ab.xml",  "PROXY/0001AB.MP4",   "VOICE/0001AB00.WAV",
                                 "VIDEO/0001AB"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        TempFolder folder;
        const p2::Card other(folder.Path().string(), false, p2::ClipFileNames::Export);
        ASSERT_EQ(other.MakeFolders(), p2::P2Error::None);
        testtools::WriteBytes(folder.File(std::string("CONTENTS/") + file), {1});
        EXPECT_FALSE(other.ClipIdFree("0001AB"));
        EXPECT_TRUE(other.ClipIdFree("0001AC"));
        EXPECT_TRUE(other.ClipIdFree("0001A"));
    }
    // Names that only begin like the id are another clip's.
    Put("VIDEO/0001ABC.MXF");
    Put("AUDIO/0001AB123.MXF");
    EXPECT_TRUE(card.ClipIdFree("0001AB"));
    // The card writer's numbers see the export's lower-case names too.
    Put("CLIP/0002AA.xml");
    EXPECT_FALSE(m_card.ClipNumberFree(2));
}

TEST_F(CardTest, LastClipFileOfAnyIdAndNextNumber) {
    ASSERT_EQ(m_card.WriteLastClip("0001AC", 2), p2::P2Error::None);
    const std::string text = "0001AC\n1.0\n2\n";
    EXPECT_EQ(testtools::ReadBytes(m_folder.File("LASTCLIP.TXT")),
              std::vector<uint8_t>(text.begin(), text.end()));
    int last = 0, next = 0;
    ASSERT_TRUE(m_card.ReadLastClip(last, next));
    EXPECT_EQ(last, 1);
    EXPECT_EQ(next, 2);
}

// A clip file or LASTCLIP.TXT that cannot be written says why, in the system's words: a folder in
// its place, a file already there, a missing folder, the file-size limit.
TEST_F(CardTest, AFileThatCannotBeWrittenSaysWhy) {
    std::string reason;
    fs::create_directories(m_folder.File("LASTCLIP.TXT"));
    EXPECT_EQ(m_card.WriteLastClip("0001AA", 2, &reason), p2::P2Error::LastClipNotWritten);
    EXPECT_EQ(reason, "Is a directory");

    const std::vector<uint8_t> bytes(4096, 0x42);
    Put("ICON/0001AA.bmp");
    struct Case {
        const char* name;
        std::string path;
        rlim_t sizeLimit; // RLIM_INFINITY: none
        std::string reason;
    };
    const Case cases[] = {
        {"a file already there", m_folder.File("CONTENTS/ICON/0001AA.bmp"), RLIM_INFINITY, "File exists"},
        {"a missing folder", m_folder.File("CONTENTS/NONE/0001AA.bmp"), RLIM_INFINITY,
         "No such file or directory"},
        {"the file-size limit", m_folder.File("CONTENTS/ICON/0002AA.bmp"), 1000, "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reason.clear();
        struct rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
        bool written = true;
        {
            const testtools::AtExit restore([&] {
                setrlimit(RLIMIT_FSIZE, &saved);
                std::signal(SIGXFSZ, previous);
            });
            struct rlimit limit = saved;
            limit.rlim_cur = std::min(c.sizeLimit, saved.rlim_max);
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
            written = p2::WriteNewClipFile(c.path, bytes.data(), bytes.size(), &reason);
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(reason, c.reason);
    }
    EXPECT_FALSE(fs::exists(m_folder.File("CONTENTS/ICON/0002AA.bmp")));
}

TEST(CardFolders, AMissingRootIsRefusedWithTheCardsText) {
    TempFolder folder;
    EXPECT_EQ(p2::Card(folder.File("absent"), true).MakeFolders(), p2::P2Error::CardFoldersOnCard);
    EXPECT_EQ(p2::Card(folder.File("absent"), false).MakeFolders(), p2::P2Error::CardFoldersInFolder);
    EXPECT_EQ(p2::P2ErrorText(p2::P2Error::CardFoldersInFolder),
              "Problem creating folders in Quenlith output folder");
}

} // namespace
