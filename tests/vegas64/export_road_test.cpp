// One render chunk after another through the export's road, fed as the host feeds it: host pictures
// encoded, sound carried across the chunks sample for sample, clips 0001AA, 0001AB, ... with the
// host's output name on the first, a cancel leaving a whole clip, and the chunks it refuses.
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "export/ExportRoad.h"
#include "Engine.h"
#include "MxfSource.h"
#include "PassThroughCache.h"
#include "export/RenderTemplates.h"
#include "FrameGeometry.h"
#include "RegistryValues.h"
#include "engine_test_support.h"
#include "export_target_support.h"
#include "oracle_skip.h"
#include "temp_folder.h"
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
        if (beforePicture)
            beforePicture(count);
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
    std::function<void(int32_t)> beforePicture; // called with the picture's index before it is made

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
    bool Continue(int, int64_t frameIndex) override {
        reported.push_back(frameIndex);
        return frameIndex != cancelAt;
    }
    std::vector<std::u16string> shown, logged;
    std::vector<int64_t> reported; // the frames the host was told are written
    int64_t cancelAt = -1;
};

using exporttest::HdSource;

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
    // No clip file of any kind, no LASTCLIP.TXT and no output name: what a failed chunk leaves.
    void ExpectNothingLeft() const {
        if (fs::exists(Card() + "/CONTENTS")) {
            for (const auto& entry : fs::recursive_directory_iterator(Card() + "/CONTENTS"))
                EXPECT_TRUE(entry.is_directory()) << entry.path();
        }
        EXPECT_FALSE(fs::is_regular_file(Card() + "/LASTCLIP.TXT"));
        EXPECT_FALSE(fs::exists(fs::path(m_drive.Folder()) / "out" / "render.mxf"));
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
    source.pictureWidth = c.width;
    source.pictureHeight = c.height;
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
    ::testing::Values(
        FormatCase{"Hd1080i5994", 1, 29.97f, 30, 0, 1920, 1080, "1280x1080", 480000, "8E300F98"},
        FormatCase{"Hd1080i50", 3, 25.0f, 25, 0, 1920, 1080, "1440x1080", 576000, "AE250FB7"},
        FormatCase{"Hd720p5994", 2, 59.94f, 60, 1, 1280, 720, "960x720", 240000, "8E600FA8"},
        FormatCase{"Hd720p50", 4, 50.0f, 50, 1, 1280, 720, "960x720", 288000, "AE500F58"},
        // Pictures the host rendered at the coded width, as the clips store them.
        FormatCase{"Hd1080i5994Coded", 1, 29.97f, 30, 0, 1280, 1080, "1280x1080", 480000, "8E300F98"},
        FormatCase{"Hd720p5994Coded", 2, 59.94f, 60, 1, 960, 720, "960x720", 240000, "8E600FA8"},
        FormatCase{"Dvcpro50Ntsc", 8, 29.97f, 30, 0, 720, 480, "720x480", 240000, "8E300F98"},
        FormatCase{"Dvcpro50Pal", 7, 25.0f, 25, 0, 720, 576, "720x576", 288000, "AE250FB7"}),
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

// Rendering onto a clip's own file (any folder of a card's CONTENTS) is refused before anything is
// written: the clip keeps its bytes and no card appears inside the card.
TEST_F(ExportRoad, RenderingOntoAClipsOwnFileIsRefused) {
    for (const auto& [folder, name, output] :
         {std::tuple{"VIDEO", "0001AA.MXF", u"D:\\out\\card\\CONTENTS\\VIDEO\\0001AA.MXF"},
          std::tuple{"AUDIO", "0001AA00.MXF", u"D:\\out\\card\\CONTENTS\\AUDIO\\0001AA00.MXF"},
          std::tuple{"PROXY", "0001AA.MP4", u"D:\\out\\card\\CONTENTS\\PROXY\\0001AA.MP4"}}) {
        SCOPED_TRACE(folder);
        const fs::path place = fs::path(m_drive.Folder()) / "out" / "card" / "CONTENTS" / folder;
        fs::create_directories(place);
        const std::vector<uint8_t> clip(1000, 0x5A);
        testtools::WriteBytes((place / name).string(), clip);
        PictureFeed pictures(1920, 1080);
        ToneFeed tones;
        CountingCaller caller;
        int32_t counter = 0;
        MxfSource source = HdSource(2);
        EXPECT_FALSE(RunP2Export(source, output, &pictures, &tones, &caller, &counter));
        ASSERT_EQ(caller.shown.size(), 1u);
        EXPECT_NE(caller.shown[0].find(u"CONTENTS folder"), std::u16string::npos);
        EXPECT_TRUE(testtools::ReadBytes((place / name).string()) == clip);
        EXPECT_FALSE(fs::exists(place / fs::path(name).stem()));
        EXPECT_EQ(counter, 0);
        EXPECT_EQ(pictures.GetCount(), 0);
    }
}

// A render whose host gives no picture at all (an input without video) says so and writes nothing:
// no clip of no frames, no LASTCLIP.TXT, no output file.
TEST_F(ExportRoad, NoPictureWritesNoClip) {
    PictureFeed pictures(1920, 1080);
    pictures.limit = 0;
    ToneFeed tones;
    CountingCaller caller;
    int32_t counter = 0;
    MxfSource source = HdSource(3);
    EXPECT_FALSE(RunP2Export(source, u"D:\\out\\render.mxf", &pictures, &tones, &caller, &counter));
    EXPECT_TRUE(caller.aborted);
    ASSERT_EQ(caller.shown.size(), 1u);
    EXPECT_EQ(caller.shown[0], u"The render gave no picture: no clip was written.\r\n");
    EXPECT_EQ(counter, 0);
    EXPECT_FALSE(fs::exists(Video("0001AA")));
    EXPECT_FALSE(fs::exists(Card() + "/LASTCLIP.TXT"));
    EXPECT_FALSE(fs::exists(fs::path(m_drive.Folder()) / "out" / "render.mxf"));
}

// The host's output name is made only for a whole clip, and names the last render's clip: an output
// left naming one of the card's clips (whole, or never finished: a render killed once it had made
// the name) moves onto the next render's clip. A file of the user's at that name is left as it is,
// and the render says the name does not name its clip.
TEST_F(ExportRoad, TheOutputNameMovesToTheNewClip) {
    const fs::path output = fs::path(m_drive.Folder()) / "out" / "render.mxf";
    auto render = [&](int64_t frames) {
        PictureFeed pictures(1920, 1080);
        ToneFeed tones;
        CountingCaller caller;
        int32_t counter = 0;
        MxfSource source = HdSource(frames);
        EXPECT_TRUE(RunP2Export(source, u"D:\\out\\render.mxf", &pictures, &tones, &caller, &counter))
            << (caller.shown.empty() ? std::string() : winapi::ToUtf8(caller.shown.back()));
        return caller.shown;
    };
    EXPECT_TRUE(render(2).empty());
    ASSERT_TRUE(fs::equivalent(output, Video("0001AA")));
    // A second render: the name moves to its clip; the first clip keeps its own.
    EXPECT_TRUE(render(1).empty());
    EXPECT_TRUE(fs::equivalent(output, Video("0001AB")));
    EXPECT_TRUE(fs::is_regular_file(Video("0001AA")));
    EXPECT_FALSE(fs::exists(output.string() + ".link"));
    // The clip the name is on as a killed render leaves it: its completion byte clear.
    {
        std::FILE* f = std::fopen(Video("0001AB").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, 2, SEEK_SET), 0);
        ASSERT_EQ(std::fputc(0x00, f), 0x00);
        std::fclose(f);
    }
    EXPECT_TRUE(render(1).empty());
    EXPECT_TRUE(fs::equivalent(output, Video("0001AC")));
    EXPECT_EQ(testtools::ReadBytes(output.string()).at(2), 0x2B);
    EXPECT_FALSE(fs::exists(output.string() + ".link"));

    // A file of the user's: never touched, and said.
    fs::remove(output);
    const std::vector<uint8_t> own(100, 0x41);
    testtools::WriteBytes(output.string(), own);
    const std::vector<std::u16string> said = render(1);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(winapi::ToUtf8(said[0]),
              "The output file " + output.string() +
                  " is not one of this card's clips: it is left as it is and does not "
                  "name the clip " +
                  Video("0001AD") + ".\r\n");
    EXPECT_TRUE(testtools::ReadBytes(output.string()) == own);
    EXPECT_TRUE(fs::is_regular_file(Video("0001AD")));
}

