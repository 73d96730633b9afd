#include "winapi/outputfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "test_tools.h"
#include "child_process.h"

namespace fs = std::filesystem;
using testtools::ReadBytes;
using testtools::WriteBytes;

namespace {

std::vector<uint8_t> Text(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

struct OutputFileTest : testing::Test {
    testtools::TempFolder folder;
    std::string target = folder.File("clip.avi");
    std::string part = folder.File("clip.avi.part");

    // A source file of patterned bytes for copies, opened for reading (closed by the test).
    int OpenSource(const std::vector<uint8_t>& source) {
        const std::string path = folder.File("source.mxf");
        WriteBytes(path, source);
        return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
};

TEST_F(OutputFileTest, TheFileTakesItsNameOnlyAtCommit) {
    winapi::OutputFile file;
    ASSERT_TRUE(file.Create(target));
    EXPECT_EQ(file.PartPath(), part);
    EXPECT_TRUE(fs::exists(part));
    EXPECT_FALSE(fs::exists(target));
    ASSERT_TRUE(file.Append("RIFF----", 8));
    ASSERT_TRUE(file.Append("data", 4));
    ASSERT_TRUE(file.WriteAt(4, "1234", 4)); // a patch behind the end
    ASSERT_TRUE(file.Append("!", 1));        // goes on behind the furthest byte
    ASSERT_TRUE(file.SetLength(16));         // the rest reads as zeros
    EXPECT_FALSE(fs::exists(target));
    ASSERT_TRUE(file.Commit()) << file.ErrorText();
    std::vector<uint8_t> expected = Text("RIFF1234data!");
    expected.resize(16, 0);
    EXPECT_EQ(ReadBytes(target), expected);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(file.IsOpen());
}

// An older, longer file of the name is untouched until the new one is complete, then replaced
// whole; a file never committed leaves the older one and no part file.
TEST_F(OutputFileTest, AnOlderFileStaysUntilTheNewOneIsComplete) {
    const std::vector<uint8_t> older(100000, 0xEE);
    WriteBytes(target, older);
    {
        winapi::OutputFile dropped;
        ASSERT_TRUE(dropped.Create(target));
        ASSERT_TRUE(dropped.Append("new", 3));
    }
    EXPECT_EQ(ReadBytes(target), older);
    EXPECT_FALSE(fs::exists(part));

    winapi::OutputFile file;
    ASSERT_TRUE(file.Create(target));
    ASSERT_TRUE(file.Append("new", 3));
    EXPECT_EQ(ReadBytes(target), older);
    // Moving the file on keeps it open: only the last owner decides.
    winapi::OutputFile moved = std::move(file);
    EXPECT_TRUE(fs::exists(part));
    ASSERT_TRUE(moved.Commit());
    EXPECT_EQ(ReadBytes(target), Text("new"));

    winapi::OutputFile discarded;
    ASSERT_TRUE(discarded.Create(target));
    ASSERT_TRUE(discarded.Append("other", 5));
    discarded.Discard();
    EXPECT_EQ(ReadBytes(target), Text("new"));
    EXPECT_FALSE(fs::exists(part));
}

// A new file only: the final name is taken when nothing has it, and a file that is there (even one
// made after the part file) stays as it was, with no part file left beside it.
TEST_F(OutputFileTest, CommitNewNeverReplacesAFile) {
    winapi::OutputFile first;
    ASSERT_TRUE(first.Create(target));
    ASSERT_TRUE(first.Append("first", 5));
    ASSERT_TRUE(first.CommitNew()) << first.ErrorText();
    EXPECT_EQ(ReadBytes(target), Text("first"));

    winapi::OutputFile second;
    ASSERT_TRUE(second.Create(target));
    ASSERT_TRUE(second.Append("second", 6));
    EXPECT_FALSE(second.CommitNew());
    EXPECT_EQ(second.ErrorText(), std::strerror(EEXIST));
    EXPECT_EQ(ReadBytes(target), Text("first"));
    EXPECT_FALSE(fs::exists(part));
}

// A part file left by a killed run is replaced; a link planted at the part name is not followed.
TEST_F(OutputFileTest, AnythingAtThePartNameIsReplacedNotWrittenThrough) {
    const std::string victim = folder.File("victim");
    WriteBytes(victim, Text("keep me"));
    fs::create_symlink(victim, part);
    winapi::OutputFile file;
    ASSERT_TRUE(file.Create(target)) << file.ErrorText();
    ASSERT_TRUE(file.Append("fresh", 5));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadBytes(victim), Text("keep me"));
    EXPECT_EQ(ReadBytes(target), Text("fresh"));

    WriteBytes(part, std::vector<uint8_t>(5000, 1)); // stale part of an earlier run
    ASSERT_TRUE(file.Create(target));
    ASSERT_TRUE(file.Append("again", 5));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadBytes(target), Text("again"));
}

TEST_F(OutputFileTest, FailuresAreKeptAndNothingIsPutInPlace) {
    winapi::OutputFile missing;
    EXPECT_FALSE(missing.Create(folder.File("no/such/folder/x.wav")));
    EXPECT_TRUE(missing.Failed());
    EXPECT_EQ(missing.ErrorText(), std::strerror(ENOENT));
    EXPECT_FALSE(missing.Append("x", 1));
    EXPECT_FALSE(missing.Commit());

    // The final name is a folder: the rename fails and the part file goes.
    fs::create_directory(target);
    winapi::OutputFile file;
    ASSERT_TRUE(file.Create(target));
    ASSERT_TRUE(file.Append("x", 1));
    EXPECT_FALSE(file.Commit());
    EXPECT_FALSE(file.ErrorText().empty());
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_FALSE(fs::exists(part));

    winapi::OutputFile never;
    EXPECT_FALSE(never.Commit());
    EXPECT_FALSE(never.WriteAt(-1, "x", 1));
}

// Two pieces in one write, and a copy from another file: each lands where asked, a copy from a
// source that ends early says how far it got without failing the file, and the end moves with both.
TEST_F(OutputFileTest, GatheredWritesAndCopiesFromAnotherFile) {
    std::vector<uint8_t> source(3 << 20);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i * 31 + (i >> 11));
    const int fd = OpenSource(source);
    ASSERT_GE(fd, 0);

