// The plug-in's messages on their way to standard error: passed on whole, the last message box kept,
// and standard error left as it was when the reader cannot start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "PluginMessages.h"
#include "temp_folder.h"
#include "test_tools.h"

namespace {

size_t OpenDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Standard error pointed at a file for the test's span, then given back.
class ErrorsToFile {
public:
    explicit ErrorsToFile(const std::string& path) {
        std::fflush(stderr);
        m_saved = dup(2);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~ErrorsToFile() {
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
    }

private:
    int m_saved = -1;
};

TEST(PluginMessages, PassesEveryLineOnAndKeepsTheLastBox) {
    testtools::TempFolder folder;
    const std::string log = folder.File("errors.txt");
    std::string last;
    {
        ErrorsToFile redirected(log);
        renderhost::PluginMessages said;
        ASSERT_TRUE(said.Start());
        std::fputs(
            "Quenlith Apex: the first box\nplain text\nORVMessageBox: Could not write /x (No space left "
            "on device)\r\nmore text",
            stderr);
        said.Stop();
        last = said.Last();
    }
    EXPECT_EQ(last, "Could not write /x (No space left on device)");
    const std::vector<uint8_t> bytes = testtools::ReadBytes(log);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "Quenlith Apex: the first box\nplain text\nORVMessageBox: Could not write /x (No space left on "
              "device)\r\nmore text");
}

// A reader thread that cannot start (the system is out of threads) leaves standard error where it
// was and no descriptor of the pipe open.
TEST(PluginMessages, AReaderThatCannotStartLeavesNothingBehind) {
    struct stat before {};
    ASSERT_EQ(fstat(2, &before), 0);
    const size_t open = OpenDescriptors();
    renderhost::PluginMessages said([](std::function<void()>) -> std::thread {
        throw std::system_error(EAGAIN, std::generic_category());
    });
    EXPECT_FALSE(said.Start());
    EXPECT_EQ(OpenDescriptors(), open);
    struct stat after {};
    ASSERT_EQ(fstat(2, &after), 0);
    EXPECT_EQ(after.st_dev, before.st_dev);
    EXPECT_EQ(after.st_ino, before.st_ino);
    said.Stop();
    EXPECT_EQ(said.Last(), "");
}

} // namespace
