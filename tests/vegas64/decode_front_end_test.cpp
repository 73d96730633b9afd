// The decoder front end's own drawing and keeping, called directly: the timecode block and the error
// picture drawn through the GDI layer, the PROXY marks in both picture layouts, and the compressed
// frame kept for an export when "NoRecompress" is set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Engine.h"
#include "HostStreams.h"
#include "FrameGeometry.h"
#include "read/MxfPlugin.h"
#include "PassThroughCache.h"
#include "read/PooledFile.h"
#include "read/QuenlithCodec.h"
#include "QuenlithDecompress.h"
#include "RegistryValues.h"
#include "export/RenderFile.h"
#include "export/RenderFileClass.h"
#include "export/RenderTemplates.h"
#include "V210.h"
#include "export_target_support.h"
#include "mxf_builder.h"
#include "oracle_skip.h"
#include "test_tools.h"
#include "vegas64_test_support.h"
#include "winapi/types.h"

using vegas64test::PacketSizes;

namespace {

// Checks, by reading the pixels back, what the decoder front end draws and keeps. The error
// picture and the PROXY marks are drawn into pre-filled buffers and compared with row bands and
// with a mask rebuilt here. The timecode block is compared against a plain decode of the same DIF
// frame. The NoRecompress tests build MXF clips, decode one frame through MxfPlugin, and then look
// the decoded picture up with FindPassThroughFrame to see whether the compressed bytes were kept.
// RgbStride pads each 24-bit row to whole four-byte words: width 640 gives 1920 bytes and width 1
// gives 4. Tests that use the pass-through cache clear it before and after, because it lives
// beyond a single test.
size_t RgbStride(int width) {
    return (size_t(width) * 3 + 3) / 4 * 4;
}

// The pixel at column x of picture row y counted from the top, in a bottom-up 24-bit picture.
const uint8_t* RgbPixel(const std::vector<uint8_t>& picture, int width, int height, int x, int y) {
    // Memory rows run bottom-up, so picture row y counted from the top is memory row height - 1 -
    // y. With height 480, y = 0 reads memory row 479.
    return picture.data() + size_t(height - 1 - y) * RgbStride(width) + size_t(x) * 3;
}

// v210 rows are counted top-down in memory, and each group of six pixels takes 16 bytes, four
// little-endian 32-bit words of three 10-bit samples each. Word and Shift give each of the six
// lumas its word and bit position. Example: x = 8 is index 2 of group 1, so it reads word 1 at
// bytes 20..23 of the row, shifted right by 20.
int V210Luma(const std::vector<uint8_t>& picture, int width, int x, int y) {
    static constexpr int Word[6] = {0, 1, 1, 2, 3, 3};
    static constexpr int Shift[6] = {10, 0, 20, 10, 0, 20};
    const uint8_t* at =
        picture.data() + size_t(y) * V210RowBytes(width) + size_t(x / 6) * 16 + 4 * Word[x % 6];
    const uint32_t word =
        uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    return int(word >> Shift[x % 6] & 0x3FF);
}

bool IsWhite(const uint8_t* p) {
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
}
bool IsBlack(const uint8_t* p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

// The test runs once with a second line and once with an empty one. The empty line must leave its
// band black while everything else stays the same.
TEST(ErrorPicture, BlackWithTheTitleAndBothLinesInTheirBands) {
    struct Case {
        const char* second;
        bool secondShown;
    };
    const int width = 640, height = 480;
    for (const Case& c : {Case{"Close other applications and restart Vegas", true}, Case{"", false}}) {
        SCOPED_TRACE(c.second);
        // The 0xA5 fill is neither white nor black, so any pixel the drawing leaves unpainted
        // raises other. This catches a black fill that does not cover the whole picture.
        std::vector<uint8_t> picture(RgbStride(width) * height, 0xA5);
        const DecodeTarget target{picture.data(), picture.size(), width, height, 24};
        ASSERT_TRUE(QuenlithCodec::DrawErrorFrame(target, "Could not allocate memory for buffers", c.second));
        // White text on black: the title at row 100, the lines at 150 and 250, each from column 50.
        std::vector<int> whiteInRow(height, 0);
        // other counts pixels that are neither pure white nor pure black, which forbids both grey
        // text edges and untouched fill. whiteLeftOf50 counts text that starts left of column 50.
        int other = 0, whiteLeftOf50 = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = RgbPixel(picture, width, height, x, y);
                if (IsWhite(p)) {
                    ++whiteInRow[size_t(y)];
                    whiteLeftOf50 += x < 50;
                } else if (!IsBlack(p)) {
                    ++other;
                }
            }
        EXPECT_EQ(other, 0);
        EXPECT_EQ(whiteLeftOf50, 0);
        // Sums the white pixels of picture rows [from, to), counted from the top.
        auto band = [&](int from, int to) {
            int sum = 0;
            for (int y = from; y < to; ++y)
                sum += whiteInRow[size_t(y)];
            return sum;
        };
        // Each text starts a 32-row band at row 100, 150 or 250. The rows between the bands must
        // hold no white, so text never runs past its band or starts early.
        EXPECT_EQ(band(0, 100), 0);
        EXPECT_GT(band(100, 132), 0);
        EXPECT_EQ(band(132, 150), 0);
        EXPECT_GT(band(150, 182), 0);
        EXPECT_EQ(band(182, 250), 0);
        // The second band has white exactly when the second string is non-empty.
        EXPECT_EQ(band(250, 282) > 0, c.secondShown);
        EXPECT_EQ(band(282, height), 0);
    }
}

// clang-format off
const char* const ProxyMaskRows[9] = {
    "++++++++   ++++++++++    ++++++++   +++     +++  +++     +++    ",
    "+++++++++  +++++++++++  ++++++++++  +++     +++  +++     +++    ",
    "+++   +++  +++     +++  +++    +++  +++     +++  +++     +++    ",
    "+++   +++  +++     +++  +++    +++   +++   +++   +++     +++    ",
    "+++++++++  +++++++++++  +++    +++     ++++++     +++++++++     ",
    "++++++++   ++++++++++   +++    +++   +++++++++      +++++       ",
    "+++        +++    +++   +++    +++  +++     +++      +++        ",
    "+++        +++    +++   ++++++++++  +++     +++      +++        ",
    "+++        +++    +++    ++++++++   +++     +++      +++        ",
};
// clang-format on

// What the PROXY mark leaves at column x of row y counted from the top of the picture, with the mask's
// top row at picture row top: 1 white (the light copy one row up and one column right wins), 0 black,
// -1 untouched.
int ProxyMarkAt(int x, int y, int left, int top) {
    // True only inside the 9-row by 64-column mask and only on a '+' cell. Anything outside the
    // mask counts as unmarked.
    auto marked = [](int r, int c) {
        return r >= 0 && r < 9 && c >= 0 && c < 64 && ProxyMaskRows[r][c] == '+';
    };
    // The light copy is the mask moved one row up and one column right, so it is tested first and
    // wins where the two copies overlap. Example: with left 40 and top 11, pixel (41, 10) reads
    // mask cell (0, 0). The light copy therefore spans rows top - 1 to top + 7, and the dark copy
    // spans rows top to top + 8.
    if (marked(y - top + 1, x - left - 1))
        return 1;
    if (marked(y - top, x - left))
        return 0;
    return -1;
}

// Runs at full size and at a quarter size. The left edge scales to 40 / divisor, but the top stays
// at row 11 in both.
TEST(ProxyMark, CoversRowsTenToNineteenOfAnRgbPicture) {
    for (int divisor : {1, 4}) {
        SCOPED_TRACE("divisor " + std::to_string(divisor));
        const int width = 1280 / divisor, height = 720 / divisor;
        // The 0x80 grey fill marks untouched pixels. Only their first two bytes are checked.
        std::vector<uint8_t> picture(RgbStride(width) * height, 0x80);
        DrawProxyMarkRgb(picture.data(), width, height, divisor);
        int wrong = 0, touched = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = RgbPixel(picture, width, height, x, y);
                // A top of 11 puts the light copy's first row at 10 and the dark copy's last row
                // at 19. The row-range check below then requires that nothing is drawn outside
                // rows 10 to 19.
                const int expected = ProxyMarkAt(x, y, 40 / divisor, 11);
                touched += expected >= 0;
                if (expected == 1   ? !IsWhite(p)
                    : expected == 0 ? !IsBlack(p)
                                    : (p[0] != 0x80 || p[1] != 0x80))
                    ++wrong;
                if (expected >= 0 && (y < 10 || y > 19))
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0);
        // More than 300 expected-touched pixels shows the mask really overlaps the picture, so a
        // zero wrong count means something.
        EXPECT_GT(touched, 300);
    }
}

