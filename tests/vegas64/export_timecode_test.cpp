// The timecode and binary groups of rendered clips, template by template of both lists: what every
// DIF sequence of every frame carries, against the MXF file's timecode track and the clip XML; what
// Clipforge makes of a render with its default options; and two renders at once in one process.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "export/ExportRoad.h"
#include "FrameGeometry.h"
#include "MxfSource.h"
#include "PassThroughCache.h"
#include "RegistryValues.h"
#include "export/RenderTemplates.h"
#include "dif_packs.h"
#include "export_target_support.h"
#include "oracle_skip.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "vegas64_test_support.h"

namespace fs = std::filesystem;
using testtools::DifTimecode;
using testtools::Flat;
using testtools::Quote;
using testtools::RunCommand;

namespace {

// Host pictures of the template's size: a level that changes with every frame, so no two frames are
// alike.
class LevelFeed : public VideoIterator {
public:
    LevelFeed(int width, int height) : m_bytes(size_t(width) * size_t(height) * 4) {}
    bool ReadAt(uint8_t*, void*, int32_t, int32_t*) override { return false; }
    bool Next(uint8_t** buffers, void*, int32_t*) override {
        std::memset(buffers[0], 40 + 20 * (m_count++ % 8), m_bytes);
        return true;
    }

private:
    size_t m_bytes;
    int m_count = 0;
};

using exporttest::QuietCaller;
using exporttest::SilenceFeed;

// The clip's timecode counts frame pairs at 59.94 and 50 frames a second (30 or 25 a second), every
// frame at the other rates.
struct TemplateClock {
    int rounded; // whole frames a second of the edit unit
    int base;    // timecode frames a second
};
TemplateClock ClockOf(const RenderTemplate& t) {
    const int rounded = int(double(t.rateNumerator) / t.rateDenominator + 0.5);
    return {rounded, rounded == 60 ? 30 : rounded == 50 ? 25 : rounded};
}

// The timecode component of an MXF file's header metadata, read as KLV local sets.
struct MxfTimecode {
    int base = -1;
    int64_t start = -1;
    int dropFrame = -1;
};
MxfTimecode ReadMxfTimecode(const std::vector<uint8_t>& file) {
    static const uint8_t Key[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                    0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x14, 0x00};
    MxfTimecode tc;
    for (size_t at = 0; at + 17 < file.size(); ++at) {
        if (std::memcmp(file.data() + at, Key, 16) != 0)
            continue;
        size_t p = at + 16;
        uint64_t length = file[p];
        if (length & 0x80) {
            const int n = int(length & 0x7F);
            length = 0;
            for (int i = 1; i <= n && p + size_t(i) < file.size(); ++i)
                length = length << 8 | file[p + size_t(i)];
            p += size_t(n);
        }
        ++p;
        const size_t end = std::min(file.size(), p + size_t(length));
        while (p + 4 <= end) {
            const int tag = file[p] << 8 | file[p + 1];
            const size_t n = size_t(file[p + 2] << 8 | file[p + 3]);
            const uint8_t* v = file.data() + p + 4;
            if (p + 4 + n > end)
                break;
            if (tag == 0x1502 && n == 2)
                tc.base = v[0] << 8 | v[1];
            else if (tag == 0x1501 && n == 8) {
                tc.start = 0;
                for (int i = 0; i < 8; ++i)
                    tc.start = tc.start << 8 | v[i];
            } else if (tag == 0x1503 && n == 1)
                tc.dropFrame = v[0];
            p += 4 + n;
        }
        return tc; // the material package's, the first in the header
    }
    return tc;
}

class ExportTimecode : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe"})
            if (!testtools::HaveTool(tool))
                ORV_ORACLE_MISSING() << tool << " not on PATH";
        ClearPassThroughCacheForTests();
    }
    void TearDown() override {
        ClearPassThroughCacheForTests();
        RegWriteInt(u"Output60i", 0);
    }
    std::string Card(const std::string& folder = "out") const {
        return m_drive.Folder() + "/" + folder + "/render";
    }
    std::string Video(const std::string& folder = "out") const {
        return Card(folder) + "/CONTENTS/VIDEO/0001AA.MXF";
    }
    std::string Xml(const std::string& folder = "out") const {
        return Card(folder) + "/CONTENTS/CLIP/0001AA.xml";
    }

    // Renders frames frames of the template, starting at start, into a fresh card.
    void Render(const RenderTemplate& t, int64_t frames, const DifTimecode& start) {
        exporttest::ClearFolder(m_drive.Folder() + "/out");
        LevelFeed pictures(t.width, t.height);
        SilenceFeed silence;
        QuietCaller caller;
        int32_t counter = 0;
        const float rate = float(double(t.rateNumerator) / t.rateDenominator);
        MxfSource source;
        source.format = t.frameFormat;
        source.frameCount = frames;
        source.frameRate = rate;
        source.timecodeBase = int(rate + 0.1f);
        source.progressive = t.interlaced ? 0 : 1;
        source.aspectRatio = 16.0f / 9.0f;
        source.firstFrameBytes = source.nextFrameBytes = FrameTableValue(FrameBytesTable, t.frameFormat);
        source.startHours = start.hours;
        source.startMinutes = start.minutes;
        source.startSeconds = start.seconds;
        source.startFrames = start.frames;
        const TemplateClock clock = ClockOf(t);
        source.startFrame = start.Count(clock.base) * source.timecodeBase / clock.base;
        ASSERT_TRUE(RunP2Export(source, u"D:\\out\\render.mxf", &pictures, &silence, &caller, &counter))
            << (caller.shown.empty() ? std::string() : winapi::ToUtf8(caller.shown.back()));
        ASSERT_EQ(counter, frames);
    }

    // The DIF frames of the clip's video file as ffmpeg takes them out of the MXF wrapping.
    std::vector<std::vector<uint8_t>> DifFrames(const RenderTemplate& t) const {
        const std::string copied = Video() + ".dif";
        RunCommand("ffmpeg -v error -y -f mxf -i " + Quote(Video()) + " -map 0:v -c copy -f rawvideo " +
                   Quote(copied));
        const std::vector<uint8_t> bytes = testtools::ReadBytes(copied);
        fs::remove(copied);
        const size_t frameBytes = size_t(FrameTableValue(FrameBytesTable, t.frameFormat));
        std::vector<std::vector<uint8_t>> frames;
        for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes)
            frames.emplace_back(bytes.begin() + std::ptrdiff_t(at),
                                bytes.begin() + std::ptrdiff_t(at + frameBytes));
        return frames;
    }

    template <typename Check> void ForEveryTemplate(Check check) {
        int templates = 0;
        for (bool sixty : {true, false}) {
            ASSERT_EQ(RegWriteInt(u"Output60i", sixty ? 1 : 0), 0);
            for (size_t i = 1; i < RenderTemplateCount(); ++i) {
                const RenderTemplate& t = *RenderTemplateAt(i);
                SCOPED_TRACE(winapi::ToUtf8(RenderTemplateName(t.presetKey)));
                check(t);
                ++templates;
            }
        }
        EXPECT_EQ(templates, 22);
    }

    exporttest::ExportDrive m_drive;
    exporttest::Boxes m_boxes;
};

