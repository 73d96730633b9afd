// The AVI reader's debug trace: a path with "orvanedebug" in it leaves the reader's steps in
// "avidebug.txt" in the current folder; any other path writes nothing, and a link of that name is
// never written through.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "AviReader.h"
#include "AviWriter.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "video_format.h"

namespace fs = std::filesystem;
using testtools::TempFolder;

namespace {

// Works in a folder of its own, and goes back to where it was.
class InFolder {
public:
    explicit InFolder(const fs::path& folder) : m_previous(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(m_previous); }

private:
    fs::path m_previous;
};

// A silent two-frame AVI of the writer: its movi list starts at 105264, its first chunk at 137520
// (behind the index placeholder), the frames 480000 bytes.
std::string TwoFrameAvi(const fs::path& path) {
    fs::create_directories(path.parent_path());
    const std::vector<uint8_t> frame(480000, 0x5A);
    EXPECT_TRUE(AviWriterOpen(path.c_str(), 2, 1001, 30000, 16.0f / 9, "SOURCE.MXF", 0,
                              testtools::VideoFormat(1920, 1080, "QNLT", 480000), true));
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(AviWriteVideoFrame(frame.data(), 480000));
    EXPECT_TRUE(AviWriterClose());
    return path.string();
}

std::vector<uint8_t> ReadAll(const std::string& avi) {
    DWORD frames = 0;
    int second = 0;
    EXPECT_EQ(AviOpen(avi.c_str(), frames, second), AviOpenOk);
    std::vector<uint8_t> buffer(480000);
    for (DWORD i = 0; i < frames; ++i)
        EXPECT_EQ(AviReadFrame(buffer.data(), buffer.size()), 480000u);
    AviClose();
    return buffer;
}

TEST(AviTrace, APathWithOrvanedebugLeavesTheReadersSteps) {
    TempFolder work;
    const std::string avi = TwoFrameAvi(work.Path() / "orvanedebug" / "clip.avi");
    InFolder here(work.Path());
    ReadAll(avi);
    const std::vector<uint8_t> bytes = testtools::ReadBytes((work.Path() / "avidebug.txt").string());
    const std::string trace(bytes.begin(), bytes.end());
    EXPECT_EQ(trace.rfind("Found RIFF chunk (52 49 46 46)\nRiff length left ", 0), 0u) << trace;
    for (const char* step :
         {"Found LIST chunk, Length is 96768\nChunk is type hdrl\nGet header list\nNumber of streams = 1\n",
          "Enter strl\n", "End get strl\n", "Get Odml...\nOdml total frame count = 2",
          "End get header list\n", "Found LIST chunk, Length is 8192\nChunk is type INFO\n",
          "Chunk is type movi\n", "Reading frame 0 at 105264\n", "Reading frame 1 at 617528\n",
          "End of file - read RIFF\n"})
        EXPECT_NE(trace.find(step), std::string::npos) << step << "\n" << trace;

    // The next open starts the file again.
    ReadAll(avi);
    const std::vector<uint8_t> again = testtools::ReadBytes((work.Path() / "avidebug.txt").string());
    EXPECT_EQ(again, bytes);
}

TEST(AviTrace, OtherPathsWriteNothingAndALinkIsNotFollowed) {
    TempFolder work;
    const std::string plain = TwoFrameAvi(work.Path() / "cards" / "clip.avi");
    const std::string traced = TwoFrameAvi(work.Path() / "orvanedebug" / "clip.avi");
    InFolder here(work.Path());
    ReadAll(plain);
    EXPECT_FALSE(fs::exists(work.Path() / "avidebug.txt"));

    testtools::WriteBytes((work.Path() / "kept.txt").string(), {'k', 'e', 'p', 't'});
    fs::create_symlink(work.Path() / "kept.txt", work.Path() / "avidebug.txt");
    ReadAll(traced);
    EXPECT_EQ(testtools::ReadBytes((work.Path() / "kept.txt").string()),
              (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
}

} // namespace