    winapi::OutputFile file;
    ASSERT_TRUE(file.Create(target));
    ASSERT_TRUE(file.WriteAt(0, "head", 4, "body", 4));
    ASSERT_TRUE(file.WriteAt(8, "", 0, "tail", 4)); // an empty first piece
    size_t copied = 0;
    ASSERT_TRUE(file.CopyFrom(12, fd, 1000, source.size() - 1000, copied)) << file.ErrorText();
    EXPECT_EQ(copied, source.size() - 1000);
    // The source ends 10 bytes into this copy; what it had is in place and the file goes on.
    EXPECT_FALSE(file.CopyFrom(int64_t(12 + copied), fd, int64_t(source.size()) - 10, 20, copied));
    EXPECT_EQ(copied, 10u);
    EXPECT_FALSE(file.Failed());
    ASSERT_TRUE(file.Append("!", 1));
    EXPECT_FALSE(file.CopyFrom(0, -1, 0, 1, copied));
    ASSERT_TRUE(file.Commit()) << file.ErrorText();
    ::close(fd);

    std::vector<uint8_t> expected = Text("headbodytail");
    expected.insert(expected.end(), source.begin() + 1000, source.end());
    expected.insert(expected.end(), source.end() - 10, source.end());
    expected.push_back('!');
    EXPECT_TRUE(ReadBytes(target) == expected);
}

// A file many times the size at which the disk is set to work on what was written: patches behind
// the end, copies, a cut back and writes after it all land where they were asked to.
TEST_F(OutputFileTest, LargeFilesWrittenInPiecesAndPatchedReadBackWhole) {
    std::vector<uint8_t> source(6 << 20);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i * 7 + (i >> 13));
    const int fd = OpenSource(source);
    ASSERT_GE(fd, 0);

    std::vector<uint8_t> expected;
    winapi::OutputFile file;
    ASSERT_TRUE(file.Create(target));
    for (int piece = 0; piece < 3; ++piece) {
        const std::vector<uint8_t> block((3 << 20) + 3, uint8_t(0x40 + piece));
        ASSERT_TRUE(file.Append(block.data(), block.size()));
        expected.insert(expected.end(), block.begin(), block.end());
        size_t copied = 0;
        ASSERT_TRUE(file.CopyFrom(int64_t(expected.size()), fd, piece, source.size() - piece, copied))
            << file.ErrorText();
        expected.insert(expected.end(), source.begin() + piece, source.end());
    }
    ::close(fd);
    // Patches far behind the end, into parts already on their way to the disk.
    ASSERT_TRUE(file.WriteAt(0, "RIFF", 4));
    ASSERT_TRUE(file.WriteAt(int64_t(12 << 20), "idx1", 4, "tail", 4));
    std::copy_n("RIFF", 4, expected.begin());
    std::copy_n("idx1tail", 8, expected.begin() + (12 << 20));
    // Cut back to before the last start, then on again.
    ASSERT_TRUE(file.SetLength(int64_t(20 << 20)));
    expected.resize(20 << 20);
    const std::vector<uint8_t> last(10 << 20, 0x5A);
    ASSERT_TRUE(file.Append(last.data(), last.size()));
    expected.insert(expected.end(), last.begin(), last.end());
    ASSERT_TRUE(file.Commit()) << file.ErrorText();
    EXPECT_TRUE(ReadBytes(target) == expected);
}

