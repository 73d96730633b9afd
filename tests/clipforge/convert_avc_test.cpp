// AVC-Intra clips: x264's AVC-Intra frames in an MXF file laid out as P2 cards hold them (the
// parameter sets only in front of frame 0) become reference AVIs that play through the codec driver
// as the frames themselves, and self-contained AVIs whose frames carry the format code in byte 3.
#include <gtest/gtest.h>

#include "oracle_skip.h"
#include "avc_test_support.h"
#include "convert_test_support.h"
#include "mxf_builder.h"
#include "ProxyCodec.h"
#include "QuenlithSettings.h"
#include "ReferenceBlock.h"
#include "winapi/vfw.h"

using namespace converttest;

namespace {

constexpr size_t HeaderBytes = 512;

struct AvcClip {
    std::string path;
    std::vector<avctest::Bytes> frames; // as x264 wrote them, header in front of each
    uint32_t firstSize = 0, nextSize = 0;
};

// Frames 0..count-1 cycled from the two x264 frames of the code. With repeatBits, frame n carries
// repeatBits[n % size] in a valid binary group of its P2 header (which stands where x264 put picture
// data: such a clip is only copied, never decoded). rate 0: the code's usual one.
AvcClip WriteAvcClip(const std::filesystem::path& folder, int code, uint8_t b14, uint8_t b15, int count,
                     const std::vector<uint8_t>& repeatBits = {}, uint32_t rate = 0) {
    AvcClip clip;
    const avctest::Stream stream = avctest::LoadStream(code);
    EXPECT_EQ(stream.frames.size(), 2u);
    if (stream.frames.size() != 2)
        return clip;
    // The rate coder pads every frame of a class to one size, which P2 files rely on.
    EXPECT_EQ(stream.frames[0].size(), stream.frames[1].size());
    avctest::Bytes essence;
    for (int n = 0; n < count; ++n) {
        avctest::Bytes f = stream.frames[size_t(n % 2)];
        if (!repeatBits.empty()) {
            // The group's bytes 62, 63 and 65 and its check byte 66, from the header's start 6 bytes
            // behind the parameter-set block.
            uint8_t* group = f.data() + HeaderBytes + 6;
            group[62] = repeatBits[size_t(n) % repeatBits.size()];
            group[63] = 0x12;
            group[65] = 0x34;
            group[66] = uint8_t(((group[62] + group[63] + group[65]) & 0xFF) ^ 0x55);
        }
        clip.frames.push_back(f);
        essence.insert(essence.end(), f.begin() + (n == 0 ? 0 : long(HeaderBytes)), f.end());
    }
    clip.firstSize = uint32_t(stream.frames[0].size());
    clip.nextSize = clip.firstSize - uint32_t(HeaderBytes);
    const bool fifty = code == 33 || code == 43;
    mxftest::MxfBuilder b;
    b.HeaderPartition()
        .Picture(0x32, b14, b15, uint64_t(count),
                 rate    ? rate
                 : fifty ? 25
                         : 30000,
                 fifty ? 1 : 1001)
        .Index(clip.firstSize)
        .Index(clip.nextSize)
        .Essence(mxftest::AvcEssenceKey, essence);
    std::filesystem::create_directories(folder);
    clip.path = (folder / ("AVC" + std::to_string(code) + ".MXF")).string();
    b.Save(clip.path);
    return clip;
}

class ConvertAvc : public CodecPlaybackTest {
protected:
    void SetUp() override {
        if (!avctest::HaveTools() || !HaveTool("ffprobe"))
            ORV_ORACLE_MISSING() << "x264, ffmpeg or ffprobe not on PATH";
        avctest::EnsureFixtures();
        CodecPlaybackTest::SetUp();
    }
    std::vector<std::vector<uint8_t>> AviFrames(const std::string& avi) {
        const std::vector<uint8_t> bytes = ReadBytes(avi);
        std::vector<std::vector<uint8_t>> frames;
        for (const Packet& p : VideoPackets(avi)) {
            EXPECT_LE(size_t(p.pos + p.size), bytes.size());
            if (size_t(p.pos + p.size) > bytes.size())
                break;
            frames.emplace_back(bytes.begin() + p.pos, bytes.begin() + p.pos + p.size);
        }
        return frames;
    }
};

struct AvcCase {
    int code;
    uint8_t b14, b15;
    LONG width, height; // coded picture
};
const AvcCase AvcCases[] = {
    {38, 0x31, 0x01, 1920, 1080}, {33, 0x21, 0x02, 1440, 1080}, {36, 0x21, 0x08, 960, 720}};

// The self-contained frame of a camera frame: header in front, the code in byte 3.
std::vector<uint8_t> SelfContained(const avctest::Bytes& frame, int code) {
    std::vector<uint8_t> f(frame.begin(), frame.end());
    f[3] = uint8_t(code);
    return f;
}

TEST_F(ConvertAvc, ReferenceFramesPlayAsTheClipFrames) {
    for (const auto& c : AvcCases) {
        SCOPED_TRACE(c.code);
        const AvcClip clip = WriteAvcClip(card.Path() / "CONTENTS" / "VIDEO", c.code, c.b14, c.b15, 4);
        RecordingHost host;
        SetOption("RemoveOption", 1);
        ASSERT_TRUE(Convert({clip.path}, host).AllConverted()) << host.log;
        EXPECT_EQ(host.log.find("could not be decoded for its proxy picture"), std::string::npos) << host.log;
        EXPECT_NE(
            host.log.find("Native " + std::to_string(c.width) + "W x " + std::to_string(c.height) + "H"),
            std::string::npos)
            << host.log;
        const std::string avi = clip.path.substr(0, clip.path.size() - 3) + "avi";
        const auto frames = AviFrames(avi);
        ASSERT_EQ(frames.size(), 4u);
        uint64_t essenceStart = 0;
        for (size_t n = 0; n < frames.size(); ++n) {
            SCOPED_TRACE(n);
            const auto& frame = frames[n];
            ASSERT_TRUE(IsReferenceFrame(frame.data(), frame.size()));
            EXPECT_EQ(ReferencedFrameFormat(frame.data()), c.code);
            EXPECT_EQ(GetProxySourceFrameSize(frame.data(), frame.size()), clip.firstSize);
            ReferenceBlockContents block;
            ASSERT_EQ(UnpackReferenceBlock(frame.data(), frame.size(),
                                           GetProxyFrameLength(frame.data(), frame.size()), block),
                      ReferenceBlockStatus::Ok);
            // The builder's essence starts where its header ends, not at 32768 as a camera's does.
            if (n == 0)
                essenceStart = block.offset;
            EXPECT_EQ(block.offset,
                      n == 0 ? essenceStart : essenceStart + clip.firstSize + (n - 1) * clip.nextSize);
            const auto played = Decode(frame, c.width, c.height);
            const auto direct = Decode(SelfContained(clip.frames[n], c.code), c.width, c.height);
            EXPECT_TRUE(played == direct) << "the reference frame decodes to another picture";
        }
    }
}

TEST_F(ConvertAvc, SelfContainedFramesCarryTheCode) {
    SetCodecSettings(true, false);
    const AvcCase& c = AvcCases[0];
    const AvcClip clip = WriteAvcClip(card.Path() / "CONTENTS" / "VIDEO", c.code, c.b14, c.b15, 3);
    RecordingHost host;
    ASSERT_TRUE(Convert({clip.path}, host).AllConverted()) << host.log;
    const std::string avi = clip.path.substr(0, clip.path.size() - 3) + "avi";
    const auto frames = AviFrames(avi);
    ASSERT_EQ(frames.size(), 3u);
    for (size_t n = 0; n < frames.size(); ++n)
        EXPECT_TRUE(frames[n] == SelfContained(clip.frames[n], c.code)) << n;
}

// 720p at 59.94 with the repeat bits of 24p material: only the frames that complete a picture are
// copied, each whole with its header in front.
TEST_F(ConvertAvc, SelfContainedExtraFramesRemovedByTheirRepeatBits) {
    SetCodecSettings(true, false);
    SetOption("RemoveOption", 0);
    const AvcCase& c = AvcCases[2];
    const AvcClip clip =
        WriteAvcClip(card.Path() / "CONTENTS" / "VIDEO", c.code, c.b14, c.b15, 10, {3, 1, 1, 3, 1}, 60000);
    RecordingHost host;
    ASSERT_TRUE(Convert({clip.path}, host).AllConverted()) << host.log;
    EXPECT_NE(host.log.find("Found 6 unique frames out of 10 total"), std::string::npos) << host.log;
    const std::string avi = clip.path.substr(0, clip.path.size() - 3) + "avi";
    const auto frames = AviFrames(avi);
    const size_t kept[] = {0, 2, 3, 5, 7, 8};
    ASSERT_EQ(frames.size(), std::size(kept));
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(frames[i] == SelfContained(clip.frames[kept[i]], c.code)) << kept[i];
}

} // namespace
