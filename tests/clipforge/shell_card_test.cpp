// The sample card: its files are where the reader and the shell look for them, ffmpeg reads its
// pictures as the test pattern, and the codec plays its frames. The first-frame tool's AVI walk,
// on good and broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <sys/stat.h>

#include "oracle_skip.h"
#include "AviFirstFrame.h"
#include "ClipforgeApp.h"
#include "Engine.h"
#include "FrameFormat.h"
#include "MxfFile.h"
#include "SampleCard.h"
#include "shell_support.h"
#include "winapi/vfw.h"

using namespace shelltest;

namespace {

struct CardEnvironment : testing::Environment {
    void SetUp() override {
        StartHDEngine();
        StartDV50Engine();
    }
};
testing::Environment* const cardEnvironment = testing::AddGlobalTestEnvironment(new CardEnvironment);

// Mean absolute difference between a decoded picture (rows of `pixel` bytes, bottom-up when
// bottomUp, rows padded to `stride`) and the test pattern, over B, G and R.
double MeanDifference(const uint8_t* picture, int width, int height, int pixel, size_t stride, bool bottomUp,
                      const std::vector<uint8_t>& pattern) {
    double sum = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = picture + size_t(bottomUp ? height - 1 - y : y) * stride;
        const uint8_t* want = pattern.data() + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(row[x * pixel + c]) - int(want[x * 4 + c]));
    }
    return sum / (double(width) * height * 3);
}

// The same after the best linear map of the pattern's levels (least squares over all samples):
// decoders differ in how they expand video levels to RGB, and the picture is what is compared.
double MeanDifferenceAfterLevels(const std::vector<uint8_t>& decoded, const std::vector<uint8_t>& pattern) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
    for (size_t i = 0, p = 0; i + 3 <= decoded.size() && p + 4 <= pattern.size(); i += 3, p += 4)
        for (int c = 0; c < 3; ++c) {
            const double x = pattern[p + size_t(c)], y = decoded[i + size_t(c)];
            sx += x, sy += y, sxx += x * x, sxy += x * y, n += 1;
        }
    const double gain = (n * sxy - sx * sy) / (n * sxx - sx * sx), offset = (sy - gain * sx) / n;
    double sum = 0;
    for (size_t i = 0, p = 0; i + 3 <= decoded.size() && p + 4 <= pattern.size(); i += 3, p += 4)
        for (int c = 0; c < 3; ++c)
            sum += std::abs(decoded[i + size_t(c)] - (gain * pattern[p + size_t(c)] + offset));
    return sum / n;
}

// How far one field of a decoded picture (top-down BGR; parity 0: the even rows) is from the same
// rows of a pattern (BGRA), as the root mean square after the best linear map of the levels: the
// moved edges of another picture weigh far more than the codec's small errors everywhere.
double FieldDistance(const std::vector<uint8_t>& decoded, const std::vector<uint8_t>& pattern, int width,
                     int height, int parity) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
    const auto each = [&](auto&& take) {
        for (int y = parity; y < height; y += 2)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    take(double(pattern[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(c)]),
                         double(decoded[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)]));
    };
    each([&](double x, double y) { sx += x, sy += y, sxx += x * x, sxy += x * y, n += 1; });
    const double gain = (n * sxy - sx * sy) / (n * sxx - sx * sx), offset = (sy - gain * sx) / n;
    double sum = 0;
    each([&](double x, double y) { sum += (y - gain * x - offset) * (y - gain * x - offset); });
    return std::sqrt(sum / n);
}

// Every MXF file of a card folder.
std::vector<std::string> CardFiles(const std::string& card) {
    std::vector<std::string> files;
    for (const char* folder : {"VIDEO", "AUDIO"})
        for (const auto& entry : std::filesystem::directory_iterator(card + "/CONTENTS/" + folder))
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// ffmpeg's own decode of frame n of a file, as BGR rows at the given size.
std::vector<uint8_t> FfmpegFrame(const std::string& path, int n, int width, int height) {
    const std::string command = "ffmpeg -v error -i " + Quote(path) + " -vf \"select=eq(n\\," +
                                std::to_string(n) + "),scale=" + std::to_string(width) + ":" +
                                std::to_string(height) +
                                ":flags=bicubic\" -frames:v 1 -f rawvideo -pix_fmt bgr24 -";
    const std::string out = RunCommand(command);
    return std::vector<uint8_t>(out.begin(), out.end());
}

struct SampleCard : testing::Test {
    TempFolder folder;
    std::string card;
    void SetUp() override {
        card = folder.MakeFolder("CARD");
        std::string error;
        for (const samplecard::ClipSpec& clip : samplecard::DefaultClips(3))
            ASSERT_TRUE(samplecard::WriteClip(card, clip, error)) << error;
    }
};

} // namespace

