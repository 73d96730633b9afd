// The file handle of the readers: open rules, short reads, seeks on closed records, handle hand-over.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "mxf_builder.h"
#include "RandomAccessFile.h"
#include "winapi/drives.h"

using namespace mxftest;

namespace {

// Converts a UTF-8 test path to the reader's own path text type.
OrvText MxfPathText(const std::string& utf8) {
    return OrvFromUtf8(utf8);
}

TEST(RandomAccessFile, OpenNeedsAPath) {
    RandomAccessFile file;
    // With no path stored at construction, both an empty path and a null path fail; a null path
    // uses the stored one, as the next test shows.
    EXPECT_FALSE(file.Open(_T(""), 1));
    EXPECT_FALSE(file.Open(nullptr, 1));
    EXPECT_FALSE(file.IsOpen());
    // On a closed file, Seek, Tell and Size all give 0, and Read fails and sets got to 0 even
    // though it was 7 before.
    EXPECT_EQ(file.Seek(10, FILE_BEGIN), 0);
    EXPECT_EQ(file.Tell(), 0);
    EXPECT_EQ(file.Size(), 0);
    BYTE b;
    DWORD got = 7;
    EXPECT_FALSE(file.Read(&b, 1, &got));
    EXPECT_EQ(got, 0u);
}

TEST(RandomAccessFile, StoredPathAndShortRead) {
    TempDir dir;
    WriteFile(dir / "f.bin", Pattern(100, 1));
    RandomAccessFile file(MxfPathText(dir / "f.bin").c_str());
    ASSERT_TRUE(file.Open(nullptr, 1));
    EXPECT_EQ(OrvToUtf8(file.GetPath().GetText()), dir / "f.bin");
    EXPECT_EQ(file.Size(), 100);
    // Seek returns the new position: 100 - 10 = 90.
    EXPECT_EQ(file.Seek(-10, FILE_END), 90);
    BYTE buffer[16];
    DWORD got = 0;
    // Only 10 bytes are left when 16 are asked for, so Read returns false, yet it reports and
    // delivers the 10 bytes and moves to the end.
    EXPECT_FALSE(file.Read(buffer, 16, &got));
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(buffer[0], Pattern(100, 1)[90]);
    EXPECT_EQ(file.Tell(), 100);
    // 100 - 5 = 95, which leaves exactly 5 bytes, so this Read succeeds.
    EXPECT_EQ(file.Seek(-5, FILE_CURRENT), 95);
    EXPECT_TRUE(file.Read(buffer, 5));
    // A second Open replaces the handle without losing the first.
    EXPECT_TRUE(file.Open(nullptr, 1));
    EXPECT_EQ(file.Tell(), 0);
}

TEST(RandomAccessFile, OnlyRegularFiles) {
    TempDir dir;
    RandomAccessFile folder;
    // A folder is refused, and so is a FIFO, which is refused without blocking in open.
    EXPECT_FALSE(folder.Open(MxfPathText(dir.path()).c_str(), 1));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    RandomAccessFile fifo;
    EXPECT_FALSE(fifo.Open(MxfPathText(dir / "fifo").c_str(), 1)); // and it does not hang
}

TEST(RandomAccessFile, TakeHandleMovesOwnership) {
    TempDir dir;
    WriteFile(dir / "f.bin", Pattern(10, 1));
    RandomAccessFile receiver;
    {
        RandomAccessFile source(MxfPathText(dir / "f.bin").c_str());
        ASSERT_TRUE(source.Open(nullptr, 1));
        source.Seek(4, FILE_BEGIN);
        RandomAccessFile::Handle handle = source.GetHandle();
        // TakeHandle returns the handle it took; the source is closed afterwards, while the path
        // and the position (4) move to the receiver.
        EXPECT_EQ(receiver.TakeHandle(source), handle);
        EXPECT_FALSE(source.IsOpen());
        EXPECT_EQ(OrvToUtf8(receiver.GetPath().GetText()), dir / "f.bin");
    }
    // Destroying the source left the handle working.
    EXPECT_EQ(receiver.Tell(), 4);
    BYTE b;
    EXPECT_TRUE(receiver.Read(&b, 1));
    receiver.Reset();
    EXPECT_FALSE(receiver.IsOpen());
}

TEST(RandomAccessFile, WindowsPathsGoThroughTheDriveTable) {
    TempDir dir;
    WriteFile(dir / "CONTENTS/VIDEO/0001AB.MXF", Pattern(10, 1));
    // Drive C is the run's temporary folder (test_environment.cpp); a Windows path on it resolves there.
    winapi::SetDriveFolder('Q', dir.path());
    RandomAccessFile file;
    EXPECT_TRUE(file.Open(_T("Q:\\CONTENTS\\VIDEO\\0001ab.mxf"), 1));
    winapi::SetDriveFolder('Q', "");
    RandomAccessFile unmapped;
    EXPECT_FALSE(unmapped.Open(_T("Q:\\CONTENTS\\VIDEO\\0001AB.MXF"), 1));
}

} // namespace