// Every DIF sequence of every frame (those of the channels a 720/50p frame leaves without picture
// among them) carries the frame's timecode, which steps one frame of the clip's timecode track per
// edit unit (one per frame pair at 59.94 and 50 frames a second) from the start the track and the
// clip XML give; its binary-group packs carry the clip XML's StartBinaryGroup.
TEST_F(ExportTimecode, EveryTemplateStampsItsTimecodeInEverySequenceOfEveryFrame) {
    ForEveryTemplate([&](const RenderTemplate& t) {
        const TemplateClock clock = ClockOf(t);
        // Two frames before a minute's end: the carry into the hour shows too.
        const DifTimecode start{0, 59, 59, clock.base - 2};
        const int64_t frames = 6;
        ASSERT_NO_FATAL_FAILURE(Render(t, frames, start));

        pugi::xml_document xml;
        ASSERT_TRUE(xml.load_file(Xml().c_str()));
        const pugi::xml_node video =
            xml.child("P2Main").child("ClipContent").child("EssenceList").child("Video");
        EXPECT_EQ(std::string(video.child_value("StartTimecode")), start.Text());
        const uint32_t group = uint32_t(std::stoul(video.child_value("StartBinaryGroup"), nullptr, 16));

        const MxfTimecode track = ReadMxfTimecode(testtools::ReadBytes(Video()));
        EXPECT_EQ(track.base, clock.base);
        EXPECT_EQ(track.start, start.Count(clock.base));
        EXPECT_EQ(track.dropFrame, 0);
        const std::string probe =
            RunCommand("ffprobe -v error -f mxf -show_format -of flat " + Quote(Video()));
        EXPECT_EQ(Flat(probe, "format.tags.timecode"), start.Text()) << probe;

        const std::vector<std::vector<uint8_t>> dif = DifFrames(t);
        ASSERT_EQ(int64_t(dif.size()), frames);
        const int perEditUnit = clock.rounded / clock.base; // 2 for frame pairs, else 1
        for (int64_t n = 0; n < frames; ++n) {
            const DifTimecode want =
                DifTimecode::FromCount(start.Count(clock.base) + n / perEditUnit, clock.base);
            const auto sequences = testtools::ReadDifFramePacks(dif[size_t(n)].data(), dif[size_t(n)].size());
            ASSERT_EQ(sequences.size(), dif[size_t(n)].size() / 12000);
            int wrong = 0;
            for (size_t s = 0; s < sequences.size(); ++s) {
                DifTimecode got;
                const bool one = sequences[s].Timecode(&got);
                if (!one || !(got == want)) {
                    if (++wrong <= 3)
                        ADD_FAILURE() << "frame " << n << " sequence " << s << ": "
                                      << (one ? got.Text() : std::string("packs that disagree")) << ", want "
                                      << want.Text();
                }
                for (uint32_t g : sequences[s].binaryGroups)
                    if (g != group && ++wrong <= 3)
                        ADD_FAILURE()
                            << "frame " << n << " sequence " << s << ": binary group " << std::hex << g;
            }
            EXPECT_EQ(wrong, 0) << "frame " << n;
        }
    });
}

