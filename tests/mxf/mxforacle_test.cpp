// The reader against independent tools: DIF frames from ffmpeg's DV encoder and AVC-Intra streams
// from x264 are wrapped in P2-like files; what CMxfFile reads back must be the tools' own frames,
// and ffprobe/ffmpeg must see in them the geometry the reader's FrameFormat claims.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "oracle_skip.h"
#include "mxf_builder.h"
#include "MxfFile.h"
#include "test_tools.h"

using namespace mxftest;

namespace {

// Folder that holds the tool-made DIF and AVC-Intra fixtures; EnsureFixtures makes it when absent,
// and every test below reads from it.
const std::string Fixtures = ORV_FIXTURE_DIR;

// Runs the command through the shell and returns all of its standard output; standard error is
// caught only when the command redirects it, as the ffmpeg call below does with 2>&1. If popen
// fails, the result is empty and status is left as the caller set it.
std::string RunCommand(const std::string& command, int* status = nullptr) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    std::string out;
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        out.append(buffer, n);
    // release() hands the stream to this explicit pclose so the deleter does not close it a second
    // time; the value stored is pclose's wait status, which is 0 only for a command that exited
    // with 0.
    int rc = pclose(pipe.release());
    if (status)
        *status = rc;
    return out;
}

// Makes the tool-made fixtures once, whichever test asks first; the lock keeps parallel test
// processes from making them twice.
void EnsureFixtures() {
    // Per process only: each test process checks and makes the fixtures at most once.
    static bool made = false;
    if (made)
        return;
    // Set before anything is made, so a failing script is not run again by later tests in the same
    // process.
    made = true;
    bool all = true;
    // The codes here must match the instantiated parameter lists below; if any one file is
    // missing, both scripts run.
    for (int code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})
        all = all && std::filesystem::exists(Fixtures + "/dif-" + std::to_string(code) + ".dif");
    for (int code : {33, 36, 38, 43})
        all = all && std::filesystem::exists(Fixtures + "/avci-" + std::to_string(code) + ".264");
    if (all)
        return;
    std::filesystem::create_directories(Fixtures);
    // The exclusive flock blocks until another process holding the lock closes its descriptor; if
    // the lock file cannot be opened, the scripts run without it.
    int lock = open((Fixtures + "/.mxf-fixtures.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    std::string scripts = std::string(ORV_SOURCE_DIR) + "/scripts/";
    // The scripts' output is thrown away and their exit codes are not checked.
    std::system((scripts + "make-dif-fixtures " + Fixtures + " >/dev/null").c_str());
    std::system((scripts + "make-avci-fixtures " + Fixtures + " >/dev/null").c_str());
    if (lock >= 0)
        close(lock);
}

bool HaveTools() {
    // command -v exits with non-zero for a name not on PATH, so both tools must be found for this
    // to return true.
    return std::system("command -v ffprobe >/dev/null && command -v x264 >/dev/null") == 0;
}

// "width height frames" as ffprobe counts them by decoding.
std::string Probe(const std::string& path) {
    // -count_frames makes ffprobe decode the stream, and csv with p=0 and s=x gives one line such
    // as 720x480x4 for a 720 by 480 stream of 4 frames.
    return RunCommand(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=width,height,nb_read_frames "
        "-of csv=p=0:s=x '" +
        path + "'");
}

// One size per ffprobe packet, in stream order; reading stops at the first token that is not a
// number.
std::vector<uint32_t> PacketSizes(const std::string& path) {
    std::istringstream in(
        RunCommand("ffprobe -v error -show_entries packet=size -of csv=p=0 '" + path + "'"));
    std::vector<uint32_t> sizes;
    uint32_t size;
    while (in >> size)
        sizes.push_back(size);
    return sizes;
}

// code is both the format the reader must report and the index into FrameBytesTable; b13 and b14
// are handed to Picture as they stand.
struct DvLabel {
    int code;
    uint8_t b13, b14;
};

class DifFromFfmpeg : public ::testing::TestWithParam<DvLabel> {
protected:
    // The tool check comes first, so the fixture scripts run only where the tools are found.
    void SetUp() override {
        if (!HaveTools())
            ORV_ORACLE_MISSING() << "ffmpeg tools not on PATH";
        EnsureFixtures();
    }
};

TEST_P(DifFromFfmpeg, FramesReadBackAreFfmpegs) {
    const DvLabel& c = GetParam();
    Bytes dif = testtools::ReadBytes(Fixtures + "/dif-" + std::to_string(c.code) + ".dif");
    ASSERT_FALSE(dif.empty());
    // The fixture must hold whole frames: at 1000 bytes a frame, a 3000-byte file gives 3 frames,
    // and a 3001-byte file fails here.
    const uint32_t frameBytes = static_cast<uint32_t>(FrameBytesTable[c.code]);
    ASSERT_EQ(dif.size() % frameBytes, 0u);
    const uint64_t frames = dif.size() / frameBytes;
    TempDir dir;
    MxfBuilder b;
    // All frames go into one DV-keyed essence element, and the picture descriptor's duration is
    // set to the frame count.
    b.HeaderPartition()
        .Fill(1000)
        .Picture(c.b13, c.b14, 0, frames)
        .Timecode(30, 0, 0)
        .Essence(DvEssenceKey, dif);
    b.Save(dir / "v.mxf");
    CMxfFile file;
    ASSERT_EQ(file.Parse(OrvFromUtf8(dir / "v.mxf").c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_EQ(file.GetFormat(), c.code);
    EXPECT_EQ(file.GetFrameSize(), frameBytes);
    Bytes readBack;
    std::vector<BYTE> frame(frameBytes);
    for (uint64_t n = 0; n < frames; ++n) {
        // Every frame must come back at the full table size, and the frames joined in order must
        // equal the fixture byte for byte.
        ASSERT_EQ(file.ReadFrame(frame.data(), static_cast<int64_t>(n), frameBytes), frameBytes);
        readBack.insert(readBack.end(), frame.begin(), frame.end());
    }
    // Index frames is one past the last frame, so nothing is read.
    EXPECT_EQ(file.ReadFrame(frame.data(), static_cast<int64_t>(frames), frameBytes), 0u);
    ASSERT_EQ(readBack, dif);
    // The frames read back are written as a raw DV stream, so that ffprobe decodes what the reader
    // returned rather than the MXF file.
    WriteFile(dir / "back.dv", readBack);
    // ffmpeg reports the coded size of DV frames.
    std::string expected = std::to_string(file.GetCodedWidth()) + "x" + std::to_string(file.GetHeight()) +
                           "x" + std::to_string(frames) + "\n";
    EXPECT_EQ(Probe(dir / "back.dv"), expected);
}

// One instance per code, named Code1 to Code10; the list must stay in step with the DIF codes in
// EnsureFixtures.
INSTANTIATE_TEST_SUITE_P(AllDvCodes, DifFromFfmpeg,
                         ::testing::Values(DvLabel{1, 2, 5}, DvLabel{2, 2, 7}, DvLabel{3, 2, 6},
                                           DvLabel{4, 2, 8}, DvLabel{5, 1, 1}, DvLabel{6, 1, 2},
                                           DvLabel{7, 2, 4}, DvLabel{8, 2, 3}, DvLabel{9, 2, 2},
                                           DvLabel{10, 2, 1}),
                         [](const ::testing::TestParamInfo<DvLabel>& info) {
                             return "Code" + std::to_string(info.param.code);
                         });

// code is the format the reader must report; b14 and b15 follow 0x32 as Picture's second and third
// arguments.
struct AvcLabel {
    int code;
    uint8_t b14, b15;
};

class AvcIntraFromX264 : public ::testing::TestWithParam<AvcLabel> {
protected:
    void SetUp() override {
        if (!HaveTools())
            ORV_ORACLE_MISSING() << "ffmpeg tools not on PATH";
        EnsureFixtures();
    }
    std::string Stream() const { return Fixtures + "/avci-" + std::to_string(GetParam().code) + ".264"; }
};

TEST_P(AvcIntraFromX264, FramesFollowTheIndex) {
    const AvcLabel& c = GetParam();
    Bytes stream = testtools::ReadBytes(Stream());
    // The x264 fixture must hold exactly two packets whose sizes add up to the whole file, so the
    // two index entries split the stream with no bytes left over.
    std::vector<uint32_t> sizes = PacketSizes(Stream());
    ASSERT_EQ(sizes.size(), 2u);
    ASSERT_EQ(sizes[0] + sizes[1], stream.size());
    TempDir dir;
    MxfBuilder b;
    // Each frame's size comes from an index entry rather than from the essence, with the duration
    // set to 2.
    b.HeaderPartition()
        .Picture(0x32, c.b14, c.b15, 2)
        .Index(sizes[0])
        .Index(sizes[1])
        .Essence(AvcEssenceKey, stream);
    b.Save(dir / "a.mxf");
    CMxfFile file;
    ASSERT_EQ(file.Parse(OrvFromUtf8(dir / "a.mxf").c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_EQ(file.GetFormat(), c.code);
    // AVC-Intra codes have no fixed frame size in the table, so ReadFrame can only take its sizes
    // from the index.
    EXPECT_EQ(FrameBytesTable[file.GetFormat()], VariableFrameBytes);
    Bytes readBack;
    // A 1 MiB buffer, larger than either frame; ReadFrame returns the bytes it wrote, and only
    // those are kept.
    std::vector<BYTE> frame(1 << 20);
    for (int n = 0; n < 2; ++n) {
        DWORD got = file.ReadFrame(frame.data(), n, static_cast<DWORD>(frame.size()));
        ASSERT_EQ(got, sizes[static_cast<size_t>(n)]);
        readBack.insert(readBack.end(), frame.begin(), frame.begin() + got);
    }
    ASSERT_EQ(readBack, stream);
    WriteFile(dir / "back.264", readBack);
    std::string expected =
        std::to_string(file.GetCodedWidth()) + "x" + std::to_string(file.GetHeight()) + "x2\n";
    EXPECT_EQ(Probe(dir / "back.264"), expected);
    int status = -1;
    // A full decode to the null muxer with standard error merged into the output: exit status 0
    // and no text mean ffmpeg found no error in the reassembled stream.
    std::string errors =
        RunCommand("ffmpeg -v error -i '" + (dir / "back.264") + "' -f null - 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors, "");
}

// Adding one byte to the first index entry makes the sizes overrun the element, for example 5001 +
// 4000 bytes against 9000; Parse must refuse the file up front with MxfFrameSizeMismatch.
TEST_P(AvcIntraFromX264, IndexSizesThatOverrunTheEssenceAreRefused) {
    const AvcLabel& c = GetParam();
    Bytes stream = testtools::ReadBytes(Stream());
    std::vector<uint32_t> sizes = PacketSizes(Stream());
    ASSERT_EQ(sizes.size(), 2u);
    TempDir dir;
    MxfBuilder b;
    b.HeaderPartition()
        .Picture(0x32, c.b14, c.b15, 2)
        .Index(sizes[0] + 1)
        .Index(sizes[1])
        .Essence(AvcEssenceKey, stream);
    b.Save(dir / "a.mxf");
    CMxfFile file;
    EXPECT_EQ(file.Parse(OrvFromUtf8(dir / "a.mxf").c_str(), 1), CMxfFile::ParseFailed);
    EXPECT_EQ(file.GetParseError(), MxfFrameSizeMismatch);
}

// The same four codes that EnsureFixtures checks for AVC-Intra streams.
INSTANTIATE_TEST_SUITE_P(X264, AvcIntraFromX264,
                         ::testing::Values(AvcLabel{33, 0x21, 0x02}, AvcLabel{36, 0x21, 0x08},
                                           AvcLabel{38, 0x31, 0x01}, AvcLabel{43, 0x31, 0x09}),
                         [](const ::testing::TestParamInfo<AvcLabel>& info) {
                             return "Code" + std::to_string(info.param.code);
                         });

} // namespace
