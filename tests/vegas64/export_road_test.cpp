// One render chunk after another through the export's road, fed as the host feeds it: host pictures
// encoded, sound carried across the chunks sample for sample, clips 0001AA, 0001AB, ... with the
// host's output name on the first, a cancel leaving a whole clip, and the chunks it refuses.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Engine.h"
#include "ExportRoad.h"
#include "MxfSource.h"
#include "PassThroughCache.h"
#include "RenderTemplates.h"
#include "FrameGeometry.h"
#include "RegistryValues.h"
#include "engine_test_support.h"
#include "export_target_support.h"
#include "oracle_skip.h"
#include "test_tools.h"
#include "vegas64_test_support.h"

namespace fs = std::filesystem;
using exporttest::DecodedSound;
using testtools::Flat;
using testtools::Quote;
using testtools::RunCommand;

namespace {

// Host pictures: 32-bit pixels, bottom-up, a gradient that moves a little with every frame.
class PictureFeed : public VideoIterator {
public:
    PictureFeed(int width, int height) : m_width(width), m_height(height) {}
    bool ReadAt(uint8_t*, void*, int32_t, int32_t*) override { return false; }
    bool Next(uint8_t** buffers, void*, int32_t*) override {
        if (count >= limit)
            return false;
        uint8_t* p = buffers[0];
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x, p += 4) {
                p[0] = uint8_t((x + count * 8) / 8);
                p[1] = uint8_t(y / 5);
                p[2] = uint8_t((x + y) / 12);
                p[3] = 0;
            }
        ++count;
        return true;
    }
    int32_t limit = 1 << 30;

private:
    int m_width, m_height;
};

// Sound: a left and a right tone in interleaved 16-bit stereo, sample after sample across every read.
class ToneFeed : public AudioIterator {
public:
    bool ReadAt(uint8_t*, int32_t*, int32_t) override { return false; }
    bool Next(uint8_t*& buffer, int32_t* received, int32_t wanted) override {
        const int32_t pairs = wanted / 4;
        for (int32_t i = 0; i < pairs; ++i) {
            const int16_t left = Left(m_next + i), right = int16_t(-Left(m_next + i) / 2);
            std::memcpy(buffer + 4 * i, &left, 2);
            std::memcpy(buffer + 4 * i + 2, &right, 2);
        }
        m_next += pairs;
        *received = pairs * 4;
        ++count;
        return true;
    }
    static int16_t Left(int64_t n) { return int16_t(std::lround(9000.0 * std::sin(double(n) * 0.0314))); }

private:
    int64_t m_next = 0;
};

class CountingCaller : public CCaller {
public:
    void OnAbstract() override {}
    void ShowMessage(const ORVString& text, int, bool) override { shown.push_back(text.GetText()); }
    void LogMessage(const char16_t* text, int, bool) override { logged.push_back(text); }
    bool Continue(int, int64_t frameIndex) override { return frameIndex != cancelAt; }
    std::vector<std::u16string> shown, logged;
    int64_t cancelAt = -1;
};

MxfSource HdSource(int64_t frames) {
    MxfSource source;
    source.progressive = 1;
    source.aspectRatio = 16.0f / 9.0f;
    source.firstFrameBytes = source.nextFrameBytes = 480000;
    source.timecodeBase = 30;
    source.format = 1;
    source.frameCount = frames;
    source.frameRate = 29.97f;
    return source;
}

class ExportRoad : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe"})
            if (!testtools::HaveTool(tool))
                ORV_ORACLE_MISSING() << tool << " not on PATH";
        // Frames another test left in the pass-through cache would be handed back for pictures
        // that match theirs.
        ClearPassThroughCacheForTests();
    }
    void TearDown() override { ClearPassThroughCacheForTests(); }
    std::string Card() const { return m_drive.Folder() + "/out/render"; }
    std::string Video(const char* id) const { return Card() + "/CONTENTS/VIDEO/" + id + ".MXF"; }
    std::string Audio(const char* id, int channel) const {
        return Card() + "/CONTENTS/AUDIO/" + id + "0" + std::to_string(channel) + ".MXF";
    }

    exporttest::ExportDrive m_drive;
    exporttest::Boxes m_boxes;
};

