// Rendering through the codec as an editor renders: the compress calls on the driver opened with
// ICOpen("vidc", "QNLT"), the frames written into an AVI by the project's AVI writer, then played back
// through ICDecompress against the source pictures, and the self-contained AVIs and the side files'
// frames read by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "AviWriter.h"
#include "ReferenceBlock.h"
#include "driver_test_support.h"
#include "sanitized.h"
#include "QuenlithSettings.h"
#include "winapi/gdi.h"
#include "winapi/registry.h"
#include "winapi/vfw.h"

using namespace drivertest;
using testtools::Flat;

namespace {

constexpr FOURCC QNLT = MakeFourCC('Q', 'N', 'L', 'T');
constexpr FOURCC YUY2 = MakeFourCC('Y', 'U', 'Y', '2');
constexpr FOURCC UYVY = MakeFourCC('U', 'Y', 'V', 'Y');

class CodecEnvironment : public RegistryEnvironment {
    void Prepare() override { ASSERT_TRUE(winapi::InstallDriver("vidc", "QNLT", QUENLITH_APEX_PATH)); }
};
testing::Environment* const codecEnvironment = testing::AddGlobalTestEnvironment(new CodecEnvironment);

enum class Kind { Rgb24, Rgb32, Yuy2, Uyvy };
enum class Mode { Reference, SelfContained, Red };

const char* Name(Kind kind) {
    static const char* const names[] = {"Rgb24", "Rgb32", "Yuy2", "Uyvy"};
    return names[int(kind)];
}
const char* Name(Mode mode) {
    static const char* const names[] = {"Reference", "SelfContained", "Red"};
    return names[int(mode)];
}

bool IsYuv(Kind kind) {
    return kind == Kind::Yuy2 || kind == Kind::Uyvy;
}

void SaveSettings(Mode mode, bool output50i, bool noRecompress, const std::string& folder) {
    QuenlithSettings s(0);
    s.SetSelfContainedAvi(mode == Mode::SelfContained);
    s.SetBlocky(mode == Mode::Red);
    s.SetOutput50i(output50i);
    s.SetNoRecompress(noRecompress);
    s.SetOutputFolder(folder.c_str());
    ASSERT_TRUE(s.Save());
}

// Smooth ramps with a soft moving bar: the kind of picture the encoders' PSNR is known for.
int Wave(int v, int period) {
    const int phase = ((v % period) + period) % period;
    return phase < period / 2 ? phase : period - phase;
}

struct Picture {
    BITMAPINFOHEADER header;
    std::vector<uint8_t> bytes;
    Kind kind;
    int Rows() const { return std::abs(int(header.biHeight)); }
    // Memory row of the picture's row y counted from the top.
    size_t RowFromTop(int y) const {
        const bool topDown = header.biHeight < 0 || kind == Kind::Uyvy;
        return size_t(topDown ? y : Rows() - 1 - y) * DibRowBytes(header.biWidth, header.biBitCount);
    }
};

Picture MakeSource(LONG width, LONG height, Kind kind, int frame) {
    const WORD bits = kind == Kind::Rgb24 ? 24 : kind == Kind::Rgb32 ? 32 : 16;
    const FOURCC compression = kind == Kind::Yuy2 ? YUY2 : kind == Kind::Uyvy ? UYVY : BI_RGB;
    // YUY2 pictures come top-down, the others as the host's DIBs (UYVY is top-down whatever it says).
    Picture p{PictureHeader(width, kind == Kind::Yuy2 ? -height : height, bits, compression), {}, kind};
    p.bytes.assign(p.header.biSizeImage, 0);
    const int bar = (frame * 37) % int(width);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = p.bytes.data() + p.RowFromTop(y);
        for (int x = 0; x < width; ++x) {
            const int near = std::max(0, 24 - std::abs(x - bar));
            const int a = 40 + Wave(x + 3 * frame, 320) / 2 + near;
            const int b = 40 + Wave(y + x / 3, 400) / 3;
            const int c = 60 + Wave(x + y + 5 * frame, 256) / 2;
            if (!IsYuv(kind)) {
                uint8_t* px = row + size_t(x) * (bits / 8);
                px[0] = uint8_t(a), px[1] = uint8_t(b), px[2] = uint8_t(c);
                if (bits == 32)
                    px[3] = 0;
            } else {
                uint8_t* pair = row + size_t(x / 2) * 4;
                const int luma = 16 + (a + b + c) / 3, chroma = x % 2 ? 128 + (c - b) / 4 : 128 + (a - b) / 4;
                const int yAt = x % 2 ? 2 : 0, cAt = x % 2 ? 3 : 1;
                // UYVY holds the same samples with the bytes of each word swapped.
                const int swap = kind == Kind::Uyvy ? 1 : 0;
                pair[yAt ^ swap] = uint8_t(luma);
                pair[cAt ^ swap] = uint8_t(chroma);
            }
        }
    }
    return p;
}

