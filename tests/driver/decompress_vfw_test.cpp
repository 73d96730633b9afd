// Whole codec frames decompressed through ICDecompress, with the driver loaded as programs load it:
// DIF frames from ffmpeg against the engine's own decode, reference frames into P2 files written by
// the MXF writer, proxy pictures at the Red quality, the texts, marks and rotation on the pictures,
// and the error pictures that stand in for frames that cannot be decoded.
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oracle_skip.h"
#include "avc_test_support.h"
#include "driver_test_support.h"
#include "Engine.h"
#include "MxfWriter.h"
#include "ProxyCodec.h"
#include "QuenlithDecompress.h"
#include "QuenlithSettings.h"
#include "TextCanvas.h"
#include "write_support.h"
#include "winapi/png.h"
#include "winapi/registry.h"
#include "winapi/vfw.h"

using namespace drivertest;

namespace {

constexpr FOURCC QNLT = MakeFourCC('Q', 'N', 'L', 'T');
constexpr FOURCC YUY2 = MakeFourCC('Y', 'U', 'Y', '2');

class CodecEnvironment : public RegistryEnvironment {
    void Prepare() override {
        ASSERT_TRUE(winapi::InstallDriver("vidc", "QNLT", QUENLITH_APEX_PATH));
        StartDV50Engine();
        StartHDEngine();
    }
};
testing::Environment* const codecEnvironment = testing::AddGlobalTestEnvironment(new CodecEnvironment);

struct Settings {
    int maxQuality = 0, rotate = 0, blocky = 0, green = 0, burnTimecode = 0, burnFilename = 0, markFrame = 0,
        firstAC = 0, noRecompress = 0;
    void Save() const {
        QuenlithSettings s(0);
        s.SetMaxQuality(maxQuality);
        s.SetRotate(rotate);
        s.SetBlocky(blocky);
        s.SetGreen(green);
        s.SetBurnTimecode(burnTimecode);
        s.SetBurnFilename(burnFilename);
        s.SetMarkFrame(markFrame);
        s.SetFirstAC(firstAC);
        s.SetNoRecompress(noRecompress);
        ASSERT_TRUE(s.Save());
    }
};

struct Geometry {
    int format;
    LONG width, height;
};
const Geometry Geometries[] = {{1, 1280, 1080}, {2, 960, 720}, {3, 1440, 1080}, {4, 960, 720}, {5, 720, 480},
                               {7, 720, 576},   {8, 720, 480}, {9, 720, 576},   {10, 720, 480}};

struct Output {
    BITMAPINFOHEADER header;
    std::vector<uint8_t> bytes;
    int Rows() const { return header.biHeight < 0 ? -header.biHeight : header.biHeight; }
    const uint8_t* Pixel(int x, int row) const {
        return bytes.data() + size_t(row) * DibRowBytes(header.biWidth, header.biBitCount) +
               size_t(x) * size_t(header.biBitCount / 8);
    }
    bool White(int x, int row) const {
        const uint8_t* p = Pixel(x, row);
        return header.biBitCount == 16 ? p[0] == 235 : (p[0] == 255 && p[1] == 255 && p[2] == 255);
    }
    int WhitePixels() const {
        int count = 0;
        for (int y = 0; y < Rows(); ++y)
            for (int x = 0; x < header.biWidth; ++x)
                count += White(x, y);
        return count;
    }
    // Only black and white (YUY2: studio black and white, neutral chroma).
    bool BlackAndWhite() const {
        for (size_t i = 0; i < bytes.size(); ++i) {
            uint8_t b = bytes[i];
            if (header.biBitCount == 16
                    ? (i % 2 ? b != 128 : (b != 16 && b != 235))
                    : (header.biBitCount == 32 && i % 4 == 3 ? false : (b != 0 && b != 255)))
                return false;
        }
        return true;
    }
};

std::string FixturePng(const std::string& name) {
    return std::string(ORV_FIXTURE_DIR) + "/" + name;
}

struct Decompress : OpenCodecTest {
    void SetUp() override {
        OpenCodecTest::SetUp();
        if (hic)
            Apply(Settings{});
    }
    // Saves the settings and lets the driver's settings object take them: it reloads from the
    // registry after every 25 reads, and a frame reads nine settings.
    void Apply(const Settings& settings) {
        settings.Save();
        std::vector<uint8_t> tiny = {1, 2, 3};
        BITMAPINFOHEADER in = PictureHeader(720, 480, 24, QNLT);
        in.biSizeImage = 3;
        BITMAPINFOHEADER out = PictureHeader(180, 120, 24, BI_RGB);
        std::vector<uint8_t> picture(out.biSizeImage);
        for (int i = 0; i < 3; ++i)
            ICDecompress(hic, 0, &in, tiny.data(), &out, picture.data());
    }
    void TearDown() override {
        if (hic)
            ICSendMessage(hic, ICM_DECOMPRESS_END, 0, 0);
        OpenCodecTest::TearDown();
        Settings{}.Save();
    }
    // Decompresses one frame (input header of width x height) into an output of the given shape.
    Output Run(const std::vector<uint8_t>& frame, LONG width, LONG height, LONG outWidth, LONG outHeight,
               WORD bits, LRESULT* result = nullptr) {
        BITMAPINFOHEADER in = PictureHeader(width, height, 24, QNLT);
        in.biSizeImage = DWORD(frame.size());
        Output out{PictureHeader(outWidth, outHeight, bits, bits == 16 ? YUY2 : BI_RGB), {}};
        out.bytes.assign(out.header.biSizeImage, 0x5A);
        // The begin's answer follows the depth of the previous frame (OutputMode); the frame itself
        // is decompressed at whatever depth it is asked for.
        ICSendMessage(hic, ICM_DECOMPRESS_BEGIN, DWORD_PTR(&in), DWORD_PTR(&out.header));
        std::vector<uint8_t> copy = frame;
        LRESULT r = ICDecompress(hic, 0, &in, copy.data(), &out.header, out.bytes.data());
        EXPECT_EQ(r, ICERR_OK);
        if (result)
            *result = r;
        EXPECT_EQ(copy, frame) << "the host's frame was changed";
        return out;
    }
};

// The engine's own decode of a frame into an output of the given shape.
std::vector<uint8_t> EngineDecode(const std::vector<uint8_t>& frame, LONG height, LONG outWidth,
                                  LONG outHeight, WORD bits, int rotate, int* result) {
    BITMAPINFOHEADER out = PictureHeader(outWidth, outHeight, bits, 0);
    std::vector<uint8_t> picture(out.biSizeImage, 0x5A);
    std::vector<uint8_t> scratch(8294400);
    *result = QuenlithDecompressPicture({.outWidth = outWidth,
                                         .outHeight = outHeight,
                                         .outBitCount = bits,
                                         .out = picture.data(),
                                         .outSize = picture.size(),
                                         .inHeight = height,
                                         .frame = frame.data(),
                                         .frameLength = frame.size(),
                                         .scratch = scratch.data(),
                                         .scratchSize = scratch.size(),
                                         .yuy2 = bits == 16,
                                         .maxQuality = 0,
                                         .reserved = 0,
                                         .rotate = rotate});
    return picture;
}

bool HaveFfmpeg() {
    return HaveTool("ffmpeg");
}

} // namespace

