#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "oracle_skip.h"
#include "CodecInstance.h"
#include "DriverState.h"
#include "driver_test_support.h"
#include "EssenceReader.h"
#include "fifo_guard.h"
#include "MxfWriter.h"
#include "ReferenceBlock.h"
#include "ReferenceFetch.h"
#include "write_support.h"

using namespace drivertest;

namespace {

const char* const BadBlock = "Bad format in video data block, AVI File corrupted?";

struct Fetch : testing::Test {
    CodecInstance instance;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(CompressedFrameBytes);
    TempFolder folder;

    void TearDown() override {
        if (instance.referenceFile >= 0)
            close(instance.referenceFile);
    }
    ReferenceFetchResult Run(const std::vector<uint8_t>& frame, int lastAvcCode = 0) {
        return FetchReferencedFrame(instance, frame.data(), frame.size(), buffer.data(), buffer.size(),
                                    lastAvcCode);
    }
    // A file of `bytes` bytes, each the low byte of its offset's 1/7.
    std::string Pattern(const std::string& name, size_t bytes) {
        std::vector<uint8_t> data(bytes);
        for (size_t i = 0; i < bytes; ++i)
            data[i] = uint8_t(i / 7);
        WriteBytes(folder.File(name), data);
        return folder.File(name);
    }
    static uint8_t At(size_t offset) { return uint8_t(offset / 7); }
};

} // namespace

TEST_F(Fetch, ReadsTheFrameAtTheOffsetAndKeepsTheFileOpen) {
    std::string path = Pattern("File1.qnlt", 110 + 3 * 120000);
    uint64_t opens = ReferenceFileOpenCount();
    for (int n : {2, 0, 1}) {
        ReferenceFetchResult r = Run(MakeReferenceFrame(5, path, 110 + uint64_t(n) * 120000, 120000));
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.bytes, 120000u);
        EXPECT_EQ(r.frameFormat, 5);
        EXPECT_EQ(r.path, path);
        EXPECT_EQ(buffer[0], At(110 + size_t(n) * 120000));
        EXPECT_EQ(buffer[119999], At(110 + size_t(n) * 120000 + 119999));
    }
    EXPECT_EQ(ReferenceFileOpenCount(), opens + 1);
    EXPECT_STREQ(instance.referencePath, path.c_str());

    // Another file closes this one and opens the other; coming back opens the first again.
    std::string other = Pattern("File2.qnlt", 110 + 120000);
    int before = OpenDescriptorCount();
    ASSERT_TRUE(Run(MakeReferenceFrame(5, other, 110)).ok);
    ASSERT_TRUE(Run(MakeReferenceFrame(5, path, 110)).ok);
    EXPECT_EQ(ReferenceFileOpenCount(), opens + 3);
    EXPECT_EQ(OpenDescriptorCount(), before);
}

// A size of 0 in the proxy header means the frame bytes of the FrameFormat.
TEST_F(Fetch, SizeFromTheFrameFormatWhenTheHeaderHasNone) {
    std::string path = Pattern("a.qnlt", 110 + 480000);
    ReferenceFetchResult r = Run(MakeReferenceFrame(1, path, 110, 0));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 480000u);
}

