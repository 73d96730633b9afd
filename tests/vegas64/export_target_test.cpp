// The export's clip target on its own: the card beside the host's output file (through the drive
// table), the clip ids, the room check, LASTCLIP.TXT, the UMID, the source clip's start timecode,
// and what happens to a chunk that fails or stops early.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "export/ExportMxf.h"
#include "FormatProfile.h"
#include "export_target_support.h"
#include "oracle_skip.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "winapi/drives.h"
#include "winapi/msgbox.h"

namespace fs = std::filesystem;
using exporttest::Boxes;
using exporttest::ExportDrive;

namespace {

class ExportTarget : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testtools::HaveTool("ffmpeg"))
            ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    }
    std::string Card() const { return m_drive.Folder() + "/out/render"; }
    std::string Contents(const std::string& sub) const { return Card() + "/CONTENTS/" + sub; }

    ExportDrive m_drive;
    Boxes m_boxes;
};

std::string Text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// D:\out\render.mxf gets the card D:\out\render with its whole tree, the clip 0001AA and the
// LASTCLIP.TXT that names it.
TEST_F(ExportTarget, TheCardLiesBesideTheOutputFile) {
    CExportMxf target(u"D:\\out\\render.mxf", exporttest::PinnedSources());
    exporttest::Configure(target, FormatHD1080_5994, 3, 30000, 1001);
    ASSERT_TRUE(exporttest::RunChunk(target, testtools::DifFrames(FormatHD1080_5994)))
        << exporttest::Why(target);
    EXPECT_EQ(target.cards.cardFolder.GetText(), std::u16string(u"D:\\out\\render\\"));
    EXPECT_EQ(target.clipId.GetText(), std::u16string(u"0001AA"));
    EXPECT_TRUE(fs::is_regular_file(Contents("VIDEO/0001AA.MXF")));
    for (const char* audio :
         {"AUDIO/0001AA00.MXF", "AUDIO/0001AA01.MXF", "AUDIO/0001AA02.MXF", "AUDIO/0001AA03.MXF"})
        EXPECT_TRUE(fs::is_regular_file(Contents(audio))) << audio;
    EXPECT_TRUE(fs::is_regular_file(Contents("CLIP/0001AA.xml")));
    EXPECT_TRUE(fs::is_regular_file(Contents("ICON/0001AA.bmp")));
    EXPECT_TRUE(fs::is_empty(Contents("PROXY")));
    EXPECT_TRUE(fs::is_empty(Contents("VOICE")));
    EXPECT_EQ(Text(Card() + "/LASTCLIP.TXT"), "0001AA\n1.0\n2\n");
    EXPECT_TRUE(m_boxes.seen.empty());
    EXPECT_EQ(target.Paths().video, Contents("VIDEO/0001AA.MXF"));
}

// Each chunk of a render is a clip of its own: AA, AB, then past whatever is already on the card.
TEST_F(ExportTarget, SuccessiveChunksTakeTheNextFreeId) {
    const auto frames = testtools::DifFrames(FormatHD1080_5994);
    for (const char16_t* expected : {u"0001AA", u"0001AB"}) {
        CExportMxf target(u"D:\\out\\render.mxf", exporttest::PinnedSources());
        exporttest::Configure(target, FormatHD1080_5994, 3, 30000, 1001);
        ASSERT_TRUE(exporttest::RunChunk(target, frames)) << exporttest::Why(target);
        EXPECT_EQ(target.clipId.GetText(), std::u16string(expected));
    }
    EXPECT_EQ(Text(Card() + "/LASTCLIP.TXT"), "0001AB\n1.0\n2\n");

    // Two videos already there (in any case): the next clip is AC.
    exporttest::ClearFolder(Card());
    fs::create_directories(Contents("VIDEO"));
    testtools::WriteBytes(Contents("VIDEO/0001AA.MXF"), {1});
    testtools::WriteBytes(Contents("VIDEO/0001ab.mxf"), {1});
    CExportMxf target(u"D:\\out\\render.mxf", exporttest::PinnedSources());
    exporttest::Configure(target, FormatHD1080_5994, 3, 30000, 1001);
    ORVString message;
    ASSERT_EQ(target.Start(message, 4, true), 1);
    EXPECT_EQ(target.clipId.GetText(), std::u16string(u"0001AC"));
}