// The reader finds each clip's video and its four sound files beside it, with the format, frames,
// rate and the tone written.
TEST_F(SampleCard, TheReaderOpensEveryClipWithItsSound) {
    struct Expect {
        const char* clip;
        int format;
        float rate;
    };
    for (const Expect& e :
         {Expect{"0001AA", FormatHD1080_5994, 29.97f}, Expect{"0002AA", FormatDV50_625, 25.0f}}) {
        SCOPED_TRACE(e.clip);
        CMxfFile mxf;
        ASSERT_EQ(mxf.Parse(samplecard::VideoPath(card, e.clip).c_str(), 1), CMxfFile::ParseVideo);
        EXPECT_EQ(mxf.GetFormat(), e.format);
        EXPECT_EQ(mxf.GetDuration(), 3);
        EXPECT_NEAR(mxf.GetFrameRate(), e.rate, 0.01);
        EXPECT_EQ(mxf.GetFrameSize(), DWORD(FrameBytesTable[e.format]));
        ASSERT_TRUE(mxf.ReadAllAudioHeaders(nullptr, 0));
        for (int t = 0; t < 4; ++t)
            EXPECT_TRUE(mxf.GetAudioFile(t).IsOpen()) << t;
        int num = 0, den = 0;
        samplecard::FormatRate(e.format, num, den);
        EXPECT_EQ(mxf.GetAudioDuration(), 3 * 48000 * int64_t(den) / num);
        std::vector<BYTE> left(400), right(400);
        ASSERT_EQ(mxf.GetMxfAudioL(left.data(), 400), 400u);
        ASSERT_EQ(mxf.GetMxfAudioR(right.data(), 400), 400u);
        for (int i = 0; i < 200; ++i) {
            EXPECT_EQ(int16_t(left[size_t(2 * i)] | left[size_t(2 * i + 1)] << 8),
                      samplecard::ToneSample(0, i));
            EXPECT_EQ(int16_t(right[size_t(2 * i)] | right[size_t(2 * i + 1)] << 8),
                      samplecard::ToneSample(1, i));
        }
        EXPECT_STREQ(mxf.GetClipValue("ClipName").GetText(), e.clip);
    }
}

// ffmpeg decodes the card's pictures as the pattern that was encoded.
TEST_F(SampleCard, FfmpegSeesTheTestPattern) {
    if (!HaveTool("ffmpeg"))
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    for (int format : {int(FormatHD1080_5994), int(FormatDV50_625)}) {
        SCOPED_TRACE(format);
        const FormatProfile& profile = ProfileOf(format);
        const int width = IsHDFormat(format) ? profile.displayWidth : 720, height = profile.height;
        const std::string clip = format == FormatHD1080_5994 ? "0001AA" : "0002AA";
        const std::vector<uint8_t> decoded = FfmpegFrame(samplecard::VideoPath(card, clip), 2, width, height);
        ASSERT_EQ(decoded.size(), size_t(width) * size_t(height) * 3);
        const samplecard::ClipSpec sample = samplecard::DefaultClips(3)[format == FormatHD1080_5994 ? 0 : 1];
        const double difference =
            MeanDifferenceAfterLevels(decoded, samplecard::FramePicture(sample, width, height, 2));
        EXPECT_LT(difference, 6.0);
        // Another frame is another picture: the pattern moves.
        EXPECT_GT(MeanDifferenceAfterLevels(decoded, samplecard::TestPattern(width, height, 40)),
                  2 * difference + 1);
    }
}