// Every DIF FrameFormat at every output depth and size gives the engine's own picture.
TEST_F(Decompress, DifFramesMatchTheEngineAtEveryDepthAndSize) {
    if (!HaveFfmpeg())
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    for (const Geometry& g : Geometries) {
        std::vector<std::vector<uint8_t>> frames = DifFrames(g.format);
        ASSERT_FALSE(frames.empty()) << g.format;
        for (WORD bits : {WORD(24), WORD(32), WORD(16)})
            for (int scale : {1, 2, 4})
                for (LONG sign : {1, -1}) {
                    LONG w = g.width / scale, h = sign * (g.height / scale);
                    int engine = 0;
                    std::vector<uint8_t> expected = EngineDecode(frames[1], g.height, w, h, bits, 0, &engine);
                    if (engine != EngineOk) {
                        ADD_FAILURE() << "engine cannot decode format " << g.format << ": " << engine;
                        continue;
                    }
                    Output out = Run(frames[1], g.width, g.height, w, h, bits);
                    EXPECT_TRUE(out.bytes == expected) << "format " << g.format << " bits " << bits
                                                       << " scale " << scale << " sign " << sign;
                }
    }
}

// The driver's picture against ffmpeg's own decode, so the comparison above rests on an oracle: the
// DVCPRO50 frame, the DVCPRO 525 frame and the IEC DV 525 frame (which the driver decodes as
// FrameFormat 10 too), each against ffmpeg's planes in the frame's own chroma layout.
TEST_F(Decompress, DifPictureIsCloseToFfmpeg) {
    if (!HaveFfmpeg())
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    struct Case {
        int format;
        const char* pixelFormat;
        int chromaShift; // log2 of the horizontal chroma subsampling
    } cases[] = {{8, "yuv422p", 1}, {10, "yuv411p", 2}, {5, "yuv411p", 2}};
    // At the best quality the engine keeps every coefficient, as libavcodec does.
    Apply(Settings{.maxQuality = 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        TempFolder folder;
        std::vector<std::vector<uint8_t>> frames = DifFrames(c.format);
        ASSERT_FALSE(frames.empty());
        WriteBytes(folder.File("f.dv"), frames[0]);
        int status = 0;
        RunCommand("ffmpeg -hide_banner -loglevel error -y -f dv -i " + Quote(folder.File("f.dv")) +
                       " -frames:v 1 -pix_fmt " + c.pixelFormat + " -f rawvideo " +
                       Quote(folder.File("f.yuv")),
                   &status);
        ASSERT_EQ(status, 0);
        const std::vector<uint8_t> planes = ReadBytes(folder.File("f.yuv"));
        const size_t lumaBytes = 720 * 480, chromaWidth = 720 >> c.chromaShift;
        ASSERT_EQ(planes.size(), lumaBytes + 2 * chromaWidth * 480);
        const uint8_t* u = planes.data() + lumaBytes;
        const uint8_t* v = u + chromaWidth * 480;
        Output out = Run(frames[0], 720, 480, 720, -480, 16); // top-down, as ffmpeg's rows
        double luma = 0, chroma = 0;
        for (size_t line = 0; line < 480; ++line)
            for (size_t x = 0; x < 720; ++x) {
                // YUY2: Y0 U Y1 V; a pair carries the chroma sample its first pixel lies in.
                const uint8_t* pair = out.bytes.data() + line * 1440 + (x & ~size_t(1)) * 2;
                const size_t at = line * chromaWidth + ((x & ~size_t(1)) >> c.chromaShift);
                const double dy = double(pair[(x & 1) * 2]) - planes[line * 720 + x];
                const double dc = double(x & 1 ? pair[3] : pair[1]) - double(x & 1 ? v[at] : u[at]);
                luma += dy * dy;
                chroma += dc * dc;
            }
        auto psnr = [](double squared) {
            return 10.0 * std::log10(255.0 * 255.0 * 720.0 * 480.0 / std::max(squared, 1e-9));
        };
        EXPECT_GE(psnr(luma), 50.0);
        EXPECT_GE(psnr(chroma), 48.0);
    }
}

// Frames the codec cannot decode, in every output depth they are asked in: each gives the error
// picture (black with white text). The cases made
// from ffmpeg's DIF frames come last, so that a machine without ffmpeg still runs the others.
TEST_F(Decompress, DamagedFramesGiveTheErrorPicture) {
    TempFolder folder;
    struct Case {
        std::string what;
        bool fromFfmpeg;
        std::function<std::vector<uint8_t>()> frame;
        LONG width, height, outWidth, outHeight;
        std::vector<WORD> depths;
        int leastWhite;
    };
    const auto avcIntra = [](uint8_t code) {
        return [code] {
            std::vector<uint8_t> frame(4096, 0xA7);
            frame[0] = frame[1] = frame[2] = 0;
            frame[3] = code;
            return frame;
        };
    };
    const auto truncated = [](size_t keep) {
        return [keep] {
            const std::vector<uint8_t> frame = DifFrames(1)[0];
            return std::vector<uint8_t>(frame.begin(), frame.begin() + long(keep));
        };
    };
    const std::string gone = folder.File("gone.MXF");
    // clang-format off
    const std::vector<Case> cases = {
        {"missing referenced file", false, [&] { return MakeReferenceFrame(1, gone, 32768, 480000); },
         1280, 1080, 1280, 1080, {24}, 1000},
        // The same in YUY2 is real YUY2.
        {"missing referenced file, half size", false, [&] { return MakeReferenceFrame(1, gone, 32768, 480000); },
         1280, 1080, 640, 540, {16}, 500},
        {"AVC-Intra code 32", false, avcIntra(32), 1920, 1080, 960, 540, {24}, 500},
        {"AVC-Intra code 38", false, avcIntra(38), 1920, 1080, 960, 540, {24}, 500},
        {"AVC-Intra code 43", false, avcIntra(43), 1920, 1080, 960, 540, {24}, 500},
        {"AVC-Intra code 44", false, avcIntra(44), 1920, 1080, 960, 540, {24}, 500},
        {"AVC-Intra code 0", false, avcIntra(0), 1920, 1080, 960, 540, {24}, 500},
        {"DIF frame without its source pack", true,
         [] { std::vector<uint8_t> frame = DifFrames(8)[0]; frame[448] = 0x62; return frame; },
         720, 480, 720, 480, {24, 32, 16}, 500},
        {"DIF frame cut to 100000 bytes", true, truncated(100000), 1280, 1080, 640, 540, {32}, 500},
        {"DIF frame cut to 460 bytes", true, truncated(460), 1280, 1080, 640, 540, {32}, 500},
        {"DIF frame cut to 3 bytes", true, truncated(3), 1280, 1080, 640, 540, {32}, 500},
    };
    // clang-format on
    for (const Case& c : cases) {
        if (c.fromFfmpeg && !HaveFfmpeg())
            ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
        for (WORD bits : c.depths) {
            SCOPED_TRACE(c.what + ", " + std::to_string(bits) + " bits");
            Output out = Run(c.frame(), c.width, c.height, c.outWidth, c.outHeight, bits);
            EXPECT_GT(out.WhitePixels(), c.leastWhite);
            EXPECT_TRUE(out.BlackAndWhite());
            if (c.what == "missing referenced file") {
                EXPECT_TRUE(winapi::WritePng(FixturePng("decompress-missing-reference.png"), out.bytes.data(),
                                             out.bytes.size(), 1280, 1080, 24));
            }
        }
    }
}

// With Blocky set, a self-contained AVC-Intra frame (its first three bytes equal) is not marked;
// without Blocky it is.
TEST_F(Decompress, NoQualityBorderOnSelfContainedAvcIntraWithBlocky) {
    if (!avctest::HaveTools())
        ORV_ORACLE_MISSING() << "x264 or ffmpeg not on PATH";
    avctest::EnsureFixtures();
    avctest::Stream stream = avctest::LoadStream(38);
    ASSERT_FALSE(stream.frames.empty());
    std::vector<uint8_t> frame = stream.frames[0];
    frame[3] = 38;
    const avctest::Planes p = avctest::OracleDecode({frame})[0];
    for (int blocky : {1, 0}) {
        Settings settings;
        settings.blocky = blocky;
        settings.markFrame = 1;
        Apply(settings);
        Output out = Run(frame, p.width, p.height, p.width, p.height, 32);
        const char* mark = blocky ? "\x00\x00\xFF\x00" : "\x00\xFF\xFF\x00";
        const bool bordered = std::memcmp(out.Pixel(0, 0), mark, 4) == 0 &&
                              std::memcmp(out.Pixel(p.width - 1, p.height / 2), mark, 4) == 0 &&
                              std::memcmp(out.Pixel(p.width / 2, p.height - 1), mark, 4) == 0;
        EXPECT_EQ(bordered, blocky == 0) << blocky;
    }
}

// Reference frames into a P2 file written by the MXF writer give the frames the file holds.
TEST_F(Decompress, ReferenceFramesIntoAnMxfFile) {
    if (!HaveFfmpeg())
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    TempFolder folder;
    std::vector<std::vector<uint8_t>> frames = DifFrames(1);
    std::string path = folder.File("0001AB.MXF");
    mxfwrite::ClipOptions options;
    options.format = 1;
    ASSERT_TRUE(mxfwrite::WriteVideoClip(path, frames, options));
    for (int n : {2, 0, 1}) {
        std::vector<uint8_t> reference =
            MakeReferenceFrame(1, path, uint64_t(MxfWriter::EssenceOffset) + uint64_t(n) * 480000u, 480000);
        for (WORD bits : {WORD(24), WORD(16)}) {
            int engine = 0;
            std::vector<uint8_t> expected = EngineDecode(frames[size_t(n)], 1080, 640, 540, bits, 0, &engine);
            ASSERT_EQ(engine, EngineOk);
            Output out = Run(reference, 1280, 1080, 640, 540, bits);
            EXPECT_TRUE(out.bytes == expected) << "frame " << n << " bits " << bits;
        }
    }
}

// At the Red quality a reference frame shows its proxy picture, scaled, with a red mark.
TEST_F(Decompress, ProxyPictureAtTheRedQuality) {
    TempFolder folder;
    std::vector<uint8_t> frame = MakeReferenceFrame(2, folder.File("gone.MXF"), 32768, 480000);
    Settings settings;
    settings.blocky = 1;
    Apply(settings);
    std::vector<uint8_t> proxy(64 * 48 * 3);
    ASSERT_TRUE(DecodeProxy(proxy.data(), proxy.size(), frame.data(), frame.size(), 24));
    Output out = Run(frame, 960, 720, 960, 720, 24);
    // Nearest neighbour in 14-bit fixed point; rows bottom-up as the proxy's.
    const int stepX = 64 * 16384 / 960, stepY = 48 * 16384 / 720;
    for (int y = 0; y < 720; y += 7)
        for (int x = 0; x < 960; x += 5) {
            const uint8_t* want = &proxy[(size_t((y * stepY) >> 14) * 64 + size_t((x * stepX) >> 14)) * 3];
            ASSERT_EQ(std::memcmp(out.Pixel(x, y), want, 3), 0) << x << "," << y;
        }

    settings.markFrame = 1;
    settings.burnTimecode = 1; // no burn-in at the Red quality
    Apply(settings);
    Output marked = Run(frame, 960, 720, 480, 360, 32);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{479, 359}, std::pair{0, 200}, std::pair{479, 17}})
        EXPECT_EQ(std::memcmp(marked.Pixel(x, y), "\x00\x00\xFF\x00", 4), 0) << x << "," << y;
    EXPECT_EQ(marked.WhitePixels(), 0);
    EXPECT_TRUE(winapi::WritePng(FixturePng("decompress-red-proxy.png"), marked.bytes.data(),
                                 marked.bytes.size(), 480, 360, 32));
}