TEST_F(Fetch, ErrorTexts) {
    std::string qnlt = Pattern("x.qnlt", 1000);
    std::string mxf = Pattern("x.MXF", 1000);
    struct Case {
        const char* what;
        std::string path;
        uint64_t offset;
        int format;
        uint32_t size;
        const char* message;
        const char* detail;
        bool pathShown;
    } cases[] = {
        {"path starts with 0", "0000", 0, 5, 0, "", "", false},
        {"missing MXF", folder.File("gone.MXF"), 0, 5, 0, "Could not open MXF file", "File moved or deleted?",
         true},
        {"missing mxf", folder.File("gone.mxf"), 0, 5, 0, "Could not open MXF file", "File moved or deleted?",
         true},
        {"missing qnlt", folder.File("gone.qnlt"), 0, 5, 0, "Could not open .qnlt (quenlith) file",
         "File moved or deleted?", true},
        {"qnlt wins", folder.File("gone.MXF.qnlt"), 0, 5, 0, "Could not open .qnlt (quenlith) file",
         "File moved or deleted?", true},
        {"other file", folder.File("gone.avi"), 0, 5, 0, "", "File moved or deleted?", true},
        {"index MXF", mxf, 1ull << 63, 5, 0, "Could not index into MXF file", "File corrupted?", true},
        {"index qnlt", qnlt, ~0ull, 5, 0, "Could not index into .qnlt (quenlith) file", "File corrupted?",
         true},
        {"read MXF", mxf, 500, 5, 0, "Could not read data from MXF file", "", true},
        {"read qnlt", qnlt, 0, 5, 0, "Could not read data from .qnlt (quenlith) file", "", true},
        {"format without frame bytes", qnlt, 0, 11, 0, BadBlock, "", true},
        {"size beyond the buffer", qnlt, 0, 3, 576001, BadBlock, "", true},
        {"AVC-Intra size without a frame", qnlt, 32768, 40, 512, BadBlock, "", true},
    };
    for (const Case& c : cases) {
        ReferenceFetchResult r = Run(MakeReferenceFrame(c.format, c.path, c.offset, c.size));
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
        EXPECT_EQ(r.detail, c.detail) << c.what;
        EXPECT_EQ(!r.path.empty(), c.pathShown) << c.what;
        if (c.pathShown) {
            EXPECT_EQ(r.path, c.path) << c.what;
        }
    }
}

TEST_F(Fetch, PathOf250IsTakenAnd251Refused) {
    std::string base = folder.File("");
    std::string name250 = base + std::string(250 - base.size() - 5, 'n') + ".qnlt";
    ASSERT_EQ(name250.size(), 250u);
    Pattern(name250.substr(base.size()), 110 + 120000);
    ReferenceFetchResult r = Run(MakeReferenceFrame(5, name250, 110));
    EXPECT_TRUE(r.ok) << r.message;

    // The bound is in bytes: a name of two-, three- and four-byte characters (and spaces and quotes)
    // 250 bytes long is taken and its file read; the writer refuses one a byte longer.
    for (const std::string filler : {"\xC3\xA9", "\xE2\x9C\x93 ", "\xF0\x9F\x8E\xA5'\""}) {
        SCOPED_TRACE(filler);
        std::string name = base;
        while (name.size() + filler.size() <= 250 - 5)
            name += filler;
        name += std::string(250 - 5 - name.size(), 'u') + ".qnlt";
        ASSERT_EQ(name.size(), 250u);
        Pattern(name.substr(base.size()), 110 + 7 * 1000 + 120000);
        r = Run(MakeReferenceFrame(5, name, 110 + 7 * 1000));
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(buffer[0], At(110 + 7 * 1000));
        std::vector<uint8_t> frame(CompressedFrameBytes);
        const uint8_t tail[4] = {};
        const size_t proxyLength = MakeReferenceFrame(5, name, 110).size() - ReferenceBlockBytes;
        EXPECT_EQ(PackReferenceBlock(frame.data(), frame.size(), proxyLength, 110, name, tail),
                  proxyLength + ReferenceBlockBytes);
        EXPECT_EQ(PackReferenceBlock(frame.data(), frame.size(), proxyLength, 110, name + "u", tail), 0u);
    }

    std::vector<uint8_t> frame = MakeReferenceFrame(5, name250, 110);
    size_t proxyLength = frame.size() - ReferenceBlockBytes;
    frame[proxyLength + ReferencePathOffset + 250] = 'x'; // the path runs on into the tail
    r = Run(frame);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, BadBlock);
    EXPECT_EQ(r.detail, "");
}

