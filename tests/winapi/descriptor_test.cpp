// The descriptor and folder calls the suite makes through the layer: the plain open of its own files,
// positioned and unpositioned reads and writes, the file position and length, and folders.
#include "winapi/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "temp_folder.h"

namespace {

class Descriptor : public ::testing::Test {
protected:
    void TearDown() override {
        if (fd >= 0)
            ::close(fd);
    }
    int Open(const std::string& path, DWORD access, DWORD creation, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
        if (fd >= 0)
            ::close(fd);
        fd = winapi::OpenDescriptor(path.c_str(), access, creation, flags);
        return fd;
    }
    std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    testtools::TempFolder folder;
    int fd = -1;
};

// Side files and the card writer's files are readable by others and writable by their owner only,
// whatever the umask leaves open, and never reach a program the suite starts.
TEST_F(Descriptor, MadeFilesAreOwnerWrittenOthersReadAndCloseOnExec) {
    const mode_t previous = umask(0);
    const int made = Open(folder.File("side.qnlt"), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    umask(previous);
    ASSERT_GE(made, 0);
    struct stat info;
    ASSERT_EQ(fstat(fd, &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
}

TEST_F(Descriptor, CreationDispositionsAndRefusals) {
    const std::string existing = folder.File("clip.MXF");
    std::ofstream(existing) << "0123456789";
    struct Case {
        const char* path;
        DWORD access;
        DWORD creation;
        int error; // 0: opens
        const char* after;
    } cases[] = {
        {existing.c_str(), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0, "0123456789"},
        {existing.c_str(), GENERIC_WRITE, OPEN_ALWAYS, 0, "0123456789"},
        {existing.c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_NEW, EEXIST, "0123456789"},
        {existing.c_str(), GENERIC_READ, TRUNCATE_EXISTING, EINVAL, "0123456789"}, // cutting needs writing
        {existing.c_str(), 0, OPEN_EXISTING, EINVAL, "0123456789"},
        {existing.c_str(), GENERIC_WRITE, CREATE_ALWAYS, 0, ""},
        {"", GENERIC_READ, OPEN_EXISTING, ENOENT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.access) + " " + std::to_string(c.creation));
        errno = 0;
        const int opened = Open(c.path, c.access, c.creation);
        if (c.error == 0) {
            EXPECT_GE(opened, 0);
        } else {
            EXPECT_EQ(opened, -1);
            EXPECT_EQ(errno, c.error);
        }
        EXPECT_EQ(Contents(existing), c.after);
    }
    const std::string missing = folder.File("missing.MXF");
    EXPECT_EQ(Open(missing, GENERIC_READ, OPEN_EXISTING), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(winapi::OpenDescriptor(nullptr, GENERIC_READ, OPEN_EXISTING), -1);
    EXPECT_EQ(errno, ENOENT);
}

// Unlike the media open, whatever the path names is opened: the unbuffered writer's tests write to
// the full device.
TEST_F(Descriptor, DevicesOpenToo) {
    ASSERT_GE(Open("/dev/full", GENERIC_WRITE, OPEN_EXISTING), 0);
    EXPECT_FALSE(winapi::WriteAll(fd, "x", 1));
    EXPECT_EQ(errno, ENOSPC);
}

// Passing the cache is the file system's to grant; where it is granted it can be given up again, and
// the descriptor then takes transfers of any size and place.
TEST_F(Descriptor, NoBufferingIsGrantedOrRefusedAndCanBeGivenUp) {
    const std::string path = folder.File("stream.MXF");
    if (Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS,
             FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN) < 0) {
        EXPECT_EQ(errno, EINVAL);
        GTEST_SKIP() << "this file system refuses direct I/O";
    }
    EXPECT_NE(fcntl(fd, F_GETFL) & O_DIRECT, 0);
    ASSERT_TRUE(winapi::UseSystemCache(fd));
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_DIRECT, 0);
    EXPECT_EQ(winapi::WriteAt(fd, 3, "abc", 3), 3);
    EXPECT_EQ(Contents(path), std::string("\0\0\0abc", 6));

    ASSERT_GE(Open(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN), 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_DIRECT, 0);
}

// Positioned transfers leave the file position where it was; the position moves from the start, the
// position or the end, and a move the platform refuses answers -1.
TEST_F(Descriptor, PositionsReadsAndWrites) {
    ASSERT_GE(Open(folder.File("essence.bin"), GENERIC_READ | GENERIC_WRITE, CREATE_NEW), 0);
    ASSERT_TRUE(winapi::WriteAll(fd, "0123456789", 10));
    EXPECT_TRUE(winapi::WriteAll(fd, "", 0));
    EXPECT_EQ(winapi::FileSize(fd), 10);

    struct Move {
        int64_t distance;
        DWORD method;
        int64_t position; // -1: refused
    } moves[] = {
        {3, FILE_BEGIN, 3},   {4, FILE_CURRENT, 7},   {-2, FILE_CURRENT, 5},
        {-4, FILE_END, 6},    {5, FILE_END, 15},      {0, FILE_BEGIN, 0},
        {-1, FILE_BEGIN, -1}, {-1, FILE_CURRENT, -1}, {2, 3, -1}, // no such move method
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(std::to_string(m.distance) + " " + std::to_string(m.method));
        EXPECT_EQ(winapi::SetFilePosition(fd, m.distance, m.method), m.position);
        if (m.position < 0) {
            EXPECT_EQ(errno, EINVAL);
        }
    }

    ASSERT_EQ(winapi::SetFilePosition(fd, 8, FILE_BEGIN), 8);
    char got[8] = {};
    EXPECT_EQ(winapi::ReadAt(fd, 2, got, 3), 3);
    EXPECT_EQ(std::string(got, 3), "234");
    EXPECT_EQ(winapi::WriteAt(fd, 0, "AB", 2), 2);
    EXPECT_EQ(winapi::ReadAt(fd, 9, got, sizeof got), 1); // a short read at the end is no error
    EXPECT_EQ(winapi::ReadAt(fd, 10, got, sizeof got), 0);
    EXPECT_EQ(winapi::SetFilePosition(fd, 0, FILE_CURRENT), 8);
    EXPECT_EQ(winapi::ReadSome(fd, got, sizeof got), 2);
    EXPECT_EQ(std::string(got, 2), "89");
    EXPECT_EQ(winapi::ReadSome(fd, got, sizeof got), 0);

    ASSERT_TRUE(winapi::SetFileLength(fd, 12)); // an extension reads as zeros
    EXPECT_EQ(winapi::FileSize(fd), 12);
    ASSERT_TRUE(winapi::SetFileLength(fd, 4));
    EXPECT_EQ(winapi::FileSize(fd), 4);
    EXPECT_EQ(winapi::ReadAt(fd, 0, got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), "AB23");
    EXPECT_FALSE(winapi::SetFileLength(fd, -1));

    EXPECT_TRUE(winapi::CloseDescriptor(fd));
    fd = -1;
    EXPECT_FALSE(winapi::CloseDescriptor(fd));
    EXPECT_EQ(winapi::FileSize(-1), -1);
    EXPECT_EQ(winapi::ReadSome(-1, got, 1), -1);
    EXPECT_EQ(errno, EBADF);
}

// A read-only descriptor takes no writes, and a failed write is told apart from a written one.
TEST_F(Descriptor, WritesToAReadOnlyDescriptorFail) {
    std::ofstream(folder.File("card.MXF")) << "P2";
    ASSERT_GE(Open(folder.File("card.MXF"), GENERIC_READ, OPEN_EXISTING), 0);
    EXPECT_FALSE(winapi::WriteAll(fd, "x", 1));
    EXPECT_EQ(winapi::WriteAt(fd, 0, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(winapi::SetFileLength(fd, 0));
    EXPECT_EQ(Contents(folder.File("card.MXF")), "P2");
}

class Folders : public ::testing::Test {
protected:
    testtools::TempFolder folder;
};

TEST_F(Folders, WhatCountsAsAFolder) {
    std::filesystem::create_directory(folder.File("CONTENTS"));
    std::filesystem::create_directory_symlink(folder.File("CONTENTS"), folder.File("link"));
    std::ofstream(folder.File("clip.MXF")) << "x";
    ASSERT_EQ(mkfifo(folder.File("fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        bool isFolder;
    } cases[] = {
        {folder.File("CONTENTS"), true},
        {folder.File("CONTENTS/"), true},
        {folder.File("link"), true},
        {folder.File("clip.MXF"), false},
        {folder.File("fifo"), false},
        {folder.File("missing"), false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(winapi::IsFolder(c.path.c_str()), c.isFolder);
    }
    EXPECT_FALSE(winapi::IsFolder(nullptr));
}

TEST_F(Folders, MakeOnceAndRemoveOnlyFiles) {
    const std::string made = folder.File("qnlt");
    ASSERT_TRUE(winapi::MakeFolder(made.c_str()));
    EXPECT_TRUE(winapi::IsFolder(made.c_str()));
    EXPECT_FALSE(winapi::MakeFolder(made.c_str()));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(winapi::MakeFolder(folder.File("missing/qnlt").c_str()));
    EXPECT_EQ(errno, ENOENT);

    const std::string file = folder.File("qnlt/File1.qnlt");
    std::ofstream(file) << "x";
    EXPECT_FALSE(winapi::RemoveFile(made.c_str())); // a folder stays
    EXPECT_TRUE(winapi::IsFolder(made.c_str()));
    EXPECT_TRUE(winapi::RemoveFile(file.c_str()));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(winapi::RemoveFile(file.c_str()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(winapi::RemoveFile(nullptr));
}

TEST_F(Folders, ListingHandsOverEveryNameUntilToldToStop) {
    for (const char* name : {"0001AB.MXF", "0002CD.mxf", "CLIP"})
        std::ofstream(folder.File(name)) << "x";
    std::multiset<std::string> names;
    EXPECT_TRUE(winapi::ListFolder(folder.Path().c_str(), [&](const char* name) {
        names.insert(name);
        return true;
    }));
    EXPECT_EQ(names, (std::multiset<std::string>{".", "..", "0001AB.MXF", "0002CD.mxf", "CLIP"}));

    int calls = 0;
    EXPECT_FALSE(winapi::ListFolder(folder.Path().c_str(), [&](const char*) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);

    const auto never = [](const char*) {
        ADD_FAILURE() << "no names from a folder that cannot be listed";
        return true;
    };
    EXPECT_FALSE(winapi::ListFolder(folder.File("missing").c_str(), never));
    EXPECT_FALSE(winapi::ListFolder(folder.File("0001AB.MXF").c_str(), never));
    EXPECT_FALSE(winapi::ListFolder(nullptr, never));
}

} // namespace