TEST_F(Decompress, QualityBorderUnlessMaxQuality) {
    if (!HaveFfmpeg())
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    std::vector<uint8_t> frame = DifFrames(5)[0];
    struct Case {
        Settings settings;
        WORD bits;
        const char* pixel; // bytes of the first pixel (pair); null: no border
    } cases[] = {
        {{.markFrame = 1}, 32, "\x00\xFF\xFF\x00"},
        {{.green = 1, .markFrame = 1}, 32, "\x00\xFF\x00\x00"},
        {{.blocky = 1, .markFrame = 1, .firstAC = 1}, 24, "\x00\xFF\xFF"},
        {{.blocky = 1, .markFrame = 1, .firstAC = 1}, 32, "\x00\x00\xFF\x00"},
        // Green and Blocky: the 24-bit border gets its red byte too.
        {{.blocky = 1, .green = 1, .markFrame = 1}, 24, "\x00\xFF\xFF"},
        {{.markFrame = 1}, 16, "\xC2\x10\xC2\x92"},
        {{.maxQuality = 1, .markFrame = 1}, 32, nullptr},
    };
    for (const Case& c : cases) {
        Apply(c.settings);
        Output out = Run(frame, 720, 480, 720, 480, c.bits);
        size_t n = c.bits == 24 ? 3 : 4;
        bool bordered = c.pixel && std::memcmp(out.Pixel(0, 0), c.pixel, n) == 0 &&
                        std::memcmp(out.Pixel(c.bits == 16 ? 718 : 719, 240), c.pixel, n) == 0 &&
                        std::memcmp(out.Pixel(300, 479), c.pixel, n) == 0;
        if (c.pixel) {
            EXPECT_TRUE(bordered) << c.bits;
            if (c.bits == 32 && !c.settings.green) {
                EXPECT_TRUE(winapi::WritePng(FixturePng("decompress-border.png"), out.bytes.data(),
                                             out.bytes.size(), 720, 480, 32));
            }
        } else {
            EXPECT_NE(std::memcmp(out.Pixel(0, 0), "\x00\xFF\xFF\x00", 4), 0);
        }
    }
}

