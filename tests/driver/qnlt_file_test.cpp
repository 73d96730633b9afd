/*
 * Tests the side-file writer and the reader that opens its output. CreateQnltFile makes a new
 * file, writes a 110-byte header and leaves the descriptor at QnltFirstFrameOffset. The caller
 * then writes the frames, and FinishQnltFile fills in the count and the frame size. The tests
 * check the finished header byte by byte and the placeholders left in a file that is still being
 * written. They also check that creation never overwrites an existing file, that CreateSideFile
 * picks names from a time value, and that ffprobe and ffmpeg read the stored frames.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "oracle_skip.h"
#include "Compress.h"
#include "driver_test_support.h"
#include "EssenceReader.h"

using namespace drivertest;

namespace {

// Reads n bytes starting at `at`, most significant first; for example {0x01, 0xA1} gives 417.
// bytes.at throws std::out_of_range if the field runs past the end, so a short file fails the test
// instead of reading garbage.
uint64_t BigEndian(const std::vector<uint8_t>& bytes, size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | bytes.at(at + size_t(i));
    return v;
}

// Writes count frames of frameBytes (each filled with its number) and finishes the file.
void WriteSideFile(const std::string& path, int count, int frameBytes) {
    // The assert on the next line shows the descriptor is left just past the header, so each write
    // below appends one frame in order.
    int fd = CreateQnltFile(path.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 0, SEEK_CUR), QnltFirstFrameOffset);
    std::vector<uint8_t> frame(static_cast<size_t>(frameBytes));
    for (int i = 0; i < count; ++i) {
        // Frame i is filled with the byte i + 1, so the first frame reads 1 and frame 56 reads 57;
        // a count past 255 would wrap.
        std::memset(frame.data(), i + 1, frame.size());
        ASSERT_EQ(write(fd, frame.data(), frame.size()), ssize_t(frame.size()));
    }
    ASSERT_TRUE(FinishQnltFile(fd, count, frameBytes));
}

} // namespace

// The whole header of a finished side file, byte by byte.
TEST(QnltFile, LayoutOfAFinishedFile) {
    TempFolder folder;
    std::string path = folder.File("File1.qnlt");
    // Fifty-seven frames of 480000 bytes, so the whole file is 110 + 27,360,000 bytes and the
    // essence length field holds 57 × 480000.
    WriteSideFile(path, 57, 480000);
    std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), 110u + 57u * 480000u);
    const uint8_t expected[110] = {
        0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01,
        0x01, 0x01, 0x28, 0x00,                                                 // CDCI key
        0x88, 0,    0,    0,    0,    0,    0,    0,    60,                     // 60
        0x30, 0x02, 0,    8,    0,    0,    0,    0,    0,    0,    0,    0x39, // duration 57
        0x30, 0x01, 0,    8,    0,    0,    0x5D, 0xC0, 0,    0,    0x03, 0xE9, // 24000/1001
        0x32, 0x03, 0,    8,    0,    0,    0x05, 0x00, 0,    0,    0,    0,    // width 1280
        0x32, 0x02, 0,    8,    0,    0,    0x02, 0xD0, 0,    0,    0,    0,    // height 720
        0x32, 0x0E, 0,    8,    0,    0,    0,    16,   0,    0,    0,    9,    // 16:9
        0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01,
        0x18, 0x01, 0x02, 0x01,                               // DV-DIF
        0x88, 0x00, 0x00, 0x00, 0x00, 0x01, 0xA1, 0x7B, 0x00, // 57 x 480000
    };
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 110),
              std::vector<uint8_t>(expected, expected + 110));
    // The first and last frames sit right after the header and at 110 + 56 × 480000, carrying the
    // fill bytes 1 and 57.
    EXPECT_EQ(bytes[110], 1);
    EXPECT_EQ(bytes[110 + 56 * 480000], 57);

    // The essence reader keeps global state, so it is closed before opening to drop anything an
    // earlier test left, and closed again at the end.
    CloseMxfEssence();
    MxfEssenceInfo info;
    ASSERT_EQ(OpenMxfEssence(path.c_str(), info), 1);
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.height, 720);
    // 24000/1001 is about 23.976, hence the tolerance instead of an exact compare.
    EXPECT_NEAR(info.rate, 23.976f, 0.001f);
    EXPECT_EQ(info.frameSize, 480000);
    EXPECT_EQ(info.duration, 57);
    EXPECT_NEAR(info.aspect, 16.0f / 9.0f, 1e-5f);
    CloseMxfEssence();
}

// While a file is written its duration holds the last finished count and its essence length 0.
TEST(QnltFile, PlaceholdersWhileWriting) {
    TempFolder folder;
    // a.qnlt is finished with 3 frames first; b.qnlt is then only created, so its duration field
    // shows the count carried over from that finish.
    WriteSideFile(folder.File("a.qnlt"), 3, 1000);
    int fd = CreateQnltFile(folder.File("b.qnlt").c_str());
    ASSERT_GE(fd, 0);
    close(fd);
    std::vector<uint8_t> bytes = ReadBytes(folder.File("b.qnlt"));
    ASSERT_EQ(bytes.size(), 110u);
    // The 8-byte duration field starts at byte 29 and the 8-byte essence length at byte 102, as
    // the header table in the layout test lays out.
    EXPECT_EQ(BigEndian(bytes, 29, 8), 3u);
    EXPECT_EQ(BigEndian(bytes, 102, 8), 0u);
}

// Side files are essence other AVIs may point into: an existing one is never replaced.
TEST(QnltFile, CreationIsExclusive) {
    TempFolder folder;
    std::string path = folder.File("File5.qnlt");
    WriteSideFile(path, 2, 1000);
    std::vector<uint8_t> before = ReadBytes(path);
    // The existing file must come back untouched, compared byte for byte with the copy taken
    // before.
    EXPECT_EQ(CreateQnltFile(path.c_str()), -EEXIST);
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_LT(CreateQnltFile(folder.File("no/such/folder.qnlt").c_str()), 0);
}

TEST(SideFile, MadeInTheQnltFolderUnderTheNextFreeName) {
    TempFolder folder;
    std::filesystem::path cwd = std::filesystem::current_path();
    std::string first, second, third;
    // The time value becomes the name under a qnlt subfolder; a name already taken moves on to the
    // next number, as the second call shows.
    int fd = CreateSideFile(folder.Path().string(), 1700000000, first);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(first, folder.File("qnlt/File1700000000.qnlt"));
    fd = CreateSideFile(folder.Path().string() + "/", 1700000000, second);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(second, folder.File("qnlt/File1700000001.qnlt"));
    // The low 32 bits of the time, as a signed number.
    fd = CreateSideFile(folder.Path().string(), 0x80000005ll, third);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(third, folder.File("qnlt/File-2147483643.qnlt"));
    // Making the side file must not leave the process in another working folder.
    EXPECT_EQ(std::filesystem::current_path(), cwd);
    std::string none;
    EXPECT_LT(CreateSideFile(folder.File("missing/deeper"), 1, none), 0);
}

// An independent decoder reads the frames a side file holds.
TEST(QnltFile, FfmpegDecodesTheStoredFrames) {
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe"))
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    // DifFrames is asserted to give three frames, each written whole; the finish call records them
    // as 120000 bytes each.
    std::vector<std::vector<uint8_t>> frames = DifFrames(5);
    ASSERT_EQ(frames.size(), 3u);
    TempFolder folder;
    std::string path = folder.File("File9.qnlt");
    int fd = CreateQnltFile(path.c_str());
    ASSERT_GE(fd, 0);
    for (const auto& frame : frames)
        ASSERT_EQ(write(fd, frame.data(), frame.size()), ssize_t(frame.size()));
    ASSERT_TRUE(FinishQnltFile(fd, 3, 120000));

    // The essence element's value is the frames back to back: a DV stream.
    std::vector<uint8_t> bytes = ReadBytes(path);
    uint64_t essence = BigEndian(bytes, 102, 8);
    ASSERT_EQ(essence, 3u * 120000u);
    // Dropping the 110-byte header leaves only the essence value, which is the frames back to
    // back.
    WriteBytes(folder.File("essence.dv"), std::vector<uint8_t>(bytes.begin() + 110, bytes.end()));
    int status = 0;
    std::string out = RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                 "stream=width,height,nb_read_frames -of csv=p=0 " +
                                     Quote(folder.File("essence.dv")),
                                 &status);
    ASSERT_EQ(status, 0) << out;
    // Trailing newlines are cut before comparing with 720 by 480 and three frames counted.
    EXPECT_EQ(out.substr(0, out.find_last_not_of("\n") + 1), "720,480,3");
    // A full decode to the null muxer must end with status 0.
    RunCommand("ffmpeg -v error -f dv -i " + Quote(folder.File("essence.dv")) + " -f null - 2>&1", &status);
    EXPECT_EQ(status, 0);
}