TEST_F(ExportRoad, ChunksBecomeClipsWithTheirSoundSampleForSample) {
    PictureFeed pictures(1920, 1080);
    ToneFeed tones;
    CountingCaller caller;
    int32_t counter = 0;
    // Three chunks of 3, 3 and 2 frames: 1601.6 samples a frame, so the chunks' sound differs in
    // length (4804, 4805, 3203 samples).
    for (int64_t frames : {3, 3, 2}) {
        MxfSource source = HdSource(frames);
        ASSERT_TRUE(RunP2Export(source, u"D:\\out\\render.mxf", &pictures, &tones, &caller, &counter))
            << (caller.shown.empty() ? std::string() : winapi::ToUtf8(caller.shown.back()));
    }
    EXPECT_EQ(counter, 8);
    EXPECT_TRUE(caller.shown.empty());

    // The host's output name is the first clip's video.
    const fs::path output = fs::path(m_drive.Folder()) / "out" / "render.mxf";
    ASSERT_TRUE(fs::exists(output));
    EXPECT_TRUE(fs::equivalent(output, Video("0001AA")));

    std::vector<int16_t> left, right;
    const char* ids[] = {"0001AA", "0001AB", "0001AC"};
    const int64_t lengths[] = {3, 3, 2};
    for (int c = 0; c < 3; ++c) {
        const std::string probe = RunCommand("ffprobe -v error -f mxf -count_frames -show_streams -of flat " +
                                             Quote(Video(ids[c])) + " 2>&1");
        EXPECT_EQ(Flat(probe, "streams.stream.0.codec_name"), "dvvideo") << probe;
        EXPECT_EQ(Flat(probe, "streams.stream.0.nb_read_frames"), std::to_string(lengths[c])) << probe;
        const std::vector<int16_t> l = DecodedSound(Audio(ids[c], 0)), r = DecodedSound(Audio(ids[c], 1));
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
        // Channels 3 and 4 are silence of the same length.
        const std::vector<int16_t> silent = DecodedSound(Audio(ids[c], 2));
        EXPECT_EQ(silent.size(), l.size());
        EXPECT_EQ(std::count(silent.begin(), silent.end(), 0), std::ptrdiff_t(silent.size()));
        pugi::xml_document xml;
        ASSERT_TRUE(xml.load_file((Card() + "/CONTENTS/CLIP/" + ids[c] + ".xml").c_str()));
        EXPECT_STREQ(xml.child("P2Main")
                         .child("ClipContent")
                         .child("EssenceList")
                         .child("Video")
                         .child_value("StartBinaryGroup"),
                     "8E300F98");
    }
    // 8 frames at 30000/1001: 12812 samples, the tone from its first sample on, nothing lost or doubled.
    ASSERT_EQ(left.size(), 12812u);
    ASSERT_EQ(right.size(), 12812u);
    for (size_t n = 0; n < left.size(); ++n) {
        ASSERT_EQ(left[n], ToneFeed::Left(int64_t(n))) << n;
        ASSERT_EQ(right[n], int16_t(-ToneFeed::Left(int64_t(n)) / 2)) << n;
    }
}

struct FormatCase {
    const char* name;
    int format;
    float rate;
    int timecodeBase;
    int progressive;
    int width, height; // the host's picture
    const char* size;  // ffprobe's (coded) size
    uint32_t frameBytes;
    const char* binaryGroup;
};

class ExportRoadFormats : public ExportRoad, public ::testing::WithParamInterface<FormatCase> {};

// The clip's first frame as ffmpeg decodes it (its planes scaled to the host picture's size, top row
// first), turned into RGB by the codec's own colour formulas, against the host's picture: PSNR.
double FirstFramePsnr(const std::string& video, const FormatCase& c) {
    const std::string raw = video + ".yuv";
    RunCommand("ffmpeg -v error -y -f mxf -i " + Quote(video) +
               " -frames:v 1 -vf scale=" + std::to_string(c.width) + ":" + std::to_string(c.height) +
               " -pix_fmt yuv444p -f rawvideo " + Quote(raw));
    const std::vector<uint8_t> planes = testtools::ReadBytes(raw);
    fs::remove(raw);
    const size_t area = size_t(c.width) * c.height;
    std::vector<uint8_t> picture(area * 4);
    PictureFeed feed(c.width, c.height);
    uint8_t* buffers[1] = {picture.data()};
    feed.Next(buffers, nullptr, nullptr);
    if (planes.size() != 3 * area)
        return 0;
    double sum = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const size_t at = size_t(y) * c.width + x;
            uint8_t bgr[3];
            enginetest::FormulaRgb(planes[at], planes[area + at], planes[2 * area + at], false, bgr);
            // The host's rows are bottom-up.
            const uint8_t* p = &picture[(size_t(c.height - 1 - y) * c.width + x) * 4];
            for (int k = 0; k < 3; ++k) {
                const double d = double(bgr[k]) - double(p[k]);
                sum += d * d;
            }
        }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * 3.0 * double(area) / sum);
}