// With the Green quality, a DVCPRO HD frame the Green path cannot decode becomes the error picture
// with the path's result: its lines drawn where the error picture puts them, in white on black.
TEST_F(Decompress, GreenFailuresShowTheirResultInTheErrorPicture) {
    if (!HaveFfmpeg())
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    Settings settings;
    settings.green = 1;
    Apply(settings);
    struct Case {
        int format;
        LONG width, height, outWidth, outHeight;
        WORD bits;
        const char* message;
    } cases[] = {
        // YUY2 output is full size only; the graph is not built for it, so a later frame can still
        // try (and find the vendor decoder missing).
        {4, 960, 720, 480, 360, 16, "Green Graph failed, hr = 0x2"},
        // No vendor decoder here: the graph cannot be built, for this frame and every later one.
        {2, 960, 720, 960, 720, 24, "Green Graph failed, hr = 0x80040154"},
        {2, 960, 720, 960, 720, 32, "Green Graph failed, hr = 0x80040154"},
        {4, 960, 720, 960, 720, 24, "Green Graph failed, hr = 0x80040154"},
        {4, 960, 720, 480, 360, 16, "Green Graph failed, hr = 0x80040154"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Output out = Run(DifFrames(c.format)[0], c.width, c.height, c.outWidth, c.outHeight, c.bits);
        TextCanvas expected(c.outWidth, c.outHeight);
        expected.Text(50, 100, "Quenlith Codec Error");
        expected.Text(50, 150, c.message);
        expected.Text(50, 250, "Green Mode requires Panasonic P2 Viewer Installed");
        std::vector<uint8_t> mask(size_t(c.outWidth) * size_t(c.outHeight) * 4);
        ASSERT_TRUE(expected.ReadBack(mask.data(), mask.size(), 32));
        int differ = 0;
        for (int y = 0; y < c.outHeight; ++y)
            for (int x = 0; x < c.outWidth; ++x)
                differ += out.White(x, y) != (mask[(size_t(y) * size_t(c.outWidth) + size_t(x)) * 4] != 0);
        EXPECT_EQ(differ, 0);
        EXPECT_GT(out.WhitePixels(), 1000);
        EXPECT_TRUE(out.BlackAndWhite());
    }
    // Standard-definition frames are not affected.
    Output sd = Run(DifFrames(8)[0], 720, 480, 720, 480, 24);
    EXPECT_FALSE(sd.BlackAndWhite());
}

TEST_F(Decompress, BurnInOfTimecodeAndPath) {
    if (!HaveFfmpeg())
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    TempFolder folder;
    std::vector<std::vector<uint8_t>> frames = DifFrames(8);
    std::string path = folder.File("0002CD.MXF");
    mxfwrite::ClipOptions options;
    options.format = 8;
    ASSERT_TRUE(mxfwrite::WriteVideoClip(path, frames, options));
    std::vector<uint8_t> reference = MakeReferenceFrame(8, path, uint64_t(MxfWriter::EssenceOffset), 240000);
    Settings settings;
    settings.burnTimecode = 1;
    settings.burnFilename = 1;
    Apply(settings);
    Output out = Run(reference, 720, 480, 720, 480, 24);
    int white = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 720; ++x)
            if (out.White(x, y)) {
                ++white;
                EXPECT_TRUE(y >= 120 - 32 && y < 160) << y;
            }
    EXPECT_GT(white, 300);
    // The box is black where there is no text.
    EXPECT_EQ(std::memcmp(out.Pixel(282, 158), "\x00\x00\x00", 3), 0);
    EXPECT_TRUE(winapi::WritePng(FixturePng("decompress-burn-in-frame.png"), out.bytes.data(),
                                 out.bytes.size(), 720, 480, 24));
    // A quarter-size output takes what fits.
    Output small = Run(reference, 720, 480, 180, 120, 24);
    EXPECT_GT(small.WhitePixels(), 0);
}

