// PNG pictures, read back by ffmpeg as the independent decoder.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "oracle_skip.h"
#include "winapi/gdi.h"
#include "winapi/png.h"

namespace {

namespace fs = std::filesystem;

// Each test process gets its own folder, named with its process id, so parallel runs never share
// picture files; create_directories also succeeds when the folder already exists.
fs::path TempDir() {
    fs::path dir = fs::temp_directory_path() / ("gdi_png_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

bool HaveFfmpeg() {
    // The static runs the probe once per process and keeps the answer; an exit status of 0 means
    // ffmpeg started and printed its version.
    static const bool have = std::system("ffmpeg -version > /dev/null 2>&1") == 0;
    return have;
}

// The picture as top-down RGB bytes, decoded by ffmpeg.
std::vector<uint8_t> DecodeRgb(const fs::path& png) {
    // rawvideo with rgb24 writes exactly three bytes per pixel, rows top to bottom with no
    // padding, so a 37 by 21 picture gives 37 * 21 * 3 = 2331 bytes; errors go to /dev/null so
    // nothing but pixels reaches the pipe.
    const std::string command =
        "ffmpeg -v error -i '" + png.string() + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
    std::vector<uint8_t> rgb;
    FILE* pipe = popen(command.c_str(), "r");
    // If the pipe cannot be opened the result is empty, and every caller's size check then fails
    // instead of reading garbage.
    if (!pipe)
        return rgb;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        rgb.insert(rgb.end(), buffer, buffer + n);
    pclose(pipe);
    return rgb;
}

std::string Probe(const fs::path& png) {
    // With csv=p=0 ffprobe prints only the values, in the order asked for, for example
    // "37,21,rgb24".
    const std::string command =
        "ffprobe -v error -select_streams v:0 -show_entries stream=width,height,pix_fmt "
        "-of csv=p=0 '" +
        png.string() + "' 2>/dev/null";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    pclose(pipe);
    // The trailing line end is stripped so the answer can be compared with a plain string.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

class GdiPng : public ::testing::Test {
protected:
    void SetUp() override {
        // Without ffmpeg nothing can read the pictures back, so the test goes to
        // ORV_ORACLE_MISSING before any folder is made.
        if (!HaveFfmpeg())
            ORV_ORACLE_MISSING() << "ffmpeg is not installed";
        dir = TempDir();
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code form keeps cleanup from throwing, even when the folder is already gone or
        // was never made.
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
};

TEST_F(GdiPng, CanvasPictureReadsBackPixelForPixel) {
    constexpr int W = 37, H = 21; // odd width: rows are padded in the canvas, not in the picture
    HDC dc = CreateCompatibleDC(nullptr);
    // The bitmap is made compatible with the screen rather than with the fresh memory DC, whose
    // default bitmap is monochrome; the next test relies on that difference.
    HBITMAP bitmap = CreateCompatibleBitmap(nullptr, W, H);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // Every pixel is cleared first, so none keeps an unknown starting value.
    PatBlt(dc, 0, 0, W, H, BLACKNESS);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            SetPixel(dc, x, y, RGB(x * 6, y * 12, (x + y) % 256));
    const fs::path path = dir / "canvas.png";
    ASSERT_TRUE(winapi::WritePng(path.string(), bitmap));
    // rgb24 shows that the picture has three channels and no alpha, at the canvas's own size.
    EXPECT_EQ(Probe(path), "37,21,rgb24");
    const std::vector<uint8_t> rgb = DecodeRgb(path);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(W * H * 3));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // For example x = 1, y = 1 starts at (37 + 1) * 3 = 114.
            const uint8_t* p = &rgb[static_cast<size_t>(y * W + x) * 3];
            ASSERT_EQ(RGB(p[0], p[1], p[2]), RGB(x * 6, y * 12, (x + y) % 256)) << x << "," << y;
        }
    // The old bitmap goes back into the DC before the new one is deleted, because GDI will not
    // delete a bitmap that is still selected.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

TEST_F(GdiPng, MonochromeCanvasBecomesBlackAndWhite) {
    HDC dc = CreateCompatibleDC(nullptr);
    // Compatible with a memory DC, the bitmap is monochrome.
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 16, 4);
    HGDIOBJ old = SelectObject(dc, bitmap);
    PatBlt(dc, 0, 0, 16, 4, BLACKNESS);
    // Columns 0 to 7 stay black and columns 8 to 15 become white.
    PatBlt(dc, 8, 0, 8, 4, WHITENESS);
    const fs::path path = dir / "mono.png";
    ASSERT_TRUE(winapi::WritePng(path.string(), bitmap));
    const std::vector<uint8_t> rgb = DecodeRgb(path);
    // Even a one-bit canvas comes back as three bytes per pixel.
    ASSERT_EQ(rgb.size(), 16u * 4 * 3);
    EXPECT_EQ(rgb[0], 0);
    // Offset 8 * 3 = 24 is the red byte of pixel (8, 0), the first white one.
    EXPECT_EQ(rgb[8 * 3], 255);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// topDown chooses the row order in memory; it reaches the writer as the sign of the height.
struct FrameCase {
    int bitCount;
    bool topDown;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.bitCount << (c.topDown ? " top-down" : " bottom-up");
}

// Inheriting GdiPng gives each parameter the same ffmpeg check and its own temporary folder.
class GdiPngFrames : public GdiPng, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(GdiPngFrames, RawFramesKeepTheirRowOrder) {
    const FrameCase c = GetParam();
    constexpr int W = 5, H = 3;
    // The frame is exactly stride * H bytes, the size the writer accepts; one byte fewer is
    // refused at the end of the test.
    const size_t stride = DibRowBytes(W, static_cast<WORD>(c.bitCount));
    std::vector<uint8_t> frame(stride * H, 0);
    // Picture row 0 (the top) is red, the others blue.
    for (int y = 0; y < H; ++y) {
        // In bottom-up order picture row 0 is stored last: with H = 3, y = 0 goes to memory row 2.
        const int memoryRow = c.topDown ? y : H - 1 - y;
        for (int x = 0; x < W; ++x) {
            // Pixels are 3 or 4 bytes; in 32-bit frames the fourth byte stays 0.
            uint8_t* p = &frame[memoryRow * stride + x * (c.bitCount / 8)];
            // Bytes are in blue, green, red order, so p[0] is blue and p[2] is red.
            p[0] = y == 0 ? 0 : 255; // blue
            p[2] = y == 0 ? 255 : 0; // red
        }
    }
    const fs::path path = dir / "frame.png";
    ASSERT_TRUE(
        winapi::WritePng(path.string(), frame.data(), frame.size(), W, c.topDown ? -H : H, c.bitCount));
    const std::vector<uint8_t> rgb = DecodeRgb(path);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(W * H * 3));
    EXPECT_EQ(rgb[0], 255); // top-left red
    EXPECT_EQ(rgb[2], 0);
    // (5 * 2) * 3 + 2 = 32 is the blue byte of the bottom-left pixel.
    EXPECT_EQ(rgb[(W * (H - 1)) * 3 + 2], 255); // bottom-left blue
    // A buffer one byte short of stride * H is refused.
    EXPECT_FALSE(winapi::WritePng(path.string(), frame.data(), frame.size() - 1, W, H, c.bitCount));
}

// Both bit depths are tried in both row orders.
INSTANTIATE_TEST_SUITE_P(Frames, GdiPngFrames,
                         ::testing::Values(FrameCase{24, false}, FrameCase{32, false}, FrameCase{24, true},
                                           FrameCase{32, true}),
                         [](const auto& info) {
                             // The name is built as, for example, Bits24TopDown.
                             return "Bits" + std::to_string(info.param.bitCount) +
                                    (info.param.topDown ? "TopDown" : "BottomUp");
                         });

TEST_F(GdiPng, BadArgumentsAreRefused) {
    uint8_t pixel[4] = {};
    EXPECT_FALSE(winapi::WritePng((dir / "x.png").string(), nullptr));
    // 16 bits per pixel is refused, although the buffer is large enough.
    EXPECT_FALSE(winapi::WritePng((dir / "x.png").string(), pixel, sizeof pixel, 1, 1, 16));
    EXPECT_FALSE(winapi::WritePng((dir / "x.png").string(), nullptr, 4, 1, 1, 32));
    EXPECT_FALSE(winapi::WritePng((dir / "x.png").string(), pixel, sizeof pixel, 0, 1, 32));
    EXPECT_FALSE(winapi::WritePng((dir / "no/such/folder/x.png").string(), pixel, sizeof pixel, 1, 1, 32));
    // The same call with only valid arguments succeeds, so each refusal above came from its one
    // bad argument.
    EXPECT_TRUE(winapi::WritePng((dir / "x.png").string(), pixel, sizeof pixel, 1, 1, 32));
}

std::string PictureBytes(const fs::path& path) {
    // Binary mode keeps the bytes exact for comparison.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A picture that cannot be written whole says the system's reason, and the picture that was at its
// path stays as it was, with no part file beside it; a device is written straight, not replaced.
TEST_F(GdiPng, AFailedWriteLeavesThePictureThatWasThere) {
    // 64 * 64 * 3 = 12288 bytes of varied values, so the picture stays above the 1024-byte limit
    // of the first case, which the size check below confirms.
    std::vector<uint8_t> frame(64 * 64 * 3);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i * 7919 % 251);
    const fs::path good = dir / "good.png";
    ASSERT_TRUE(winapi::WritePng(good.string(), frame.data(), frame.size(), 64, 64, 24));
    const std::string before = PictureBytes(good);
    ASSERT_GT(before.size(), 1024u);
    struct Case {
        fs::path path;
        rlim_t sizeLimit;
        std::string reason;
    };
    // Three failures with their strerror texts: a file-size limit on the existing picture, a
    // device that is always full, and a folder that does not exist.
    const Case cases[] = {
        {good, 1024, "File too large"},
        {"/dev/full", RLIM_INFINITY, "No space left on device"},
        {dir / "no" / "x.png", RLIM_INFINITY, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        struct rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default SIGXFSZ ends the process when a write passes RLIMIT_FSIZE; ignored, the write
        // fails with EFBIG.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
        struct rlimit limit = saved;
        // The soft limit may not exceed the hard one, so it is capped at rlim_max and setrlimit
        // succeeds.
        limit.rlim_cur = std::min(c.sizeLimit, saved.rlim_max);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        std::string reason;
        const bool written =
            winapi::WritePng(c.path.string(), frame.data(), frame.size(), 64, 64, 24, &reason);
        // The limit and the signal action are restored right after the call, before any check, so
        // nothing after it runs under the limit.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_FALSE(written);
        EXPECT_EQ(reason, c.reason);
        // In every case good.png keeps its bytes, including the cases aimed at other paths.
        EXPECT_EQ(PictureBytes(good), before);
        EXPECT_FALSE(fs::exists(good.string() + ".part"));
    }
    // /dev/full is still a device; a finished file renamed over it would have made it a regular
    // file.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    // A whole picture replaces the old one.
    std::fill(frame.begin(), frame.end(), uint8_t(0x80));
    ASSERT_TRUE(winapi::WritePng(good.string(), frame.data(), frame.size(), 64, 64, 24));
    // The whole frame is now 0x80, and the decoded bytes match it exactly.
    EXPECT_EQ(DecodeRgb(good), frame);
}

} // namespace