// PSNR of a decoded picture (RGB24, or YUY2 for YUV sources) against the source, row by row from the
// top, over the three colour bytes or the Y/U/V samples.
double PictureMatch(const Picture& source, const std::vector<uint8_t>& decoded,
                    const BITMAPINFOHEADER& header) {
    Picture out{header, decoded, header.biBitCount == 16 ? Kind::Yuy2 : Kind::Rgb24};
    double sum = 0, samples = 0;
    for (int y = 0; y < source.Rows(); ++y) {
        const uint8_t* s = source.bytes.data() + source.RowFromTop(y);
        const uint8_t* d = out.bytes.data() + out.RowFromTop(y);
        if (IsYuv(source.kind)) {
            const int swap = source.kind == Kind::Uyvy ? 1 : 0;
            for (int i = 0; i < source.header.biWidth * 2; ++i) {
                const double e = double(s[i ^ swap]) - d[i];
                sum += e * e, samples += 1;
            }
        } else {
            const int step = source.header.biBitCount / 8;
            for (int x = 0; x < source.header.biWidth; ++x)
                for (int c = 0; c < 3; ++c) {
                    const double e = double(s[x * step + c]) - d[x * 3 + c];
                    sum += e * e, samples += 1;
                }
        }
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * samples / sum);
}

// PSNR of the luma of a decoded RGB24 picture (BT.601 studio levels) against a YUV source's Y samples,
// row by row from the top.
double LumaMatch(const Picture& source, const std::vector<uint8_t>& decoded, const BITMAPINFOHEADER& header) {
    Picture out{header, decoded, Kind::Rgb24};
    const int swap = source.kind == Kind::Uyvy ? 1 : 0;
    double sum = 0, samples = 0;
    for (int y = 0; y < source.Rows(); ++y) {
        const uint8_t* s = source.bytes.data() + source.RowFromTop(y);
        const uint8_t* d = out.bytes.data() + out.RowFromTop(y);
        for (int x = 0; x < source.header.biWidth; ++x) {
            const uint8_t* px = d + x * 3; // blue, green, red
            const double luma = 16 + (65.481 * px[2] + 128.553 * px[1] + 24.966 * px[0]) / 255;
            const double e = double(s[(x * 2) ^ swap]) - luma;
            sum += e * e, samples += 1;
        }
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * samples / sum);
}

struct Rendered {
    BITMAPINFOHEADER format{}; // the stream's format as the compressor proposed it
    std::vector<std::vector<uint8_t>> frames;
    std::vector<Picture> sources;
};

