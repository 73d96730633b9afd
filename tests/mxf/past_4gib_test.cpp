// A clip past 4 GiB: a sparse file (holes between the frames that matter, so no disk space is
// needed) whose essence runs past 2^32, with frames written before, across and beyond that mark.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "MxfFile.h"
#include "mxf_builder.h"

using namespace mxftest;

namespace {

constexpr uint64_t FourGiB = uint64_t(1) << 32;
constexpr uint32_t FrameBytes = 480000; // DVCPRO HD 1080/59.94
constexpr uint64_t Frames = 9100;       // 4.37 GB of essence

Bytes FrameOf(uint64_t n) {
    return Pattern(FrameBytes, uint8_t(n * 37 + 1));
}

class Past4GiB : public ::testing::Test {
protected:
    void SetUp() override {
        MxfBuilder b;
        b.HeaderPartition().Fill(1000).Picture(0x02, 0x05, 0, Frames).Timecode(30, 0, 0);
        b.Raw(Bytes(DvEssenceKey.begin(), DvEssenceKey.end()));
        Bytes length = {0x87};
        for (int i = 6; i >= 0; --i)
            length.push_back(uint8_t((Frames * FrameBytes) >> (8 * i)));
        b.Raw(length);
        m_essence = b.bytes().size();
        m_path = m_dir / "big.mxf";
        b.Save(m_path);
        const int fd = open(m_path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(m_essence + Frames * FrameBytes)), 0);
        for (uint64_t n : Written()) {
            const Bytes frame = FrameOf(n);
            ASSERT_EQ(pwrite(fd, frame.data(), frame.size(), off_t(m_essence + n * FrameBytes)),
                      ssize_t(frame.size()));
        }
        close(fd);
    }
    // The first frame, the one across 2^32, the first wholly beyond it and the last.
    std::vector<uint64_t> Written() const {
        const uint64_t across = (FourGiB - m_essence) / FrameBytes;
        return {0, across, across + 1, Frames - 1};
    }
    TempDir m_dir;
    std::string m_path;
    uint64_t m_essence = 0;
};

TEST_F(Past4GiB, FramesBeyondTwoToThe32AreReadWhole) {
    CMxfFile file;
    ASSERT_EQ(file.Parse(OrvFromUtf8(m_path).c_str(), 1), CMxfFile::ParseVideo) << file.GetParseReason();
    EXPECT_EQ(file.GetFormat(), 1);
    EXPECT_EQ(file.GetFrameSize(), FrameBytes);
    EXPECT_EQ(file.GetDuration(), int64_t(Frames));
    EXPECT_EQ(file.GetVideoEssenceOffset(), int64_t(m_essence));
    EXPECT_EQ(file.GetVideoEssenceLength(), int64_t(Frames * FrameBytes));
    const std::vector<uint64_t> written = Written();
    ASSERT_LT(m_essence + written[1] * FrameBytes, FourGiB);
    ASSERT_GT(m_essence + (written[1] + 1) * FrameBytes, FourGiB);
    std::vector<BYTE> frame(FrameBytes);
    for (uint64_t n : written) {
        ASSERT_EQ(file.ReadFrame(frame.data(), int64_t(n), FrameBytes), FrameBytes) << "frame " << n;
        EXPECT_TRUE(frame == FrameOf(n)) << "frame " << n;
    }
    // A hole reads as zeros; one frame past the end is none.
    ASSERT_EQ(file.ReadFrame(frame.data(), int64_t(written[2] + 1), FrameBytes), FrameBytes);
    EXPECT_TRUE(frame == Bytes(FrameBytes, 0));
    EXPECT_EQ(file.ReadFrame(frame.data(), int64_t(Frames), FrameBytes), 0u);
}

// One byte short of its essence past 4 GiB is a cut-off file all the same.
TEST_F(Past4GiB, AnEssenceLongerThanTheFileIsStillRefused) {
    const int fd = open(m_path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(m_essence + Frames * FrameBytes - 1)), 0);
    close(fd);
    CMxfFile file;
    EXPECT_EQ(file.Parse(OrvFromUtf8(m_path).c_str(), 1), CMxfFile::ParseFailed);
    EXPECT_EQ(file.GetParseError(), MxfPastEnd);
}

} // namespace
