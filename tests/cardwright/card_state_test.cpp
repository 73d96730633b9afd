// Card counters between runs, the card tree on a drive and under P2Cards, the space reservation and
// the files the card writer creates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "CardState.h"
#include "QuenlithSettings.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "winapi/drives.h"
#include "winapi/file.h"
#include "winapi/msgbox.h"
#include "winapi/registry.h"

namespace fs = std::filesystem;
using testtools::ReadBytes;
using testtools::TempFolder;
using testtools::WriteBytes;

namespace {

std::string Text(const std::string& path) {
    const auto bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}
void PutText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A private registry whose OutputFolder is a fresh folder, a drive X in the table, the message boxes
// and the options dialog captured, and the process's state back at its defaults.
class CardStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QUENLITH_REGISTRY", m_registry.Path().c_str(), 1);
        winapi::SetRegistryFolder(m_registry.Path().string());
        SetOutputFolder(m_output.Path().string());
        winapi::SetDriveFolder('X', "");
        m_previousSink = winapi::SetMessageBoxSink([this](const winapi::MessageBoxRequest& r) {
            m_messages.push_back(r.text);
            EXPECT_EQ(r.caption, CardMessageCaption);
            return IDOK;
        });
        SetCardOptionsOpener([this] { ++m_optionsOpened; });
        CardClipState() = ClipState{};
    }
    void TearDown() override {
        winapi::SetMessageBoxSink(m_previousSink);
        SetCardOptionsOpener({});
        winapi::SetDriveFolder('X', "");
        winapi::SetFileSystemSpaceForTests(m_card.Path().string(), {});
        CardClipState() = ClipState{};
    }
    // Drive X is the card folder, on a file system of this space (not the live one, which other
    // processes fill while the test runs).
    void CardDriveWith(const winapi::FileSystemSpace& space) {
        winapi::SetDriveFolder('X', m_card.Path().string());
        winapi::SetFileSystemSpaceForTests(m_card.Path().string(), space);
    }
    static void SetOutputFolder(const std::string& folder) {
        QuenlithSettings settings;
        settings.SetOutputFolder(folder.c_str());
        ASSERT_TRUE(settings.Save());
    }
    // The defaults a start sets before it loads the files.
    static ClipState& Start() {
        ClipState& s = CardClipState();
        s.cardNumber = 1, s.fileNumber = 1, s.spaceUsed = 0, s.maxSpace = 4096;
        return s;
    }
    std::string Output(const std::string& name) const { return (m_output.Path() / name).string(); }

    TempFolder m_registry;
    TempFolder m_output;
    TempFolder m_card;
    std::vector<std::string> m_messages;
    int m_optionsOpened = 0;
    winapi::MessageBoxSink m_previousSink;
};

TEST_F(CardStateTest, FirstJobTargetsDriveXAndStopsWhenItIsMissing) {
    ASSERT_TRUE(LoadCardState());
    const ClipState& s = CardClipState();
    EXPECT_EQ(s.P2option, 1);
    EXPECT_EQ(s.DriveLetter, 'x');
    EXPECT_EQ(s.fileNumber, 1);
    EXPECT_EQ(s.lastClip, 0);
    EXPECT_EQ(s.nextClip, 1);
    EXPECT_FALSE(ReserveCardSpace(100));
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "Valid drive not connected at X: Check Options for Drive Letter\r\n");
    EXPECT_EQ(m_optionsOpened, 1);
}

