// The 64-bit free space of a drive and the second name of a file, both as the host names paths (drive
// letters through the drive table).
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "winapi/drives.h"
#include "winapi/file.h"
#include "winapi/utf.h"

namespace {

class SpaceAndLink : public ::testing::Test {
protected:
    void SetUp() override { winapi::SetDriveFolder('D', m_folder.Path().string()); }
    void TearDown() override {
        winapi::SetFileSystemSpaceForTests(m_folder.Path().string(), std::nullopt);
        winapi::SetDriveFolder('D', "");
    }
    std::string Folder() const { return m_folder.Path().string(); }

    testtools::TempFolder m_folder;
};

TEST_F(SpaceAndLink, FreeSpaceBeyondThirtyTwoBitsIsCountedInBytes) {
    // 6 TB free of 8 TB in 4 KB blocks: more clusters and bytes than 32 bits hold.
    winapi::SetFileSystemSpaceForTests(Folder(), winapi::FileSystemSpace{4096, 2147483648ull, 1610612736ull});
    ULONGLONG toCaller = 0, total = 0, totalFree = 0;
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"D:\\", &toCaller, &total, &totalFree));
    EXPECT_EQ(toCaller, 6597069766656ull);
    EXPECT_EQ(total, 8796093022208ull);
    EXPECT_EQ(totalFree, 6597069766656ull);
    // The 32-bit call of the same drive saturates its cluster count.
    DWORD sectors = 0, sectorBytes = 0, freeClusters = 0, totalClusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("D:\\", &sectors, &sectorBytes, &freeClusters, &totalClusters));
    EXPECT_EQ(sectors, 8u);
    EXPECT_EQ(freeClusters, 1610612736u);
    EXPECT_EQ(totalClusters, 2147483648u);

    winapi::SetFileSystemSpaceForTests(Folder(), winapi::FileSystemSpace{1048576, 1000, 100});
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"D:\\", &toCaller, nullptr, nullptr));
    EXPECT_EQ(toCaller, 104857600ull);
}

TEST_F(SpaceAndLink, FreeSpaceOfARealFolderAndOfNone) {
    ULONGLONG toCaller = 0, total = 0, totalFree = 0;
    ASSERT_TRUE(GetDiskFreeSpaceExW(winapi::ToUtf16(Folder()).c_str(), &toCaller, &total, &totalFree));
    EXPECT_GT(total, 0u);
    EXPECT_LE(toCaller, total);
    EXPECT_LE(toCaller, totalFree);
    EXPECT_FALSE(GetDiskFreeSpaceExW(u"D:\\no such folder", &toCaller, &total, &totalFree));
    EXPECT_FALSE(GetDiskFreeSpaceExW(u"Q:\\", &toCaller, &total, &totalFree)); // no such drive
    EXPECT_FALSE(GetDiskFreeSpaceExW(nullptr, &toCaller, &total, &totalFree));
}

TEST_F(SpaceAndLink, AHardLinkIsASecondNameAndNeverReplacesAFile) {
    const std::string video = Folder() + "/video.mxf";
    std::ofstream(video) << "essence";
    ASSERT_TRUE(CreateHardLinkW(u"D:\\render.mxf", u"D:\\video.mxf", nullptr));
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(video.c_str(), &a), 0);
    ASSERT_EQ(::stat((Folder() + "/render.mxf").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);

    // A name that is taken stays the file it was.
    const std::string other = Folder() + "/other.mxf";
    std::ofstream(other) << "mine";
    errno = 0;
    EXPECT_FALSE(CreateHardLinkW(u"D:\\other.mxf", u"D:\\video.mxf", nullptr));
    EXPECT_EQ(errno, EEXIST);
    std::string text;
    std::ifstream(other) >> text;
    EXPECT_EQ(text, "mine");

    EXPECT_FALSE(CreateHardLinkW(u"D:\\x.mxf", u"D:\\missing.mxf", nullptr));
    EXPECT_FALSE(CreateHardLinkW(u"Q:\\x.mxf", u"D:\\video.mxf", nullptr));
    EXPECT_TRUE(winapi::MakeHardLink(video.c_str(), (Folder() + "/native.mxf").c_str()));
}

} // namespace