// A render of pictures at the template's own rate, every one of them distinct, comes back through
// Clipforge's default options with every frame: its binary groups and its pulldown text tell
// Clipforge there is nothing to remove.
TEST_F(ExportTimecode, EveryTemplateComesBackThroughClipforgeWithEveryFrame) {
    testtools::TempFolder registry;
    ForEveryTemplate([&](const RenderTemplate& t) {
        // Three frames hold the third frame of a pulldown cadence and a pair of repeated frames.
        const int64_t frames = 3;
        ASSERT_NO_FATAL_FAILURE(Render(t, frames, DifTimecode{1, 0, 0, 0}));
        int status = -1;
        const std::string log =
            RunCommand("QUENLITH_REGISTRY=" + Quote(registry.Path().string()) + " " + Quote(CLIPFORGE_PATH) +
                           " " + Quote(Video()) + " </dev/null 2>&1",
                       &status);
        ASSERT_EQ(status, 0) << log;
        const std::string avi = Card() + "/CONTENTS/VIDEO/0001AA.avi";
        const std::string probe = RunCommand(
            "ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets "
            "-of default=noprint_wrappers=1:nokey=1 " +
            Quote(avi));
        EXPECT_EQ(std::atoi(probe.c_str()), frames) << log;
        EXPECT_EQ(log.find("Removing"), std::string::npos) << log;
        fs::remove(avi);
    });
}