// In v210 memory rows run top-down, so the mark sits near the bottom. A top of height - 20 puts it
// in rows height - 21 to height - 12: rows 699 to 708 for 720 rows, and rows 159 to 168 for 180
// rows.
TEST(ProxyMark, CoversTheRowsAboveTheLastElevenOfAV210Picture) {
    for (int divisor : {1, 4}) {
        SCOPED_TRACE("divisor " + std::to_string(divisor));
        const int width = 1280 / divisor, height = 720 / divisor;
        // Every sample 512 (mid grey): words of three 10-bit 512s.
        std::vector<uint8_t> picture(V210RowBytes(width) * height);
        for (size_t i = 0; i < picture.size(); i += 4) {
            const uint32_t word = 512u | 512u << 10 | 512u << 20;
            for (int b = 0; b < 4; ++b)
                picture[i + size_t(b)] = uint8_t(word >> (8 * b));
        }
        // The untouched copy lets the chroma check below compare each word before and after
        // drawing.
        const std::vector<uint8_t> before = picture;
        DrawProxyMarkV210(picture.data(), width, height, divisor);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int expected = ProxyMarkAt(x, y, 40 / divisor, height - 20);
                const int luma = V210Luma(picture, width, x, y);
                // Light pixels must become luma 1023, dark ones 0, and every other luma must stay
                // at the 512 fill.
                if (luma != (expected == 1 ? 1023 : expected == 0 ? 0 : 512))
                    ++wrong;
                if (expected >= 0 && (y < height - 21 || y > height - 12))
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0);
        // Chroma stays: the words differ from before only in luma bits.
        size_t chromaChanged = 0;
        for (int y = 0; y < height; ++y)
            for (int g = 0; g < (width + 5) / 6; ++g)
                for (int w = 0; w < 4; ++w) {
                    // These masks select the chroma samples of each of the four words in a group.
                    // Words 0 and 2 carry chroma at bits 0 and 20, and words 1 and 3 at bit 10.
                    // This is the complement of the luma positions that V210Luma reads.
                    static constexpr uint32_t ChromaBits[4] = {0x3FF | 0x3FFu << 20, 0x3FFu << 10,
                                                               0x3FF | 0x3FFu << 20, 0x3FFu << 10};
                    // Byte offset of word w in group g of row y.
                    const size_t at = size_t(y) * V210RowBytes(width) + size_t(g) * 16 + size_t(w) * 4;
                    auto word = [&](const std::vector<uint8_t>& v) {
                        return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 |
                               uint32_t(v[at + 3]) << 24;
                    };
                    // Counts words whose chroma bits changed. Luma bits are masked out, so the
                    // drawn mark itself does not count.
                    chromaChanged += (word(picture) & ChromaBits[w]) != (word(before) & ChromaBits[w]);
                }
        EXPECT_EQ(chromaChanged, 0u);
    }
}

