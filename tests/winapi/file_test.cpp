// The one open of media files: only regular files are kept, the open never waits on a FIFO, and the
// descriptor that comes back reads and writes in the ordinary blocking way.
#include "winapi/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fifo_guard.h"
#include "temp_folder.h"

namespace {

using winapi::MediaOpenFailure;

// Reads from the current position until read answers 0 or fails, so it returns everything left in
// the file.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    return text;
}

class MediaOpen : public ::testing::Test {
protected:
    // Each test gets a fresh folder holding a regular file with "essence" and a FIFO beside it
    // with the same extension.
    void SetUp() override {
        std::ofstream(folder.File("clip.MXF")) << "essence";
        ASSERT_EQ(mkfifo(folder.File("fifo.MXF").c_str(), 0600), 0);
    }
    testtools::TempFolder folder;
};

TEST_F(MediaOpen, ARegularFileOpensForOrdinaryReading) {
    // With the creation disposition left out, OpenMediaFile opens an existing file, as the
    // missing-file refusal below also shows.
    const winapi::MediaFile file = winapi::OpenMediaFile(folder.File("clip.MXF").c_str(), GENERIC_READ);
    ASSERT_GE(file.descriptor, 0);
    EXPECT_EQ(file.failure, MediaOpenFailure::None);
    // The descriptor is blocking and closed on exec.
    EXPECT_EQ(fcntl(file.descriptor, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(file.descriptor, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(ReadAll(file.descriptor), "essence");
    ::close(file.descriptor);
}

// Whatever is asked of it, a path that is not a regular file is refused as such, and at once.
TEST_F(MediaOpen, FoldersAndFifosAreRefusedWithoutWaiting) {
    struct Case {
        const char* name;
        DWORD access;
        DWORD creation;
    } cases[] = {
        {"fifo.MXF", GENERIC_READ, OPEN_EXISTING},
        {"fifo.MXF", GENERIC_WRITE, OPEN_EXISTING},
        {"fifo.MXF", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING},
        {"fifo.MXF", GENERIC_WRITE, CREATE_ALWAYS},
        {"fifo.MXF", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS},
        {"", GENERIC_READ, OPEN_EXISTING}, // the folder itself
        {"", GENERIC_WRITE, OPEN_EXISTING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.access) + " " + std::to_string(c.creation));
        const std::string path = folder.File(c.name);
        winapi::MediaFile file;
        // Each open runs inside ReturnsWithoutWaitingOn with the FIFO's path, which must answer
        // true for every case, write and create dispositions on the FIFO included.
        EXPECT_TRUE(testtools::ReturnsWithoutWaitingOn(folder.File("fifo.MXF"), [&] {
            file = winapi::OpenMediaFile(path.c_str(), c.access, c.creation);
        }));
        EXPECT_LT(file.descriptor, 0);
        // A descriptor that did open, against the expectation, is closed here so it does not stay
        // open into later cases.
        if (file.descriptor >= 0)
            ::close(file.descriptor);
        // The folder itself, given as an empty name, fails like the FIFO, with the fixed text
        // rather than a system message.
        EXPECT_EQ(file.failure, MediaOpenFailure::NotRegular);
        EXPECT_EQ(winapi::MediaOpenFailureText(file), "not a regular file");
    }
}

TEST_F(MediaOpen, SystemRefusalsKeepTheirCode) {
    struct Case {
        std::string path;
        DWORD access;
        DWORD creation;
        int error;
    } cases[] = {
        {folder.File("missing.MXF"), GENERIC_READ, OPEN_EXISTING, ENOENT},
        {"", GENERIC_READ, OPEN_EXISTING, ENOENT},
        {folder.File("clip.MXF"), GENERIC_READ, CREATE_NEW, EEXIST},
        {folder.File("clip.MXF"), 0, OPEN_EXISTING, EINVAL},
        {folder.File("clip.MXF"), GENERIC_READ, TRUNCATE_EXISTING, EINVAL}, // cutting needs writing
        {folder.File("clip.MXF"), GENERIC_READ, 99, EINVAL},
    };
    // Each refusal keeps the system's code: a missing or empty path gives ENOENT, CREATE_NEW on an
    // existing file gives EEXIST, and no access, truncation without write access or the unknown
    // disposition 99 give EINVAL.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.creation));
        const winapi::MediaFile file = winapi::OpenMediaFile(c.path.c_str(), c.access, c.creation);
        EXPECT_LT(file.descriptor, 0);
        EXPECT_EQ(file.failure, MediaOpenFailure::System);
        EXPECT_EQ(file.error, c.error);
    }
    // For a system refusal the text is the system's message for the kept code.
    EXPECT_EQ(
        winapi::MediaOpenFailureText(winapi::OpenMediaFile(folder.File("missing").c_str(), GENERIC_READ)),
        "No such file or directory");
    // A null path is a System refusal too, not a NotRegular one.
    EXPECT_EQ(winapi::OpenMediaFile(nullptr, GENERIC_READ).failure, MediaOpenFailure::System);
}

TEST_F(MediaOpen, CreationDispositionsMakeOrCutRegularFiles) {
    const std::string made = folder.File("new.avi");
    // A new file is regular, so the open succeeds and the ten bytes written land in it.
    winapi::MediaFile file = winapi::OpenMediaFile(made.c_str(), GENERIC_WRITE, CREATE_NEW);
    ASSERT_GE(file.descriptor, 0);
    ASSERT_EQ(::write(file.descriptor, "0123456789", 10), 10);
    ::close(file.descriptor);
    // CREATE_ALWAYS cuts what was there; OPEN_ALWAYS keeps it.
    file = winapi::OpenMediaFile(made.c_str(), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    ASSERT_GE(file.descriptor, 0);
    // OPEN_ALWAYS kept the ten bytes, read from position 0.
    EXPECT_EQ(ReadAll(file.descriptor), "0123456789");
    ::close(file.descriptor);
    file = winapi::OpenMediaFile(made.c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_GE(file.descriptor, 0);
    // CREATE_ALWAYS on the existing file cut it to nothing before the read.
    EXPECT_EQ(ReadAll(file.descriptor), "");
    // An open that cuts the file also leaves the descriptor blocking.
    EXPECT_EQ(fcntl(file.descriptor, F_GETFL) & O_NONBLOCK, 0);
    ::close(file.descriptor);
}

} // namespace
