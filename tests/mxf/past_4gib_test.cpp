// A clip past 4 GiB: a sparse file (holes between the frames that matter, so no disk space is
// needed) whose essence runs past 2^32, with frames written before, across and beyond that mark.
// Compiled into both builds of the reader: 8-bit paths (mxf_tests) and UTF-16 paths with the 64-bit
// plug-in's reader (mxf_tests_w), which read the same file the same way.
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
constexpr uint32_t BigClipFrameBytes = 480000; // DVCPRO HD 1080/59.94
constexpr uint64_t BigClipFrames = 9100;       // 4.37 GB of essence

Bytes BigClipFrame(uint64_t n) {
    return Pattern(BigClipFrameBytes, uint8_t(n * 37 + 1));
}

class Past4GiB : public ::testing::Test {
protected:
    void SetUp() override {
        MxfBuilder b;
        // The index gives the UTF-16 build its frame size; the 8-bit build takes it from the essence's
        // length over the duration, which passes 32 bits here.
        b.HeaderPartition()
            .Fill(1000)
            .Picture(0x02, 0x05, 0, BigClipFrames)
            .Timecode(30, 0, 0)
            .Index(BigClipFrameBytes);
        b.Raw(Bytes(DvEssenceKey.begin(), DvEssenceKey.end()));
        Bytes length = {0x87};
        for (int i = 6; i >= 0; --i)
            length.push_back(uint8_t((BigClipFrames * BigClipFrameBytes) >> (8 * i)));
        b.Raw(length);
        m_essence = b.bytes().size();
        // A name outside ASCII: the UTF-16 build goes through its own path conversion.
        m_path = m_dir / "gro\xC3\x9F.mxf";
        b.Save(m_path);
        const int fd = open(m_path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(m_essence + BigClipFrames * BigClipFrameBytes)), 0);
        for (uint64_t n : Written()) {
            const Bytes frame = BigClipFrame(n);
            ASSERT_EQ(pwrite(fd, frame.data(), frame.size(), off_t(m_essence + n * BigClipFrameBytes)),
                      ssize_t(frame.size()));
        }
        close(fd);
    }
    // The first frame, the one across 2^32, the first wholly beyond it and the last.
    std::vector<uint64_t> Written() const {
        const uint64_t across = (FourGiB - m_essence) / BigClipFrameBytes;
        return {0, across, across + 1, BigClipFrames - 1};
    }
    TempDir m_dir;
    std::string m_path;
    uint64_t m_essence = 0;
};

TEST_F(Past4GiB, FramesBeyondTwoToThe32AreReadWhole) {
    CMxfFile file;
    ASSERT_EQ(file.Parse(OrvFromUtf8(m_path).c_str(), 1), CMxfFile::ParseVideo) << file.GetParseReason();
    EXPECT_EQ(file.GetFormat(), 1);
    EXPECT_EQ(file.GetFrameSize(), BigClipFrameBytes);
    EXPECT_EQ(file.GetDuration(), int64_t(BigClipFrames));
    EXPECT_EQ(file.GetVideoEssenceOffset(), int64_t(m_essence));
    EXPECT_EQ(file.GetVideoEssenceLength(), int64_t(BigClipFrames * BigClipFrameBytes));
    const std::vector<uint64_t> written = Written();
    ASSERT_LT(m_essence + written[1] * BigClipFrameBytes, FourGiB);
    ASSERT_GT(m_essence + (written[1] + 1) * BigClipFrameBytes, FourGiB);
    std::vector<BYTE> frame(BigClipFrameBytes);
    for (uint64_t n : written) {
        ASSERT_EQ(file.ReadFrame(frame.data(), int64_t(n), BigClipFrameBytes), BigClipFrameBytes)
            << "frame " << n;
        EXPECT_TRUE(frame == BigClipFrame(n)) << "frame " << n;
    }
    // A hole reads as zeros; one frame past the end is none.
    ASSERT_EQ(file.ReadFrame(frame.data(), int64_t(written[2] + 1), BigClipFrameBytes), BigClipFrameBytes);
    EXPECT_TRUE(frame == Bytes(BigClipFrameBytes, 0));
    EXPECT_EQ(file.ReadFrame(frame.data(), int64_t(BigClipFrames), BigClipFrameBytes), 0u);
}

// One byte short of its essence past 4 GiB is a copy cut short: it opens with the frames it holds,
// the last one not among them.
TEST_F(Past4GiB, AnEssenceCutShortPast4GiBKeepsItsWholeFrames) {
    const int fd = open(m_path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(m_essence + BigClipFrames * BigClipFrameBytes - 1)), 0);
    close(fd);
    CMxfFile file;
    ASSERT_EQ(file.Parse(OrvFromUtf8(m_path).c_str(), 1), CMxfFile::ParseVideo) << file.GetParseReason();
    EXPECT_TRUE(file.IsEssenceCut());
    EXPECT_EQ(file.GetDuration(), int64_t(BigClipFrames));
    EXPECT_EQ(file.GetVideoEssenceLength(), int64_t(BigClipFrames * BigClipFrameBytes - 1));
    const std::vector<uint64_t> written = Written();
    std::vector<BYTE> frame(BigClipFrameBytes);
    ASSERT_EQ(file.ReadFrame(frame.data(), int64_t(written[2]), BigClipFrameBytes), BigClipFrameBytes);
    EXPECT_TRUE(frame == BigClipFrame(written[2]));
    EXPECT_EQ(file.ReadFrame(frame.data(), int64_t(BigClipFrames - 1), BigClipFrameBytes), 0u);
}

} // namespace