TEST_P(ExportRoadFormats, HostPicturesBecomeClipsOfTheFormat) {
    const FormatCase& c = GetParam();
    PictureFeed pictures(c.width, c.height);
    ToneFeed tones;
    CountingCaller caller;
    int32_t counter = 0;
    MxfSource source = HdSource(2);
    source.format = c.format;
    source.frameRate = c.rate;
    source.timecodeBase = c.timecodeBase;
    source.progressive = c.progressive;
    source.firstFrameBytes = source.nextFrameBytes = int32_t(c.frameBytes);
    source.startHours = 1;
    source.startFrame = int64_t(3600) * c.timecodeBase;
    ASSERT_TRUE(RunP2Export(source, u"D:\\out\\render.mxf", &pictures, &tones, &caller, &counter))
        << (caller.shown.empty() ? std::string() : winapi::ToUtf8(caller.shown.back()));
    const std::string video = Video("0001AA");
    const std::string probe =
        RunCommand("ffprobe -v error -f mxf -count_frames -show_streams -show_format -of flat " +
                   Quote(video) + " 2>&1");
    SCOPED_TRACE(probe);
    EXPECT_EQ(Flat(probe, "streams.stream.0.codec_name"), "dvvideo");
    EXPECT_EQ(Flat(probe, "streams.stream.0.width") + "x" + Flat(probe, "streams.stream.0.height"), c.size);
    EXPECT_EQ(Flat(probe, "streams.stream.0.nb_read_frames"), "2");
    EXPECT_EQ(Flat(probe, "format.tags.timecode"), "01:00:00:00");
    if (testtools::HaveTool("mediainfo")) {
        EXPECT_EQ(
            RunCommand("mediainfo --Inform=" + Quote("Video;%Format%|%FrameCount%") + " " + Quote(video)),
            "DV|2\n");
    }
    EXPECT_GT(FirstFramePsnr(video, c), 35.0);

    // The frames carry the planned binary group in their packs and the clip's timecode.
    const std::string copied = video + ".dif";
    RunCommand("ffmpeg -v error -y -f mxf -i " + Quote(video) + " -map 0:v -c copy -f rawvideo " +
               Quote(copied));
    const std::vector<uint8_t> frames = testtools::ReadBytes(copied);
    fs::remove(copied);
    ASSERT_EQ(frames.size(), 2 * size_t(c.frameBytes));
    unsigned group = 0;
    int groups = 0;
    for (size_t at = 0; at + 12000 <= frames.size(); at += 12000)
        for (int b = 0; b < 2; ++b)
            for (int k = 0; k < 6; ++k) {
                const uint8_t* pack = frames.data() + at + 86 + 80 * b + 8 * k;
                if (pack[0] == 0x14) {
                    group =
                        unsigned(pack[1]) << 24 | unsigned(pack[2]) << 16 | unsigned(pack[3]) << 8 | pack[4];
                    ++groups;
                }
            }
    EXPECT_GT(groups, 0);
    char text[16];
    std::snprintf(text, sizeof text, "%08X", group);
    EXPECT_STREQ(text, c.binaryGroup);
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_file((Card() + "/CONTENTS/CLIP/0001AA.xml").c_str()));
    EXPECT_STREQ(xml.child("P2Main")
                     .child("ClipContent")
                     .child("EssenceList")
                     .child("Video")
                     .child_value("StartBinaryGroup"),
                 c.binaryGroup);
}

INSTANTIATE_TEST_SUITE_P(
    Dif, ExportRoadFormats,
    ::testing::Values(FormatCase{"Hd1080i5994", 1, 29.97f, 30, 0, 1920, 1080, "1280x1080", 480000,
                                 "0F300F1B"},
                      FormatCase{"Hd1080i50", 3, 25.0f, 25, 0, 1920, 1080, "1440x1080", 576000, "2F250F36"},
                      FormatCase{"Hd720p5994", 2, 59.94f, 60, 1, 1280, 720, "960x720", 240000, "8E600FA8"},
                      FormatCase{"Hd720p50", 4, 50.0f, 50, 1, 1280, 720, "960x720", 288000, "AE500F58"},
                      FormatCase{"Dvcpro50Ntsc", 8, 29.97f, 30, 0, 720, 480, "720x480", 240000, "0F300F1B"},
                      FormatCase{"Dvcpro50Pal", 7, 25.0f, 25, 0, 720, 576, "720x576", 288000, "2F250F36"}),
    [](const auto& info) { return std::string(info.param.name); });