TEST_F(CardStateTest, CountersAreKeptAcrossRuns) {
    ClipState& s = Start();
    s.cardNumber = 3, s.fileNumber = 17, s.spaceUsed = 1234, s.maxSpace = 8192, s.P2option = 0,
    s.DriveLetter = 'e';
    ASSERT_TRUE(SaveCardState());
    EXPECT_EQ(
        Text(Output("P2Stat.txt")),
        "3 17 1234 8192 0 e  // cardNumber fileNumber spaceUsed(MB) maxSpace(MB), P2option, DriveLetter\n");
    CardClipState() = ClipState{};
    Start();
    ASSERT_TRUE(LoadCardState());
    EXPECT_EQ(s.cardNumber, 3);
    EXPECT_EQ(s.fileNumber, 17);
    EXPECT_EQ(s.spaceUsed, 1234);
    EXPECT_EQ(s.maxSpace, 8192);
    EXPECT_EQ(s.P2option, 0);
    EXPECT_EQ(s.DriveLetter, 'e');
    EXPECT_EQ(s.lastClip, 16) << "no LASTCLIP.TXT in Card0003";
    EXPECT_EQ(s.nextClip, 17);
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(CardStateTest, LastClipFileGivesTheNextClipWhateverP2StatSays) {
    PutText(Output("P2Stat.txt"), "1 40 0 4096 0 x  // comment\n");
    fs::create_directories(Output("P2Cards/Card0001"));
    PutText(Output("P2Cards/Card0001/LASTCLIP.TXT"), "0005AA\n1.0\n6\n");
    Start();
    ASSERT_TRUE(LoadCardState());
    EXPECT_EQ(CardClipState().lastClip, 5);
    EXPECT_EQ(CardClipState().nextClip, 6);
    EXPECT_EQ(CardClipState().fileNumber, 6);
    // Another clip id's letters read the same way.
    PutText(Output("P2Cards/Card0001/LASTCLIP.TXT"), "0011AB\n1.0\n12\n");
    ASSERT_TRUE(LoadCardState());
    EXPECT_EQ(CardClipState().fileNumber, 12);
}

TEST_F(CardStateTest, DamagedStateFilesChangeNothing) {
    fs::create_directories(Output("P2Cards/Card0001"));
    for (const char* stat :
         {"garbage\n", "1 2 3\n", "0 5 0 4096 0 x\n", "1 -5 0 4096 0 x\n", "1 5 0 4096 7 x\n"}) {
        SCOPED_TRACE(stat);
        PutText(Output("P2Stat.txt"), stat);
        // Half a LASTCLIP.TXT (the id without the next number) is no guide either.
        PutText(Output("P2Cards/Card0001/LASTCLIP.TXT"), "0003AA\n");
        ClipState& s = Start();
        s.P2option = 0, s.fileNumber = 9;
        ASSERT_TRUE(LoadCardState());
        EXPECT_EQ(s.cardNumber, 1);
        EXPECT_EQ(s.fileNumber, 9);
        EXPECT_EQ(s.P2option, 0);
        EXPECT_EQ(s.nextClip, 9);
    }
}

// A finished job leaves the next clip number in P2Stat.txt, so the job after it starts past every
// clip written even when LASTCLIP.TXT is lost or could not be written.
TEST_F(CardStateTest, NextJobNeverReusesAWrittenClipNumber) {
    ClipState& s = Start();
    s.P2option = 0;
    CardFolders folders;
    ASSERT_TRUE(MakeCardFolders(folders));
    s.fileNumber = 3; // the job wrote clips 1 to 3
    ASSERT_TRUE(WriteLastClip(3));
    EXPECT_EQ(Text(folders.root + "/LASTCLIP.TXT"), "0003AA\n1.0\n4\n");
    ASSERT_TRUE(SaveCardState());

    // The card's file is lost.
    fs::remove(folders.root + "/LASTCLIP.TXT");
    Start();
    ASSERT_TRUE(LoadCardState());
    EXPECT_EQ(s.fileNumber, 4);

    // The card's file cannot be written: a folder stands in its place.
    s.fileNumber = 6;
    fs::create_directories(folders.root + "/LASTCLIP.TXT");
    EXPECT_FALSE(WriteLastClip(6));
    ASSERT_FALSE(m_messages.empty());
    EXPECT_EQ(m_messages.back(), "Could not create LASTCLIP.TXT");
    ASSERT_TRUE(SaveCardState());
    Start();
    ASSERT_TRUE(LoadCardState());
    EXPECT_EQ(s.fileNumber, 7);
}

TEST_F(CardStateTest, FolderModeJobThatDoesNotFitMovesToTheNextCard) {
    ClipState& s = Start();
    s.P2option = 0;
    s.spaceUsed = 4000;
    s.fileNumber = 12;
    ASSERT_TRUE(ReserveCardSpace(90));
    EXPECT_EQ(s.spaceUsed, 4090);
    EXPECT_EQ(s.cardNumber, 1);
    EXPECT_EQ(s.fileNumber, 12);
    EXPECT_TRUE(m_messages.empty());
    ASSERT_TRUE(ReserveCardSpace(200));
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "Card00001 is full, creating new P2 image Card00002\r\n");
    EXPECT_EQ(s.cardNumber, 2);
    EXPECT_EQ(s.fileNumber, 1);
    EXPECT_EQ(s.spaceUsed, 200);
    EXPECT_EQ(CardRoot(), Output("P2Cards/Card0002"));
    EXPECT_EQ(m_optionsOpened, 0);
}