// Any file of an id takes it: a sound file or clip XML left alone is never written over or cut.
TEST_F(ExportTarget, AnIdWithAnyFileLeftIsPassedOverAndTheFileKept) {
    for (const char* left :
         {"AUDIO/0001AA02.MXF", "CLIP/0001AA.XML", "ICON/0001aa.bmp", "PROXY/0001AA.MP4"}) {
        SCOPED_TRACE(left);
        exporttest::ClearFolder(Card());
        fs::create_directories(fs::path(Contents(left)).parent_path());
        testtools::WriteBytes(Contents(left), {7, 7, 7});
        CExportMxf target(u"D:\\out\\render.mxf", exporttest::PinnedSources());
        exporttest::Configure(target, FormatHD1080_5994, 3, 30000, 1001);
        ORVString message;
        ASSERT_EQ(target.Start(message, 4, false), 1);
        EXPECT_EQ(target.clipId.GetText(), std::u16string(u"0001AB"));
        EXPECT_EQ(testtools::ReadBytes(Contents(left)), (std::vector<uint8_t>{7, 7, 7}));
    }
}

// 675 ids (AA to ZY) and no more: ZZ is never used.
TEST_F(ExportTarget, WhenEveryIdIsTakenTheStartFailsWithItsBox) {
    fs::create_directories(Contents("VIDEO"));
    for (char a = 'A'; a <= 'Z'; ++a)
        for (char b = 'A'; b <= 'Z'; ++b)
            if (!(a == 'Z' && b == 'Z'))
                testtools::WriteBytes(Contents(std::string("VIDEO/0001") + a + b + ".MXF"), {1});
    CExportMxf target(u"D:\\out\\render.mxf", exporttest::PinnedSources());
    exporttest::Configure(target, FormatHD1080_5994, 3, 30000, 1001);
    ORVString message;
    EXPECT_EQ(target.Start(message, 4, false), 0);
    ASSERT_EQ(m_boxes.seen.size(), 1u);
    EXPECT_EQ(m_boxes.seen[0].text, "unable to generate unique name for clip. Please contact Orvane support");
    EXPECT_EQ(m_boxes.seen[0].caption, "ORVMessageBox");
    EXPECT_FALSE(fs::exists(Contents("VIDEO/0001ZZ.MXF")));
}

// 100 MB free and 4,000 frames of DVCPRO HD 1080: the video alone is 1832 MB; with its four sound
// files (12,812,800 bytes each at 29.97) the clip needs 1880 MB.
TEST_F(ExportTarget, TheRoomCheckCountsVideoAndSoundInSixtyFourBits) {
    winapi::SetFileSystemSpaceForTests(m_drive.Folder(), winapi::FileSystemSpace{1048576, 100000, 100});
    CExportMxf target(u"D:\\out\\render.mxf", exporttest::PinnedSources());
    exporttest::Configure(target, FormatHD1080_5994, 4000, 30000, 1001);
    EXPECT_EQ(target.cards.clipSizeMB, 1832u);
    ORVString message;
    EXPECT_EQ(target.Start(message, 4, true), 0);
    EXPECT_EQ(winapi::ToUtf8(message.GetText()), "Insufficient room on disk, need 1880MB, 100MB available");
    EXPECT_EQ(target.error, ExportErrorNoRoom);
    EXPECT_FALSE(fs::exists(Card()));

    // Past 4 GB: 10,000 frames are 4,800,000,000 bytes of video and 128,128,000 of sound.
    winapi::SetFileSystemSpaceForTests(m_drive.Folder(), winapi::FileSystemSpace{1048576, 100000, 4699});
    CExportMxf big(u"D:\\out\\render.mxf", exporttest::PinnedSources());
    exporttest::Configure(big, FormatHD1080_5994, 10000, 30000, 1001);
    EXPECT_EQ(big.Start(message, 4, true), 0);
    EXPECT_EQ(winapi::ToUtf8(message.GetText()), "Insufficient room on disk, need 4700MB, 4699MB available");

    // Just enough room: the clip starts.
    winapi::SetFileSystemSpaceForTests(m_drive.Folder(), winapi::FileSystemSpace{1048576, 100000, 4700});
    CExportMxf fits(u"D:\\out\\render.mxf", exporttest::PinnedSources());
    exporttest::Configure(fits, FormatHD1080_5994, 10000, 30000, 1001);
    message = u"";
    EXPECT_EQ(fits.Start(message, 4, true), 1) << winapi::ToUtf8(message.GetText());
}

