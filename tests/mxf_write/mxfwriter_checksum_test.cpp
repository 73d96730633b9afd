// Whole files pinned by their SHA-256: with its UIDs and clock pinned, the writer makes the same
// bytes on every run, so any change of layout shows up here. A checksum is only trusted together
// with the outside readers' view of the same file: ffprobe reads it without a complaint and counts
// its frames, mediainfo sees a complete OP-Atom file of the right frame or sample count.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "oracle_skip.h"
#include "FrameFormat.h"
#include "MxfWriter.h"
#include "sha256.h"
#include "synthetic_dif.h"
#include "write_support.h"

using namespace mxfwrite;
using testtools::Sha256Hex;
using testtools::Sha256OfFile;
using testtools::SyntheticDifFrame;

namespace {

using testtools::Flat;

// UIDs counted up from a fixed pattern, and one fixed instant.
MxfWriterSources PinnedSources() {
    auto next = std::make_shared<uint32_t>(0);
    MxfWriterSources s;
    s.makeUid = [next](uint8_t out[16]) {
        const uint32_t n = (*next)++;
        for (int i = 0; i < 16; ++i)
            out[i] = uint8_t(0xA0 + i);
        out[12] = uint8_t(n >> 24);
        out[13] = uint8_t(n >> 16);
        out[14] = uint8_t(n >> 8);
        out[15] = uint8_t(n);
    };
    s.now = [] {
        MxfDateTime t;
        t.year = 2024;
        t.month = 5;
        t.day = 17;
        t.hour = 9;
        t.minute = 30;
        t.second = 15;
        t.milliseconds = 250;
        return t;
    };
    return s;
}

bool HaveChecksumOracles() {
    return HaveTool("ffprobe") && HaveTool("mediainfo");
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(Sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two blocks, the padding spilling into the second.
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(two.data()), two.size()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, AgreesWithSha256sumOnAFile) {
    if (!HaveTool("sha256sum"))
        ORV_ORACLE_MISSING() << "sha256sum missing";
    TempFolder folder;
    const std::string path = folder.File("bytes.bin");
    std::vector<uint8_t> bytes(200003);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 131 + (i >> 9));
    WriteBytes(path, bytes);
    const std::string tool = RunCommand("sha256sum " + Quote(path));
    EXPECT_EQ(tool.substr(0, 64), Sha256OfFile(path));
    EXPECT_EQ(Sha256OfFile(path), Sha256Hex(bytes));
}

struct VideoCase {
    const char* name;
    int format;
    int num, den;
    const char* rate; // as ffprobe prints r_frame_rate
    const char* sha256;
};
const VideoCase VideoCases[] = {
    {"HD1080_5994", 1, 30000, 1001, "30000/1001",
     "efd7d2c59f472b96fae9c662a9e4bab29231aa18a02daabaa8135157187c7323"},
    {"HD720_5994", 2, 60000, 1001, "60000/1001",
     "b67f2908f5b48948fc5f36bd2faef726aa7c9c60220f5c32bdf7386d9ec40f55"},
    {"HD1080_50", 3, 25, 1, "25/1", "b7cc0c5f555fb9b47fb963ab774b04734cc2271230a7c468ceada522556bcce9"},
    {"HD720_50", 4, 50, 1, "50/1", "14b1d5e250070cecea8dda773215051ace769c3d39165f3574afd358bd5b2a45"},
    {"DV525", 5, 30000, 1001, "30000/1001",
     "e0b5decef57a84691303d05034b0d78cfe2f12057f5a7f6967f1b2366ddb3ba3"},
    {"DV625", 6, 25, 1, "25/1", "b9826dcd6a9358790daf46ab2308f4f9b59af950a121f515c4e0c6c37848ab4e"},
    {"DV50_625", 7, 25, 1, "25/1", "1cb102e9688e8769348eb9a1b281e6c5512b75724c6c5713e01bf5168a1fcaf9"},
    {"DV50_525", 8, 30000, 1001, "30000/1001",
     "42cac36a1fe04cd3a70c74971a1297728b1a6ba21fbea8c8b545552237fd038e"},
    {"DVCPRO625", 9, 25, 1, "25/1", "64f1189ba3f17a28e9e4867ed9ebe4036cdad3151aacf1f848f8651e0e3334fd"},
    {"DVCPRO525", 10, 30000, 1001, "30000/1001",
     "fb72e7368140471ba89f03fdbab02412f05f7c95c4dbd6d787db1af0185f4ba4"},
};
constexpr int PinnedFrames = 4;

class PinnedVideoFile : public ::testing::TestWithParam<VideoCase> {
protected:
    void SetUp() override {
        if (!HaveChecksumOracles())
            ORV_ORACLE_MISSING() << "ffprobe or mediainfo missing";
    }
    TempFolder folder;
    std::string path = folder.File("0001AA.MXF");
};

TEST_P(PinnedVideoFile, SameBytesEveryRunAndReadable) {
    const VideoCase c = GetParam();
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < PinnedFrames; ++i)
        frames.push_back(SyntheticDifFrame(c.format, i));
    ASSERT_EQ(frames[0].size(), size_t(FrameBytesTable[c.format]));
    const MxfWriterSources sources = PinnedSources();
    // The writer's DIF timecode goes into every frame: it starts at 00:00:00:00.
    ASSERT_TRUE(WriteVideoClip(path, frames,
                               {.format = c.format,
                                .rateNumerator = c.num,
                                .rateDenominator = c.den,
                                .sources = &sources,
                                .timecode = Timecode(0, 0, 0, 0)}));