// An output name that cannot be made (here too long a name for the file system, though the card
// folder named without its extension can be) is told; the render goes on and its clip is whole.
TEST_F(ExportRoad, AnOutputNameThatCannotBeMadeIsTold) {
    const std::string stem(250, 'r');
    const std::u16string output =
        u"D:\\out\\" + std::u16string(stem.begin(), stem.end()) + u".mxf-of-a-long-name";
    PictureFeed pictures(1920, 1080);
    ToneFeed tones;
    CountingCaller caller;
    int32_t counter = 0;
    MxfSource source = HdSource(2);
    EXPECT_TRUE(RunP2Export(source, output.c_str(), &pictures, &tones, &caller, &counter));
    EXPECT_EQ(counter, 2);
    ASSERT_EQ(caller.shown.size(), 1u);
    const std::string card = m_drive.Folder() + "/out/" + stem;
    EXPECT_EQ(
        winapi::ToUtf8(caller.shown[0]),
        "The output file " + m_drive.Folder() + "/out/" + stem +
            ".mxf-of-a-long-name could not be made a second name of the clip's video file " + card +
            "/CONTENTS/VIDEO/0001AA.MXF (File name too long); the clip is on the card all the same.\r\n");
    EXPECT_EQ(testtools::ReadBytes(card + "/CONTENTS/VIDEO/0001AA.MXF").at(2), 0x2B);
    EXPECT_TRUE(fs::exists(card + "/LASTCLIP.TXT"));
}