// ffprobe and ffmpeg read every file of the card, sound files included, without a warning. The one
// note left is ffprobe's about the tracks of the clip's other files that the material package
// names (each file holds one of the clip's five essences): they are data streams without a codec.
TEST_F(SampleCard, OraclesReadEveryFileWithoutAWarning) {
    if (!HaveTool("ffprobe") || !HaveTool("ffmpeg"))
        ORV_ORACLE_MISSING() << "ffmpeg and ffprobe not on PATH";
    const std::vector<std::string> files = CardFiles(card);
    ASSERT_EQ(files.size(), 10u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // ffmpeg guesses a layout for mono sound and says so; the guess is turned off.
        EXPECT_EQ(RunCommand("ffmpeg -hide_banner -v warning -guess_layout_max 0 -i " + Quote(file) +
                             " -f null - 2>&1 >/dev/null"),
                  "");
        const std::string types =
            RunCommand("ffprobe -v error -show_entries stream=index,codec_type -of csv=p=0 " + Quote(file));
        std::istringstream probe(RunCommand("ffprobe -v warning " + Quote(file) + " 2>&1 >/dev/null"));
        int notes = 0;
        for (std::string line; std::getline(probe, line);) {
            int stream = -1;
            ASSERT_EQ(std::sscanf(line.c_str(), "Unsupported codec with id 0 for input stream %d", &stream),
                      1)
                << line;
            EXPECT_NE(types.find(std::to_string(stream) + ",data"), std::string::npos) << types;
            ++notes;
        }
        EXPECT_EQ(notes, 4);
    }
}

// The start timecode is the same in every place that names it: the DIF subcode of the first frame,
// the timecode component of the video file and of each sound file, and the clip XML.
TEST_F(SampleCard, EveryFileNamesTheSameStartTimecode) {
    if (!HaveTool("mediainfo") || !HaveTool("ffprobe"))
        ORV_ORACLE_MISSING() << "mediainfo and ffprobe not on PATH";
    for (const char* clip : {"0001AA", "0002AA"}) {
        SCOPED_TRACE(clip);
        const std::string video = samplecard::VideoPath(card, clip);
        EXPECT_EQ(
            RunCommand("mediainfo --Inform='Video;%TimeCode_FirstFrame%|%TimeCode_Source%' " + Quote(video)),
            "01:00:00:00|Subcode time code\n");
        std::vector<std::string> files = {video};
        for (int c = 0; c < 4; ++c)
            files.push_back(samplecard::AudioPath(card, clip, c));
        for (const std::string& file : files) {
            SCOPED_TRACE(file);
            EXPECT_EQ(RunCommand("mediainfo --Inform='Other;%TimeCode_FirstFrame%|%TimeCode_Settings%' " +
                                 Quote(file)),
                      "01:00:00:00|Material Package\n");
            EXPECT_EQ(
                RunCommand("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 " + Quote(file)),
                "01:00:00:00\n");
        }
        CMxfFile mxf;
        ASSERT_EQ(mxf.Parse(video.c_str(), 1), CMxfFile::ParseVideo);
        EXPECT_STREQ(mxf.GetClipValue("StartTimecode").GetText(), "01:00:00:00");
        EXPECT_EQ(mxf.GetHours(), 1);
        EXPECT_EQ(mxf.GetMinutes() + mxf.GetSeconds() + mxf.GetFrames(), 0);
    }
}

// Interlaced frames are stored as two fields: the descriptor's stored height is a field's lines.
TEST_F(SampleCard, StoredHeightIsAField) {
    if (!HaveTool("mediainfo"))
        ORV_ORACLE_MISSING() << "mediainfo not on PATH";
    for (const auto& [clip, field, frame] :
         {std::tuple{"0001AA", 540, 1080}, std::tuple{"0002AA", 288, 576}}) {
        SCOPED_TRACE(clip);
        const std::string video = samplecard::VideoPath(card, clip);
        const std::string details = RunCommand("mediainfo --Details=1 " + Quote(video));
        EXPECT_NE(details.find("Interlace or Progressive layout - 1 (0x1) - Separated fields"),
                  std::string::npos);
        EXPECT_NE(details.find("Vertical Field Size - " + std::to_string(field) + " "), std::string::npos);
        EXPECT_EQ(RunCommand("mediainfo --Inform='Video;%Height%|%ScanType%' " + Quote(video)),
                  std::to_string(frame) + "|Interlaced\n");
    }
}