// Two renders at once in one process, each on its own thread, give each the frames it gives alone:
// AVC-Intra frames the host hands back unchanged, stamped with their clip's own running timecode
// (no encoder takes part, so the frames show the export's own state only). The threads meet after
// their first frames, so each stamps its second frame after the other has set up its clip and
// stamped a frame.
TEST_F(ExportTimecode, TwoRendersAtOnceGiveEachTheFramesItGivesAlone) {
    if (!testtools::HaveTool("x264"))
        ORV_ORACLE_MISSING() << "x264 not on PATH";
    const int format = 38;
    const std::string path = vegas64test::AvcFixture(format);
    const std::vector<uint8_t> stream = testtools::ReadBytes(path);
    const std::vector<uint32_t> sizes = vegas64test::PacketSizes(path);
    ASSERT_EQ(sizes.size(), 2u);
    const std::vector<std::vector<uint8_t>> frames = {
        std::vector<uint8_t>(stream.begin(), stream.begin() + sizes[0]),
        std::vector<uint8_t>(stream.begin() + sizes[0], stream.end())};

    // Flat host pictures, one level a frame, that the cache maps to the fixture's frames; the renders
    // meet at their second.
    using exporttest::Meeting;
    struct FlatFeed : VideoIterator {
        Meeting* meet = nullptr;
        int count = 0;
        bool ReadAt(uint8_t*, void*, int32_t, int32_t*) override { return false; }
        bool Next(uint8_t** buffers, void*, int32_t*) override {
            if (meet && count == 1)
                meet->Arrive();
            std::memset(buffers[0], 60 + 70 * (count++ % 2), size_t(1920) * 1080 * 4);
            return true;
        }
    };
    std::vector<uint8_t> picture(size_t(1920) * 1080 * 4);
    for (int i = 0; i < 2; ++i) {
        std::memset(picture.data(), 60 + 70 * i, picture.size());
        StorePassThroughFrame(picture.data(), frames[size_t(i)].data(), uint32_t(frames[size_t(i)].size()),
                              format, 1080, 1920, 32);
    }
    struct Render {
        std::string folder;
        int hours;
        bool ok = false;
    };
    auto run = [&](Render& r, Meeting* meet) {
        FlatFeed pictures;
        pictures.meet = meet;
        SilenceFeed silence;
        QuietCaller caller;
        int32_t counter = 0;
        MxfSource source;
        source.format = format;
        source.frameCount = 2;
        source.frameRate = 29.97f;
        source.timecodeBase = 30;
        source.progressive = 0;
        source.aspectRatio = 16.0f / 9.0f;
        source.firstFrameBytes = int32_t(frames[0].size());
        source.nextFrameBytes = int32_t(frames[1].size());
        source.startHours = r.hours;
        source.startFrame = int64_t(r.hours) * 3600 * 30;
        const std::u16string output = u"D:\\" + winapi::ToUtf16(r.folder) + u"\\render.mxf";
        r.ok = RunP2Export(source, output.c_str(), &pictures, &silence, &caller, &counter);
        if (meet && pictures.count < 2)
            meet->Arrive();
    };
    auto essence = [&](const std::string& folder) {
        const std::string copied = Video(folder) + ".es";
        RunCommand("ffmpeg -v error -y -f mxf -i " + Quote(Video(folder)) + " -map 0:v -c copy -f h264 " +
                   Quote(copied));
        std::vector<uint8_t> bytes = testtools::ReadBytes(copied);
        fs::remove(copied);
        return bytes;
    };

    Render alone[2] = {{"alone1", 1}, {"alone2", 7}};
    Render together[2] = {{"together1", 1}, {"together2", 7}};
    for (Render& r : alone) {
        fs::create_directories(m_drive.Folder() + "/" + r.folder);
        run(r, nullptr);
        ASSERT_TRUE(r.ok);
    }
    for (Render& r : together)
        fs::create_directories(m_drive.Folder() + "/" + r.folder);
    Meeting meet;
    std::thread first([&] { run(together[0], &meet); });
    std::thread second([&] { run(together[1], &meet); });
    first.join();
    second.join();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(together[i].folder);
        ASSERT_TRUE(together[i].ok);
        const std::vector<uint8_t> a = essence(alone[i].folder), b = essence(together[i].folder);
        ASSERT_EQ(a.size(), frames[0].size() + frames[1].size());
        EXPECT_TRUE(a == b);
        // Each clip's second frame says its own start hour, in its header 512 bytes in.
        EXPECT_EQ(a[frames[0].size() + 512 + 34 + 6], uint8_t(alone[i].hours));
    }
}

} // namespace