// Renders `count` pictures as an editor does and checks each call's answer.
Rendered Render(LONG inWidth, LONG inHeight, LONG outWidth, LONG outHeight, Kind kind, int count) {
    Rendered r;
    HIC hic = ICOpen(MakeFourCC('v', 'i', 'd', 'c'), QNLT, ICMODE_COMPRESS);
    EXPECT_NE(hic, nullptr);
    if (!hic)
        return r;
    for (int i = 0; i < count; ++i)
        r.sources.push_back(MakeSource(inWidth, inHeight, kind, i));
    BITMAPINFOHEADER in = r.sources[0].header;
    EXPECT_EQ(ICCompressQuery(hic, &in, nullptr), ICERR_OK);
    EXPECT_EQ(ICCompressGetFormat(hic, &in, nullptr), 40);
    EXPECT_EQ(ICCompressGetFormat(hic, &in, &r.format), ICERR_OK);
    EXPECT_EQ(r.format.biCompression, QNLT);
    r.format.biWidth = outWidth;
    r.format.biHeight = outHeight;
    EXPECT_EQ(ICCompressQuery(hic, &in, &r.format), ICERR_OK);
    const LRESULT size = ICCompressGetSize(hic, &in, &r.format);
    EXPECT_GE(size, 576000);
    EXPECT_EQ(ICCompressBegin(hic, &in, &r.format), ICERR_OK);
    std::vector<uint8_t> buffer(size_t(std::max<LRESULT>(size, 576000)));
    for (int i = 0; i < count; ++i) {
        const std::vector<uint8_t> before = r.sources[i].bytes;
        BITMAPINFOHEADER out = r.format;
        DWORD chunkId = 0, flags = 0;
        const LRESULT result = ICCompress(hic, 0, &out, buffer.data(), &in, r.sources[i].bytes.data(),
                                          &chunkId, &flags, i, 0, 10000, nullptr, nullptr);
        EXPECT_EQ(result, ICERR_OK) << "frame " << i;
        EXPECT_EQ(r.sources[i].bytes, before) << "the host's picture was changed";
        EXPECT_LE(out.biSizeImage, buffer.size());
        r.frames.emplace_back(buffer.begin(),
                              buffer.begin() + std::min<size_t>(out.biSizeImage, buffer.size()));
    }
    EXPECT_EQ(ICCompressEnd(hic), ICERR_OK);
    ICClose(hic);
    return r;
}

void WriteAvi(const std::string& path, const Rendered& r) {
    ASSERT_TRUE(
        AviWriterOpen(path.c_str(), DWORD(r.frames.size()), 1001, 30000, 0.0f, "", 0, r.format, true));
    for (const auto& frame : r.frames)
        ASSERT_TRUE(AviWriteVideoFrame(frame.data(), DWORD(frame.size())));
    ASSERT_TRUE(AviWriterClose()) << AviWriterLastError();
}

// Decodes one frame through ICDecompress into a picture of the source's size (RGB24, or YUY2 top-down
// for YUV sources).
std::vector<uint8_t> Play(HIC hic, const BITMAPINFOHEADER& format, const std::vector<uint8_t>& frame,
                          bool yuv, BITMAPINFOHEADER& header) {
    BITMAPINFOHEADER in = format;
    in.biSizeImage = DWORD(frame.size());
    const LONG rows = std::abs(format.biHeight);
    header = yuv ? PictureHeader(format.biWidth, -rows, 16, YUY2)
                 : PictureHeader(format.biWidth, rows, 24, BI_RGB);
    std::vector<uint8_t> picture(header.biSizeImage, 0x5A);
    std::vector<uint8_t> copy = frame;
    EXPECT_EQ(ICDecompress(hic, 0, &in, copy.data(), &header, picture.data()), ICERR_OK);
    return picture;
}

struct Size {
    LONG width, height;
    int frameFormat;
    int frameBytes;
};
const Size Sizes[] = {{1920, 1080, 1, 480000}, {1440, 1080, 3, 576000}, {1280, 1080, 1, 480000},
                      {1280, 720, 2, 240000},  {960, 720, 2, 240000},   {720, 480, 8, 240000},
                      {720, 576, 7, 288000}};

// What ffmpeg's own DV decoder makes of an input: the frames it decoded and their size.
struct FfmpegDecode {
    int frames = 0;
    std::string dimensions;
    std::string timeBase;
};
FfmpegDecode DecodeInFfmpeg(const std::string& input) {
    const std::string crc =
        RunCommand("ffmpeg -v error " + input + " -fps_mode passthrough -f framecrc - 2>&1");
    FfmpegDecode result;
    std::istringstream lines(crc);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("#dimensions 0: ", 0) == 0)
            result.dimensions = line.substr(15);
        else if (line.rfind("#tb 0: ", 0) == 0)
            result.timeBase = line.substr(7);
        else if (line.rfind("0,", 0) == 0) // stream 0, the video; DV frames may also carry sound
            ++result.frames;
    }
    return result;
}

