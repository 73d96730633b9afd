// Frames past 4 GiB for the codec: the essence reader walking a sparse P2-like file whose essence
// runs past 2^32, and reference frames whose offsets lie beyond it, in such a file and in a side
// file. The files are sparse (frames written only where the test reads), so no disk space is needed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "CodecInstance.h"
#include "DriverState.h"
#include "EssenceReader.h"
#include "ReferenceFetch.h"
#include "driver_test_support.h"
#include "mxf_builder.h"

using namespace drivertest;

namespace {

constexpr uint64_t FourGiB = uint64_t(1) << 32;

std::vector<uint8_t> FrameOf(size_t bytes, uint64_t n) {
    std::vector<uint8_t> frame(bytes);
    for (size_t i = 0; i < bytes; ++i)
        frame[i] = uint8_t(i * 7 + n * 31 + 1);
    return frame;
}

// Writes frame n of frameBytes at offset essence + n x frameBytes.
void PutFrame(const std::string& path, uint64_t essence, size_t frameBytes, uint64_t n) {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> frame = FrameOf(frameBytes, n);
    EXPECT_EQ(pwrite(fd, frame.data(), frame.size(), off_t(essence + n * frameBytes)), ssize_t(frame.size()));
    close(fd);
}

void Extend(const std::string& path, uint64_t size) {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, off_t(size)), 0);
    close(fd);
}

struct Past4GiB : testing::Test {
    void SetUp() override { CloseMxfEssence(); }
    void TearDown() override {
        CloseMxfEssence();
        if (instance.referenceFile >= 0)
            close(instance.referenceFile);
    }
    ReferenceFetchResult Fetch(int format, const std::string& path, uint64_t offset, uint32_t bytes) {
        const std::vector<uint8_t> frame = MakeReferenceFrame(format, path, offset, bytes);
        return FetchReferencedFrame(instance, frame.data(), frame.size(), buffer.data(), buffer.size(), 0);
    }
    CodecInstance instance;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(CompressedFrameBytes);
    TempFolder folder;
};

// A DVCPRO HD 1080/59.94 clip of 9100 frames: 4.37 GB of essence.
TEST_F(Past4GiB, MxfFramesBeyondTwoToThe32) {
    constexpr uint64_t Frames = 9100;
    constexpr size_t FrameBytes = 480000;
    using namespace mxftest;
    MxfBuilder b;
    b.HeaderPartition().Fill(1000).Picture(0x02, 0x05, 0, Frames, 30000, 1001, 540, 1920);
    b.Raw(Bytes(DvEssenceKey.begin(), DvEssenceKey.end()));
    Bytes length = {0x87};
    for (int i = 6; i >= 0; --i)
        length.push_back(uint8_t((Frames * FrameBytes) >> (8 * i)));
    b.Raw(length);
    const uint64_t essence = b.bytes().size();
    const std::string path = folder.File("0001AB.MXF");
    b.Save(path);
    Extend(path, essence + Frames * FrameBytes);
    // The frame across 2^32, the first wholly beyond it and the last.
    const uint64_t across = (FourGiB - essence) / FrameBytes;
    for (uint64_t n : {across, across + 1, Frames - 1})
        PutFrame(path, essence, FrameBytes, n);

    MxfEssenceInfo info;
    ASSERT_EQ(OpenMxfEssence(path.c_str(), info), 1);
    EXPECT_EQ(info.duration, int64_t(Frames));
    EXPECT_EQ(info.frameSize, int(FrameBytes));
    for (uint64_t n : {across, across + 1, Frames - 1}) {
        ASSERT_TRUE(ReadMxfFrame(int64_t(n), 1920, 1080)) << n;
        EXPECT_EQ(std::memcmp(MxfFrameData(), FrameOf(FrameBytes, n).data(), FrameBytes), 0) << n;
        EXPECT_EQ(MxfFrameFormat(), 1);
    }
    EXPECT_FALSE(ReadMxfFrame(int64_t(Frames), 1920, 1080));

    for (uint64_t n : {Frames - 1, across + 1, across}) {
        const ReferenceFetchResult r = Fetch(1, path, essence + n * FrameBytes, FrameBytes);
        ASSERT_TRUE(r.ok) << r.message << " " << r.detail;
        ASSERT_EQ(r.bytes, FrameBytes);
        EXPECT_EQ(std::memcmp(buffer.data(), FrameOf(FrameBytes, n).data(), FrameBytes), 0) << n;
    }
    // A reference past the end of the file reads nothing.
    EXPECT_FALSE(Fetch(1, path, essence + Frames * FrameBytes, FrameBytes).ok);
}

// A side file of 17,900 DVCPRO HD 720/59.94 frames (4.3 GB): its length and duration are written
// past 32 bits, and reference frames find the frames beyond 2^32.
TEST_F(Past4GiB, SideFileFramesBeyondTwoToThe32) {
    constexpr int Frames = 17900;
    constexpr size_t FrameBytes = 240000;
    const std::string path = folder.File("File1.qnlt");
    const int fd = CreateQnltFile(path.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(QnltFirstFrameOffset + uint64_t(Frames) * FrameBytes)), 0);
    ASSERT_TRUE(FinishQnltFile(fd, Frames, int(FrameBytes)));
    const uint64_t essence = QnltFirstFrameOffset;
    const uint64_t across = (FourGiB - essence) / FrameBytes;
    for (uint64_t n : {across, across + 1, uint64_t(Frames) - 1})
        PutFrame(path, essence, FrameBytes, n);

    for (uint64_t n : {across + 1, uint64_t(Frames) - 1, across}) {
        const ReferenceFetchResult r = Fetch(2, path, essence + n * FrameBytes, FrameBytes);
        ASSERT_TRUE(r.ok) << r.message << " " << r.detail;
        ASSERT_EQ(r.bytes, FrameBytes);
        EXPECT_EQ(std::memcmp(buffer.data(), FrameOf(FrameBytes, n).data(), FrameBytes), 0) << n;
    }

    // The essence reader walks the side file as it walks a camera file.
    MxfEssenceInfo info;
    ASSERT_EQ(OpenMxfEssence(path.c_str(), info), 1);
    EXPECT_EQ(info.duration, Frames);
    EXPECT_EQ(info.frameSize, int(FrameBytes));
    ASSERT_TRUE(ReadMxfFrame(Frames - 1, 1280, 720));
    EXPECT_EQ(std::memcmp(MxfFrameData(), FrameOf(FrameBytes, Frames - 1).data(), FrameBytes), 0);
}

} // namespace