// DVCPRO HD 1080/59.94 frames that ffmpeg made, and the engine's own decode of them.
class DifFront : public ::testing::Test {
protected:
    // The static initializer starts the engine once per process. The frames are reloaded for every
    // test.
    void SetUp() override {
        if (!testtools::HaveTool("ffmpeg"))
            ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
        static const bool started = [] {
            StartHDEngine();
            return true;
        }();
        (void)started;
        // Format 1 is the HD1080i DIF format in the export suite's cases. The tests below index
        // frames 0, 1 and 2.
        m_frames = testtools::DifFrames(1);
        ASSERT_EQ(m_frames.size(), 3u);
    }
    // A plain full-quality decode into a 24-bit 1920 x 1080 buffer. It is the reference that the
    // overlay and NoRecompress tests compare with, and a negative result from
    // QuenlithDecompressPicture fails the calling test.
    std::vector<uint8_t> Decode(const std::vector<uint8_t>& frame) {
        std::vector<uint8_t> picture(RgbStride(Width) * Height);
        std::vector<uint8_t> scratch(ScratchBufferBytes);
        const DecompressPictureRequest request{.outWidth = Width,
                                               .outHeight = Height,
                                               .outBitCount = 24,
                                               .out = picture.data(),
                                               .outSize = picture.size(),
                                               .inHeight = FrameHeightTable[1],
                                               .frame = frame.data(),
                                               .frameLength = frame.size(),
                                               .scratch = scratch.data(),
                                               .scratchSize = scratch.size(),
                                               .maxQuality = 1};
        EXPECT_GE(QuenlithDecompressPicture(request), 0);
        return picture;
    }
    static constexpr int Width = 1920;
    static constexpr int Height = 1080;
    std::vector<std::vector<uint8_t>> m_frames;
};

