// Two encoded exports at once in one process, each on its own thread with its own source and card:
// each clip's DIF frames are the bytes the same render gives alone. The pictures are grain that
// differs between the renders and from frame to frame, so the encoders' choices differ too.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "export/ExportRoad.h"
#include "FrameGeometry.h"
#include "MxfSource.h"
#include "PassThroughCache.h"
#include "RegistryValues.h"
#include "export_target_support.h"
#include "oracle_skip.h"
#include "test_tools.h"
#include "winapi/utf.h"

namespace fs = std::filesystem;
using testtools::Quote;
using testtools::RunCommand;

namespace {

using exporttest::Meeting;

// Host pictures (32-bit, of the format's smallest size): grain from a generator seeded by the
// render, running on from frame to frame.
class GrainFeed : public VideoIterator {
public:
    GrainFeed(int width, int height, uint32_t seed, Meeting* meet)
        : m_bytes(size_t(width) * size_t(height) * 4), m_state(seed * 2654435761u + 1), m_meet(meet) {}
    bool ReadAt(uint8_t*, void*, int32_t, int32_t*) override { return false; }
    bool Next(uint8_t** buffers, void*, int32_t*) override {
        // The meeting is after the first two pictures: by then both renders have their clips open
        // and their first frames in their pipelines.
        if (m_meet && count == 2)
            m_meet->Arrive();
        for (size_t i = 0; i < m_bytes; ++i) {
            m_state ^= m_state << 13;
            m_state ^= m_state >> 17;
            m_state ^= m_state << 5;
            buffers[0][i] = uint8_t(m_state >> 7);
        }
        ++count;
        return true;
    }
    int count = 0;

private:
    size_t m_bytes;
    uint32_t m_state;
    Meeting* m_meet;
};

using exporttest::QuietCaller;
using exporttest::SilenceFeed;

struct EncodedCase {
    const char* name;
    int format;
    int width; // the encoder's smallest picture of the format
    int height;
    float rate;
    int progressive;
};

void PrintTo(const EncodedCase& c, std::ostream* out) {
    *out << c.name;
}

class ExportJobs : public ::testing::TestWithParam<EncodedCase> {
protected:
    void SetUp() override {
        if (!testtools::HaveTool("ffmpeg"))
            ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
        ClearPassThroughCacheForTests();
    }
    void TearDown() override { ClearPassThroughCacheForTests(); }

    struct Render {
        Render(std::string name, uint32_t grain, int startHours)
            : folder(std::move(name)), seed(grain), hours(startHours) {}
        std::string folder;
        uint32_t seed;
        int hours;
        bool ok = false;
        std::string why;
    };
    static constexpr int64_t Frames = 4;

    // One chunk of Frames frames; with betweenChunks, a second chunk of the same render after it.
    void Run(Render& r, Meeting* meet, const std::function<void()>& betweenChunks = {}) const {
        const EncodedCase& c = GetParam();
        GrainFeed pictures(c.width, c.height, r.seed, meet);
        SilenceFeed silence;
        QuietCaller caller;
        int32_t counter = 0;
        MxfSource source;
        source.format = c.format;
        source.frameCount = Frames;
        source.frameRate = c.rate;
        source.timecodeBase = int(c.rate + 0.1f);
        source.progressive = c.progressive;
        source.aspectRatio = 16.0f / 9.0f;
        source.pictureWidth = c.width;
        source.pictureHeight = c.height;
        source.firstFrameBytes = source.nextFrameBytes = FrameTableValue(FrameBytesTable, c.format);
        source.startHours = r.hours;
        source.startFrame = int64_t(r.hours) * 3600 * source.timecodeBase;
        const std::u16string output = u"D:\\" + winapi::ToUtf16(r.folder) + u"\\render.mxf";
        r.ok =
            RunP2Export(source, output.c_str(), &pictures, &silence, &caller, &counter) && counter == Frames;
        if (r.ok && betweenChunks) {
            betweenChunks();
            r.ok = RunP2Export(source, output.c_str(), &pictures, &silence, &caller, &counter) &&
                   counter == 2 * Frames;
        }
        if (!caller.shown.empty())
            r.why = winapi::ToUtf8(caller.shown.back());
        if (meet && pictures.count <= 2)
            meet->Arrive();
    }

    // A clip's DIF frames as ffmpeg takes them out of the MXF wrapping.
    std::vector<uint8_t> Essence(const std::string& folder, const std::string& clip = "0001AA") const {
        const std::string video = m_drive.Folder() + "/" + folder + "/render/CONTENTS/VIDEO/" + clip + ".MXF";
        const std::string copied = video + ".dif";
        RunCommand("ffmpeg -v error -y -f mxf -i " + Quote(video) + " -map 0:v -c copy -f rawvideo " +
                   Quote(copied));
        std::vector<uint8_t> bytes = testtools::ReadBytes(copied);
        fs::remove(copied);
        return bytes;
    }