// The 1080 clip is what a camera records in 24p advanced mode: the clip XML says 2:3:3:2 pulldown in
// 59.94i, and ffmpeg finds each five frames holding four pictures in their fields as AA BB BC CC DD,
// each picture a new one.
TEST(SampleCardPulldown, TheHdClipCarries24pPicturesInItsFields) {
    if (!HaveTool("ffmpeg"))
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    TempFolder folder;
    const std::string card = folder.MakeFolder("CARD");
    const samplecard::ClipSpec clip = samplecard::DefaultClips(10)[0];
    ASSERT_TRUE(clip.pulldown);
    std::string error;
    ASSERT_TRUE(samplecard::WriteClip(card, clip, error)) << error;

    CMxfFile mxf;
    ASSERT_EQ(mxf.Parse(samplecard::VideoPath(card, clip.name).c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_EQ(mxf.GetFormat(), FormatHD1080_5994);
    EXPECT_NEAR(mxf.GetFrameRate(), 29.97, 0.01);
    EXPECT_STREQ(mxf.GetClipValue("Pulldown").GetText(), "2:3:3:2");
    EXPECT_STREQ(mxf.GetClipValue("FrameRate").GetText(), "59.94i");
    EXPECT_STREQ(mxf.GetClipValue("Codec").GetText(), "DV100_1080/59.94i");

    const int width = 1920, height = 1080;
    const size_t frameBytes = size_t(width) * height * 3;
    const std::string all = RunCommand("ffmpeg -v error -i " + Quote(samplecard::VideoPath(card, clip.name)) +
                                       " -vf scale=" + std::to_string(width) + ":" + std::to_string(height) +
                                       ":flags=bicubic:interl=1 -f rawvideo -pix_fmt bgr24 -");
    ASSERT_EQ(all.size(), frameBytes * 10);
    const int64_t expected[5][2] = {{0, 0}, {1, 1}, {1, 2}, {2, 2}, {3, 3}};
    for (int n = 0; n < 10; ++n) {
        const std::vector<uint8_t> decoded(all.begin() + std::ptrdiff_t(frameBytes * size_t(n)),
                                           all.begin() + std::ptrdiff_t(frameBytes * size_t(n + 1)));
        int64_t first = 0, second = 0;
        samplecard::PulldownPictures(n, first, second);
        EXPECT_EQ(first, 4 * (n / 5) + expected[n % 5][0]);
        EXPECT_EQ(second, 4 * (n / 5) + expected[n % 5][1]);
        // 1080/59.94i sends its top field (the even rows) first.
        for (int parity = 0; parity < 2; ++parity) {
            SCOPED_TRACE(testing::Message() << "frame " << n << " field " << parity);
            const int64_t picture = parity == 0 ? first : second;
            const double own = FieldDistance(decoded, samplecard::TestPattern(width, height, int(picture)),
                                             width, height, parity);
            EXPECT_LT(own, 10.0);
            for (int64_t other : {picture - 1, picture + 1}) {
                if (other < 0)
                    continue;
                EXPECT_GT(FieldDistance(decoded, samplecard::TestPattern(width, height, int(other)), width,
                                        height, parity),
                          1.5 * own)
                    << "picture " << other << " looks the same";
            }
        }
    }
}

// Dropping the card on the shell queues its two video files, not its sound files.
TEST_F(SampleCard, TheShellQueuesTheCardsVideoFiles) {
    ShellEnvironment environment;
    clipforge::CCardwrightApp app([](int, const char* const*, ConverterHost&) { return ConvertSummary{}; });
    ASSERT_TRUE(app.InitInstance());
    app.OpenDocumentFile(card.c_str());
    EXPECT_EQ(app.QueuedPaths(), (std::vector<std::string>{samplecard::VideoPath(card, "0001AA"),
                                                           samplecard::VideoPath(card, "0002AA")}));
}

// A clip already on the card is never written over: a second clip of the same name is refused and
// the first clip's files stay as they were, with no part file left behind.
TEST_F(SampleCard, AClipOfANameOnTheCardIsNotWrittenOver) {
    std::vector<std::string> files = {samplecard::VideoPath(card, "0002AA"),
                                      samplecard::ClipXmlPath(card, "0002AA")};
    for (int c = 0; c < 4; ++c)
        files.push_back(samplecard::AudioPath(card, "0002AA", c));
    std::vector<std::vector<uint8_t>> before;
    for (const std::string& file : files)
        before.push_back(testtools::ReadBytes(file));
    std::string error;
    EXPECT_FALSE(samplecard::WriteClip(card, {"0002AA", FormatDV50_525, 2}, error));
    EXPECT_NE(error.find(samplecard::VideoPath(card, "0002AA")), std::string::npos) << error;
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_TRUE(testtools::ReadBytes(files[i]) == before[i]) << files[i];
        EXPECT_FALSE(std::filesystem::exists(files[i] + ".part")) << files[i];
    }
}

TEST(SampleCardArguments, RefusesWhatItCannotMake) {
    TempFolder folder;
    std::string error;
    EXPECT_FALSE(samplecard::WriteClip(folder.Path().string(), {"0001AA", 6, 3}, error));
    // No FrameFormat code, and an AVC-Intra clip longer than the longest x264 is asked to code.
    EXPECT_FALSE(samplecard::WriteClip(folder.Path().string(), {"0001AA", 31, 3}, error));
    EXPECT_FALSE(samplecard::WriteClip(folder.Path().string(), {"0001AA", 44, 3}, error));
    EXPECT_FALSE(samplecard::WriteClip(folder.Path().string(),
                                       {"0001AB", 38, samplecard::MaxAvcIntraFrames + 1}, error));
    EXPECT_FALSE(samplecard::WriteClip(folder.Path().string(), {"0001AA", 1, 0}, error));
    EXPECT_FALSE(samplecard::WriteClip(folder.Path().string(), {"../x", 1, 1}, error));
    EXPECT_FALSE(error.empty());
}

namespace {

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void PutId(std::vector<uint8_t>& b, const char* id) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(id[i]));
}
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> c;
    PutId(c, id);
    Put32(c, uint32_t(body.size()));
    c.insert(c.end(), body.begin(), body.end());
    if (body.size() & 1)
        c.push_back(0);
    return c;
}
std::vector<uint8_t> List(const char* type, const std::vector<std::vector<uint8_t>>& chunks) {
    std::vector<uint8_t> body;
    PutId(body, type);
    for (const auto& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    return Chunk("LIST", body);
}
std::vector<uint8_t> StreamHeader(const char* type, const char* handler) {
    std::vector<uint8_t> h;
    PutId(h, type);
    PutId(h, handler);
    h.resize(56, 0);
    return h;
}
std::vector<uint8_t> VideoFormat(int width, int height, const char* compression) {
    std::vector<uint8_t> f;
    Put32(f, 40);
    Put32(f, uint32_t(width));
    Put32(f, uint32_t(height));
    f.push_back(1), f.push_back(0), f.push_back(24), f.push_back(0);
    PutId(f, compression);
    f.resize(40, 0);
    return f;
}
// A small AVI: an audio stream first, then the video stream (index 1), whose first frame is
// preceded in movi by a sound chunk and sits inside a record list.
std::vector<uint8_t> MakeAvi(const std::vector<uint8_t>& frame, int width, int height) {
    std::vector<uint8_t> audioFormat(18, 0);
    auto hdrl = List(
        "hdrl", {Chunk("avih", std::vector<uint8_t>(56, 0)),
                 List("strl", {Chunk("strh", StreamHeader("auds", "\0\0\0\0")), Chunk("strf", audioFormat)}),
                 List("strl", {Chunk("strh", StreamHeader("vids", "QNLT")),
                               Chunk("strf", VideoFormat(width, height, "QNLT"))})});
    auto movi = List("movi", {Chunk("00wb", std::vector<uint8_t>(7, 1)),
                              List("rec ", {Chunk("01db", frame), Chunk("00wb", std::vector<uint8_t>(4, 2))}),
                              Chunk("01db", std::vector<uint8_t>(5, 9))});
    std::vector<uint8_t> body;
    PutId(body, "AVI ");
    body.insert(body.end(), hdrl.begin(), hdrl.end());
    body.insert(body.end(), movi.begin(), movi.end());
    return Chunk("RIFF", body);
}

} // namespace