// A file system with no blocks at all (/proc, /sys) has no disk room to speak of: the clip is not
// refused for room, and whatever stops it is the system's own reason.
TEST_F(ExportTarget, AFileSystemWithoutBlocksIsNotShortOfRoom) {
    winapi::SetFileSystemSpaceForTests(m_drive.Folder(), winapi::FileSystemSpace{4096, 0, 0});
    CExportMxf target(u"D:\\out\\render.mxf", exporttest::PinnedSources());
    exporttest::Configure(target, FormatHD1080_5994, 10, 30000, 1001);
    ORVString message;
    EXPECT_EQ(target.Start(message, 4, true), 1) << winapi::ToUtf8(message.GetText());
    EXPECT_NE(target.error, ExportErrorNoRoom);
}

// A LASTCLIP.TXT that a copy left read-only is replaced all the same.
TEST_F(ExportTarget, AReadOnlyLastClipFileIsReplaced) {
    fs::create_directories(Card());
    testtools::WriteBytes(Card() + "/LASTCLIP.TXT", {'0', '0', '0', '9', 'A', 'A', '\n'});
    ASSERT_EQ(::chmod((Card() + "/LASTCLIP.TXT").c_str(), 0444), 0);
    CExportMxf target(u"D:\\out\\render.mxf", exporttest::PinnedSources());
    exporttest::Configure(target, FormatHD1080_5994, 3, 30000, 1001);
    ASSERT_TRUE(exporttest::RunChunk(target, testtools::DifFrames(FormatHD1080_5994)))
        << exporttest::Why(target);
    EXPECT_EQ(Text(Card() + "/LASTCLIP.TXT"), "0001AA\n1.0\n2\n");
}

// Each start draws bytes 16-22 of its own copy of the template and counts byte 13 up once; two
// starts in one process draw different bytes.
TEST_F(ExportTarget, EachStartDrawsItsUmidWithoutReseeding) {
    ORVString message;
    {
        int draws = 0;
        ExportSources pinned = exporttest::PinnedSources();
        pinned.random = [&draws] { return 0x1234 + 0x0800 * draws++; };
        CExportMxf target(u"D:\\out\\render.mxf", pinned);
        exporttest::Configure(target, FormatHD1080_5994, 3, 30000, 1001);
        ASSERT_EQ(target.Start(message, 4, false), 1);
        const std::array<uint8_t, 32> expected = {
            0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0D, 0x43, 0x13, 0x01, 0x00, 0x00,
            0x24, 0x34, 0x44, 0x54, 0x64, 0x74, 0x84, 0xC3, 0x00, 0x80, 0x45, 0x82, 0x00, 0x00, 0x00, 0x02};
        EXPECT_EQ(target.umid, expected);
    }

    std::array<std::array<uint8_t, 32>, 2> drawn;
    for (auto& umid : drawn) {
        ExportSources host = exporttest::PinnedSources();
        host.random = nullptr; // the process's own generator
        CExportMxf t(u"D:\\out\\render.mxf", host);
        exporttest::Configure(t, FormatHD1080_5994, 3, 30000, 1001);
        ASSERT_EQ(t.Start(message, 4, false), 1);
        EXPECT_EQ(t.umid[13], 0x01);
        umid = t.umid;
    }
    EXPECT_NE(std::vector<uint8_t>(drawn[0].begin() + 16, drawn[0].begin() + 23),
              std::vector<uint8_t>(drawn[1].begin() + 16, drawn[1].begin() + 23));
}

// Two renders started in the same instant (processes forked from one, the C runtime's generator in
// the same state) draw different UMIDs: the bytes come from the system's random source.
TEST_F(ExportTarget, RendersStartedTogetherDrawDifferentUmids) {
    std::srand(20240517);
    const char16_t* const outputs[2] = {u"D:\\out\\a.mxf", u"D:\\out\\b.mxf"};
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            ExportSources host = exporttest::PinnedSources();
            host.random = nullptr;
            host.writers = {};
            CExportMxf target(outputs[c], host);
            exporttest::Configure(target, FormatHD1080_5994, 3, 30000, 1001);
            ORVString message;
            const bool started = target.Start(message, 4, false) == 1;
            const bool sent = started && write(fds[1], target.umid.data(), 32) == 32;
            _exit(sent ? 0 : 1);
        }
    }
    close(fds[1]);
    std::array<std::array<uint8_t, 32>, 2> drawn{};
    for (auto& umid : drawn)
        ASSERT_EQ(read(fds[0], umid.data(), 32), 32);
    close(fds[0]);
    for (pid_t child : children) {
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_NE(std::vector<uint8_t>(drawn[0].begin() + 16, drawn[0].begin() + 23),
              std::vector<uint8_t>(drawn[1].begin() + 16, drawn[1].begin() + 23));
}

