// MXF files from another writer: ffmpeg's OP-Atom and OP1a muxers around ffmpeg's own DV frames.
// The reader takes only what a P2 camera writes: a clip-wrapped element of the camera's key and the
// duration in the picture descriptor. ffmpeg's files have neither, so each is refused and says why;
// with both put in, ffmpeg's header is read and the frames are ffmpeg's own, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MxfFile.h"
#include "MxfFormats.h"
#include "mxf_builder.h"
#include "oracle_skip.h"
#include "outside_mxf.h"
#include "test_tools.h"

using namespace mxftest;
using testtools::OutsideMxf;

namespace {

class OutsideWriter : public ::testing::TestWithParam<OutsideMxf> {
protected:
    void SetUp() override {
        if (!testtools::HaveTool("ffmpeg"))
            ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
        ASSERT_NE(testtools::OutsideMxfFixture(GetParam()), "")
            << "ffmpeg could not make " << GetParam().name;
    }
    // A copy of the file in this test's own folder.
    std::string Copy(const std::string& name) {
        const std::string path = m_dir / name;
        WriteFile(path, testtools::ReadBytes(testtools::OutsideMxfFixture(GetParam())));
        return path;
    }
    void ExpectRefused(const std::string& path, MxfParseError error, const std::string& reason) {
        CMxfFile file;
        EXPECT_EQ(file.Parse(OrvFromUtf8(path).c_str(), 1), CMxfFile::ParseFailed);
        EXPECT_EQ(file.GetParseError(), error);
        EXPECT_EQ(file.GetParseReason(), reason);
        EXPECT_FALSE(file.GetMainFile().IsOpen());
        BYTE frame[16];
        EXPECT_EQ(file.ReadFrame(frame, 0, sizeof frame), 0u);
    }
    TempDir m_dir;
};

TEST_P(OutsideWriter, RefusedWithTheReason) {
    ExpectRefused(Copy("as-made.mxf"), MxfNoEssence,
                  "no DV, AVC-Intra or sound essence of a known kind was found");
}

// Only OP-Atom picture files hold their frames in one clip-wrapped element.
class OutsideClipWrapped : public OutsideWriter {};

TEST_P(OutsideClipWrapped, WithTheCameraKeyButNoDurationRefused) {
    const std::string path = Copy("camera-key.mxf");
    ASSERT_TRUE(testtools::GiveP2EssenceKey(path));
    ExpectRefused(path, MxfZeroDuration, "the essence has no duration");
}

TEST_P(OutsideClipWrapped, WithTheCameraKeyAndDurationFramesAreFfmpegs) {
    const OutsideMxf& kind = GetParam();
    const std::string path = Copy("camera-key.mxf");
    const Bytes copied = testtools::OutsideMxfFrames(kind);
    ASSERT_TRUE(testtools::GiveP2EssenceKey(path));
    ASSERT_TRUE(testtools::PutDurationInDescriptor(path, 3));
    CMxfFile file;
    ASSERT_EQ(file.Parse(OrvFromUtf8(path).c_str(), 1), CMxfFile::ParseVideo) << file.GetParseReason();
    EXPECT_EQ(file.GetFormat(), kind.code);
    const DWORD frameBytes = DWORD(FrameBytesTable[kind.code]);
    EXPECT_EQ(file.GetFrameSize(), frameBytes);
    EXPECT_EQ(file.GetDuration(), 3);
    ASSERT_EQ(copied.size(), 3u * frameBytes);
    Bytes read;
    std::vector<BYTE> frame(frameBytes);
    for (int64_t n = 0; n < 3; ++n) {
        ASSERT_EQ(file.ReadFrame(frame.data(), n, frameBytes), frameBytes) << "frame " << n;
        read.insert(read.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(file.ReadFrame(frame.data(), 3, frameBytes), 0u);
    EXPECT_TRUE(read == copied);
}

std::string Name(const ::testing::TestParamInfo<OutsideMxf>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, OutsideWriter, ::testing::ValuesIn(testtools::OutsideMxfFiles()), Name);
INSTANTIATE_TEST_SUITE_P(Ffmpeg, OutsideClipWrapped, ::testing::ValuesIn(testtools::ClipWrappedPictures()),
                         Name);

} // namespace