// ffmpeg's decode of input's frames as pictures of the source's layout (YUY2 top-down for YUV
// sources, RGB24 bottom-up for the others), scaled from the coded size to width x height where the
// two differ; and the header of each.
std::vector<std::vector<uint8_t>> FfmpegPictures(const std::string& input, LONG width, LONG height, bool yuv,
                                                 BITMAPINFOHEADER& header) {
    header = yuv ? PictureHeader(width, -height, 16, YUY2) : PictureHeader(width, height, 24, BI_RGB);
    const std::string all = RunCommand(
        "ffmpeg -v error " + input + " -map 0:v -fps_mode passthrough -vf scale=" + std::to_string(width) +
        ":" + std::to_string(height) + ":flags=bilinear" + (yuv ? "" : ",vflip") + " -pix_fmt " +
        (yuv ? "yuyv422" : "bgr24") + " -f rawvideo -");
    std::vector<std::vector<uint8_t>> pictures;
    const size_t bytes = header.biSizeImage;
    for (size_t at = 0; bytes && at + bytes <= all.size(); at += bytes)
        pictures.emplace_back(all.begin() + std::ptrdiff_t(at), all.begin() + std::ptrdiff_t(at + bytes));
    return pictures;
}

// ffmpeg's decode of the codec's frames against the sources, about 1 dB below the least measured
// over the sizes (52.9 and 27.8 dB): YUV pictures are coded without a conversion; RGB ones go through
// the codec's colour levels one way and ffmpeg's conversion the other, which do not meet exactly.
double FfmpegPsnr(Kind kind) {
    return IsYuv(kind) ? 52.0 : 27.0;
}

// The picture a frame of this size is coded at.
std::string CodedSize(const Size& size) {
    const LONG width = size.width == 1920   ? (size.frameFormat == 3 ? 1440 : 1280)
                       : size.height == 720 ? 960
                                            : size.width;
    return std::to_string(width) + "x" + std::to_string(size.height);
}

// The encoders' PSNR on such pictures, less a margin of 3-4 dB: YUV pictures go through unconverted;
// RGB ones through the colour conversion and 4:2:2 chroma both ways; the Red quality's proxy is a
// quarter-size picture, which loses little of these smooth ramps.
double ExpectedPsnr(Kind kind, Mode mode) {
    if (mode == Mode::Red)
        return 45.0;
    return IsYuv(kind) ? 50.0 : 39.5;
}

// The driver reloads its settings at every compression run's start.
void ReloadDriverSettings() {
    HIC hic = ICOpen(MakeFourCC('v', 'i', 'd', 'c'), QNLT, ICMODE_COMPRESS);
    ASSERT_NE(hic, nullptr);
    BITMAPINFOHEADER in = PictureHeader(720, 480, 24, BI_RGB), out = in;
    out.biCompression = QNLT;
    EXPECT_EQ(ICCompressBegin(hic, &in, &out), ICERR_OK);
    EXPECT_EQ(ICCompressEnd(hic), ICERR_OK);
    ICClose(hic);
}

// The 720-line encoder takes its two channel pairs in turn for the whole process: a run that
// expects a fresh process's frames begins on the first pair, whatever the tests before it left.
void StartOnTheFirst720pPair(const std::string& folder) {
    SaveSettings(Mode::SelfContained, false, false, folder);
    for (int probe = 0; probe < 2; ++probe) {
        const Rendered one = Render(1280, 720, 1280, 720, Kind::Rgb24, 1);
        ASSERT_EQ(one.frames.size(), 1u);
        ASSERT_GT(one.frames[0].size(), 1u);
        if (((one.frames[0][1] >> 2) & 3) == 0) // channel 2 of the second pair: the first comes next
            return;
    }
}

bool ReadBlock(const std::vector<uint8_t>& frame, ReferenceBlockContents& block) {
    return frame.size() > ReferenceBlockBytes &&
           UnpackReferenceBlock(frame.data(), frame.size(), frame.size() - ReferenceBlockBytes, block) ==
               ReferenceBlockStatus::Ok;
}

class Rendering : public testing::TestWithParam<std::tuple<int, Kind, Mode>> {
protected:
    void SetUp() override {
        folder = std::make_unique<TempFolder>();
        winapi::SetRegistryFolder(folder->Path().string() + "/registry");
        setenv("QUENLITH_REGISTRY", (folder->Path().string() + "/registry").c_str(), 1);
        ASSERT_TRUE(winapi::InstallDriver("vidc", "QNLT", QUENLITH_APEX_PATH));
    }
    std::unique_ptr<TempFolder> folder;
};

