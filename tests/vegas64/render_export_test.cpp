// Whole renders through the render file and the real export: the host's streams cut into chunks that
// become clips 0001AA, 0001AB, ... with the sound carried across them sample for sample, and a cancel
// that leaves the clip it stopped in whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "HostStreams.h"
#include "PassThroughCache.h"
#include "export/RenderTemplates.h"
#include "export/RenderFile.h"
#include "export/RenderFileClass.h"
#include "RegistryValues.h"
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

int16_t Tone(int64_t n) {
    return int16_t(std::lround(8000.0 * std::sin(double(n) * 0.0271)));
}

class RenderExport : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe"})
            if (!testtools::HaveTool(tool))
                ORV_ORACLE_MISSING() << tool << " not on PATH";
        previousLimit = SetRenderChunkLimit(3);
        ClearPassThroughCacheForTests(); // no frame another test left is handed back here
        renderClass = new CRenderFileClass();
        renderClass->AddRef();
    }
    void TearDown() override {
        ClearPassThroughCacheForTests();
        renderClass->Release();
        SetRenderChunkLimit(previousLimit);
    }
    std::string Card() const { return m_drive.Folder() + "/out/render"; }
    std::string Video(const std::string& id) const { return Card() + "/CONTENTS/VIDEO/" + id + ".MXF"; }
    std::string Audio(const std::string& id, int channel) const {
        return Card() + "/CONTENTS/AUDIO/" + id + "0" + std::to_string(channel) + ".MXF";
    }
    int64_t Frames(const std::string& id) const {
        const std::string probe = RunCommand("ffprobe -v error -f mxf -count_frames -show_streams -of flat " +
                                             Quote(Video(id)) + " 2>&1");
        EXPECT_EQ(Flat(probe, "streams.stream.0.codec_name"), "dvvideo") << probe;
        return std::atoll(Flat(probe, "streams.stream.0.nb_read_frames").c_str());
    }

    // Renders frames of 1280 x 720 at 50 (the 720p50 template) to D:\out\render.mxf.
    HRESULT Render(int64_t frames, renderhost::HostProgress* progress) {
        void* record = nullptr;
        EXPECT_EQ(renderClass->GetTemplate(3, &record), S_OK); // "DVCPROHD 720p50"
        auto* video = renderhost::HostVideoStream::Create(
            {1280, 720, 50.0, 0, 1.0, frames}, [](int64_t index, uint8_t* out, size_t bytes) {
                for (size_t i = 0; i < bytes; ++i)
                    out[i] = uint8_t((i / 4 / 16 + size_t(index)) * 9);
                return true;
            });
        auto* audio =
            renderhost::HostAudioStream::Create(frames * 960, [](int64_t first, int16_t* out, int64_t count) {
                for (int64_t k = 0; k < count; ++k)
                    out[2 * k] = out[2 * k + 1] = Tone(first + k);
                return count;
            });
        ISfReadStream* streams[] = {video, audio};
        ISfRenderFile* file = nullptr;
        HRESULT hr = renderClass->CreateRenderFile(&file, u"D:\\out\\render.mxf", 2, streams, record);
        if (hr == S_OK) {
            hr = file->Render(progress);
            file->Release();
        }
        video->Release();
        audio->Release();
        CoTaskMemFree(record);
        return hr;
    }

    exporttest::ExportDrive m_drive;
    exporttest::Boxes m_boxes;
    int64_t previousLimit = 0;
    CRenderFileClass* renderClass = nullptr;
};

TEST_F(RenderExport, ChunksBecomeClipsWithTheSoundUnbroken) {
    renderhost::HostProgress progress;
    ASSERT_EQ(Render(8, &progress), S_OK);
    EXPECT_EQ(progress.Total(), 8);
    EXPECT_TRUE(fs::equivalent(fs::path(m_drive.Folder()) / "out" / "render.mxf", Video("0001AA")));
    std::vector<int16_t> left;
    const char* ids[] = {"0001AA", "0001AB", "0001AC"};
    const int64_t lengths[] = {3, 3, 2};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(Frames(ids[c]), lengths[c]) << ids[c];
        const std::vector<int16_t> l = DecodedSound(Audio(ids[c], 0)), r = DecodedSound(Audio(ids[c], 1));
        EXPECT_EQ(l, r);
        left.insert(left.end(), l.begin(), l.end());
    }
    EXPECT_FALSE(fs::exists(Video("0001AD")));
    // 8 frames at 50: 7680 samples, the tone from its first sample on.
    ASSERT_EQ(left.size(), 7680u);
    for (size_t n = 0; n < left.size(); ++n)
        ASSERT_EQ(left[n], Tone(int64_t(n))) << n;
}

TEST_F(RenderExport, ACancelLeavesTheClipItStoppedInWhole) {
    renderhost::HostProgress progress(4);
    EXPECT_EQ(Render(8, &progress), E_ABORT);
    EXPECT_EQ(progress.Done(), 4);
    EXPECT_EQ(Frames("0001AA"), 3);
    // The clip the cancel came in ends at its last whole frame, its sound with it.
    const int64_t stopped = Frames("0001AB");
    EXPECT_GE(stopped, 1);
    EXPECT_LE(stopped, 2);
    EXPECT_EQ(int64_t(DecodedSound(Audio("0001AB", 0)).size()), stopped * 960);
    EXPECT_FALSE(fs::exists(Video("0001AC")));
}

} // namespace

