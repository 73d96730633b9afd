/*
 * Tests the drive table that maps Windows drive letters to native folders, and ResolveWindowsPath,
 * which turns a drive-letter path into a native one through that table. The fixture sets C and e
 * before each test and clears C and E after it, relying on letters matching without regard to case
 * and on an empty folder removing a letter. The last test starts child processes through the
 * "print-drives" role, so each child builds its table from the environment it is given.
 */
#include "winapi/drives.h"

#include <filesystem>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "child_process.h"

namespace {

class DriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        winapi::SetDriveFolder('C', "/data/c");
        winapi::SetDriveFolder('e', "/media/card/");
    }
    void TearDown() override {
        winapi::SetDriveFolder('C', "");
        winapi::SetDriveFolder('E', "");
    }
};

TEST_F(DriveTest, WindowsPathsResolveThroughTheTable) {
    struct Case {
        const char* path;
        const char* native;
    };
    // Backslashes and slashes both separate, repeated and trailing separators drop, "." and ".."
    // fold, and ".." never climbs above the drive folder; paths with no drive letter, or a letter
    // not followed by a separator or end, come back unchanged, and an unmapped letter gives "".
    const Case cases[] = {
        {"C:\\ORVLog.txt", "/data/c/ORVLog.txt"},
        {"c:\\ORVLog.txt", "/data/c/ORVLog.txt"},
        {"C:/ORVLog.txt", "/data/c/ORVLog.txt"},
        {"C:\\a\\b/c.txt", "/data/c/a/b/c.txt"},
        {"E:\\CONTENTS\\VIDEO\\0001AB.MXF", "/media/card/CONTENTS/VIDEO/0001AB.MXF"},
        {"e:/CONTENTS//CLIP\\", "/media/card/CONTENTS/CLIP"},
        {"C:\\", "/data/c"},
        {"C:", "/data/c"},
        {"C:\\.\\dir\\..\\x.txt", "/data/c/x.txt"},
        {"C:\\..\\..\\etc\\passwd", "/data/c/etc/passwd"}, // nothing climbs out of the drive
        {"F:\\nothing.txt", ""},                           // a letter with no folder
        {"/home/user/file.txt", "/home/user/file.txt"},    // native paths pass through
        {"relative\\file.txt", "relative\\file.txt"},
        {"C:relative.txt", "C:relative.txt"},
        {"\\\\server\\share\\f", "\\\\server\\share\\f"},
        {"1:\\x", "1:\\x"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(winapi::ResolveWindowsPath(c.path), c.native);
    }
}

TEST_F(DriveTest, LettersAreSetAndRemovedWithoutRegardToCase) {
    // DriveFolder answers the folder as it was set, trailing slash included.
    EXPECT_EQ(winapi::DriveFolder('c'), "/data/c");
    EXPECT_EQ(winapi::DriveFolder('E'), "/media/card/");
    winapi::SetDriveFolder('x', "/x");
    EXPECT_EQ(winapi::DriveFolder('X'), "/x");
    winapi::SetDriveFolder('X', "");
    EXPECT_EQ(winapi::DriveFolder('x'), "");
    EXPECT_EQ(winapi::ResolveWindowsPath("X:\\f"), "");
    // Only letters can be set: '1' and '/' are ignored, and "/:\f" passes through as a native
    // path.
    winapi::SetDriveFolder('1', "/nowhere");
    EXPECT_EQ(winapi::DriveFolder('1'), "");
    winapi::SetDriveFolder('/', "/root-slash");
    EXPECT_EQ(winapi::ResolveWindowsPath("/:\\f"), "/:\\f");
}

// The child prints what its table answers for C, D, E and e.
winapi_test::ChildRole printDrives("print-drives", [] {
    std::cout << winapi::DriveFolder('C') << "|" << winapi::DriveFolder('D') << "|"
              << winapi::DriveFolder('E') << "|" << winapi::ResolveWindowsPath("e:\\x\\y.mxf") << std::flush;
    return 0;
});

TEST(DriveTable, ComesFromTheEnvironmentAndDefaultsDriveC) {
    const auto base =
        std::filesystem::temp_directory_path() / ("winapi-drives-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    struct Case {
        const char* label;
        std::map<std::string, std::string> env;
        std::string expected;
    };
    const std::string data = (base / "data").string();
    const std::string home = (base / "home").string();
    // In the first case "bad" has no '=', "9" is no letter and "D=" is empty, so D stays blank;
    // without C in the variable, C defaults to quenlith/C under XDG_DATA_HOME, or under
    // HOME/.local/share when that is empty, and E resolves to "" when unset.
    const Case cases[] = {
        {"letters from the variable",
         {{"QUENLITH_DRIVES", "C=/c;e=/card;bad;9=/nine;D="}, {"XDG_DATA_HOME", data}},
         "/c||/card|/card/x/y.mxf"},
        {"default C under XDG_DATA_HOME",
         {{"QUENLITH_DRIVES", "E=/card"}, {"XDG_DATA_HOME", data}},
         data + "/quenlith/C||/card|/card/x/y.mxf"},
        {"default C under HOME",
         {{"QUENLITH_DRIVES", ""}, {"XDG_DATA_HOME", ""}, {"HOME", home}},
         home + "/.local/share/quenlith/C|||"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto child = winapi_test::StartChild("print-drives", c.env);
        const auto [status, output] = winapi_test::WaitChild(child);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(output, c.expected);
    }
    // The default folder is made on first use.
    EXPECT_TRUE(std::filesystem::is_directory(data + "/quenlith/C"));
    EXPECT_TRUE(std::filesystem::is_directory(home + "/.local/share/quenlith/C"));
    std::filesystem::remove_all(base);
}

} // namespace