// Only the first two frames are used, since two consecutive frames are enough to tell the seconds
// digits from the frame digits.
TEST_F(DifFront, TimecodeBlockSitsAQuarterUpAndCentredAndNothingElseChanges) {
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t f = 0; f < 2; ++f) {
        const std::vector<uint8_t> decoded = Decode(m_frames[f]);
        std::vector<uint8_t> picture = decoded;
        const DecodeTarget target{picture.data(), picture.size(), Width, Height, 24};
        // The last argument turns the block on. Further down, the same call with false must leave
        // the picture exactly as decoded.
        QuenlithCodec::DrawOverlay(target, m_frames[f].data(), m_frames[f].size(), 1, true);
        // Memory rows height / 4 to height / 4 + 39 (bottom-up), columns 80 either side of the centre.
        const int left = Width / 2 - 80, bottom = Height / 4;
        std::vector<uint8_t> block;
        size_t outsideChanged = 0, grey = 0, white = 0;
        for (int row = 0; row < Height; ++row)
            for (int x = 0; x < Width; ++x) {
                const size_t at = size_t(row) * RgbStride(Width) + size_t(x) * 3;
                const uint8_t* p = picture.data() + at;
                if (row >= bottom && row < bottom + 40 && x >= left && x < left + 160) {
                    white += IsWhite(p);
                    grey += !IsWhite(p) && !IsBlack(p);
                    // Only the first byte of each block pixel is kept. The grey count already
                    // forces every block pixel to be pure black or white, so one byte tells them
                    // apart. The bytes are pushed 160 per row in order.
                    block.push_back(p[0]);
                } else if (std::memcmp(p, decoded.data() + at, 3) != 0) {
                    ++outsideChanged;
                }
            }
        EXPECT_EQ(outsideChanged, 0u);
        EXPECT_EQ(grey, 0u);
        EXPECT_GT(white, 100u);
        blocks.push_back(block);
        // Off: the picture stays the decode.
        picture = decoded;
        QuenlithCodec::DrawOverlay(target, m_frames[f].data(), m_frames[f].size(), 1, false);
        EXPECT_TRUE(picture == decoded);
    }
    // Consecutive frames: the hours to seconds agree, the frame digits do not.
    ASSERT_EQ(blocks[0].size(), blocks[1].size());
    size_t leftDiffer = 0, rightDiffer = 0;
    for (size_t i = 0; i < blocks[0].size(); ++i)
        if (blocks[0][i] != blocks[1][i])
            ++(i % 160 < 100 ? leftDiffer : rightDiffer);
    EXPECT_EQ(leftDiffer, 0u);
    EXPECT_GT(rightDiffer, 0u);
}