namespace {

// A picture the host hands back for frame index: what the plug-in decoded and kept from that frame.
void HostPicture(int64_t index, uint8_t* out, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        out[i] = uint8_t((i / 4 / 32 + size_t(index) * 40) * 7);
}

// An AVC-Intra clip read by the plug-in and rendered back unchanged: there is no AVC-Intra encoder,
// so its frames can only be handed back as read; the render takes their sizes from the clip and
// writes them (only their header's timecode and binary groups stamped).
TEST_F(RenderExport, AnAvcIntraClipReadByThePlugInRendersBackAsItWas) {
    if (!testtools::HaveTool("x264"))
        ORV_ORACLE_MISSING() << "x264 not on PATH";
    const std::string path = vegas64test::AvcFixture(38);
    const std::vector<uint8_t> stream = testtools::ReadBytes(path);
    const std::vector<uint32_t> sizes = vegas64test::PacketSizes(path);
    ASSERT_EQ(sizes.size(), 2u);
    const std::vector<std::vector<uint8_t>> frames = {
        std::vector<uint8_t>(stream.begin(), stream.begin() + sizes[0]),
        std::vector<uint8_t>(stream.begin() + sizes[0], stream.end())};

    // What the plug-in's read of such a clip leaves behind: frame by frame, the compressed frame with
    // the picture it gave the host and the clip's frame sizes.
    ClearPassThroughCacheForTests();
    void* record = nullptr;
    ASSERT_EQ(RegWriteInt(u"Output60i", 1), 0);
    ASSERT_EQ(renderClass->GetTemplate(1, &record), S_OK); // "DVCPROHD 1080i60", made AVC-Intra 100
    const int32_t pels = 38 << 16;
    std::memcpy(static_cast<uint8_t*>(record) + TemplateRecord::VideoHeader + 24, &pels, 4);
    std::memcpy(static_cast<uint8_t*>(record) + TemplateRecord::VideoHeader + 28, &pels, 4);
    HRESULT refused = S_OK;
    {
        auto* video = renderhost::HostVideoStream::Create({1920, 1080, 29.97, 1, 1.0, 2},
                                                          [](int64_t index, uint8_t* out, size_t bytes) {
                                                              HostPicture(index, out, bytes);
                                                              return true;
                                                          });
        auto* audio = renderhost::HostAudioStream::Create(4000, [](int64_t, int16_t* out, int64_t count) {
            std::memset(out, 0, size_t(count) * 4);
            return count;
        });
        ISfReadStream* streams[] = {video, audio};
        // Before any AVC-Intra clip was read there is nothing to hand back: refused.
        ISfRenderFile* file = nullptr;
        ASSERT_EQ(renderClass->CreateRenderFile(&file, u"D:\\out\\render.mxf", 2, streams, record), S_OK);
        refused = file->Render(nullptr);
        file->Release();

        std::vector<uint8_t> picture(size_t(1920) * 1080 * 4);
        for (size_t i = 0; i < frames.size(); ++i) {
            HostPicture(int64_t(i), picture.data(), picture.size());
            StorePassThroughFrame(picture.data(), frames[i].data(), uint32_t(frames[i].size()), 38, 1080,
                                  1920, 32, PassThroughClip{sizes[0], sizes[1]});
        }
        ASSERT_EQ(renderClass->CreateRenderFile(&file, u"D:\\out\\render.mxf", 2, streams, record), S_OK);
        EXPECT_EQ(file->Render(nullptr), S_OK);
        file->Release();
        video->Release();
        audio->Release();
    }
    CoTaskMemFree(record);
    RegWriteInt(u"Output60i", 0);
    EXPECT_EQ(refused, E_INVALIDARG);

    const std::string probe = RunCommand("ffprobe -v error -f mxf -count_frames -show_streams -of flat " +
                                         Quote(Video("0001AA")) + " 2>&1");
    EXPECT_EQ(Flat(probe, "streams.stream.0.codec_name"), "h264") << probe;
    EXPECT_EQ(Flat(probe, "streams.stream.0.nb_read_frames"), "2") << probe;
    const std::string copied = Video("0001AA") + ".h264";
    RunCommand("ffmpeg -v error -y -f mxf -i " + Quote(Video("0001AA")) + " -map 0:v -c copy -f h264 " +
               Quote(copied));
    const std::vector<uint8_t> written = testtools::ReadBytes(copied);
    fs::remove(copied);
    ASSERT_EQ(written.size(), stream.size());
    size_t at = 0;
    for (const std::vector<uint8_t>& frame : frames) {
        std::vector<uint8_t> back(written.begin() + std::ptrdiff_t(at),
                                  written.begin() + std::ptrdiff_t(at + frame.size()));
        std::vector<uint8_t> expected = frame;
        for (size_t i = 512 + 34; i < 512 + 50; ++i) // the header's timecode and binary-group packs
            back[i] = expected[i] = 0;
        EXPECT_TRUE(back == expected) << "frame at " << at;
        at += frame.size();
    }
}

} // namespace