    int status = 0;
    const std::string probe = RunCommand(
        "ffprobe -v error -f mxf -count_frames -show_streams -show_format -of flat " + Quote(path) + " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << probe;
    EXPECT_EQ(probe.find("error"), std::string::npos) << probe;
    EXPECT_EQ(Flat(probe, "streams.stream.0.codec_name"), "dvvideo");
    EXPECT_EQ(Flat(probe, "streams.stream.0.nb_read_frames"), std::to_string(PinnedFrames));
    EXPECT_EQ(Flat(probe, "streams.stream.0.r_frame_rate"), c.rate);
    const std::string info =
        RunCommand("mediainfo --Inform='General;%Format%|%Format_Profile%|%Format_Settings%' " + Quote(path) +
                   " && mediainfo --Inform='Video;%Format%|%FrameCount%' " + Quote(path));
    EXPECT_NE(info.find("MXF|OP-Atom|Closed / Complete"), std::string::npos) << info;
    EXPECT_NE(info.find("DV|" + std::to_string(PinnedFrames)), std::string::npos) << info;

    EXPECT_EQ(Sha256OfFile(path), c.sha256);
}

// Frames written straight from the caller's buffer to the header's descriptor make the same file,
// byte for byte, as frames that go through the unbuffered writer.
TEST_P(PinnedVideoFile, DirectWritesMakeTheSameBytes) {
    const VideoCase c = GetParam();
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < PinnedFrames; ++i)
        frames.push_back(SyntheticDifFrame(c.format, i));
    const MxfWriterSources sources = PinnedSources();
    ASSERT_TRUE(WriteVideoClip(path, frames,
                               {.format = c.format,
                                .rateNumerator = c.num,
                                .rateDenominator = c.den,
                                .sources = &sources,
                                .directWrites = true,
                                .timecode = Timecode(0, 0, 0, 0)}));
    EXPECT_EQ(Sha256OfFile(path), c.sha256);
}