// The card's drive as its file system tells it: 10240 MB in 4096-byte blocks, half of them free.
TEST_F(CardStateTest, CardModeReservesOnTheDrivesOwnSpace) {
    CardDriveWith({4096, 2621440, 1310720});
    int used = -1, totalMB = -1;
    ASSERT_EQ(CardDriveSpace('x', used, totalMB), 1);
    EXPECT_EQ(totalMB, 10240);
    EXPECT_EQ(used, 5120);
    EXPECT_EQ(CardDriveSpace('Q', used, totalMB), 0);
    EXPECT_EQ(CardDriveSpace('?', used, totalMB), 0);

    ClipState& s = Start();
    ASSERT_TRUE(ReserveCardSpace(10));
    EXPECT_EQ(s.maxSpace, 10240);
    EXPECT_EQ(s.spaceUsed, 5130);
    EXPECT_TRUE(m_messages.empty());
    Start();
    EXPECT_FALSE(ReserveCardSpace(10240));
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "Not enough room on P2 Card. use camera to format another card\r\n");
    EXPECT_EQ(m_optionsOpened, 1);
}

// A drive of more clusters than 32 bits count reads as 0xFFFFFFFF clusters of 512 bytes: 2097151 MB.
TEST_F(CardStateTest, AHugeDriveReadsAsTheMostClustersThereAre) {
    CardDriveWith({512, uint64_t(1) << 33, uint64_t(1) << 32});
    int used = -1, totalMB = -1;
    ASSERT_EQ(CardDriveSpace('x', used, totalMB), 1);
    EXPECT_EQ(totalMB, 2097151);
    EXPECT_EQ(used, 0);
}