// The frames of the AVC-Intra fixture of a format, as x264 wrote them.
std::vector<std::vector<uint8_t>> AvcFrames(int format) {
    const std::string path = vegas64test::AvcFixture(format);
    const std::vector<uint8_t> stream = testtools::ReadBytes(path);
    const std::vector<uint32_t> sizes = vegas64test::PacketSizes(path);
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    for (const uint32_t size : sizes) {
        if (at + size > stream.size())
            break;
        frames.emplace_back(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + size));
        at += size;
    }
    return frames;
}

// A chunk that fails at any step, once its files are made, says why (a write with the system's
// reason), ends the render and leaves none of its files: no clip, no LASTCLIP.TXT, no output name.
// The host is told of exactly the frames written before the failure, and of none after it (a write
// that fails stops the writes).
TEST_F(ExportRoad, AChunkFailingAtAnyStepLeavesNothing) {
    struct Case {
        const char* name;
        int64_t frames;
        rlim_t sizeLimit;  // the file-size limit (a full disk); 0: none
        int encodeFailsAt; // the picture from which the encoder has no worker; -1: never
        bool passThrough;  // AVC-Intra frames from the cache, the second picture not among them
        bool lastClipFolder;
        std::string message;
        std::vector<int64_t> reported;
    };
    const std::string video = Video("0001AA");
    const Case cases[] = {
        {"a write at the third frame",
         4,
         rlim_t(32768 + 2 * 480000 + 1000),
         -1,
         false,
         false,
         "Could not write " + video + " (File too large)",
         {0, 1}},
        {"a write midway through a longer chunk",
         12,
         rlim_t(4 * 480000),
         -1,
         false,
         false,
         "Could not write " + video + " (File too large)",
         {0, 1, 2}},
        {"the encoder at the second frame", 3, 0, 1, false, false, "The frame could not be encoded\r\n", {0}},
        {"the pass-through at the second frame",
         3,
         0,
         -1,
         true,
         false,
         "An AVC-Intra frame was changed in the timeline: it cannot be encoded\r\n",
         {0}},
        {"LASTCLIP.TXT that cannot be written",
         2,
         0,
         -1,
         false,
         true,
         "Could not write " + Card() + "/LASTCLIP.TXT (Is a directory)",
         {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exporttest::ClearFolder(m_drive.Folder() + "/out");
        ClearPassThroughCacheForTests();
        if (c.passThrough && !testtools::HaveTool("x264")) {
            std::printf("x264 not on PATH: %s left out\n", c.name);
            continue;
        }
        PictureFeed pictures(1920, 1080);
        ToneFeed tones;
        CountingCaller caller;
        int32_t counter = 0;
        MxfSource source = HdSource(c.frames);
        if (c.passThrough) {
            const std::vector<std::vector<uint8_t>> frames = AvcFrames(38);
            ASSERT_GE(frames.size(), 2u);
            std::vector<uint8_t> picture(size_t(1920) * 1080 * 4);
            uint8_t* buffers[1] = {picture.data()};
            PictureFeed(1920, 1080).Next(buffers, nullptr, nullptr);
            StorePassThroughFrame(picture.data(), frames[0].data(), uint32_t(frames[0].size()), 38, 1080,
                                  1920, 32);
            source.format = 38;
            source.firstFrameBytes = int32_t(frames[0].size());
            source.nextFrameBytes = int32_t(frames[1].size());
        }
        if (c.lastClipFolder)
            fs::create_directories(Card() + "/LASTCLIP.TXT");
        // Every setting is put back however the case ends.
        const int processors = ProcessorCount.load();
        struct rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
        bool ok = true;
        {
            const testtools::AtExit restore([&] {
                setrlimit(RLIMIT_FSIZE, &saved);
                std::signal(SIGXFSZ, previous);
                ProcessorCount = processors;
            });
            if (c.encodeFailsAt >= 0)
                pictures.beforePicture = [&](int32_t n) {
                    if (n == c.encodeFailsAt)
                        ProcessorCount = 0;
                };
            if (c.sizeLimit != 0) {
                struct rlimit limit = saved;
                limit.rlim_cur = c.sizeLimit;
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
            }
            // One frame at a time, so that the encoder meets the picture it fails at in turn.
            ok = RunP2Export(source, u"D:\\out\\render.mxf", &pictures, &tones, &caller, &counter,
                             c.encodeFailsAt >= 0);
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(caller.aborted);
        EXPECT_EQ(caller.reported, c.reported);
        EXPECT_EQ(counter, int32_t(c.reported.size()));
        ASSERT_EQ(caller.shown.size(), 1u);
        EXPECT_EQ(winapi::ToUtf8(caller.shown[0]), c.message);
        ExpectNothingLeft();
    }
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

// A chunk refused or failed leaves nothing: no clip file, no LASTCLIP.TXT, no second name for the
// host's output.
TEST_F(ExportRoad, RefusedChunksWriteNothing) {
    struct Case {
        const char* name;
        int format;
        float rate;
        int timecodeBase;
        int32_t pictures;
        int width, height; // the host's picture
        const char16_t* message;
        int32_t reported; // frames the host was told were done
    };
    for (const Case c :
         {Case{"1080 at 60p", 1, 59.94f, 60, 1 << 30, 1920, 1080,
               u"Tessmor cannot export 60 frames per second in this format\r\n", 0},
          Case{"AVC-Intra the host changed", 38, 29.97f, 30, 1 << 30, 1920, 1080,
               u"An AVC-Intra frame was changed in the timeline: it cannot be encoded\r\n", 0},
          Case{"no first picture", 1, 29.97f, 30, 0, 1920, 1080,
               u"The render gave no picture: no clip was written.\r\n", 0},
          // Rows of another width would be read as the format's: the picture is refused, not garbled.
          Case{"DVCPRO HD 1080 of a 1440x1080 picture", 1, 29.97f, 30, 1 << 30, 1440, 1080,
               u"The rendered pictures are 1440x1080: this P2 format takes 1920x1080 or 1280x1080 "
               u"pictures\r\n",
               0},
          Case{"720 rows for 1080", 1, 29.97f, 30, 1 << 30, 1280, 720,
               u"The rendered pictures are 1280x720: this P2 format takes 1920x1080 or 1280x1080 "
               u"pictures\r\n",
               0},
          Case{"DVCPRO50 wider than 720", 8, 29.97f, 30, 1 << 30, 960, 480,
               u"The rendered pictures are 960x480: this P2 format takes 720x480 pictures\r\n", 0}}) {
        SCOPED_TRACE(c.name);
        exporttest::ClearFolder(m_drive.Folder() + "/out");
        ClearPassThroughCacheForTests();
        PictureFeed pictures(c.width, c.height);
        pictures.limit = c.pictures;
        ToneFeed tones;
        CountingCaller caller;
        int32_t counter = 0;
        MxfSource source = HdSource(3);
        source.format = c.format;
        source.frameRate = c.rate;
        source.timecodeBase = c.timecodeBase;
        source.pictureWidth = c.width;
        source.pictureHeight = c.height;
        EXPECT_FALSE(RunP2Export(source, u"D:\\out\\render.mxf", &pictures, &tones, &caller, &counter));
        ASSERT_FALSE(caller.shown.empty());
        EXPECT_EQ(caller.shown.front(), c.message);
        EXPECT_EQ(counter, c.reported);
        ExpectNothingLeft();
    }
}

// A host that stops giving pictures ends the render there as a cancel would: the frames it gave
// stand as a whole clip, named by the output and LASTCLIP.TXT, and the render fails saying where the
// pictures stopped; no picture is made up for the missing frames.
TEST_F(ExportRoad, PicturesEndingEarlyEndTheClipWholeAndFailTheRender) {
    ClearPassThroughCacheForTests();
    PictureFeed pictures(1920, 1080);
    pictures.limit = 2;
    ToneFeed tones;
    CountingCaller caller;
    int32_t counter = 0;
    MxfSource source = HdSource(3);
    EXPECT_FALSE(RunP2Export(source, u"D:\\out\\render.mxf", &pictures, &tones, &caller, &counter));
    ASSERT_FALSE(caller.shown.empty());
    EXPECT_EQ(
        caller.shown.front(),
        u"The host gave no picture for frame 2 of the render: the clip ends at the frame before it\r\n");
    EXPECT_EQ(counter, 2);
    const std::string probe = RunCommand("ffprobe -v error -f mxf -count_frames -show_streams -of flat " +
                                         Quote(Video("0001AA")) + " 2>&1");
    EXPECT_EQ(Flat(probe, "streams.stream.0.nb_read_frames"), "2") << probe;
    EXPECT_TRUE(fs::is_regular_file(Card() + "/LASTCLIP.TXT"));
    const fs::path output = fs::path(m_drive.Folder()) / "out" / "render.mxf";
    EXPECT_TRUE(fs::exists(output) && fs::equivalent(output, Video("0001AA")));
}

// Frames fetched, encoded and written at once make the clip that frames taken one at a time make:
// every DIF frame (its binary groups and timecode included) and every sound sample, in order.
TEST_F(ExportRoad, ThePipelineWritesTheBytesOfOneFrameAtATime) {
    std::vector<uint8_t> dif[2];
    std::vector<int16_t> sound[2][2];
    for (const bool pipelined : {true, false}) {
        SCOPED_TRACE(pipelined ? "pipelined" : "one frame at a time");
        exporttest::ClearFolder(m_drive.Folder() + "/out");
        PictureFeed pictures(1920, 1080);
        ToneFeed tones;
        CountingCaller caller;
        int32_t counter = 0;
        MxfSource source = HdSource(7);
        ASSERT_TRUE(
            RunP2Export(source, u"D:\\out\\render.mxf", &pictures, &tones, &caller, &counter, !pipelined));
        EXPECT_EQ(counter, 7);
        dif[pipelined] = vegas64test::DifFramesOf(Video("0001AA"));
        for (int channel = 0; channel < 2; ++channel)
            sound[pipelined][channel] = DecodedSound(Audio("0001AA", channel));
    }
    ASSERT_EQ(dif[1].size(), 7u * 480000);
    EXPECT_TRUE(dif[1] == dif[0]);
    for (int channel = 0; channel < 2; ++channel) {
        ASSERT_EQ(sound[1][channel].size(), 11211u);
        EXPECT_TRUE(sound[1][channel] == sound[0][channel]) << "channel " << channel;
    }
}

} // namespace
