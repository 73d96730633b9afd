// Whole export chunks through the frame pipeline: the host's pictures and sound fetched on the
// calling thread while the encoder's and the writer's threads work on earlier frames, to the end of
// the chunk and to a cancel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "export/ExportRoad.h"
#include "MxfSource.h"
#include "MxfWriter.h"
#include "PassThroughCache.h"
#include "export_target_support.h"
#include "test_tools.h"

namespace {

// Host pictures (32-bit, bottom-up) that differ from frame to frame.
class Pictures : public VideoIterator {
public:
    bool ReadAt(uint8_t*, void*, int32_t, int32_t*) override { return false; }
    bool Next(uint8_t** buffers, void*, int32_t*) override {
        uint8_t* p = buffers[0];
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x, p += 4) {
                p[0] = uint8_t(x + count * 9);
                p[1] = uint8_t(y / 3);
                p[2] = uint8_t((x ^ y) + count);
                p[3] = 0;
            }
        ++count;
        return true;
    }
};

class Sound : public AudioIterator {
public:
    bool ReadAt(uint8_t*, int32_t*, int32_t) override { return false; }
    bool Next(uint8_t*& buffer, int32_t* received, int32_t wanted) override {
        for (int32_t i = 0; i < wanted; ++i)
            buffer[i] = uint8_t(m_next++);
        *received = wanted;
        ++count;
        return true;
    }

private:
    uint32_t m_next = 0;
};

class Caller : public CCaller {
public:
    void OnAbstract() override {}
    void ShowMessage(const ORVString&, int, bool) override { ++shown; }
    void LogMessage(const char16_t*, int, bool) override {}
    bool Continue(int, int64_t frameIndex) override {
        reported.push_back(frameIndex);
        return frameIndex != cancelAt;
    }
    int shown = 0;
    int64_t cancelAt = -1;
    std::vector<int64_t> reported;
};

using exporttest::HdSource;

TEST(ExportPipeline, ChunksRunToTheirEndAndToACancel) {
    ClearPassThroughCacheForTests();
    exporttest::ExportDrive drive;
    exporttest::Boxes boxes;
    Pictures pictures;
    Sound sound;
    Caller caller;
    int32_t counter = 0;
    for (int64_t frames : {6, 5}) {
        MxfSource source = HdSource(frames);
        ASSERT_TRUE(RunP2Export(source, u"D:\\out\\render.mxf", &pictures, &sound, &caller, &counter));
    }
    EXPECT_EQ(counter, 11);
    EXPECT_EQ(caller.shown, 0);
    ASSERT_EQ(caller.reported.size(), 11u);
    for (size_t i = 0; i < caller.reported.size(); ++i)
        EXPECT_EQ(caller.reported[i], int64_t(i));

    caller.cancelAt = 13;
    MxfSource source = HdSource(8);
    EXPECT_FALSE(RunP2Export(source, u"D:\\out\\render.mxf", &pictures, &sound, &caller, &counter));
    EXPECT_TRUE(caller.aborted);
    EXPECT_EQ(counter, 14);
    ClearPassThroughCacheForTests();

    // What was written: clips of 6, 5 and 3 frames (the third ends at the cancel, frames fetched
    // ahead of it left out), and the host's sound in order across them, as the left channel carries
    // it: every fourth and fifth byte of the host's counting bytes.
    if (!testtools::HaveTool("ffmpeg") || !testtools::HaveTool("ffprobe"))
        return;
    const std::string card = drive.Folder() + "/out/render/CONTENTS/";
    std::vector<int16_t> left;
    for (const auto& [id, frames] :
         {std::pair{"0001AA", 6}, std::pair{"0001AB", 5}, std::pair{"0001AC", 3}}) {
        SCOPED_TRACE(id);
        const std::string video = card + "VIDEO/" + id + ".MXF";
        const std::string probe =
            testtools::RunCommand("ffprobe -v error -f mxf -count_frames -show_streams -of flat " +
                                  testtools::Quote(video) + " 2>&1");
        EXPECT_EQ(testtools::Flat(probe, "streams.stream.0.nb_read_frames"), std::to_string(frames)) << probe;
        const std::vector<int16_t> channel = exporttest::DecodedSound(card + "AUDIO/" + id + "00.MXF");
        left.insert(left.end(), channel.begin(), channel.end());
    }
    ASSERT_EQ(int64_t(left.size()), SoundSamplesBefore(14, 30000, 1001));
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ(uint16_t(left[i]), uint16_t(uint8_t(4 * i) | uint8_t(4 * i + 1) << 8)) << "sample " << i;
}

} // namespace