// A frame of the Red quality has an all-zero block: right after begin its empty path meets the
// empty remembered path with no file open.
TEST_F(Fetch, RedQualityFrame) {
    std::vector<uint8_t> frame = MakeReferenceFrame(1, "", 0);
    size_t proxyLength = frame.size() - ReferenceBlockBytes;
    std::memset(frame.data() + proxyLength, 0, ReferenceBlockBytes);
    ReferenceFetchResult r = Run(frame);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.detail, "File corrupted or AVI rendered in Quenlith Red?");
    EXPECT_TRUE(r.path.empty());
}

// The proxy length and the block must lie inside the chunk.
TEST_F(Fetch, DamagedChunksAreRefused) {
    std::string path = Pattern("d.qnlt", 110 + 120000);
    std::vector<uint8_t> frame = MakeReferenceFrame(5, path, 110);
    std::vector<uint8_t> cut(frame.begin(), frame.end() - 1);
    EXPECT_EQ(Run(cut).message, BadBlock);
    std::vector<uint8_t> longProxy = frame;
    uint32_t huge = 0x7FFFFFF0;
    std::memcpy(longProxy.data() + 12, &huge, 4);
    EXPECT_EQ(Run(longProxy).message, BadBlock);
    EXPECT_EQ(Run(std::vector<uint8_t>(frame.begin(), frame.begin() + 3)).message, BadBlock);
    std::vector<uint8_t> notReference = frame;
    notReference[1] = 0x05;
    EXPECT_EQ(Run(notReference).message, BadBlock);
}

// After an open, seek or read failure the path is forgotten and the next frame opens the file anew.
TEST_F(Fetch, FailuresForgetTheFile) {
    std::string path = Pattern("f.qnlt", 110 + 120000);
    ASSERT_TRUE(Run(MakeReferenceFrame(5, path, 110)).ok);
    uint64_t opens = ReferenceFileOpenCount();
    EXPECT_FALSE(Run(MakeReferenceFrame(5, path, 120000)).ok);
    EXPECT_EQ(instance.referenceFile, -1);
    EXPECT_STREQ(instance.referencePath, "");
    EXPECT_TRUE(Run(MakeReferenceFrame(5, path, 110)).ok);
    EXPECT_EQ(ReferenceFileOpenCount(), opens + 1);

    EXPECT_FALSE(Run(MakeReferenceFrame(5, folder.File("none.qnlt"), 0)).ok);
    EXPECT_STREQ(instance.referencePath, "");
}

// A reference to a FIFO or a folder is a file that cannot be opened, and nothing waits on it.
TEST_F(Fetch, OnlyARegularFileIsOpened) {
    const std::string fifo = folder.File("0001AA.MXF");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string dir = folder.File("CLIP.MXF");
    std::filesystem::create_directory(dir);
    for (const std::string& path : {fifo, dir}) {
        ReferenceFetchResult r;
        EXPECT_TRUE(testtools::ReturnsWithoutWaitingOn(fifo, [&] {
            r = Run(MakeReferenceFrame(5, path, 0));
        })) << path;
        EXPECT_FALSE(r.ok) << path;
        EXPECT_EQ(r.message, "Could not open MXF file") << path;
        EXPECT_EQ(instance.referenceFile, -1);
        EXPECT_STREQ(instance.referencePath, "");
    }
}