TEST(AviFirstFrame, FindsTheFirstChunkOfTheVideoStream) {
    TempFolder folder;
    const std::vector<uint8_t> frame = {1, 2, 3, 4, 5};
    testtools::WriteBytes(folder.File("a.avi"), MakeAvi(frame, 64, 48));
    firstframe::VideoFrame read;
    std::string error;
    ASSERT_TRUE(firstframe::ReadFirstFrame(folder.File("a.avi"), read, error)) << error;
    EXPECT_EQ(read.bytes, frame);
    EXPECT_EQ(read.format.biWidth, 64);
    EXPECT_EQ(read.format.biHeight, 48);
    EXPECT_EQ(read.format.biCompression, MakeFourCC('Q', 'N', 'L', 'T'));
    EXPECT_EQ(read.handler, MakeFourCC('Q', 'N', 'L', 'T'));
}

// Broken files give a reason, never a crash or a read past the file.
TEST(AviFirstFrame, BrokenFilesAreRefused) {
    TempFolder folder;
    const std::vector<uint8_t> good = MakeAvi({1, 2, 3}, 64, 48);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"not RIFF", std::vector<uint8_t>(good.begin() + 4, good.end())});
    for (size_t cut : {size_t(20), good.size() / 2, good.size() - 4})
        cases.push_back({"cut", std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(cut))});
    // The hdrl list's size made larger than the file.
    std::vector<uint8_t> oversized = good;
    oversized[16] = 0xFF, oversized[17] = 0xFF, oversized[18] = 0xFF, oversized[19] = 0x7F;
    cases.push_back({"list past the end", oversized});
    // No video stream: the vids type renamed.
    std::vector<uint8_t> noVideo = good;
    for (size_t i = 0; i + 4 <= noVideo.size(); ++i)
        if (std::memcmp(&noVideo[i], "vids", 4) == 0)
            noVideo[i] = 'x';
    cases.push_back({"no video stream", noVideo});
    cases.push_back({"zero-length frame", MakeAvi({}, 64, 48)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testtools::WriteBytes(folder.File("b.avi"), c.bytes);
        firstframe::VideoFrame read;
        std::string error;
        EXPECT_FALSE(firstframe::ReadFirstFrame(folder.File("b.avi"), read, error));
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    firstframe::VideoFrame read;
    EXPECT_FALSE(firstframe::ReadFirstFrame(folder.File("missing.avi"), read, error));
}

// A FIFO given as the AVI (no writer ever comes) is refused at once instead of holding the tool.
TEST(AviFirstFrame, AFifoIsRefusedWithoutWaiting) {
    TempFolder folder;
    const std::string fifo = folder.File("fifo.avi");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    firstframe::VideoFrame read;
    std::string error;
    EXPECT_FALSE(firstframe::ReadFirstFrame(fifo, read, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

// The codec, loaded through the driver table, plays the card's DIF frames as the test pattern.
TEST_F(SampleCard, TheCodecPlaysTheFirstFrame) {
    ShellEnvironment environment;
    ASSERT_TRUE(winapi::InstallDriver("vidc", "QNLT", QUENLITH_APEX_PATH));
    for (int format : {int(FormatHD1080_5994), int(FormatDV50_625)}) {
        SCOPED_TRACE(format);
        const std::string clip = format == FormatHD1080_5994 ? "0001AA" : "0002AA";
        CMxfFile mxf;
        ASSERT_EQ(mxf.Parse(samplecard::VideoPath(card, clip).c_str(), 1), CMxfFile::ParseVideo);
        std::vector<uint8_t> dif(mxf.GetFrameSize());
        ASSERT_EQ(mxf.ReadFrame(dif.data(), 0, DWORD(dif.size())), dif.size());
        const int width = IsHDFormat(format) ? DisplayWidthTable[format] : 720,
                  height = FrameHeightTable[format];
        testtools::WriteBytes(folder.File("f.avi"), MakeAvi(dif, width, height));
        firstframe::VideoFrame frame;
        firstframe::Picture picture;
        std::string error;
        ASSERT_TRUE(firstframe::ReadFirstFrame(folder.File("f.avi"), frame, error)) << error;
        ASSERT_TRUE(firstframe::DecodeFrame(frame, picture, error)) << error;
        ASSERT_EQ(picture.width, width);
        ASSERT_EQ(picture.height, height);
        EXPECT_LT(MeanDifference(picture.bits.data(), width, height, 3, DibRowBytes(width, 24), true,
                                 samplecard::TestPattern(width, height, 0)),
                  6.0);
    }
}