TEST_P(Rendering, PlaysBackAndReadsInFfmpeg) {
    const auto [sizeIndex, kind, mode] = GetParam();
    const Size size = Sizes[sizeIndex];
    if (size.height == 720)
        StartOnTheFirst720pPair(folder->Path().string());
    SaveSettings(mode, false, false, folder->Path().string());
    constexpr int Frames = 3;
    const Rendered r = Render(size.width, size.height, size.width, size.height, kind, Frames);
    ASSERT_EQ(r.frames.size(), size_t(Frames));
    const std::string avi = folder->File("render.avi");
    WriteAvi(avi, r);

    for (const auto& frame : r.frames) {
        if (mode == Mode::SelfContained) {
            ASSERT_EQ(frame.size(), size_t(size.frameBytes));
            EXPECT_FALSE(IsReferenceFrame(frame.data(), frame.size()));
        } else {
            ASSERT_TRUE(IsReferenceFrame(frame.data(), frame.size()));
            EXPECT_EQ(ReferencedFrameFormat(frame.data()), size.frameFormat);
        }
    }

    // Playback through the codec, at the quality the run was rendered at.
    HIC player = ICOpen(MakeFourCC('v', 'i', 'd', 'c'), QNLT, ICMODE_DECOMPRESS);
    ASSERT_NE(player, nullptr);
    const bool yuvOut = IsYuv(kind) && mode != Mode::Red;
    for (int i = 0; i < Frames; ++i) {
        BITMAPINFOHEADER header;
        const std::vector<uint8_t> picture = Play(player, r.format, r.frames[i], yuvOut, header);
        if (!IsYuv(kind) || yuvOut) {
            EXPECT_GE(PictureMatch(r.sources[i], picture, header), ExpectedPsnr(kind, mode)) << "frame " << i;
        } else {
            // The Red quality plays a YUV source back as RGB: its luma against the source's, about
            // 1 dB below the 45.9 dB measured.
            EXPECT_GE(LumaMatch(r.sources[i], picture, header), 45.0) << "frame " << i;
        }
    }
    ICSendMessage(player, ICM_DECOMPRESS_END, 0, 0);
    ICClose(player);

    const std::string probe =
        RunCommand("ffprobe -v error -show_entries format=format_name -of flat " + Quote(avi));
    EXPECT_EQ(Flat(probe, "format.format_name"), "avi");
    if (mode == Mode::SelfContained) {
        // The frames as the AVI holds them, byte for byte, and what ffmpeg's DV decoder makes of them.
        const std::string copied = folder->File("copied.dv");
        RunCommand("ffmpeg -v error -y -i " + Quote(avi) + " -map 0:v -c copy -f rawvideo " + Quote(copied));
        std::vector<uint8_t> expected;
        for (const auto& frame : r.frames)
            expected.insert(expected.end(), frame.begin(), frame.end());
        EXPECT_TRUE(ReadBytes(copied) == expected) << "ffmpeg's copy differs from the codec's frames";
        const FfmpegDecode decoded = DecodeInFfmpeg("-c:v dvvideo -i " + Quote(avi));
        EXPECT_EQ(decoded.frames, Frames);
        EXPECT_EQ(decoded.dimensions, CodedSize(size));
    }
    if (mode == Mode::Reference) {
        // The third frame lies behind the side file's header and two frames; ffmpeg decodes them all.
        ReferenceBlockContents block;
        ASSERT_TRUE(ReadBlock(r.frames[2], block));
        EXPECT_EQ(block.offset, 110u + 2u * uint64_t(size.frameBytes));
        EXPECT_EQ(std::filesystem::path(block.path).parent_path(), folder->Path() / "qnlt");
        const std::vector<uint8_t> side = ReadBytes(block.path);
        ASSERT_EQ(side.size(), 110u + 3u * uint64_t(size.frameBytes));
        const std::string dv = folder->File("side.dv");
        WriteBytes(dv, std::vector<uint8_t>(side.begin() + 110, side.end()));
        const FfmpegDecode decoded = DecodeInFfmpeg("-f dv -i " + Quote(dv));
        EXPECT_EQ(decoded.frames, Frames);
        EXPECT_EQ(decoded.dimensions, CodedSize(size));
    }
    if (mode != Mode::Red) {
        // The frames the AVI holds, or those of the side file, decoded by ffmpeg: each near its source.
        const std::string input = mode == Mode::SelfContained ? "-c:v dvvideo -i " + Quote(avi)
                                                              : "-f dv -i " + Quote(folder->File("side.dv"));
        BITMAPINFOHEADER header;
        const auto pictures = FfmpegPictures(input, size.width, size.height, IsYuv(kind), header);
        ASSERT_EQ(pictures.size(), size_t(Frames));
        for (int i = 0; i < Frames; ++i) {
            EXPECT_GE(PictureMatch(r.sources[i], pictures[i], header), FfmpegPsnr(kind)) << "frame " << i;
        }
    }
    if (mode == Mode::Red) {
        // Only the proxy and an empty block: at another quality there is no frame to show but the
        // error picture.
        SaveSettings(Mode::SelfContained, false, false, folder->Path().string());
        ReloadDriverSettings();
        HIC again = ICOpen(MakeFourCC('v', 'i', 'd', 'c'), QNLT, ICMODE_DECOMPRESS);
        BITMAPINFOHEADER header;
        const std::vector<uint8_t> picture = Play(again, r.format, r.frames[0], false, header);
        EXPECT_TRUE(
            std::all_of(picture.begin(), picture.end(), [](uint8_t b) { return b == 0 || b == 255; }));
        EXPECT_TRUE(std::count(picture.begin(), picture.end(), 255) > 0) << "no message drawn";
        ICClose(again);
    }
}