// The card tree on the card's drive (card mode) or as virtual card 7 under P2Cards (folder mode):
// the six folders, the four the writer uses given back, nothing made in the other place, a tree that
// is already there taken as it is, and LASTCLIP.TXT at the card's root.
TEST_F(CardStateTest, FolderTreeOnADriveRootOrUnderP2Cards) {
    struct Case {
        int P2option;
        fs::path root, notMade;
    };
    const Case cases[] = {
        {1, m_card.Path(), m_output.Path() / "P2Cards"},
        {0, m_output.Path() / "P2Cards/Card0007", m_card.Path() / "CONTENTS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root.string());
        winapi::SetDriveFolder('X', m_card.Path().string());
        ClipState& s = Start();
        s.P2option = c.P2option;
        s.cardNumber = 7;
        CardFolders folders;
        ASSERT_TRUE(MakeCardFolders(folders));
        EXPECT_EQ(folders.root, c.root.string());
        for (const char* sub : {"VIDEO", "AUDIO", "CLIP", "ICON", "VOICE", "PROXY"})
            EXPECT_TRUE(fs::is_directory(c.root / "CONTENTS" / sub)) << sub;
        EXPECT_EQ(folders.video, (c.root / "CONTENTS/VIDEO").string());
        EXPECT_EQ(folders.audio, (c.root / "CONTENTS/AUDIO").string());
        EXPECT_EQ(folders.clip, (c.root / "CONTENTS/CLIP").string());
        EXPECT_EQ(folders.icon, (c.root / "CONTENTS/ICON").string());
        EXPECT_FALSE(fs::exists(c.notMade));
        ASSERT_TRUE(MakeCardFolders(folders)) << "an existing tree is fine";
        ASSERT_TRUE(WriteLastClip(2));
        EXPECT_EQ(Text((c.root / "LASTCLIP.TXT").string()), "0002AA\n1.0\n3\n");
        EXPECT_TRUE(m_messages.empty());
        fs::remove_all(c.root / "CONTENTS");
        fs::remove(c.root / "LASTCLIP.TXT");
    }
}

TEST_F(CardStateTest, FolderFailuresStopWithTheirMessage) {
    ClipState& s = Start();
    s.P2option = 0;
    PutText(Output("P2Cards"), "a file in the way");
    CardFolders folders;
    EXPECT_FALSE(MakeCardFolders(folders));
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "Problem creating folders in Quenlith output folder");

    s.P2option = 1;
    winapi::SetDriveFolder('X', m_card.Path().string());
    PutText((m_card.Path() / "CONTENTS").string(), "a file in the way");
    EXPECT_FALSE(MakeCardFolders(folders));
    ASSERT_EQ(m_messages.size(), 2u);
    EXPECT_EQ(m_messages[1],
              "Problem creating folders on P2 card\nCamera connected in USB mode & not write protected?");
}

// Folder mode with no output folder set makes no card anywhere.
TEST_F(CardStateTest, FolderModeWithoutAnOutputFolderMakesNoCard) {
    SetOutputFolder("");
    ClipState& s = Start();
    s.P2option = 0;
    EXPECT_EQ(CardRoot(), "");
    CardFolders folders;
    EXPECT_FALSE(MakeCardFolders(folders));
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "Problem creating folders in Quenlith output folder");
    EXPECT_FALSE(fs::exists("/P2Cards"));
    EXPECT_FALSE(WriteLastClip(1));
}

TEST_F(CardStateTest, MissingOutputFolderLeavesTheStateAlone) {
    SetOutputFolder(Output("missing"));
    ClipState& s = Start();
    s.fileNumber = 5;
    EXPECT_FALSE(LoadCardState());
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "Quenlith output folder does not exist\nRestart Quenlith Control Panel and set");
    EXPECT_EQ(s.fileNumber, 5);
    EXPECT_FALSE(SaveCardState());
    EXPECT_FALSE(fs::exists(Output("missing")));
}

TEST(DriveLayer, LogicalDrivesAreTheTableLettersWithAFolder) {
    TempFolder folder;
    winapi::SetDriveFolder('P', folder.File("absent"));
    winapi::SetDriveFolder('Q', folder.Path().string());
    const DWORD mask = GetLogicalDrives();
    EXPECT_EQ(mask & (1u << ('P' - 'A')), 0u);
    EXPECT_NE(mask & (1u << ('Q' - 'A')), 0u);
    DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
    EXPECT_TRUE(GetDiskFreeSpaceA("Q:\\", &spc, &bps, &freeClusters, &total));
    EXPECT_EQ(bps, 512u);
    EXPECT_GE(spc, 1u);
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeClusters, total);
    EXPECT_FALSE(GetDiskFreeSpaceA("P:\\", &spc, &bps, &freeClusters, &total));
    winapi::SetDriveFolder('P', "");
    winapi::SetDriveFolder('Q', "");
}

} // namespace