INSTANTIATE_TEST_SUITE_P(Formats, PinnedVideoFile, ::testing::ValuesIn(VideoCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct AudioCase {
    const char* name;
    int64_t duration;
    int num, den;
    int channel;
    int64_t samples;
    const char* sha256;
};
const AudioCase AudioCases[] = {
    {"Ntsc", 10, 30000, 1001, 0, 16016, "6f245669f2a633354243fb88d86545f1d396f28518a0fea0b39a7f08d7a76440"},
    {"Pal", 10, 25, 1, 3, 19200, "512f11ec5f85909a9da60c185a51c319fde6afa0285b82714ec70674c8ef61a3"},
};

TEST(PinnedAudioFile, SameBytesEveryRunAndReadable) {
    if (!HaveChecksumOracles())
        ORV_ORACLE_MISSING() << "ffprobe or mediainfo missing";
    for (const AudioCase& c : AudioCases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.File("0001AA00.MXF");
        std::vector<int16_t> samples(size_t(c.samples));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t(int(i * 7 % 4000) - 2000);
        const MxfWriterSources sources = PinnedSources();
        ASSERT_TRUE(WriteAudioClip(path, samples, c.duration, c.num, c.den, c.channel, {}, &sources));

        int status = 0;
        const std::string probe = RunCommand(
            "ffprobe -v error -f mxf -select_streams a -show_streams -of flat " + Quote(path) + " 2>&1",
            &status);
        ASSERT_EQ(status, 0) << probe;
        EXPECT_EQ(probe.find("error"), std::string::npos) << probe;
        EXPECT_EQ(Flat(probe, "streams.stream.0.codec_name"), "pcm_s16le");
        EXPECT_EQ(Flat(probe, "streams.stream.0.sample_rate"), "48000");
        EXPECT_EQ(Flat(probe, "streams.stream.0.channels"), "1");
        // ffmpeg gives back every sample written, no more.
        const std::string raw = folder.File("audio.raw");
        const std::string copied = RunCommand("ffmpeg -hide_banner -v error -f mxf -i " + Quote(path) +
                                                  " -map 0:a -c copy -f s16le " + Quote(raw) + " 2>&1",
                                              &status);
        ASSERT_EQ(status, 0) << copied;
        EXPECT_EQ(copied, "");
        const auto bytes = ReadBytes(raw);
        ASSERT_EQ(bytes.size(), samples.size() * 2);
        EXPECT_EQ(0, std::memcmp(bytes.data(), samples.data(), bytes.size()));
        const std::string info =
            RunCommand("mediainfo --Inform='General;%Format%|%Format_Profile%|%Format_Settings%' " +
                       Quote(path) + " && mediainfo --Inform='Audio;%Format%|%SamplingRate%' " + Quote(path));
        EXPECT_NE(info.find("MXF|OP-Atom|Closed / Complete"), std::string::npos) << info;
        EXPECT_NE(info.find("PCM|48000"), std::string::npos) << info;

        EXPECT_EQ(Sha256OfFile(path), c.sha256);
    }
}

// Where a set's 16-byte key first occurs at or after from; npos when it does not.
size_t FindKey(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& key, size_t from = 0) {
    for (size_t at = from; at + key.size() <= bytes.size(); ++at)
        if (std::equal(key.begin(), key.end(), bytes.begin() + long(at)))
            return at;
    return std::string::npos;
}

// The instance UIDs of a file with the host's sources set: the preface's, the header index
// segment's and the footer index segment's.
std::vector<std::vector<uint8_t>> InstanceUids(const std::vector<uint8_t>& bytes) {
    const std::vector<uint8_t> prefaceKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                             0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x2F, 0x00};
    const std::vector<uint8_t> indexKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                           0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
    // Key, four-byte length, then the InstanceUID item: tag 3C0A and length 16.
    auto instanceUid = [&](size_t key) {
        EXPECT_NE(key, std::string::npos);
        if (key == std::string::npos || key + 40 > bytes.size())
            return std::vector<uint8_t>();
        EXPECT_EQ(BigEndian(bytes, key + 20, 4), 0x3C0A0010u);
        return std::vector<uint8_t>(bytes.begin() + long(key + 24), bytes.begin() + long(key + 40));
    };
    const size_t preface = FindKey(bytes, prefaceKey);
    const size_t headerIndex = FindKey(bytes, indexKey);
    const size_t footerIndex = FindKey(bytes, indexKey, headerIndex + 16);
    EXPECT_LT(headerIndex, size_t(MxfWriter::EssenceKeyOffset));
    EXPECT_GT(footerIndex, size_t(MxfWriter::EssenceOffset));
    return {instanceUid(preface), instanceUid(headerIndex), instanceUid(footerIndex)};
}

// Without sources set, the UIDs come from the system's random source, not from the C runtime's
// generator: two processes that start alike (forked from one, with the generator in the same state,
// as two renders started in the same second had it) write different UIDs, none of them rand's.
TEST(HostSources, UidsDifferBetweenProcessesStartedAlike) {
    TempFolder folder;
    std::srand(20240517);
    std::vector<uint8_t> randDraw(16);
    for (auto& b : randDraw)
        b = uint8_t(std::rand());
    std::srand(20240517);
    const std::string paths[2] = {folder.File("a/0001AA00.MXF"), folder.File("b/0001AA00.MXF")};
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        std::filesystem::create_directories(std::filesystem::path(paths[c]).parent_path());
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0)
            _exit(WriteAudioClip(paths[c], std::vector<int16_t>(1920, 3), 1, 25, 1, 0) ? 0 : 1);
    }
    for (pid_t child : children) {
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto first = InstanceUids(ReadBytes(paths[0])), second = InstanceUids(ReadBytes(paths[1]));
    std::set<std::vector<uint8_t>> all(first.begin(), first.end());
    all.insert(second.begin(), second.end());
    EXPECT_EQ(all.size(), 6u) << "every UID of the two files differs from every other";
    EXPECT_EQ(all.count(randDraw), 0u);
}

// The host's sources still differ from file to file: two files written alike are not the same.
TEST(PinnedAudioFile, HostSourcesStillDrawFreshUids) {
    TempFolder folder;
    const std::vector<int16_t> samples(1920, 5);
    const std::string a = folder.File("a.MXF"), b = folder.File("b.MXF");
    ASSERT_TRUE(WriteAudioClip(a, samples, 1, 25, 1, 0));
    ASSERT_TRUE(WriteAudioClip(b, samples, 1, 25, 1, 0));
    EXPECT_NE(Sha256OfFile(a), Sha256OfFile(b));
}

} // namespace