// A copy past the file-size limit fails as a write does.
winapi_test::ChildRole limitedCopier("outputfile-copy-size-limit", [] {
    winapi::IgnoreFileSizeSignal();
    const std::string target = std::getenv("OUTPUT_TARGET");
    const std::string source = target + ".source";
    WriteBytes(source, std::vector<uint8_t>(150000, 9));
    const rlimit limit{100000, 100000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 2;
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    winapi::OutputFile file;
    size_t copied = 0;
    if (fd < 0 || !file.Create(target))
        return 3;
    if (file.CopyFrom(0, fd, 0, 150000, copied) || !file.Failed() || !file.DiskFull())
        return 4;
    if (file.Commit())
        return 5;
    return fs::exists(target) || fs::exists(file.PartPath()) ? 6 : 0;
});

TEST_F(OutputFileTest, ACopyPastTheFileSizeLimitFailsLikeAFullDisk) {
    auto child = winapi_test::StartChild("outputfile-copy-size-limit", {{"OUTPUT_TARGET", target}});
    const auto [status, output] = winapi_test::WaitChild(child);
    EXPECT_EQ(status, 0) << output;
}

// File names at the length limit still get a part name the folder can hold, cut on a whole
// character.
TEST_F(OutputFileTest, PartNamesOfLongNamesFit) {
    std::string name = "a";
    while (name.size() < 255)
        name += "\xC3\xA9"; // two bytes each
    ASSERT_EQ(name.size(), 255u);
    const std::string longTarget = folder.File(name);
    const std::string longPart = winapi::OutputFile::PartPathFor(longTarget);
    const std::string partName = fs::path(longPart).filename().string();
    EXPECT_EQ(partName, name.substr(0, 249) + ".part");
    EXPECT_EQ(winapi::OutputFile::PartPathFor("/x/clip.wav"), "/x/clip.wav.part");
    EXPECT_EQ(winapi::OutputFile::PartPathFor("clip.wav"), "clip.wav.part");

    winapi::OutputFile file;
    ASSERT_TRUE(file.Create(longTarget)) << file.ErrorText();
    ASSERT_TRUE(file.Append("x", 1));
    ASSERT_TRUE(file.Commit()) << file.ErrorText();
    EXPECT_EQ(ReadBytes(longTarget), Text("x"));
}

// The file-size limit: with the signal ignored the write past it fails as a full disk, and the
// file is dropped. Exit status 0 when everything went as it should; otherwise the child says on its
// output which step went wrong.
winapi_test::ChildRole limitedWriter("outputfile-size-limit", [] {
    const auto failed = [](int status, const std::string& what) {
        std::printf("%s\n", what.c_str());
        std::fflush(stdout);
        return status;
    };
    winapi::IgnoreFileSizeSignal();
    const rlim_t size = std::strtoull(std::getenv("OUTPUT_LIMIT"), nullptr, 10);
    const rlimit limit{size, size};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return failed(2, std::string("setrlimit: ") + std::strerror(errno));
    const std::string target = std::getenv("OUTPUT_TARGET");
    winapi::OutputFile file;
    // Two blocks fit under the limit, the third goes past it.
    const std::vector<uint8_t> block(size / 5 * 2, 7);
    if (!file.Create(target) || !file.Append(block.data(), block.size()) ||
        !file.Append(block.data(), block.size()))
        return failed(3, "the blocks under the limit were not written: " + file.ErrorText());
    if (file.Append(block.data(), block.size()))
        return failed(4, "the block past the limit was written");
    if (!file.DiskFull())
        return failed(4, "the block past the limit failed, but not as a full disk: " + file.ErrorText());
    if (file.ErrorText() != std::strerror(EFBIG))
        return failed(4, "the reason is \"" + file.ErrorText() + "\", not \"" + std::strerror(EFBIG) + "\"");
    if (file.Append("x", 1))
        return failed(5, "a write after the failure was taken");
    if (file.Commit())
        return failed(5, "the failed file was committed");
    if (fs::exists(target))
        return failed(6, "the target exists after the failure");
    if (fs::exists(file.PartPath()))
        return failed(6, "the part file was left behind");
    return 0;
});

// A small file, and one large enough that the disk was set to work on its first blocks before the
// write that failed.
TEST_F(OutputFileTest, AWritePastTheFileSizeLimitFailsLikeAFullDisk) {
    for (const char* limit : {"150000", "30000000"}) {
        SCOPED_TRACE(limit);
        auto child = winapi_test::StartChild("outputfile-size-limit",
                                             {{"OUTPUT_TARGET", target}, {"OUTPUT_LIMIT", limit}});
        const auto [status, output] = winapi_test::WaitChild(child);
        EXPECT_EQ(status, 0) << output;
    }
}

} // namespace