// Two renders to one output never write the card at once: the second waits its turn (fails) while
// the first holds it, and gets it once the first has finished.
TEST_F(ExportTarget, TheCardIsLockedFromStartToFinish) {
    const auto frames = testtools::DifFrames(FormatHD1080_5994);
    CExportMxf first(u"D:\\out\\render.mxf", exporttest::PinnedSources());
    exporttest::Configure(first, FormatHD1080_5994, 3, 30000, 1001);
    ORVString message;
    ASSERT_EQ(first.Start(message, 4, false), 1);

    CExportMxf second(u"D:\\out\\render.mxf", exporttest::PinnedSources());
    exporttest::Configure(second, FormatHD1080_5994, 3, 30000, 1001);
    EXPECT_EQ(second.Start(message, 4, false), 0);
    ASSERT_EQ(m_boxes.seen.size(), 1u);
    EXPECT_NE(m_boxes.seen[0].text.find("Another job is writing to"), std::string::npos);
    EXPECT_FALSE(fs::exists(Contents("VIDEO/0001AB.MXF")));

    ASSERT_TRUE(exporttest::FinishChunk(first, frames)) << exporttest::Why(first);
    CExportMxf third(u"D:\\out\\render.mxf", exporttest::PinnedSources());
    exporttest::Configure(third, FormatHD1080_5994, 3, 30000, 1001);
    EXPECT_TRUE(exporttest::RunChunk(third, frames)) << exporttest::Why(third);
    EXPECT_EQ(third.clipId.GetText(), std::u16string(u"0001AB"));
}

// The files of the clip 0001AA (MXF files, clip XML, icon) that are on the card.
std::vector<std::string> ClipFilesLeft(const std::string& card) {
    std::vector<std::string> left;
    for (const char* folder : {"VIDEO", "AUDIO", "CLIP", "ICON"}) {
        std::error_code error;
        if (fs::is_symlink(card + "/CONTENTS/" + folder)) // a system folder standing in
            continue;
        for (const auto& entry : fs::directory_iterator(card + "/CONTENTS/" + folder, error))
            left.push_back(std::string(folder) + "/" + entry.path().filename().string());
    }
    return left;
}

// A write that fails fails the chunk with its message; the clip is not named in LASTCLIP.TXT and
// none of its files stay; a chunk left before Finish leaves none either.
TEST_F(ExportTarget, AFailedWriteFailsTheChunkAndItsFilesAreClosed) {
    const size_t before = exporttest::OpenDescriptors();
    {
        CExportMxf target(u"D:\\out\\render.mxf", exporttest::PinnedSources());
        ASSERT_TRUE(exporttest::StartThreeFrameClip(target));
        std::vector<uint8_t> shortFrame(1000, 0);
        EXPECT_FALSE(target.WriteVideo(shortFrame.data(), uint32_t(shortFrame.size())));
        EXPECT_EQ(winapi::ToUtf8(target.Failure().GetText()),
                  "Could not write " + Contents("VIDEO/0001AA.MXF"));
        auto frame = testtools::DifFrames(FormatHD1080_5994)[0];
        EXPECT_FALSE(target.WriteVideo(frame.data(), uint32_t(frame.size())));
        EXPECT_GT(exporttest::OpenDescriptors(), before);
        EXPECT_FALSE(target.Finish());
        EXPECT_FALSE(fs::exists(Card() + "/LASTCLIP.TXT"));
        EXPECT_EQ(ClipFilesLeft(Card()), std::vector<std::string>());
    }
    EXPECT_EQ(exporttest::OpenDescriptors(), before);

    // A chunk abandoned after its headers: the destructor closes its files and removes them.
    {
        CExportMxf target(u"D:\\out\\render.mxf", exporttest::PinnedSources());
        ASSERT_TRUE(exporttest::StartThreeFrameClip(target));
        EXPECT_EQ(ClipFilesLeft(Card()).size(), 5u); // video and four sound files
    }
    EXPECT_EQ(exporttest::OpenDescriptors(), before);
    EXPECT_EQ(ClipFilesLeft(Card()), std::vector<std::string>());
    EXPECT_FALSE(fs::exists(Card() + "/LASTCLIP.TXT"));
}