// Frames the plug-in read and the host handed back unchanged are written as they were read: the
// cache gives them back, nothing is encoded. An AVC-Intra frame comes back byte for byte but for the
// timecode and binary-group packs of its header; a DIF frame keeps every video block (its subcode
// and VAUX packs take the clip's timecode and binary groups).
TEST_F(ExportRoad, UnchangedFramesPassThroughAsTheyWereRead) {
    if (!testtools::HaveTool("x264"))
        ORV_ORACLE_MISSING() << "x264 not on PATH";
    struct Case {
        const char* name;
        int format;
        float rate;
        int timecodeBase;
    };
    for (const Case c :
         {Case{"AVC-Intra 100 1080/59.94i", 38, 29.97f, 30}, Case{"DVCPRO HD 1080/59.94i", 1, 29.97f, 30}}) {
        SCOPED_TRACE(c.name);
        exporttest::ClearFolder(m_drive.Folder() + "/out");
        ClearPassThroughCacheForTests();
        std::vector<std::vector<uint8_t>> frames;
        if (c.format == 38) {
            const std::string path = vegas64test::AvcFixture(c.format);
            const std::vector<uint8_t> stream = testtools::ReadBytes(path);
            const std::vector<uint32_t> sizes = vegas64test::PacketSizes(path);
            ASSERT_EQ(sizes.size(), 2u);
            frames = {std::vector<uint8_t>(stream.begin(), stream.begin() + sizes[0]),
                      std::vector<uint8_t>(stream.begin() + sizes[0], stream.end())};
        } else {
            frames = testtools::DifFrames(c.format);
            frames.resize(2);
        }
        // The pictures the host will hand back, as the plug-in's read left them in the cache.
        PictureFeed pictures(1920, 1080);
        std::vector<uint8_t> picture(size_t(1920) * 1080 * 4);
        uint8_t* buffers[1] = {picture.data()};
        for (const std::vector<uint8_t>& frame : frames) {
            pictures.Next(buffers, nullptr, nullptr);
            StorePassThroughFrame(picture.data(), frame.data(), uint32_t(frame.size()), c.format, 1080, 1920,
                                  32);
        }
        PictureFeed again(1920, 1080);
        ToneFeed tones;
        CountingCaller caller;
        int32_t counter = 0;
        MxfSource source = HdSource(2);
        source.format = c.format;
        source.firstFrameBytes = int32_t(frames[0].size());
        source.nextFrameBytes = int32_t(frames[1].size());
        ASSERT_TRUE(RunP2Export(source, u"D:\\out\\render.mxf", &again, &tones, &caller, &counter))
            << (caller.shown.empty() ? std::string() : winapi::ToUtf8(caller.shown.back()));
        const std::string copied = Video("0001AA") + ".es";
        RunCommand("ffmpeg -v error -y -f mxf -i " + Quote(Video("0001AA")) + " -map 0:v -c copy -f " +
                   (c.format == 38 ? "h264 " : "rawvideo ") + Quote(copied));
        const std::vector<uint8_t> written = testtools::ReadBytes(copied);
        fs::remove(copied);
        ASSERT_EQ(written.size(), frames[0].size() + frames[1].size());
        if (c.format == 38) {
            // x264 writes the camera's header 512 bytes in, after its parameter sets, on every
            // frame: its timecode and binary-group packs take the clip's; nothing else changes.
            size_t at = 0;
            for (const std::vector<uint8_t>& frame : frames) {
                std::vector<uint8_t> back(written.begin() + std::ptrdiff_t(at),
                                          written.begin() + std::ptrdiff_t(at + frame.size()));
                std::vector<uint8_t> expected = frame;
                for (size_t i = 512 + 34; i < 512 + 50; ++i)
                    back[i] = expected[i] = 0;
                EXPECT_TRUE(back == expected) << "frame at " << at;
                EXPECT_EQ(written[at + 512 + 34], 0x13);
                EXPECT_EQ(written[at + 512 + 42], 0x14);
                at += frame.size();
            }
            continue;
        }
        size_t differing = 0;
        for (size_t f = 0; f < 2; ++f)
            for (size_t at = 0; at < frames[f].size(); at += 80) {
                const size_t block = (at % 12000) / 80;
                if (block < 6 || (block - 6) % 16 == 0)
                    continue; // header, subcode, VAUX and audio blocks
                differing += !std::equal(frames[f].begin() + at + 3, frames[f].begin() + at + 80,
                                         written.begin() + f * frames[0].size() + at + 3);
            }
        EXPECT_EQ(differing, 0u);
    }
}

