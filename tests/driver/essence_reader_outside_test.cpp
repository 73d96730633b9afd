// The codec's essence reader on MXF files from another writer: ffmpeg's OP-Atom and OP1a files
// around ffmpeg's own DV frames. As made they hold no element of the camera's key and are refused;
// with the camera's key and the duration put in, the frames read are ffmpeg's, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EssenceReader.h"
#include "FormatProfile.h"
#include "driver_test_support.h"
#include "oracle_skip.h"
#include "outside_mxf.h"
#include "winapi/msgbox.h"

using namespace drivertest;
using testtools::OutsideMxf;

namespace {

class OutsideEssence : public testing::TestWithParam<OutsideMxf> {
protected:
    void SetUp() override {
        CloseMxfEssence();
        if (!HaveTool("ffmpeg"))
            ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
        ASSERT_NE(testtools::OutsideMxfFixture(GetParam()), "");
        m_path = m_folder.File("clip.MXF");
        WriteBytes(m_path, ReadBytes(testtools::OutsideMxfFixture(GetParam())));
        m_descriptors = OpenDescriptorCount();
    }
    void TearDown() override { CloseMxfEssence(); }
    // Refused files are closed again, and the walk prints nothing.
    void ExpectRefused() {
        MxfEssenceInfo info;
        testing::internal::CaptureStdout();
        EXPECT_EQ(OpenMxfEssence(m_path.c_str(), info), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(OpenDescriptorCount(), m_descriptors);
        EXPECT_EQ(MxfSoundFileCount(), 0);
        EXPECT_FALSE(ReadMxfFrame(0, 720, 576));
    }
    TempFolder m_folder;
    std::string m_path;
    int m_descriptors = 0;
};

TEST_P(OutsideEssence, RefusedAsMade) {
    ExpectRefused();
}

class OutsideClipWrappedEssence : public OutsideEssence {};

TEST_P(OutsideClipWrappedEssence, WithTheCameraKeyButNoDurationRefused) {
    ASSERT_TRUE(testtools::GiveP2EssenceKey(m_path));
    ExpectRefused();
}

// The format comes from ffmpeg's stored picture size and the frame size; DVCPRO 525 frames go by
// IEC DV 525's code in the codec, their pictures being laid out alike.
TEST_P(OutsideClipWrappedEssence, WithTheCameraKeyAndDurationFramesAreFfmpegs) {
    const OutsideMxf& kind = GetParam();
    ASSERT_TRUE(testtools::GiveP2EssenceKey(m_path));
    ASSERT_TRUE(testtools::PutDurationInDescriptor(m_path, 3));
    const std::vector<uint8_t> copied = testtools::OutsideMxfFrames(kind);
    ASSERT_FALSE(copied.empty());
    MxfEssenceInfo info;
    ASSERT_EQ(OpenMxfEssence(m_path.c_str(), info), 1);
    EXPECT_EQ(info.duration, 3);
    ASSERT_EQ(size_t(info.frameSize) * 3, copied.size());
    std::vector<winapi::MessageBoxRequest> boxes;
    auto previous = winapi::SetMessageBoxSink([&](const winapi::MessageBoxRequest& r) {
        boxes.push_back(r);
        return IDOK;
    });
    std::vector<uint8_t> read;
    for (int64_t n = 0; n < 3; ++n) {
        ASSERT_TRUE(ReadMxfFrame(n, info.width, info.height)) << "frame " << n;
        read.insert(read.end(), MxfFrameData(), MxfFrameData() + info.frameSize);
    }
    EXPECT_FALSE(ReadMxfFrame(3, info.width, info.height));
    winapi::SetMessageBoxSink(previous);
    EXPECT_TRUE(read == copied);
    EXPECT_EQ(MxfFrameFormat(), kind.code == FormatDVCPRO525 ? FormatDV525 : kind.code);
    EXPECT_TRUE(boxes.empty());
}

std::string Name(const testing::TestParamInfo<OutsideMxf>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, OutsideEssence, testing::ValuesIn(testtools::OutsideMxfFiles()), Name);
INSTANTIATE_TEST_SUITE_P(Ffmpeg, OutsideClipWrappedEssence,
                         testing::ValuesIn(testtools::ClipWrappedPictures()), Name);

} // namespace