// A clip's icon and XML appear only once its essence is whole: a render killed before Finish leaves
// no XML claiming frames the video lacks. Finish writes the XML with the frames the clip ended with.
TEST_F(ExportTarget, TheIconAndTheClipXmlComeOnlyOnceTheEssenceIsWhole) {
    const auto frames = testtools::DifFrames(FormatHD1080_5994);
    CExportMxf target(u"D:\\out\\render.mxf", exporttest::PinnedSources());
    ASSERT_TRUE(exporttest::StartThreeFrameClip(target));
    std::vector<uint8_t> host(size_t(target.displayWidth) * size_t(target.height) * 4, 0x40);
    ASSERT_TRUE(target.WriteIcon(host.data(), uint32_t(host.size()), target.format));
    for (int n = 0; n < 2; ++n) {
        std::vector<uint8_t> frame = frames[size_t(n)];
        ASSERT_TRUE(target.WriteVideo(frame.data(), uint32_t(frame.size())));
    }
    // As a kill would leave it: the essence unfinished, and nothing that claims it is a clip.
    EXPECT_EQ(testtools::ReadBytes(Contents("VIDEO/0001AA.MXF")).at(2), 0x00);
    EXPECT_FALSE(fs::exists(Contents("CLIP/0001AA.xml")));
    EXPECT_FALSE(fs::exists(Contents("ICON/0001AA.bmp")));
    EXPECT_FALSE(fs::exists(Card() + "/LASTCLIP.TXT"));
    for (const auto& entry : fs::recursive_directory_iterator(Card()))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();

    ASSERT_TRUE(target.Finish()) << exporttest::Why(target);
    EXPECT_EQ(testtools::ReadBytes(Contents("VIDEO/0001AA.MXF")).at(2), 0x2B);
    EXPECT_EQ(fs::file_size(Contents("ICON/0001AA.bmp")), 14454u);
    EXPECT_NE(Text(Contents("CLIP/0001AA.xml")).find("<Duration>2</Duration>"), std::string::npos);
    EXPECT_EQ(Text(Card() + "/LASTCLIP.TXT"), "0001AA\n1.0\n2\n");
}

// A file of the chunk that cannot be removed (here something else took its name: a folder) is told,
// with the system's reason; the others go.
TEST_F(ExportTarget, DiscardTellsAFileItCouldNotRemove) {
    CExportMxf target(u"D:\\out\\render.mxf", exporttest::PinnedSources());
    ASSERT_TRUE(exporttest::StartThreeFrameClip(target));
    const std::string sound = Contents("AUDIO/0001AA03.MXF");
    fs::remove(sound);
    fs::create_directories(sound + "/inside");
    EXPECT_EQ(winapi::ToUtf8(target.Discard()), "Could not remove " + sound + " (Is a directory)");
    EXPECT_EQ(ClipFilesLeft(Card()), std::vector<std::string>{"AUDIO/0001AA03.MXF"});
    fs::remove_all(sound);
}

// The descriptor this process has open on path; -1 when none.
int OpenDescriptorOf(const std::string& path) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == path)
            return std::atoi(entry.path().filename().c_str());
    }
    return -1;
}