// Every template the plug-in offers, rendered one frame through the road: the clip's edit unit, its
// frame-rate text and the pulldown its XML names, as P2 equipment expects them of each template.
TEST_F(ExportRoad, EveryTemplateGivesItsRateFrameRateAndPulldown) {
    struct Expected {
        int32_t presetKey;
        const char* editUnit;
        const char* frameRate;
        const char* pulldown; // "" when the XML names none
    };
    const Expected expected[] = {
        {1, "1001/30000", "59.94i", ""},
        {3, "1001/30000", "59.94i", "2:2"},
        {5, "1001/24000", "23.98p", ""},
        {6, "1001/60000", "59.94p", ""},
        {8, "1001/30000", "29.97p", ""},
        {10, "1001/24000", "23.98p", ""},
        {11, "1001/30000", "59.94i", ""},
        {12, "1001/30000", "59.94i", ""},
        {13, "1001/30000", "59.94i", "2:2"},
        {14, "1001/30000", "59.94i", "2:2"},
        {15, "1001/24000", "23.98p", ""},
        {16, "1001/24000", "23.98p", ""},
        {21, "1001/24000", "23.98p", ""},
        {2, "1/25", "50i", ""},
        {4, "1/25", "50i", "2:2"},
        {7, "1/50", "50p", ""},
        {9, "1/25", "25p", ""},
        {17, "1/25", "50i", ""},
        {18, "1/25", "50i", ""},
        {19, "1/25", "50i", "2:2"},
        {20, "1/25", "50i", "2:2"},
        {22, "1/25", "50i", "2:2"},
    };
    int checked = 0;
    for (bool sixty : {true, false}) {
        ASSERT_EQ(RegWriteInt(u"Output60i", sixty ? 1 : 0), 0);
        for (size_t i = 1; i < RenderTemplateCount(); ++i) {
            const RenderTemplate& t = *RenderTemplateAt(i);
            SCOPED_TRACE(winapi::ToUtf8(RenderTemplateName(t.presetKey)));
            const Expected* want = nullptr;
            for (const Expected& e : expected)
                if (e.presetKey == t.presetKey)
                    want = &e;
            ASSERT_NE(want, nullptr);
            exporttest::ClearFolder(m_drive.Folder() + "/out");
            PictureFeed pictures(t.width, t.height);
            ToneFeed tones;
            CountingCaller caller;
            int32_t counter = 0;
            const float rate = float(double(t.rateNumerator) / t.rateDenominator);
            MxfSource source = HdSource(1);
            source.format = t.frameFormat;
            source.frameRate = rate;
            source.timecodeBase = int(rate + 0.1f);
            source.progressive = t.interlaced ? 0 : 1;
            source.firstFrameBytes = source.nextFrameBytes = FrameTableValue(FrameBytesTable, t.frameFormat);
            ASSERT_TRUE(RunP2Export(source, u"D:\\out\\render.mxf", &pictures, &tones, &caller, &counter))
                << (caller.shown.empty() ? std::string() : winapi::ToUtf8(caller.shown.back()));
            pugi::xml_document xml;
            ASSERT_TRUE(xml.load_file((Card() + "/CONTENTS/CLIP/0001AA.xml").c_str()));
            const pugi::xml_node content = xml.child("P2Main").child("ClipContent");
            const pugi::xml_node video = content.child("EssenceList").child("Video");
            EXPECT_STREQ(content.child_value("EditUnit"), want->editUnit);
            EXPECT_STREQ(video.child_value("FrameRate"), want->frameRate);
            EXPECT_STREQ(video.child_value("Pulldown"), want->pulldown);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 22);
    RegWriteInt(u"Output60i", 0);
}

TEST(ExportOutput, ACardsVideoFolderIsNoPlaceToRenderTo) {
    struct Case {
        const char* path;
        bool inCard;
    };
    for (const Case c :
         {Case{"/media/card/CONTENTS/VIDEO/0001AA.MXF", true},
          Case{"/media/card/contents/video/render.mxf", true}, Case{"CONTENTS/VIDEO/x.mxf", true},
          Case{"/media/card/CONTENTS/AUDIO/0001AA00.MXF", false}, Case{"/out/VIDEO/render.mxf", false},
          Case{"/out/render.mxf", false}, Case{"render.mxf", false}, Case{"/VIDEO/x", false}})
        EXPECT_EQ(IsInCardVideoFolder(c.path), c.inCard) << c.path;
}

// Rendering onto a clip's own video file (a card's VIDEO folder) is refused before anything is
// written: the clip keeps its bytes and no card appears inside the card.
TEST_F(ExportRoad, RenderingOntoAClipsOwnFileIsRefused) {
    const fs::path video = fs::path(m_drive.Folder()) / "out" / "card" / "CONTENTS" / "VIDEO";
    fs::create_directories(video);
    const std::vector<uint8_t> clip(1000, 0x5A);
    {
        std::FILE* f = std::fopen((video / "0001AA.MXF").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(clip.data(), 1, clip.size(), f), clip.size());
        std::fclose(f);
    }
    PictureFeed pictures(1920, 1080);
    ToneFeed tones;
    CountingCaller caller;
    int32_t counter = 0;
    MxfSource source = HdSource(2);
    EXPECT_FALSE(RunP2Export(source, u"D:\\out\\card\\CONTENTS\\VIDEO\\0001AA.MXF", &pictures, &tones,
                             &caller, &counter));
    ASSERT_EQ(caller.shown.size(), 1u);
    EXPECT_NE(caller.shown[0].find(u"VIDEO folder"), std::u16string::npos);
    EXPECT_TRUE(testtools::ReadBytes((video / "0001AA.MXF").string()) == clip);
    EXPECT_FALSE(fs::exists(video / "0001AA"));
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(pictures.GetCount(), 0);
}

TEST_F(ExportRoad, CancelLeavesAWholeClipOfTheFramesWritten) {
    PictureFeed pictures(1920, 1080);
    ToneFeed tones;
    CountingCaller caller;
    caller.cancelAt = 1;
    int32_t counter = 0;
    MxfSource source = HdSource(5);
    EXPECT_FALSE(RunP2Export(source, u"D:\\out\\render.mxf", &pictures, &tones, &caller, &counter));
    EXPECT_TRUE(caller.aborted);
    EXPECT_EQ(counter, 2);
    const std::string probe = RunCommand("ffprobe -v error -f mxf -count_frames -show_streams -of flat " +
                                         Quote(Video("0001AA")) + " 2>&1");
    EXPECT_EQ(Flat(probe, "streams.stream.0.nb_read_frames"), "2") << probe;
    EXPECT_EQ(DecodedSound(Audio("0001AA", 0)).size(), 3203u);
    EXPECT_TRUE(fs::exists(Card() + "/LASTCLIP.TXT"));
    // Cancelled: no "Processing audio" line.
    for (const std::u16string& line : caller.logged)
        EXPECT_EQ(line.find(u"Processing audio"), std::u16string::npos);
}

TEST_F(ExportRoad, RefusedChunksWriteNothingOrEndTheirClip) {
    struct Case {
        const char* name;
        int format;
        float rate;
        int timecodeBase;
        const char16_t* message;
    };
    for (const Case c : {Case{"1080 at 60p", 1, 59.94f, 60,
                              u"Tessmor cannot export 60 frames per second in this format\r\n"},
                         Case{"AVC-Intra the host changed", 38, 29.97f, 30,
                              u"An AVC-Intra frame was changed in the timeline: it cannot be encoded\r\n"}}) {
        SCOPED_TRACE(c.name);
        exporttest::ClearFolder(m_drive.Folder() + "/out");
        PictureFeed pictures(1920, 1080);
        ToneFeed tones;
        CountingCaller caller;
        int32_t counter = 0;
        MxfSource source = HdSource(3);
        source.format = c.format;
        source.frameRate = c.rate;
        source.timecodeBase = c.timecodeBase;
        EXPECT_FALSE(RunP2Export(source, u"D:\\out\\render.mxf", &pictures, &tones, &caller, &counter));
        ASSERT_FALSE(caller.shown.empty());
        EXPECT_EQ(caller.shown.front(), c.message);
        EXPECT_EQ(counter, 0);
    }
}

} // namespace