TEST_F(DifFront, NoRecompressKeepsTheFrameForTheDecodedPicture) {
    testtools::TempFolder folder;
    // The clip is written into a fresh temporary folder, so each run builds its own MXF.
    const std::string path = folder.Path().string() + "/0001AB.MXF";
    std::vector<uint8_t> essence;
    for (const std::vector<uint8_t>& frame : m_frames)
        essence.insert(essence.end(), frame.begin(), frame.end());
    mxftest::MxfBuilder builder;
    // Every DIF frame has the same size, so one index entry of the first frame's size covers the
    // whole essence.
    builder.HeaderPartition()
        .Picture(0x02, 0x05, 0, m_frames.size())
        .Index(uint32_t(m_frames[0].size()))
        .Essence(mxftest::DvEssenceKey, essence);
    builder.Save(path);
    const std::u16string wide(path.begin(), path.end());
    MxfPlugin clip;
    ASSERT_TRUE(clip.Open(wide.c_str(), 1));
    // The plugin must read the built clip as format 1, the format the frames and the Decode helper
    // use.
    ASSERT_EQ(clip.GetFormat(), 1);
    std::unique_ptr<PooledFile> file = PooledFile::Open(wide.c_str(), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(file, nullptr);
    // The lookup copies the kept frame into this buffer, which is sized at the cache's capacity
    // for one frame.
    std::vector<uint8_t> found(PassThroughCache::FrameCapacity);
    // 2: on, but the picture framed by the quality border, which the frame does not decode to.
    for (int setting : {0, 1, 2}) {
        SCOPED_TRACE("NoRecompress " + std::to_string(setting));
        ClipReadSettings settings;
        // Setting 0 turns keeping off, 1 turns it on, and 2 turns it on together with the frame's
        // quality border.
        settings.noRecompress = setting != 0;
        settings.codec.markFrame = setting == 2;
        clip.UseSettings(settings);
        // Clearing here means a frame kept under an earlier setting cannot be found under the
        // current one.
        ClearPassThroughCacheForTests();
        std::vector<uint8_t> picture(RgbStride(Width) * Height);
        const DecodeTarget target{picture.data(), picture.size(), Width, Height, 24};
        ASSERT_TRUE(clip.DecodeFrame(2, target, file.get(), 1, false));
        // Settings 0 and 1 must match the plain decode exactly, while the border makes setting 2
        // differ.
        EXPECT_EQ(picture == Decode(m_frames[2]), setting != 2);
        const uint32_t length =
            FindPassThroughFrame(picture.data(), found.data(), found.size(), 1, Height, Width, 24);
        // Only setting 1 finds the frame. Setting 0 keeps nothing, and the bordered picture of
        // setting 2 is not what the frame decodes to.
        if (setting != 1) {
            EXPECT_EQ(length, 0u);
        } else {
            ASSERT_EQ(length, m_frames[2].size());
            EXPECT_TRUE(std::equal(m_frames[2].begin(), m_frames[2].end(), found.begin()));
        }
    }
    ClearPassThroughCacheForTests();
}

// The clip has two frames. Decoding frame 0 must keep nothing, while decoding frame 1 must keep
// that frame's exact bytes.
TEST(NoRecompress, AvcIntraClipKeepsEveryFrameButTheFirst) {
    if (!testtools::HaveTool("x264") || !testtools::HaveTool("ffprobe"))
        ORV_ORACLE_MISSING() << "x264 or ffprobe not on PATH";
    const std::string raw = vegas64test::AvcFixture(43);
    const std::vector<uint8_t> stream = testtools::ReadBytes(raw);
    const std::vector<uint32_t> sizes = PacketSizes(raw);
    // The fixture must split into exactly two packets, one per frame.
    ASSERT_EQ(sizes.size(), 2u);
    testtools::TempFolder folder;
    const std::string path = folder.Path().string() + "/0003EF.MXF";
    mxftest::MxfBuilder builder;
    builder.HeaderPartition()
        .Picture(0x32, 0x31, 0x09, 2, 50, 1, 720, 1280)
        .Index(sizes[0])
        .Index(sizes[1])
        .Essence(mxftest::AvcEssenceKey, stream);
    builder.Save(path);
    const std::u16string wide(path.begin(), path.end());
    MxfPlugin clip;
    ASSERT_TRUE(clip.Open(wide.c_str(), 1));
    std::unique_ptr<PooledFile> file = PooledFile::Open(wide.c_str(), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(file, nullptr);
    ClipReadSettings settings;
    settings.noRecompress = true;
    clip.UseSettings(settings);
    // Clearing first means a frame kept by an earlier test cannot satisfy the lookup.
    ClearPassThroughCacheForTests();
    const int width = 1280, height = 720;
    std::vector<uint8_t> found(PassThroughCache::FrameCapacity);
    // Byte offset of frame n in the stream. Frame 1 is compared with stream bytes sizes[0] up to
    // sizes[0] + sizes[1].
    size_t offset = 0;
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        std::vector<uint8_t> picture(RgbStride(width) * height);
        const DecodeTarget target{picture.data(), picture.size(), width, height, 24};
        ASSERT_TRUE(clip.DecodeFrame(n, target, file.get(), 1, false));
        const uint32_t length =
            FindPassThroughFrame(picture.data(), found.data(), found.size(), 43, height, width, 24);
        if (n == 0) {
            EXPECT_EQ(length, 0u);
        } else {
            ASSERT_EQ(length, sizes[1]);
            EXPECT_TRUE(std::equal(found.begin(), found.begin() + length, stream.begin() + long(offset)));
        }
        offset += sizes[size_t(n)];
    }
    ClearPassThroughCacheForTests();
}

// Two clips of one AVC-Intra format with different frame sizes open at once: a render of the one
// opened first writes its frames in its own sizes, not those of the clip opened last.
TEST(NoRecompress, AnAvcIntraRenderTakesTheSizesOfItsFramesClip) {
    for (const char* tool : {"x264", "ffmpeg"})
        if (!testtools::HaveTool(tool))
            ORV_ORACLE_MISSING() << tool << " not on PATH";
    const std::string raw = vegas64test::AvcFixture(38);
    const std::vector<uint8_t> stream = testtools::ReadBytes(raw);
    const std::vector<uint32_t> sizes = PacketSizes(raw);
    ASSERT_EQ(sizes.size(), 2u);
    testtools::TempFolder folder;
    // The second clip's frames are the first's, each followed by 512 zero bytes.
    std::vector<uint8_t> padded(stream.begin(), stream.begin() + sizes[0]);
    padded.resize(padded.size() + 512, 0);
    padded.insert(padded.end(), stream.begin() + sizes[0], stream.end());
    padded.resize(padded.size() + 512, 0);
    const std::string first = folder.Path().string() + "/0001AA.MXF",
                      second = folder.Path().string() + "/0002AA.MXF";
    using Clip = std::tuple<std::string, const std::vector<uint8_t>*, uint32_t>;
    for (const auto& [path, essence, extra] : {Clip{first, &stream, 0u}, Clip{second, &padded, 512u}}) {
        mxftest::MxfBuilder builder;
        builder.HeaderPartition()
            .Picture(0x32, 0x31, 0x01, 2, 30000, 1001, 1080, 1920)
            .Index(sizes[0] + extra)
            .Index(sizes[1] + extra)
            .Essence(mxftest::AvcEssenceKey, *essence);
        builder.Save(path);
    }
    const std::u16string firstWide(first.begin(), first.end()), secondWide(second.begin(), second.end());
    ClearPassThroughCacheForTests();
    // Both clips are open at once, with other opened last, so a writer that took its frame sizes
    // from the most recent clip would write 512-byte-larger frames.
    MxfPlugin clip, other;
    ASSERT_TRUE(clip.Open(firstWide.c_str(), 1));
    ASSERT_TRUE(other.Open(secondWide.c_str(), 1));
    std::unique_ptr<PooledFile> file = PooledFile::Open(firstWide.c_str(), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(file, nullptr);
    ClipReadSettings settings;
    settings.noRecompress = true;
    clip.UseSettings(settings);
    const int width = 1920, height = 1080;
    std::vector<uint8_t> picture(RgbStride(width) * height);
    // Decoding frame 1 of the first clip with NoRecompress on keeps that frame's bytes under this
    // picture, for the render to find.
    ASSERT_TRUE(clip.DecodeFrame(1, DecodeTarget{picture.data(), picture.size(), width, height, 24},
                                 file.get(), 1, false));

    // The host hands that picture back twice, in its 32-bit pixels, to a render in the clip's format.
    exporttest::ExportDrive drive;
    exporttest::Boxes boxes;
    // The registry value is set for the render and written back to 0 after it finishes.
    ASSERT_EQ(RegWriteInt(u"Output60i", 1), 0);
    auto* renderClass = new CRenderFileClass();
    renderClass->AddRef();
    void* record = nullptr;
    ASSERT_EQ(renderClass->GetTemplate(1, &record), S_OK); // "DVCPROHD 1080i60", made AVC-Intra 100
    // The fixture's number 38, placed in the upper 16 bits, is written into two 32-bit fields at
    // offsets 24 and 28 of the template's video header.
    const int32_t pels = 38 << 16;
    std::memcpy(static_cast<uint8_t*>(record) + TemplateRecord::VideoHeader + 24, &pels, 4);
    std::memcpy(static_cast<uint8_t*>(record) + TemplateRecord::VideoHeader + 28, &pels, 4);
    auto* video = renderhost::HostVideoStream::Create(
        {width, height, 30000.0 / 1001, 1, 1.0, 2}, [&](int64_t, uint8_t* out, size_t bytes) {
            if (bytes < size_t(width) * height * 4)
                return false;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const uint8_t* from = picture.data() + size_t(y) * RgbStride(width) + size_t(x) * 3;
                    uint8_t* to = out + (size_t(y) * width + size_t(x)) * 4;
                    std::memcpy(to, from, 3);
                    to[3] = 0xFF;
                }
            return true;
        });
    // The sound source fills four bytes of zeros for each requested sample and reports every
    // sample delivered.
    auto* audio = renderhost::HostAudioStream::Create(4000, [](int64_t, int16_t* out, int64_t count) {
        std::memset(out, 0, size_t(count) * 4);
        return count;
    });
    ISfReadStream* streams[] = {video, audio};
    ISfRenderFile* render = nullptr;
    // The render takes the two streams, video first, and writes to the path below on the test
    // drive.
    ASSERT_EQ(renderClass->CreateRenderFile(&render, u"D:\\out\\render.mxf", 2, streams, record), S_OK);
    EXPECT_EQ(render->Render(nullptr), S_OK);
    render->Release();
    video->Release();
    audio->Release();
    // The template record came from GetTemplate and is freed here after the render no longer uses
    // it.
    CoTaskMemFree(record);
    renderClass->Release();
    RegWriteInt(u"Output60i", 0);
    ClearPassThroughCacheForTests();

    // Both frames are the first clip's second frame, as it was read but for its header's packs.
    const std::string written = drive.Folder() + "/out/render/CONTENTS/VIDEO/0001AA.MXF";
    const std::string copied = folder.Path().string() + "/copied.h264";
    testtools::RunCommand("ffmpeg -v error -y -f mxf -i " + testtools::Quote(written) +
                          " -map 0:v -c copy -f h264 " + testtools::Quote(copied));
    const std::vector<uint8_t> back = testtools::ReadBytes(copied);
    // Both written frames must have the first clip's frame size, sizes[1]. With the second clip's
    // sizes they would be 512 bytes longer each.
    ASSERT_EQ(back.size(), 2u * sizes[1]);
    for (size_t n = 0; n < 2; ++n)
        for (size_t i = 0; i < sizes[1]; ++i) {
            if (i >= 512 + 34 && i < 512 + 50) // the header's timecode and binary-group packs
                continue;
            // Every other byte of both frames must equal the first clip's second frame in the
            // fixture stream.
            ASSERT_EQ(back[n * sizes[1] + i], stream[sizes[0] + i]) << "frame " << n << " byte " << i;
        }
}

} // namespace