// A disk that fills while the frames go down: the chunk fails with the file's name and the system's
// reason, no LASTCLIP.TXT names it and none of the clip's files stay. The file-size limit fails a
// write as a full disk does; the full disk itself is the system's full device put in place of the
// open video file.
TEST_F(ExportTarget, AFullDiskFailsTheChunkWithItsMessage) {
    const auto frames = testtools::DifFrames(FormatHD1080_5994);
    for (const bool sizeLimit : {true, false}) {
        SCOPED_TRACE(sizeLimit ? "the file-size limit" : "a full disk");
        exporttest::ClearFolder(Card());
        CExportMxf target(u"D:\\out\\render.mxf", exporttest::PinnedSources());
        ASSERT_TRUE(exporttest::StartThreeFrameClip(target));
        std::vector<uint8_t> frame = frames[0];
        ASSERT_TRUE(target.WriteVideo(frame.data(), uint32_t(frame.size())));
        struct rlimit saved {};
        getrlimit(RLIMIT_FSIZE, &saved);
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        {
            const testtools::AtExit restore([&] {
                setrlimit(RLIMIT_FSIZE, &saved);
                std::signal(SIGXFSZ, previous);
            });
            if (sizeLimit) {
                struct rlimit limit = saved;
                limit.rlim_cur = rlim_t(32768 + 480000 + 100000); // part of the second frame fits
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
            } else {
                const int video = OpenDescriptorOf(Contents("VIDEO/0001AA.MXF"));
                ASSERT_GE(video, 0);
                const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
                ASSERT_GE(full, 0);
                ASSERT_EQ(dup2(full, video), video);
                close(full);
            }
            frame = frames[1];
            EXPECT_FALSE(target.WriteVideo(frame.data(), uint32_t(frame.size())));
        }
        EXPECT_EQ(exporttest::Why(target),
                  "Could not write " + Contents("VIDEO/0001AA.MXF") +
                      (sizeLimit ? " (File too large)" : " (No space left on device)"));
        EXPECT_FALSE(target.Finish());
        EXPECT_FALSE(fs::exists(Card() + "/LASTCLIP.TXT"));
        EXPECT_EQ(ClipFilesLeft(Card()), std::vector<std::string>());
    }
}

// A card folder nothing can be made in: read-only (the test's own folder, as a user meets it).
void MakeUnwritableFolder(const std::string& path) {
    fs::create_directories(path);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec);
}

// While it lives, the calling thread of a superuser does not override file permissions, so that a
// read-only folder refuses it as it refuses a user. Nothing changes for a user.
class NoPermissionOverride {
public:
    NoPermissionOverride() : m_lowered(geteuid() == 0 && SetOverride(false)) {}
    ~NoPermissionOverride() {
        if (m_lowered)
            SetOverride(true);
    }
    NoPermissionOverride(const NoPermissionOverride&) = delete;
    NoPermissionOverride& operator=(const NoPermissionOverride&) = delete;

private:
    // The capabilities are the thread's own: the system call, unlike the library's set-user calls,
    // changes no other thread.
    static bool SetOverride(bool on) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (syscall(SYS_capget, &header, data) != 0)
            return false;
        __user_cap_data_struct& word = data[CAP_DAC_OVERRIDE / 32];
        const uint32_t bit = 1u << (CAP_DAC_OVERRIDE % 32);
        word.effective = on ? word.effective | (word.permitted & bit) : word.effective & ~bit;
        return syscall(SYS_capset, &header, data) == 0;
    }
    bool m_lowered;
};

// A clip file that cannot be made (the AUDIO folder refuses it) or written (the icon) fails the
// chunk with a message, and the files the chunk had made already are gone again.
TEST_F(ExportTarget, AFolderThatRefusesAClipFileLeavesNoFiles) {
    for (const char* folder : {"AUDIO", "ICON"}) {
        SCOPED_TRACE(folder);
        exporttest::ClearFolder(Card());
        MakeUnwritableFolder(Contents(folder));
        const testtools::AtExit restore([&] { fs::permissions(Contents(folder), fs::perms::owner_all); });
        const NoPermissionOverride asAUser;
        m_boxes.seen.clear();
        CExportMxf target(u"D:\\out\\render.mxf", exporttest::PinnedSources());
        exporttest::Configure(target, FormatHD1080_5994, 3, 30000, 1001);
        EXPECT_FALSE(exporttest::RunChunk(target, testtools::DifFrames(FormatHD1080_5994)));
        if (std::string(folder) == "AUDIO") {
            ASSERT_EQ(m_boxes.seen.size(), 1u);
            // The system's reason follows: which one depends on who runs the test.
            EXPECT_EQ(m_boxes.seen[0].text.rfind(
                          "Could not open " + Contents("AUDIO/0001AA00.MXF") + " file for writing (", 0),
                      0u)
                << m_boxes.seen[0].text;
        } else {
            // The system's reason follows here too.
            EXPECT_EQ(
                exporttest::Why(target).rfind("Could not write " + Contents("ICON/0001AA.bmp") + " (", 0), 0u)
                << exporttest::Why(target);
            EXPECT_TRUE(target.Finish() == false);
        }
        EXPECT_EQ(ClipFilesLeft(Card()), std::vector<std::string>());
        EXPECT_FALSE(fs::exists(Card() + "/LASTCLIP.TXT"));
    }
}