TEST_F(Decompress, RotateTurnsThePicture) {
    if (!HaveFfmpeg())
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    std::vector<uint8_t> frame = DifFrames(7)[0];
    Output plain = Run(frame, 720, 576, 720, 576, 24);
    Settings settings;
    settings.rotate = 1;
    Apply(settings);
    Output turned = Run(frame, 720, 576, 720, 576, 24);
    int mismatches = 0;
    for (int y = 0; y < 576; y += 3)
        for (int x = 0; x < 720; x += 5)
            mismatches += std::memcmp(turned.Pixel(x, y), plain.Pixel(719 - x, 575 - y), 3) != 0;
    EXPECT_EQ(mismatches, 0);
    EXPECT_TRUE(winapi::WritePng(FixturePng("decompress-rotate.png"), turned.bytes.data(),
                                 turned.bytes.size(), 720, 576, 24));
}

// An output the frame cannot be decompressed into is refused and left alone: a buffer the host
// says is smaller than its picture (ICERR_BADIMAGESIZE), an output size that is not the frame's at
// full, half or quarter size, a depth the codec does not write, or an input of no frame's size
// (ICERR_BADFORMAT, as the format query answers them). The outputs it can take are decompressed.
TEST_F(Decompress, OutputsTheFrameCannotFillAreRefusedUntouched) {
    if (!HaveFfmpeg())
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    TempFolder folder;
    const std::vector<uint8_t> dif = DifFrames(10)[0];
    const std::vector<uint8_t> reference = MakeReferenceFrame(1, folder.File("gone.MXF"), 32768, 480000);
    struct Case {
        const char* what;
        const std::vector<uint8_t>& frame;
        LONG inWidth, inHeight, outWidth, outHeight;
        WORD bits;
        LONG sizeImageChange; // added to the picture's own size; 0 with declared false: biSizeImage 0
        bool declared;
        LRESULT result;
    } cases[] = {
        {"full size", dif, 720, 480, 720, 480, 24, 0, true, ICERR_OK},
        {"quarter size, top-down", dif, 720, 480, 180, -120, 32, 0, true, ICERR_OK},
        {"size not declared", dif, 720, 480, 360, 240, 16, 0, false, ICERR_OK},
        {"larger buffer", dif, 720, 480, 720, 480, 24, 4096, true, ICERR_OK},
        {"buffer one byte short", dif, 720, 480, 720, 480, 24, -1, true, ICERR_BADIMAGESIZE},
        {"buffer of half the picture", dif, 720, 480, 720, -480, 32, -720 * 240 * 4, true,
         ICERR_BADIMAGESIZE},
        {"reference frame, buffer short", reference, 1280, 1080, 640, 540, 24, -1, true, ICERR_BADIMAGESIZE},
        {"half the lines", dif, 720, 480, 720, 240, 24, 0, true, ICERR_BADFORMAT},
        {"half the width", dif, 720, 480, 360, 480, 24, 0, true, ICERR_BADFORMAT},
        {"eighth size", dif, 720, 480, 90, 60, 24, 0, true, ICERR_BADFORMAT},
        {"larger than the frame", dif, 720, 480, 1440, 960, 24, 0, true, ICERR_BADFORMAT},
        {"8-bit output", dif, 720, 480, 720, 480, 8, 0, true, ICERR_BADFORMAT},
        {"no lines", dif, 720, 480, 720, 0, 24, 0, true, ICERR_BADFORMAT},
        {"input of no frame size", dif, 65536, 65536, 720, 480, 24, 0, true, ICERR_BADFORMAT},
        {"input wider than any frame", dif, 2147483647, 480, 720, 480, 24, 0, true, ICERR_BADFORMAT},
        {"input of negative width", dif, -720, 480, 720, 480, 24, 0, true, ICERR_BADFORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BITMAPINFOHEADER in = BitmapHeader(c.inWidth, c.inHeight, 24, QNLT);
        in.biSizeImage = DWORD(c.frame.size());
        BITMAPINFOHEADER out = PictureHeader(c.outWidth, c.outHeight, c.bits, c.bits == 16 ? YUY2 : BI_RGB);
        // Never empty, so the driver always has a buffer it could write to.
        std::vector<uint8_t> picture(
            std::max<size_t>(size_t(int64_t(out.biSizeImage) + std::max<LONG>(c.sizeImageChange, 0)), 16),
            0x5A);
        out.biSizeImage = c.declared ? DWORD(int64_t(out.biSizeImage) + c.sizeImageChange) : 0;
        std::vector<uint8_t> frame = c.frame;
        EXPECT_EQ(ICDecompress(hic, 0, &in, frame.data(), &out, picture.data()), c.result);
        const auto untouched = std::count(picture.begin(), picture.end(), 0x5A);
        if (c.result == ICERR_OK)
            EXPECT_LT(untouched, long(picture.size()) / 2);
        else
            EXPECT_EQ(untouched, long(picture.size()));
    }
}

// Self-contained AVC-Intra frames (the code in byte 3 in place of the start code's last byte) decode
// through the driver to libavcodec's own planes, in YUY2 as (v + 2) >> 2 and across a change of code.
TEST_F(Decompress, AvcIntraFramesMatchLibavcodecPlanes) {
    if (!avctest::HaveTools())
        ORV_ORACLE_MISSING() << "x264 or ffmpeg not on PATH";
    avctest::EnsureFixtures();
    for (int code : {38, 33, 38}) {
        avctest::Stream stream = avctest::LoadStream(code);
        ASSERT_GE(stream.frames.size(), 2u) << code;
        std::vector<avctest::Planes> oracle = avctest::OracleDecode(stream.frames);
        for (size_t n = 0; n < 2; ++n) {
            std::vector<uint8_t> frame = stream.frames[n];
            ASSERT_GT(frame.size(), 516u);
            frame[3] = uint8_t(code);
            const avctest::Planes& p = oracle[n];
            Output out = Run(frame, p.width, p.height, p.width, -p.height, 16);
            const uint16_t* y = p.samples.data();
            const uint16_t* cb = y + size_t(p.width) * size_t(p.height);
            const uint16_t* cr = cb + size_t(p.chromaWidth) * size_t(p.chromaHeight);
            auto eight = [](uint16_t v) { return uint8_t(std::min(255, (v + 2) >> 2)); };
            size_t mismatches = 0;
            for (int row = 0; row < p.height; ++row) {
                int chromaRow = p.chromaHeight == p.height ? row : row / 2;
                const uint8_t* line = out.bytes.data() + size_t(row) * size_t(p.width) * 2;
                for (int x = 0; x < p.width; x += 2) {
                    size_t c = size_t(chromaRow) * size_t(p.chromaWidth) + size_t(x / 2);
                    uint8_t expected[4] = {eight(y[size_t(row) * size_t(p.width) + size_t(x)]), eight(cb[c]),
                                           eight(y[size_t(row) * size_t(p.width) + size_t(x) + 1]),
                                           eight(cr[c])};
                    mismatches += std::memcmp(line + x * 2, expected, 4) != 0;
                }
            }
            EXPECT_EQ(mismatches, 0u) << "code " << code << " frame " << n;
        }
    }
}