// AVC-Intra essence starts at 32768 with a 512-byte header in front of frame 0.
TEST_F(Fetch, AvcIntraHeaderRules) {
    constexpr uint32_t first = 512 + 4000; // header and frame 0
    std::string path = Pattern("avc.MXF", 32768 + first + 3 * 4000);
    // New code at 32768: header and frame in one read of the full size.
    ReferenceFetchResult r = Run(MakeReferenceFrame(36, path, 32768, first), 0);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.bytes, first);
    EXPECT_EQ(r.headerFlag, 1);
    EXPECT_EQ(buffer[0], At(32768));
    EXPECT_EQ(buffer[first - 1], At(32768 + first - 1));
    // Same code at 32768: the frame without the header, from 33280.
    r = Run(MakeReferenceFrame(36, path, 32768, first), 36);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, first - 512);
    EXPECT_EQ(r.headerFlag, 0);
    EXPECT_EQ(buffer[0], At(33280));
    // New code elsewhere: the header from 32768, then the frame behind it.
    uint64_t frame2 = 32768 + first + 4000;
    r = Run(MakeReferenceFrame(37, path, frame2, first), 36);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, first);
    EXPECT_EQ(r.headerFlag, 1);
    EXPECT_EQ(buffer[0], At(32768));
    EXPECT_EQ(buffer[511], At(32768 + 511));
    EXPECT_EQ(buffer[512], At(frame2));
    EXPECT_EQ(buffer[first - 1], At(frame2 + 3999));
    // Same code elsewhere: the frame alone.
    r = Run(MakeReferenceFrame(37, path, frame2, first), 37);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 4000u);
    EXPECT_EQ(buffer[0], At(frame2));
}

// Frames of a P2 file written by the MXF writer, found at 32768 + n x frame bytes.
TEST_F(Fetch, FramesOfAnMxfFile) {
    if (!HaveTool("ffmpeg"))
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    std::vector<std::vector<uint8_t>> frames = DifFrames(1);
    ASSERT_EQ(frames.size(), 3u);
    std::string path = folder.File("0001AB.MXF");
    mxfwrite::ClipOptions options;
    options.format = 1;
    ASSERT_TRUE(mxfwrite::WriteVideoClip(path, frames, options));

    for (int n : {1, 2, 0}) {
        ReferenceFetchResult r =
            Run(MakeReferenceFrame(1, path, uint64_t(MxfWriter::EssenceOffset) + n * 480000u, 480000));
        ASSERT_TRUE(r.ok) << r.message;
        ASSERT_EQ(r.bytes, 480000u);
        EXPECT_EQ(std::memcmp(buffer.data(), frames[size_t(n)].data(), 480000), 0) << n;
    }

    // The essence reader finds the same frames by arithmetic.
    CloseMxfEssence();
    MxfEssenceInfo info;
    ASSERT_EQ(OpenMxfEssence(path.c_str(), info), 1);
    EXPECT_EQ(info.duration, 3);
    EXPECT_EQ(info.frameSize, 480000);
    EXPECT_EQ(info.height, 1080);
    EXPECT_EQ(info.frameFormat, 1);
    ASSERT_TRUE(ReadMxfFrame(2, 1920, 1080));
    EXPECT_EQ(std::memcmp(MxfFrameData(), frames[2].data(), 480000), 0);
    EXPECT_EQ(MxfFrameFormat(), 1);
    CloseMxfEssence();
}

// Frames appended to a side file are found again through their reference frames.
TEST_F(Fetch, FramesOfASideFile) {
    std::string path = folder.File("File3.qnlt");
    int fd = CreateQnltFile(path.c_str());
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> frame(240000);
    std::vector<uint64_t> offsets;
    for (int i = 0; i < 3; ++i) {
        offsets.push_back(uint64_t(lseek(fd, 0, SEEK_CUR)));
        std::memset(frame.data(), 0x40 + i, frame.size());
        ASSERT_EQ(write(fd, frame.data(), frame.size()), ssize_t(frame.size()));
    }
    ASSERT_TRUE(FinishQnltFile(fd, 3, 240000));
    EXPECT_EQ(offsets[2], 110u + 2u * 240000u);
    for (int i : {2, 0, 1}) {
        ReferenceFetchResult r = Run(MakeReferenceFrame(2, path, offsets[size_t(i)], 240000));
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(buffer[0], 0x40 + i);
        EXPECT_EQ(buffer[239999], 0x40 + i);
    }
}