    exporttest::ExportDrive m_drive;
    exporttest::Boxes m_boxes;
};

// Both renders overlap from their third frame on: two jobs' encoders share the engine's pools and
// their writers the process, and neither job's frames may show the other's.
TEST_P(ExportJobs, TwoEncodedRendersAtOnceGiveEachTheFramesItGivesAlone) {
    const EncodedCase& c = GetParam();
    Render alone[2] = {{"alone1", 11, 1}, {"alone2", 29, 7}};
    Render together[2] = {{"together1", 11, 1}, {"together2", 29, 7}};
    for (Render& r : alone) {
        fs::create_directories(m_drive.Folder() + "/" + r.folder);
        Run(r, nullptr);
        ASSERT_TRUE(r.ok) << r.why;
    }
    for (Render& r : together)
        fs::create_directories(m_drive.Folder() + "/" + r.folder);
    Meeting meet;
    std::thread first([&] { Run(together[0], &meet); });
    std::thread second([&] { Run(together[1], &meet); });
    first.join();
    second.join();

    const size_t frameBytes = size_t(FrameTableValue(FrameBytesTable, c.format));
    std::vector<uint8_t> alones[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(together[i].folder);
        ASSERT_TRUE(together[i].ok) << together[i].why;
        alones[i] = Essence(alone[i].folder);
        const std::vector<uint8_t> b = Essence(together[i].folder);
        ASSERT_EQ(alones[i].size(), size_t(Frames) * frameBytes);
        ASSERT_EQ(b.size(), alones[i].size());
        for (size_t f = 0; f < size_t(Frames); ++f)
            EXPECT_TRUE(std::equal(b.begin() + std::ptrdiff_t(f * frameBytes),
                                   b.begin() + std::ptrdiff_t((f + 1) * frameBytes),
                                   alones[i].begin() + std::ptrdiff_t(f * frameBytes)))
                << "frame " << f;
    }
    // The renders' pictures differ, so a mix-up between them would show.
    EXPECT_FALSE(alones[0] == alones[1]);
}

// A render keeps the colour matrix it started with: neither the setting changed while it runs nor a
// second render started after the change, with the other matrix, changes any of its frames. Each
// gives the frames it gives alone with its own setting; the two renders' pictures are the same, so
// only the matrix tells their frames apart.
TEST_P(ExportJobs, EachRenderKeepsTheColourMatrixItStartedWith) {
    Render alone[2] = {{"alone601", 11, 1}, {"alone709", 11, 1}};
    Render together[2] = {{"first601", 11, 1}, {"then709", 11, 1}};
    testtools::AtExit restore([] { RegWriteInt(u"Use709Color", 0); });
    for (int use709 = 0; use709 < 2; ++use709) {
        Render& r = alone[use709];
        fs::create_directories(m_drive.Folder() + "/" + r.folder);
        ASSERT_EQ(RegWriteInt(u"Use709Color", use709), 0);
        Run(r, nullptr);
        ASSERT_TRUE(r.ok) << r.why;
    }
    for (Render& r : together)
        fs::create_directories(m_drive.Folder() + "/" + r.folder);
    ASSERT_EQ(RegWriteInt(u"Use709Color", 0), 0);
    // The first render waits at its third picture until the second, started once the setting has
    // changed, reaches its own: the first's later frames are encoded after the second's start.
    Meeting meet;
    std::thread first([&] { Run(together[0], &meet); });
    EXPECT_TRUE(meet.Arrived(1));
    EXPECT_EQ(RegWriteInt(u"Use709Color", 1), 0);
    std::thread second([&] { Run(together[1], &meet); });
    first.join();
    second.join();

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(together[i].folder);
        ASSERT_TRUE(together[i].ok) << together[i].why;
        EXPECT_TRUE(Essence(together[i].folder) == Essence(alone[i].folder));
    }
    EXPECT_FALSE(Essence(alone[0].folder) == Essence(alone[1].folder));
}

// A render of two chunks whose setting changes between them encodes its second chunk with the
// matrix its first started with.
TEST_P(ExportJobs, ALaterChunkKeepsTheRendersColourMatrix) {
    Render kept601{"kept601", 11, 1}, changed{"changed", 11, 1}, kept709{"kept709", 11, 1};
    testtools::AtExit restore([] { RegWriteInt(u"Use709Color", 0); });
    const struct {
        Render* render;
        int before, between;
    } runs[] = {{&kept601, 0, 0}, {&changed, 0, 1}, {&kept709, 1, 1}};
    for (const auto& run : runs) {
        Render& r = *run.render;
        fs::create_directories(m_drive.Folder() + "/" + r.folder);
        ASSERT_EQ(RegWriteInt(u"Use709Color", run.before), 0);
        Run(r, nullptr, [&] { RegWriteInt(u"Use709Color", run.between); });
        ASSERT_TRUE(r.ok) << r.folder << ": " << r.why;
    }
    const std::vector<uint8_t> second = Essence(changed.folder, "0001AB");
    ASSERT_FALSE(second.empty());
    EXPECT_TRUE(second == Essence(kept601.folder, "0001AB"));
    EXPECT_FALSE(second == Essence(kept709.folder, "0001AB"));
}

INSTANTIATE_TEST_SUITE_P(Formats, ExportJobs,
                         ::testing::Values(EncodedCase{"DVCPRO50_576_25p", 7, 720, 576, 25.0f, 1},
                                           EncodedCase{"DVCPROHD_720_50p", 4, 960, 720, 50.0f, 1}),
                         [](const ::testing::TestParamInfo<EncodedCase>& info) { return info.param.name; });

} // namespace