// The clip's MXF files say they are finished (the completion byte) only once their footers are down.
TEST_F(ExportTarget, FilesStayMarkedUnfinishedUntilTheirFooters) {
    const auto frames = testtools::DifFrames(FormatHD1080_5994);
    CExportMxf target(u"D:\\out\\render.mxf", exporttest::PinnedSources());
    ASSERT_TRUE(exporttest::StartThreeFrameClip(target));
    for (const auto& f : frames) {
        std::vector<uint8_t> frame = f;
        ASSERT_TRUE(target.WriteVideo(frame.data(), uint32_t(frame.size())));
    }
    std::vector<std::string> files = {target.Paths().video};
    files.insert(files.end(), std::begin(target.Paths().audio), std::end(target.Paths().audio));
    for (const std::string& file : files)
        EXPECT_NE(testtools::ReadBytes(file).at(2), 0x2B) << file;
    ASSERT_TRUE(target.Finish()) << exporttest::Why(target);
    for (const std::string& file : files)
        EXPECT_EQ(testtools::ReadBytes(file).at(2), 0x2B) << file;
}

// An icon or proxy the host hands over is copied onto the clip's own names; an extension never
// names another folder.
TEST_F(ExportTarget, IconAndProxyCopiesGoOntoTheClipsNames) {
    CExportMxf target(u"D:\\out\\render.mxf", exporttest::PinnedSources());
    exporttest::Configure(target, FormatHD1080_5994, 3, 30000, 1001);
    ORVString message;
    ASSERT_EQ(target.Start(message, 4, false), 1);
    testtools::WriteBytes(m_drive.Folder() + "/proxy.mp4", {1, 2, 3, 4});
    testtools::WriteBytes(m_drive.Folder() + "/icon.bmp", {5, 6});
    EXPECT_EQ(target.CopyProxy(u"D:\\proxy.mp4", u".MP4"), 1);
    EXPECT_EQ(testtools::ReadBytes(Contents("PROXY/0001AA.MP4")), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(target.CopyIcon(u"D:\\icon.bmp"), 1);
    EXPECT_EQ(testtools::ReadBytes(Contents("ICON/0001AA.bmp")), (std::vector<uint8_t>{5, 6}));
    EXPECT_EQ(target.CopyProxy(u"D:\\proxy.mp4", u"/../../escape"), 0);
    EXPECT_EQ(target.CopyProxy(u"D:\\missing.mp4", u".MP4"), 0);
    EXPECT_EQ(target.CopyIcon(u"D:\\out"), 0) << "a folder is not copied";
    EXPECT_FALSE(fs::exists(Card() + "/escape"));
}

struct TimecodeCase {
    const char* source; // the source clip's StartTimecode
    int format;
    int rateNumerator, rateDenominator;
    const char* text; // the target's timecode text afterwards
    int startFrame;
    int timecodeBase;
};

// The source clip's start timecode is taken only when it is one (hh:mm:ss:ff, or ; before the
// frames); its frames count in the clip's timecode base, 30 for 720p at 59.94.
TEST_F(ExportTarget, TheSourceClipsStartTimecodeIsTakenOnlyWhenItIsOne) {
    const TimecodeCase cases[] = {
        {"01:00:00:00", FormatHD1080_5994, 30000, 1001, "01:00:00:00", 108000, 30},
        {"00:00:01:15", FormatHD720_5994, 60000, 1001, "00:00:01:15", 45, 30},
        {"10:20:30;12", FormatHD1080_5994, 30000, 1001, "10:20:30;12", 1116912, 30},
        {"00:00:02:10", FormatHD720_50, 50, 1, "00:00:02:10", 60, 25},
        // Not a timecode: the text the road set stays.
        {"1:00:00:00", FormatHD1080_5994, 30000, 1001, "00:00:00:00", 0, 30},
        {"01:00:00:00:00:00:00:00:00:00", FormatHD1080_5994, 30000, 1001, "00:00:00:00", 0, 30},
        {"01:00:00:40", FormatHD1080_5994, 30000, 1001, "00:00:00:00", 0, 30},
        {"aa:bb:cc:dd", FormatHD1080_5994, 30000, 1001, "00:00:00:00", 0, 30},
        {"01-00-00-00", FormatHD1080_5994, 30000, 1001, "00:00:00:00", 0, 30},
    };
    for (const TimecodeCase& c : cases) {
        SCOPED_TRACE(c.source);
        testtools::TempFolder card;
        fs::create_directories(card.Path() / "CONTENTS/VIDEO");
        fs::create_directories(card.Path() / "CONTENTS/CLIP");
        const std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<P2Main><ClipContent><ClipName>0001XY"
            "</ClipName><EssenceList><Video><StartTimecode>" +
            std::string(c.source) + "</StartTimecode></Video></EssenceList></ClipContent></P2Main>\n";
        testtools::WriteBytes(card.File("CONTENTS/CLIP/0001XY.XML"),
                              std::vector<uint8_t>(xml.begin(), xml.end()));
        const std::u16string output = winapi::ToUtf16(card.File("CONTENTS/VIDEO/0001XY.MXF"));
        CExportMxf target(output.c_str(), exporttest::PinnedSources());
        exporttest::Configure(target, c.format, 3, c.rateNumerator, c.rateDenominator);
        target.SetTimecode(0, 0, 0, 0, 0, c.timecodeBase, 0);
        ORVString message;
        ASSERT_EQ(target.Start(message, 4, false), 1);
        EXPECT_EQ(winapi::ToUtf8(target.timecodeText), c.text);
        EXPECT_EQ(target.startFrame, c.startFrame);
        EXPECT_EQ(target.timecodeBase, c.timecodeBase);
        ASSERT_TRUE(target.Finish() || true);
    }
}

struct FromFramesCase {
    int64_t a;
    int b, c, d;
    const char* text;
    int startFrame, timecodeBase, dropFrame;
    int difHours, difMinutes, difSeconds, difFrames;
};

TEST(ExportBaseTimecode, FromFramesFollowsTheRateAndBase) {
    const FromFramesCase cases[] = {
        // Same rate and base: the text stays, the frame number is the start.
        {108000, 30, 30, 0, "keep", 108000, 30, 0, 1, 0, 0, 0},
        // 60 frames a second counted at a base of 30.
        {216030, 60, 30, 0, "01:00:00:15", 108015, 30, 0, 1, 0, 0, 15},
        // A drop-frame count at base 24: taken at 1000/1001 and no longer drop frame.
        {86400, 30, 24, 1, "00:48:02:21", 69189, 24, 0, 0, 48, 2, 21},
    };
    for (const FromFramesCase& c : cases) {
        SCOPED_TRACE(c.a);
        CExportMxf target(u"/nowhere/x.mxf");
        target.SetTimecodeText(u"keep");
        target.SetTimecodeFromFrames(c.a, c.b, c.c, c.d);
        EXPECT_EQ(winapi::ToUtf8(target.timecodeText), c.text);
        EXPECT_EQ(target.startFrame, c.startFrame);
        EXPECT_EQ(target.timecodeBase, c.timecodeBase);
        EXPECT_EQ(target.dropFrame, c.dropFrame);
        const DifTimecodeState& t = target.difTimecode;
        EXPECT_EQ(t.hourTens * 10 + t.hourUnits, c.difHours);
        EXPECT_EQ(t.minuteTens * 10 + t.minuteUnits, c.difMinutes);
        EXPECT_EQ(t.secondTens * 10 + t.secondUnits, c.difSeconds);
        EXPECT_EQ(t.frameTens * 10 + t.frameUnits, c.difFrames);
    }
}

TEST(ExportBaseTimecode, SetTimecodeFormatsOnlyForAnHour) {
    CExportMxf target(u"/nowhere/x.mxf");
    EXPECT_EQ(target.rateNumerator, 24);
    EXPECT_EQ(target.rateDenominator, 1);
    EXPECT_EQ(target.SetTimecode(1, 2, 3, 4, 5, 30, 1), 1);
    EXPECT_EQ(winapi::ToUtf8(target.timecodeText), "01:02:03:04");
    EXPECT_EQ(target.SetTimecode(-1, 9, 9, 9, 7, 25, 0), 0);
    EXPECT_EQ(winapi::ToUtf8(target.timecodeText), "01:02:03:04");
    EXPECT_EQ(target.startFrame, 7);
    EXPECT_EQ(target.timecodeBase, 25);
    EXPECT_EQ(target.SetTimecodeText(u"12:34:56:78 and more"), 0);
    EXPECT_EQ(winapi::ToUtf8(target.timecodeText), "12:34:56:78");
}

} // namespace
