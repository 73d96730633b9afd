// The clip icon: the BMP laid out byte for byte (checked by hand), the resize worked out by hand,
// and whole icons of ffmpeg-made DVCPRO HD frames against ffmpeg's own decode of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "oracle_skip.h"
#include "ClipIcon.h"
#include "Engine.h"
#include "FormatProfile.h"
#include "HDDecode.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "winapi/file.h"

using namespace p2;

using testtools::ReadBytes;
using testtools::TempFolder;
using Bytes = std::vector<uint8_t>;

namespace {

class ClipIconTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartHDEngine(); }
    int Create(const std::string& name) {
        m_path = m_folder.File(name);
        return winapi::OpenDescriptor(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    }
    TempFolder m_folder;
    std::string m_path;
};

// The 54-byte header of an 80 x 60 24-bit BMP, field by field.
// clang-format off
const uint8_t IconHeader[54] = {
    'B', 'M',
    0x76, 0x38, 0x00, 0x00, // file size 14454
    0, 0, 0, 0,
    54, 0, 0, 0,            // pixels at 54
    40, 0, 0, 0,            // info header size
    80, 0, 0, 0,            // width
    60, 0, 0, 0,            // height, positive: bottom-up
    1, 0,                   // planes
    24, 0,                  // bits per pixel
    0, 0, 0, 0,             // no compression
    0x40, 0x38, 0x00, 0x00, // image size 14400
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// clang-format on

TEST_F(ClipIconTest, BmpIsSevenBlackRowsThePictureRowsAndEightBlackRows) {
    Bytes picture(80 * 45 * 3);
    for (int r = 0; r < 45; ++r)
        for (int x = 0; x < 80; ++x) {
            picture[size_t(r * 240 + x * 3)] = uint8_t(r + 1);
            picture[size_t(r * 240 + x * 3 + 1)] = uint8_t(x);
            picture[size_t(r * 240 + x * 3 + 2)] = 0xC0;
        }
    ASSERT_TRUE(WriteIconBmp(Create("icon.bmp"), picture.data(), 80, 45, 60));
    Bytes expected(IconHeader, IconHeader + 54);
    expected.resize(54 + 7 * 240, 0);
    expected.insert(expected.end(), picture.begin(), picture.end()); // picture row 0 is file row 7
    expected.resize(14454, 0);
    const Bytes written = ReadBytes(m_path);
    ASSERT_EQ(written.size(), 14454u);
    EXPECT_TRUE(written == expected);
    // Spot checks of the layout above: the first picture byte and the last.
    EXPECT_EQ(written[54 + 7 * 240], 1);
    EXPECT_EQ(written[54 + 52 * 240 - 1], 0xC0);
    EXPECT_EQ(written[54 + 52 * 240], 0);
}

TEST_F(ClipIconTest, BmpOfRowsThatFillThePictureAndOfPaddedRows) {
    const Bytes picture(3 * 2 * 3, 0x55); // 3 x 2, rows of 9 bytes padded to 12
    ASSERT_TRUE(WriteIconBmp(Create("small.bmp"), picture.data(), 3, 2, 2));
    const Bytes written = ReadBytes(m_path);
    ASSERT_EQ(written.size(), 54u + 24);
    EXPECT_EQ(written[2], 78);
    EXPECT_EQ(written[34], 24);
    EXPECT_EQ(Bytes(written.begin() + 54, written.begin() + 63), Bytes(9, 0x55));
    EXPECT_EQ(Bytes(written.begin() + 63, written.begin() + 66), Bytes(3, 0));
    EXPECT_FALSE(WriteIconBmp(Create("bad.bmp"), picture.data(), 3, 4, 2)) << "more picture rows than rows";
}

// 3 x 3 grey to 2 x 2, worked out by hand from the 16.16 steps (98304 both ways):
//   rows after the horizontal pass: (10, 20 + (-9 * 32768 >> 16) = 15), (40, 50), (0, 255 - 126 = 129)
//   columns after the vertical pass: (10, 40 + (-40 * 32768 >> 16) = 20), (15, 50 + (79 * 32768 >> 16) = 89)
TEST(ResizeRgb24, BilinearStepsWorkedOutByHand) {
    const int grey[9] = {10, 20, 11, 40, 0, 100, 0, 255, 3};
    Bytes source(27), scratch(2 * 3 * 3);
    for (int i = 0; i < 9; ++i)
        for (int c = 0; c < 3; ++c)
            source[size_t(i * 3 + c)] = uint8_t(grey[i]);
    ResizeRgb24(source.data(), scratch.data(), 2, 3, 2, 3);
    const int expected[4] = {10, 15, 20, 89};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(source[size_t(i * 3 + c)], expected[i]) << i << "/" << c;
}

// Widening 2 x 1 to 3 x 1: the last column falls on the last input pixel, whose right neighbour is
// itself; the middle one is 100 + (100 * 43690 >> 16) = 166.
TEST(ResizeRgb24, LastColumnReadsNothingPastTheRow) {
    Bytes source = {100, 100, 100, 200, 200, 200, 0, 0, 0}, scratch(9);
    const Bytes beyond = {7, 7, 7};
    source.resize(6);
    source.insert(source.end(), beyond.begin(), beyond.end()); // a guard after the row
    ResizeRgb24(source.data(), scratch.data(), 3, 2, 1, 1);
    EXPECT_EQ(source, (Bytes{100, 100, 100, 166, 166, 166, 200, 200, 200}));
}

// The icon of each DVCPRO HD format against ffmpeg's decode of the same frame at its coded size,
// turned bottom-up and resized the same way.
TEST_F(ClipIconTest, IconOfEachHDFormatMatchesFfmpegsPicture) {
    if (!testtools::HaveTool("ffmpeg"))
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    for (int format = 1; format <= 4; ++format) {
        SCOPED_TRACE(format);
        const auto frames = testtools::DifFrames(format);
        ASSERT_EQ(frames.size(), 3u);
        const FormatProfile& p = ProfileOf(format);
        ASSERT_TRUE(
            MakeClipThumbnail(Create("0001AA.bmp"), frames[0].data(), frames[0].size(), p.height, format));
        const Bytes icon = ReadBytes(m_path);
        ASSERT_EQ(icon.size(), size_t(ClipIconFileBytes));
        EXPECT_TRUE(std::equal(icon.begin(), icon.begin() + 54, IconHeader));
        EXPECT_EQ(Bytes(icon.begin() + 54, icon.begin() + 54 + 7 * 240), Bytes(7 * 240, 0));
        EXPECT_EQ(Bytes(icon.end() - 8 * 240, icon.end()), Bytes(8 * 240, 0));

        const std::string dif = m_folder.File("frame.dif"), raw = m_folder.File("frame.bgr");
        testtools::WriteBytes(dif, frames[0]);
        // The engine's colour constants are the process's choice; ffmpeg is told the same.
        const std::string matrix = ColourMatrixSelector == 256 ? "bt709" : "bt601";
        int status = 1;
        testtools::RunCommand("ffmpeg -hide_banner -v error -y -f dv -i " + testtools::Quote(dif) +
                                  " -frames:v 1 -vf scale=in_color_matrix=" + matrix +
                                  " -f rawvideo -pix_fmt bgr24 " + testtools::Quote(raw) + " 2>&1",
                              &status);
        ASSERT_EQ(status, 0);
        const Bytes topDown = ReadBytes(raw);
        const size_t row = size_t(p.codedWidth) * 3;
        ASSERT_EQ(topDown.size(), row * size_t(p.height));
        Bytes picture(ScratchBufferBytes), scratch(ScratchBufferBytes);
        for (int y = 0; y < p.height; ++y)
            std::copy_n(topDown.begin() + long(size_t(p.height - 1 - y) * row), row,
                        picture.begin() + long(size_t(y) * row));
        ResizeRgb24(picture.data(), scratch.data(), 80, p.codedWidth, 45, p.height);
        // The two decoders' colour constants differ by a few levels; a picture upside down, shifted
        // or squeezed wrongly differs by far more.
        long long sum = 0, flippedSum = 0;
        for (size_t i = 0; i < 80 * 45 * 3; ++i) {
            const size_t flipped = (44 - i / 240) * 240 + i % 240;
            sum += std::abs(int(icon[54 + 7 * 240 + i]) - int(picture[i]));
            flippedSum += std::abs(int(icon[54 + 7 * 240 + i]) - int(picture[flipped]));
        }
        EXPECT_LT(double(sum) / (80 * 45 * 3), 10.0);
        EXPECT_GT(flippedSum, sum + sum / 2);
    }
}

TEST_F(ClipIconTest, FramesThatDoNotDecodeMakeNoIcon) {
    const auto frames = testtools::DifFrames(3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_FALSE(MakeClipThumbnail(Create("a.bmp"), frames[0].data(), frames[0].size(), 720, 3))
        << "wrong height";
    EXPECT_FALSE(MakeClipThumbnail(Create("b.bmp"), frames[0].data(), 1000, 1080, 3)) << "short frame";
    EXPECT_FALSE(MakeClipThumbnail(Create("c.bmp"), frames[0].data(), frames[0].size(), 576, 6)) << "not HD";
    EXPECT_TRUE(ReadBytes(m_path).empty());
}

} // namespace

namespace {

// A full disk is reported, not taken for a written icon.
TEST(ClipIconWrite, FailedWriteIsReported) {
    const int fd = winapi::OpenDescriptor("/dev/full", GENERIC_WRITE, OPEN_EXISTING);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/full";
    const Bytes picture(80 * 45 * 3, 1);
    EXPECT_FALSE(WriteIconBmp(fd, picture.data(), 80, 45, 60));
}

} // namespace
