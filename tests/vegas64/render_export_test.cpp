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
#include "RenderFile.h"
#include "RenderFileClass.h"
#include "RegistryValues.h"
#include "export_target_support.h"
#include "oracle_skip.h"
#include "test_tools.h"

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
        renderClass = new CRenderFileClass();
        renderClass->AddRef();
    }
    void TearDown() override {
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