// Under the sanitizers what counts is the code each run goes through, not every size: the narrowed
// HD picture and the DVCPRO50 one cover the encoders' paths there. The plain build runs them all.
#ifdef ORV_SANITIZED
const auto RenderedSizes = testing::Values(0, 5);
#else
const auto RenderedSizes = testing::Range(0, int(std::size(Sizes)));
#endif

INSTANTIATE_TEST_SUITE_P(AllSizes, Rendering,
                         testing::Combine(RenderedSizes,
                                          testing::Values(Kind::Rgb24, Kind::Rgb32, Kind::Yuy2, Kind::Uyvy),
                                          testing::Values(Mode::Reference, Mode::SelfContained, Mode::Red)),
                         [](const testing::TestParamInfo<Rendering::ParamType>& info) {
                             const Size& s = Sizes[std::get<0>(info.param)];
                             return std::to_string(s.width) + "x" + std::to_string(s.height) + "_" +
                                    Name(std::get<1>(info.param)) + "_" + Name(std::get<2>(info.param));
                         });

struct Resize {
    LONG inWidth, inHeight, outWidth, outHeight;
    bool output50i;
    int frameFormat;
    int frameBytes;
    const char* coded;    // the picture size ffmpeg decodes the frames to
    const char* timeBase; // and the frame rate the frames declare
};

class Resizing : public Rendering {};

// Pictures of a size the project's frames are coded at, stretched to the project's size, and the
// 50 Hz formats chosen by Output50i.
TEST_F(Resizing, CodesTheFormatTheProjectSizeAsks) {
    const Resize cases[] = {
        {1280, 1080, 1920, 1080, false, 1, 480000, "1280x1080", "1001/30000"},
        {1440, 1080, 1920, 1080, true, 3, 576000, "1440x1080", "1/25"},
        {1920, 1080, 1920, 1080, true, 3, 576000, "1440x1080", "1/25"},
        {960, 720, 1280, 720, true, 4, 288000, "960x720", "1/50"},
        {960, 720, 960, 720, true, 4, 288000, "960x720", "1/50"},
        {1280, 720, 960, 720, false, 2, 240000, "960x720", "1001/60000"},
    };
    for (const Resize& c : cases) {
        SCOPED_TRACE(std::to_string(c.inWidth) + " to " + std::to_string(c.outWidth) + " format " +
                     std::to_string(c.frameFormat));
        const std::string run = folder->File("run" + std::to_string(&c - cases));
        std::filesystem::create_directories(run);
        if (c.outHeight == 720)
            StartOnTheFirst720pPair(run);
        SaveSettings(Mode::Reference, c.output50i, false, run);
        const Rendered r = Render(c.inWidth, c.inHeight, c.outWidth, c.outHeight, Kind::Rgb24, 2);
        ASSERT_EQ(r.frames.size(), 2u);
        ReferenceBlockContents block;
        ASSERT_TRUE(ReadBlock(r.frames[1], block));
        EXPECT_EQ(ReferencedFrameFormat(r.frames[1].data()), c.frameFormat);
        EXPECT_EQ(block.offset, 110u + uint64_t(c.frameBytes));
        const std::vector<uint8_t> side = ReadBytes(block.path);
        ASSERT_EQ(side.size(), 110u + 2u * uint64_t(c.frameBytes));
        const std::string dv = run + "/side.dv";
        WriteBytes(dv, std::vector<uint8_t>(side.begin() + 110, side.end()));
        const FfmpegDecode decoded = DecodeInFfmpeg("-f dv -i " + Quote(dv));
        EXPECT_EQ(decoded.frames, 2);
        EXPECT_EQ(decoded.dimensions, c.coded);
        EXPECT_EQ(decoded.timeBase, c.timeBase);
    }
}

