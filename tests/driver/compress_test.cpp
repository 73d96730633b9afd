// The compressor's pieces called directly: the choice of FrameFormat and the refusals with their
// texts, the quarter picture, the side file's folder and name, and what a failing frame shows.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CodecInstance.h"
#include "Compress.h"
#include "Decompress.h"
#include "DriverState.h"
#include "Engine.h"
#include "QuenlithSettings.h"
#include "driver_test_support.h"
#include "test_tools.h"
#include "winapi/msgbox.h"

using namespace drivertest;

namespace {

class CompressEnvironment : public RegistryEnvironment {
    void Prepare() override {
        StartDV50Engine();
        StartHDEngine();
    }
};
testing::Environment* const compressEnvironment = testing::AddGlobalTestEnvironment(new CompressEnvironment);

BITMAPINFOHEADER Rgb(LONG width, LONG height) {
    return PictureHeader(width, height, 24, BI_RGB);
}

TEST(CompressFormat, FromTheOutputSizeAndTheInputAgainstIt) {
    struct Case {
        LONG inWidth, inHeight, outWidth, outHeight;
        bool output50i;
        int frameFormat;
        const char* error;
    };
    const char* resize =
        "Quenlith cannot resize from %d x %d to %d x %d frame size, use the same frame size as "
        "the project settings";
    const Case cases[] = {
        {1920, 1080, 1920, 1080, false, 1, nullptr},
        {1920, 1080, 1920, 1080, true, 3, nullptr},
        {1920, -1080, 1920, 1080, false, 1, nullptr},
        {1440, 1080, 1440, 1080, false, 3, nullptr},
        {1280, 1080, 1280, 1080, true, 1, nullptr},
        {1280, 720, 1280, -720, false, 2, nullptr},
        {960, 720, 960, 720, true, 4, nullptr},
        {720, 480, 720, 480, true, 8, nullptr},
        {720, 576, 720, 576, false, 7, nullptr},
        {1280, 1080, 1920, 1080, false, 1, nullptr},
        {1440, 1080, 1920, 1080, true, 3, nullptr},
        {960, 720, 1280, 720, true, 4, nullptr},
        {1280, 720, 960, 720, false, 2, nullptr},
        {1000, 1080, 1000, 1080, false, 0,
         "Quenlith cannot output 1000 x 1080 frame size, use standard HD frame sizes"},
        {720, 486, 720, 486, false, 0,
         "Quenlith cannot output 720 x 486 frame size, use standard DV frame sizes"},
        {640, 480, 640, 480, false, 0, "Frame size must be 1080, 720, 576 or 480 lines high"},
        {0, 0, 0, 0, false, 0, "Frame size must be 1080, 720, 576 or 480 lines high"},
        {1000, 720, 1000, 720, false, 0,
         "Quenlith cannot output 1000 x 720 frame size, use standard SD or HD frame sizes"},
        {1920, 1080, 1280, 1080, false, 0, resize},
        {1440, 1080, 1920, 1080, false, 0, resize},
        {1280, 1080, 1920, 1080, true, 0, resize},
        // A resize keeps the lines: an input of another height is no picture of this project.
        {1280, 5, 1920, 1080, false, 0, resize},
        {-1280, 1080, 1280, 1080, false, 0, resize},
    };
    for (const Case& c : cases) {
        const CompressFormat format =
            ChooseCompressFormat(Rgb(c.inWidth, c.inHeight), Rgb(c.outWidth, c.outHeight), c.output50i);
        EXPECT_EQ(format.frameFormat, c.frameFormat) << c.inWidth << "x" << c.inHeight;
        std::string expected;
        if (c.error == resize) {
            char text[256];
            std::snprintf(text, sizeof text, resize, int(c.inWidth), int(c.inHeight), int(c.outWidth),
                          int(c.outHeight < 0 ? -c.outHeight : c.outHeight));
            expected = text;
        } else if (c.error) {
            expected = c.error;
        }
        EXPECT_EQ(format.error, expected) << c.inWidth << "x" << c.inHeight;
    }
}

TEST(QuarterImage, AveragesBlocksBottomLineFirst) {
    // 8 x 8 RGB24: bottom-up rows in memory; each 4 x 4 block a value of its own per byte.
    const int width = 8, height = 8;
    std::vector<uint8_t> rgb(size_t(width) * 3 * height);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[size_t(row) * width * 3 + size_t(x) * 3 + c] =
                    uint8_t(10 * (row / 4) + 40 * (x / 4) + c + (x % 2));
    std::vector<uint8_t> out(2 * 2 * 4, 0xEE);
    MakeQuarterImage(out.data(), rgb.data(), 2, 2, width, height, 3, rgb.size());
    // Sums of 16 bytes shifted right by 4: the odd columns add 1 to half the samples, which rounds
    // away. Byte 3 (the next pixel's first byte) is nobody's colour.
    const uint8_t expected[16] = {0, 1, 2, 0, 40, 41, 42, 0, 10, 11, 12, 0, 50, 51, 52, 0};
    for (int i = 0; i < 16; ++i) {
        if (i % 4 != 3) {
            EXPECT_EQ(out[i], expected[i]) << i;
        }
    }
    // A top-down input of the same rows gives the rows the other way round.
    std::vector<uint8_t> flipped(out.size());
    MakeQuarterImage(flipped.data(), rgb.data(), 2, -2, width, -height, 3, rgb.size());
    EXPECT_EQ(std::vector<uint8_t>(flipped.begin(), flipped.begin() + 3), std::vector<uint8_t>({10, 11, 12}));
    EXPECT_EQ(std::vector<uint8_t>(flipped.begin() + 8, flipped.begin() + 11),
              std::vector<uint8_t>({0, 1, 2}));

    // YUY2: one block of two pairs and four rows, grey with a colour cast.
    std::vector<uint8_t> yuy2(4 * 2 * 4);
    for (size_t i = 0; i < yuy2.size(); i += 4) {
        yuy2[i] = 100, yuy2[i + 1] = 150, yuy2[i + 2] = 120, yuy2[i + 3] = 90;
    }
    std::vector<uint8_t> pixel(4, 0xEE);
    MakeQuarterImage(pixel.data(), yuy2.data(), 1, 1, 4, 4, 2, yuy2.size());
    // Blue, green, red as worked out by hand in the codec's fixed point; BT.601 in floating point
    // gives 142.2, 143.4 and 60.4 for Y 100 (blue) and 120 (green, red), U 150, V 90.
    EXPECT_EQ(pixel[0], 142);
    EXPECT_EQ(pixel[1], 141);
    EXPECT_EQ(pixel[2], 58);
}

TEST(QuarterImage, SwapUyvyRowTurnsUyvyIntoYuy2) {
    std::vector<uint8_t> row = {128, 16, 130, 235, 1, 2};
    SwapUyvyRow(row.data(), 2);
    EXPECT_EQ(row, std::vector<uint8_t>({16, 128, 235, 130, 1, 2}));
}

// Captures the message boxes of this process.
struct Boxes {
    Boxes() {
        winapi::SetMessageBoxSink([this](const winapi::MessageBoxRequest& r) {
            shown.push_back(r);
            return IDOK;
        });
    }
    ~Boxes() { winapi::SetMessageBoxSink({}); }
    std::vector<winapi::MessageBoxRequest> shown;
};

struct CompressRun : testing::Test {
    void SetUp() override {
        instance = CreateCodecInstance();
        ASSERT_NE(instance, nullptr);
        Save();
    }
    void TearDown() override {
        CompressEnd(*instance);
        ReleaseCodecInstance(instance);
    }
    void Save(int selfContained = 1, int blocky = 0, const std::string& folder = "") {
        QuenlithSettings s(0);
        s.Load();
        s.SetSelfContainedAvi(selfContained);
        s.SetBlocky(blocky);
        const std::string chosen = folder.empty() ? output.Path().string() : folder;
        s.SetOutputFolder(chosen.c_str());
        ASSERT_TRUE(s.Save());
    }
    // One frame of the run; written, when given, gets the compressed frame.
    LRESULT Frame(BITMAPINFOHEADER in, std::vector<uint8_t>& picture, BITMAPINFOHEADER out,
                  size_t capacity = 0, std::vector<uint8_t>* written = nullptr) {
        if (capacity)
            out.biSizeImage = DWORD(capacity);
        std::vector<uint8_t> local;
        std::vector<uint8_t>& frame = written ? *written : local;
        frame.assign(std::max<size_t>(out.biSizeImage, 1), 0);
        ICCOMPRESS c{};
        c.lpbiInput = &in;
        c.lpInput = picture.data();
        c.lpbiOutput = &out;
        c.lpOutput = frame.data();
        return CompressFrame(*instance, c);
    }
    CodecInstance* instance = nullptr;
    TempFolder output;
};

BITMAPINFOHEADER QnltOutput(LONG width, LONG height) {
    BITMAPINFOHEADER out = Rgb(width, height);
    out.biCompression = FourCC_QNLT;
    out.biSizeImage = DWORD(CompressedFrameBytes);
    return out;
}

TEST_F(CompressRun, EachErrorShowsItsTextOncePerRun) {
    struct Case {
        int selfContained, blocky;
        BITMAPINFOHEADER in, out;
        size_t capacity;
        const char* text;
    };
    BITMAPINFOHEADER uyvy = PictureHeader(720, 480, 16, FourCC_UYVY);
    BITMAPINFOHEADER rgb16 = PictureHeader(720, 480, 16, BI_RGB);
    BITMAPINFOHEADER shortPicture = Rgb(720, 480);
    shortPicture.biSizeImage -= 3;
    const Case cases[] = {
        {1, 0, Rgb(1000, 1080), QnltOutput(1000, 1080), 0,
         "Quenlith cannot output 1000 x 1080 frame size, use standard HD frame sizes"},
        {1, 0, Rgb(720, 486), QnltOutput(720, 486), 0,
         "Quenlith cannot output 720 x 486 frame size, use standard DV frame sizes"},
        {1, 0, Rgb(640, 480), QnltOutput(640, 480), 0, "Frame size must be 1080, 720, 576 or 480 lines high"},
        {1, 0, Rgb(1000, 720), QnltOutput(1000, 720), 0,
         "Quenlith cannot output 1000 x 720 frame size, use standard SD or HD frame sizes"},
        {1, 0, Rgb(1920, 1080), QnltOutput(1280, 1080), 0,
         "Quenlith cannot resize from 1920 x 1080 to 1280 x 1080 frame size, use the same frame size as the "
         "project settings"},
        {1, 1, uyvy, QnltOutput(720, 480), 0,
         "Self-contained AVI's cannot be rendered in Quenlith Red,\r\ncheck configuration or change quality "
         "level"},
        {1, 0, Rgb(720, 480), QnltOutput(720, 480), 100000,
         "Your editing system buffer not large enough for frame data"},
        {0, 0, Rgb(720, 480), QnltOutput(720, 480), 4000,
         "Your editing system buffer not large enough for frame data"},
        {0, 1, Rgb(720, 480), QnltOutput(720, 480), 4000,
         "Your editing system buffer not large enough for frame data"},
        {1, 0, rgb16, QnltOutput(720, 480), 0,
         "Quenlith can only compress RGB 24 or 32-bit, YUY2 and UYVY pictures"},
        {1, 0, shortPicture, QnltOutput(720, 480), 0,
         "Quenlith input picture is smaller than its 720 x 480 frame size"},
    };
    for (const Case& c : cases) {
        Save(c.selfContained, c.blocky);
        Boxes boxes;
        ASSERT_EQ(CompressBegin(*instance), ICERR_OK);
        std::vector<uint8_t> picture(size_t(DibRowBytes(1920, 32)) * 1080, 0x80);
        EXPECT_EQ(Frame(c.in, picture, c.out, c.capacity), ICERR_BADFORMAT) << c.text;
        EXPECT_EQ(Frame(c.in, picture, c.out, c.capacity), ICERR_BADFORMAT) << c.text;
        EXPECT_EQ(CompressEnd(*instance), ICERR_OK);
        ASSERT_EQ(boxes.shown.size(), 1u) << c.text;
        EXPECT_EQ(boxes.shown[0].text, c.text);
        EXPECT_EQ(boxes.shown[0].caption, "Quenlith Apex");
        EXPECT_EQ(boxes.shown[0].type & MB_SYSTEMMODAL, MB_SYSTEMMODAL);
        EXPECT_EQ(instance->frameCounter, 0);
    }
}

// An encoder that gives up, for the whole frame (self-contained) and for the proxy picture
// (reference frames): its text once per run, as the others.
TEST_F(CompressRun, AnEncoderThatGivesUpShowsItsText) {
    struct Failing {
        Failing() { SetEncodeFailureForTests(true); }
        ~Failing() { SetEncodeFailureForTests(false); }
    } failing;
    for (int selfContained : {1, 0}) {
        Save(selfContained, 0);
        Boxes boxes;
        ASSERT_EQ(CompressBegin(*instance), ICERR_OK);
        std::vector<uint8_t> picture(size_t(DibRowBytes(1280, 24)) * 720, 0x80);
        // Room for any proxy picture, so that only the encoder can be what failed.
        const size_t room = 4 << 20;
        EXPECT_EQ(Frame(Rgb(1280, 720), picture, QnltOutput(1280, 720), room), ICERR_BADFORMAT)
            << selfContained;
        EXPECT_EQ(Frame(Rgb(1280, 720), picture, QnltOutput(1280, 720), room), ICERR_BADFORMAT)
            << selfContained;
        EXPECT_EQ(CompressEnd(*instance), ICERR_OK);
        ASSERT_EQ(boxes.shown.size(), 1u) << selfContained;
        EXPECT_EQ(boxes.shown[0].text, "Quenlith could not encode the frame");
        EXPECT_EQ(boxes.shown[0].caption, "Quenlith Apex");
    }
}

// A compression run keeps the colour matrix the codec had when the run began: the engine started
// again meanwhile with the other setting (as opening a clip starts it) changes none of its frames.
TEST_F(CompressRun, ARunKeepsTheColourMatrixItBeganWith) {
    const testtools::AtExit restore([] { ReloadUse709Color(); });
    std::vector<uint8_t> picture(size_t(DibRowBytes(720, 24)) * 480);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t(i * 7 % 251);
    // Two frames of a run begun with the given matrix; between them the codec's becomes changedTo.
    auto run = [&](int begunWith, int changedTo) {
        std::vector<std::vector<uint8_t>> frames(2);
        ColourMatrixSelector = begunWith;
        EXPECT_EQ(CompressBegin(*instance), ICERR_OK);
        EXPECT_EQ(Frame(Rgb(720, 480), picture, QnltOutput(720, 480), 0, &frames[0]), ICERR_OK);
        ColourMatrixSelector = changedTo;
        EXPECT_EQ(Frame(Rgb(720, 480), picture, QnltOutput(720, 480), 0, &frames[1]), ICERR_OK);
        EXPECT_EQ(CompressEnd(*instance), ICERR_OK);
        return frames;
    };
    const auto bt601 = run(0, 0), bt709 = run(256, 256);
    EXPECT_TRUE(run(0, 256) == bt601);
    EXPECT_TRUE(run(256, 0) == bt709);
    EXPECT_FALSE(bt601[0] == bt709[0]);
}

TEST_F(CompressRun, SideFileFolderMadeWithoutMovingTheWorkingDirectory) {
    const auto before = std::filesystem::current_path();
    Save(0, 0);
    Boxes boxes;
    ASSERT_EQ(CompressBegin(*instance), ICERR_OK);
    EXPECT_EQ(std::filesystem::current_path(), before);
    EXPECT_TRUE(std::filesystem::is_directory(output.Path() / "qnlt"));
    ASSERT_GE(instance->sideFile, 0);
    EXPECT_EQ(std::filesystem::path(instance->sideFilePath).parent_path(), output.Path() / "qnlt");
    EXPECT_EQ(CompressEnd(*instance), ICERR_OK);
    EXPECT_EQ(instance->sideFile, -1);

    Save(0, 0, output.File("missing"));
    EXPECT_EQ(CompressBegin(*instance), ICERR_BADFORMAT);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Output folder does not exist - check Quenlith Configuration");
    EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST_F(CompressRun, SideFilePathMustFitTheReferenceField) {
    // "/qnlt/File" + up to 11 digits + ".qnlt": a folder whose name leaves the path at 250 bytes
    // works; one byte more is refused with a message rather than cut.
    const std::string base = output.Path().string() + "/";
    const std::string name = "/qnlt/File" + std::to_string(int32_t(uint32_t(time(nullptr)))) + ".qnlt";
    for (int extra : {0, 1}) {
        // Long enough for the next second's name too, which is no longer.
        const size_t folderLength = 250 - name.size() + size_t(extra);
        std::string folder = base;
        while (folder.size() < folderLength)
            folder += folder.size() % 200 == 199 ? '/' : 'a' + char(folder.size() % 26);
        while (folder.back() == '/')
            folder.back() = 'z';
        std::filesystem::create_directories(folder);
        Save(0, 0, folder);
        Boxes boxes;
        const LRESULT begun = CompressBegin(*instance);
        if (extra == 0) {
            EXPECT_EQ(begun, ICERR_OK);
            EXPECT_GE(instance->sideFile, 0);
            EXPECT_LE(std::strlen(instance->sideFilePath), 250u);
            EXPECT_TRUE(boxes.shown.empty());
        } else {
            EXPECT_EQ(begun, ICERR_BADFORMAT);
            EXPECT_EQ(instance->sideFile, -1);
            ASSERT_EQ(boxes.shown.size(), 1u);
            EXPECT_EQ(boxes.shown[0].text, "Output folder path is too long for Quenlith reference frames - "
                                           "check Quenlith Configuration");
        }
        CompressEnd(*instance);
    }
}

TEST_F(CompressRun, FailedSideFileWriteIsReportedAndCutBack) {
    Save(0, 0);
    ASSERT_EQ(CompressBegin(*instance), ICERR_OK);
    ASSERT_GE(instance->sideFile, 0);
    const std::string path = instance->sideFilePath;
    std::vector<uint8_t> picture(size_t(720) * 3 * 480, 0x60);
    BITMAPINFOHEADER in = Rgb(720, 480);
    ASSERT_EQ(Frame(in, picture, QnltOutput(720, 480)), ICERR_OK);
    const auto oneFrame = std::filesystem::file_size(path);
    // A file-size limit half way into the next frame.
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    LRESULT result = ICERR_OK;
    Boxes boxes;
    {
        // The limit and the signal's handling go back as they were however this ends.
        const testtools::AtExit restore([&] {
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, previous);
        });
        struct rlimit limit = saved;
        limit.rlim_cur = rlim_t(oneFrame + 100000); // the frame is 240000 bytes
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        result = Frame(in, picture, QnltOutput(720, 480));
    }
    EXPECT_EQ(result, ICERR_BADFORMAT);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Could not write to Quenlith reference file " + path);
    EXPECT_EQ(std::filesystem::file_size(path), oneFrame);
    // The next frame lands where the failed one would have.
    ASSERT_EQ(Frame(in, picture, QnltOutput(720, 480)), ICERR_OK);
    EXPECT_EQ(instance->frameCounter, 2);
    EXPECT_EQ(CompressEnd(*instance), ICERR_OK);
    EXPECT_EQ(std::filesystem::file_size(path), oneFrame + 240000);
}

} // namespace
