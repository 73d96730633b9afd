// Raw BGRA frames taken as they are: each frame's rows turned bottom-up as the host hands them over,
// in one read or in many when the frame has more rows than one read takes; a file that ends inside
// a frame gives no such frame.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "RawFrames.h"
#include "temp_folder.h"

namespace {

// Byte i of the file: its own number, so that every row of every frame differs.
std::vector<uint8_t> Numbered(size_t bytes) {
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = uint8_t(i * 7 + i / 251);
    return data;
}

void Write(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

TEST(RawFrames, EachFrameComesBottomRowFirst) {
    struct Case {
        int width, height;
    };
    // A few rows; more rows than one read takes (1024), so that the frame is read in parts.
    for (const Case c : {Case{3, 2}, Case{5, 7}, Case{1, 2500}}) {
        testtools::TempFolder folder;
        const size_t row = size_t(c.width) * 4, frame = row * size_t(c.height);
        const std::vector<uint8_t> file = Numbered(frame * 3);
        Write(folder.File("raw.bgra"), file);
        renderhost::RawFrames raw;
        ASSERT_TRUE(raw.Open(folder.File("raw.bgra"), c.width, c.height));
        for (int64_t index : {0, 2, 1}) {
            std::vector<uint8_t> out(frame, 0xAB);
            ASSERT_TRUE(raw.Picture(index, out.data(), out.size())) << c.height << " rows, frame " << index;
            for (size_t y = 0; y < size_t(c.height); ++y) {
                const uint8_t* from = file.data() + size_t(index) * frame + (size_t(c.height) - 1 - y) * row;
                ASSERT_TRUE(std::equal(from, from + row, out.data() + y * row))
                    << c.height << " rows, frame " << index << ", host row " << y;
            }
        }
    }
}

TEST(RawFrames, NoFrameIsGivenThatTheFileDoesNotHoldWhole) {
    testtools::TempFolder folder;
    const int width = 4, height = 3;
    const size_t frame = size_t(width) * height * 4;
    // Two frames and half a row of a third: the file is cut inside a frame.
    Write(folder.File("cut.bgra"), Numbered(frame * 2 + 8));
    renderhost::RawFrames raw;
    ASSERT_TRUE(raw.Open(folder.File("cut.bgra"), width, height));
    std::vector<uint8_t> out(frame);
    EXPECT_TRUE(raw.Picture(1, out.data(), out.size()));
    EXPECT_FALSE(raw.Picture(2, out.data(), out.size())); // cut
    EXPECT_FALSE(raw.Picture(3, out.data(), out.size())); // past the end
    EXPECT_FALSE(raw.Picture(-1, out.data(), out.size()));
    EXPECT_FALSE(raw.Picture(0, out.data(), out.size() - 1)); // no room for the frame
}

TEST(RawFrames, AFileThatCannotBeOpenedSaysWhy) {
    testtools::TempFolder folder;
    renderhost::RawFrames raw;
    errno = 0;
    EXPECT_FALSE(raw.Open(folder.File("missing.bgra"), 2, 2));
    EXPECT_EQ(errno, ENOENT);
    std::vector<uint8_t> out(16);
    EXPECT_FALSE(raw.Picture(0, out.data(), out.size()));
}

TEST(RawFrames, FileStartGivesAtMostWhatIsAsked) {
    testtools::TempFolder folder;
    Write(folder.File("text"), {'a', 'b', 'c', 'd'});
    EXPECT_EQ(renderhost::FileStart(folder.File("text"), 3), "abc");
    EXPECT_EQ(renderhost::FileStart(folder.File("text"), 64), "abcd");
    EXPECT_EQ(renderhost::FileStart(folder.File("missing"), 64), "");
}

} // namespace
