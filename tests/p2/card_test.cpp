// A card's tree, the names of a clip's files, which numbers are free, LASTCLIP.TXT and the lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

TEST(CardFolders, AMissingRootIsRefusedWithTheCardsText) {
    TempFolder folder;
    EXPECT_EQ(p2::Card(folder.File("absent"), true).MakeFolders(), p2::P2Error::CardFoldersOnCard);
    EXPECT_EQ(p2::Card(folder.File("absent"), false).MakeFolders(), p2::P2Error::CardFoldersInFolder);
    EXPECT_EQ(p2::P2ErrorText(p2::P2Error::CardFoldersInFolder),
              "Problem creating folders in Quenlith output folder");
}

} // namespace