// An editor that decodes a frame at full size and hands the picture straight back gets the frame it
// came from, byte for byte, without a second generation of coding; without NoRecompress it is coded
// again.
TEST_F(Rendering, NoRecompressHandsBackTheDecodedFrame) {
    struct Case {
        int frameFormat;
        LONG width, height;
        WORD bits;
    };
    for (const Case& c : {Case{1, 1280, 1080, 24}, Case{3, 1440, 1080, 32}, Case{2, 960, 720, 24},
                          Case{8, 720, 480, 32}, Case{7, 720, 576, 24}}) {
        for (Mode mode : {Mode::SelfContained, Mode::Reference}) {
            for (bool noRecompress : {true, false}) {
                SCOPED_TRACE("format " + std::to_string(c.frameFormat) + " " + Name(mode) +
                             (noRecompress ? " NoRecompress" : ""));
                SaveSettings(mode, false, noRecompress, folder->Path().string());
                ReloadDriverSettings();
                const std::vector<uint8_t> original = DifFrames(c.frameFormat).at(0);

                HIC player = ICOpen(MakeFourCC('v', 'i', 'd', 'c'), QNLT, ICMODE_DECOMPRESS);
                ASSERT_NE(player, nullptr);
                BITMAPINFOHEADER in = PictureHeader(c.width, c.height, 24, QNLT);
                in.biSizeImage = DWORD(original.size());
                BITMAPINFOHEADER decodedHeader = PictureHeader(c.width, c.height, c.bits, BI_RGB);
                std::vector<uint8_t> picture(decodedHeader.biSizeImage);
                std::vector<uint8_t> copy = original;
                ASSERT_EQ(ICDecompress(player, 0, &in, copy.data(), &decodedHeader, picture.data()),
                          ICERR_OK);
                ICClose(player);

                HIC hic = ICOpen(MakeFourCC('v', 'i', 'd', 'c'), QNLT, ICMODE_COMPRESS);
                ASSERT_NE(hic, nullptr);
                BITMAPINFOHEADER format;
                ASSERT_EQ(ICCompressGetFormat(hic, &decodedHeader, &format), ICERR_OK);
                ASSERT_EQ(ICCompressBegin(hic, &decodedHeader, &format), ICERR_OK);
                std::vector<uint8_t> buffer(size_t(ICCompressGetSize(hic, &decodedHeader, &format)));
                BITMAPINFOHEADER out = format;
                DWORD chunkId = 0, flags = 0;
                ASSERT_EQ(ICCompress(hic, 0, &out, buffer.data(), &decodedHeader, picture.data(), &chunkId,
                                     &flags, 0, 0, 10000, nullptr, nullptr),
                          ICERR_OK);
                EXPECT_EQ(ICCompressEnd(hic), ICERR_OK);
                ICClose(hic);

                std::vector<uint8_t> stored;
                if (mode == Mode::SelfContained) {
                    stored.assign(buffer.begin(), buffer.begin() + out.biSizeImage);
                } else {
                    ReferenceBlockContents block;
                    ASSERT_TRUE(ReadBlock(
                        std::vector<uint8_t>(buffer.begin(), buffer.begin() + out.biSizeImage), block));
                    const std::vector<uint8_t> side = ReadBytes(block.path);
                    ASSERT_EQ(side.size(), block.offset + original.size());
                    stored.assign(side.begin() + long(block.offset), side.end());
                }
                ASSERT_EQ(stored.size(), original.size());
                EXPECT_EQ(stored == original, noRecompress);
            }
        }
    }
}

} // namespace
