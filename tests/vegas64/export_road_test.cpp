// One render chunk after another through the export's road, fed as the host feeds it: host pictures
// encoded, sound carried across the chunks sample for sample, clips 0001AA, 0001AB, ... with the
// host's output name on the first, a cancel leaving a whole clip, and the chunks it refuses.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Engine.h"
#include "MxfSource.h"
#include "export_target_support.h"
#include "oracle_skip.h"
#include "test_tools.h"
#include "vegas64_test_support.h"

namespace fs = std::filesystem;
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

std::vector<int16_t> DecodedSound(const std::string& path) {
    const std::string raw = path + ".s16";
    RunCommand("ffmpeg -v error -y -f mxf -i " + Quote(path) + " -f s16le -c:a pcm_s16le " + Quote(raw));
    const std::vector<uint8_t> bytes = testtools::ReadBytes(raw);
    fs::remove(raw);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

class ExportRoad : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe"})
            if (!testtools::HaveTool(tool))
                ORV_ORACLE_MISSING() << tool << " not on PATH";
    }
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
        ASSERT_TRUE(source.RunP2Export(u"D:\\out\\render.mxf", &pictures, &tones, &caller, &counter))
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
        EXPECT_STREQ(xml.child("P2Main").child("ClipContent").child("EssenceList").child("Video").child_value(
                         "StartBinaryGroup"),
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

TEST_F(ExportRoad, CancelLeavesAWholeClipOfTheFramesWritten) {
    PictureFeed pictures(1920, 1080);
    ToneFeed tones;
    CountingCaller caller;
    caller.cancelAt = 1;
    int32_t counter = 0;
    MxfSource source = HdSource(5);
    EXPECT_FALSE(source.RunP2Export(u"D:\\out\\render.mxf", &pictures, &tones, &caller, &counter));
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
        EXPECT_FALSE(source.RunP2Export(u"D:\\out\\render.mxf", &pictures, &tones, &caller, &counter));
        ASSERT_FALSE(caller.shown.empty());
        EXPECT_EQ(caller.shown.front(), c.message);
        EXPECT_EQ(counter, 0);
    }
}

} // namespace
