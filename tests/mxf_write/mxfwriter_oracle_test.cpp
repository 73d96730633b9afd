// Our P2 files as other programs and our own reader see them: ffprobe and mediainfo check the
// structure, ffmpeg gives back the essence and decodes it, CMxfFile reads what the suite reads.
#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "oracle_skip.h"
#include "FrameFormat.h"
#include "MxfFile.h"
#include "MxfWriter.h"
#include "write_support.h"

using namespace mxfwrite;

namespace {

using testtools::Flat;

// One row per tested format: format indexes CodedWidthTable and FrameBytesTable and names the
// fixture dif-<format>.dif, num/den become the clip's rate, rate is matched against ffprobe and
// height against mediainfo's Height.
struct FormatCase {
    int format;
    int num, den;
    const char* rate; // as ffprobe prints r_frame_rate
    int height;
};
// Each row runs both WriterOracle tests, so eight formats give sixteen cases.
const FormatCase Formats[] = {
    {1, 30000, 1001, "30000/1001", 1080},
    {2, 60000, 1001, "60000/1001", 720},
    {3, 25, 1, "25/1", 1080},
    {4, 50, 1, "50/1", 720},
    {7, 25, 1, "25/1", 576},
    {8, 30000, 1001, "30000/1001", 480},
    {9, 25, 1, "25/1", 576},
    {10, 30000, 1001, "30000/1001", 480},
};

// All three tools must be on the path; without any one of them, each fixture's SetUp stops the
// test through ORV_ORACLE_MISSING.
bool HaveOracles() {
    return HaveTool("ffprobe") && HaveTool("ffmpeg") && HaveTool("mediainfo");
}

// The md5 column of ffmpeg's framemd5 output, one per frame.
std::vector<std::string> FrameHashes(const std::string& input) {
    // The input text goes into the command as given, so the caller quotes the path and adds any
    // -f. stderr is thrown away, so a failed decode shows up only as fewer hashes.
    const std::string out =
        RunCommand("ffmpeg -hide_banner -loglevel error " + input + " -f framemd5 - 2>/dev/null");
    // Lines starting with '#' are framemd5's header; each other line is one frame, and its hash
    // follows the last comma.
    std::vector<std::string> hashes;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            hashes.push_back(line.substr(line.rfind(',') + 1));
    return hashes;
}

// Each test gets a fresh TempFolder, and path is a file inside it.
class WriterOracle : public ::testing::TestWithParam<FormatCase> {
protected:
    void SetUp() override {
        if (!HaveOracles())
            ORV_ORACLE_MISSING() << "ffmpeg, ffprobe or mediainfo missing";
    }
    TempFolder folder;
    // path is initialised from folder, so it must stay declared after folder.
    std::string path = folder.File("0001AA.MXF");
};

TEST_P(WriterOracle, ProbesReadOurVideoFile) {
    const FormatCase c = GetParam();
    auto frames = DifFrames(c.format);
    ASSERT_EQ(frames.size(), 3u);
    ASSERT_TRUE(
        WriteVideoClip(path, frames, {.format = c.format, .rateNumerator = c.num, .rateDenominator = c.den}));

    // status takes the exit code so that a probe failure stops the test with ffprobe's own output.
    int status = 0;
    const std::string probe = RunCommand(
        "ffprobe -v error -f mxf -count_frames -show_streams -show_format -of flat " + Quote(path) + " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << probe;
    EXPECT_EQ(Flat(probe, "streams.stream.0.codec_name"), "dvvideo");
    EXPECT_EQ(Flat(probe, "streams.stream.0.nb_read_frames"), "3");
    EXPECT_EQ(Flat(probe, "streams.stream.0.r_frame_rate"), c.rate);
    EXPECT_EQ(Flat(probe, "format.tags.operational_pattern_ul"), "060e2b34.04010102.0d010201.10020000");
    // The two keys are joined, so this passes only when one of them holds 00:00:00:00 and the
    // other yields nothing.
    EXPECT_EQ(Flat(probe, "streams.stream.0.tags.timecode") + Flat(probe, "format.tags.timecode"),
              "00:00:00:00");

    // The three mediainfo runs are chained with &&, so their lines come out one after another, and
    // a failed run drops the lines after it.
    const std::string info =
        RunCommand("mediainfo --Inform='General;%Format%|%Format_Profile%|%Format_Settings%' " + Quote(path) +
                   " && mediainfo --Inform='Video;%Format%|%FrameCount%|%FrameRate%|%Width%|%Height%' " +
                   Quote(path) + " && mediainfo --Inform='Other;%TimeCode_FirstFrame%' " + Quote(path));
    EXPECT_NE(info.find("MXF|OP-Atom|Closed / Complete"), std::string::npos) << info;
    // Only the format and frame count are matched here; FrameRate is not checked.
    std::ostringstream video;
    video << "DV|3|";
    EXPECT_NE(info.find(video.str()), std::string::npos) << info;
    // mediainfo reports the size the DIF stream codes (1280 or 1440 for 1920-wide HD).
    EXPECT_NE(info.find("|" + std::to_string(CodedWidthTable[c.format]) + "|" + std::to_string(c.height)),
              std::string::npos)
        << info;
    // The timecode comes from the Other query, the last of the three.
    EXPECT_NE(info.find("00:00:00:00"), std::string::npos) << info;

    // The essence comes back as written: WriteFrame rewrote the frames in place before writing.
    const std::string raw = folder.File("essence.raw");
    // -c copy takes the DIF bytes out without decoding, so they can be compared byte for byte with
    // the frames as WriteVideoClip left them.
    RunCommand("ffmpeg -hide_banner -loglevel error -f mxf -i " + Quote(path) +
                   " -map 0:v -c copy -f rawvideo " + Quote(raw),
               &status);
    ASSERT_EQ(status, 0);
    // The three frames are joined in order, as one raw stream.
    std::vector<uint8_t> written;
    for (const auto& frame : frames)
        written.insert(written.end(), frame.begin(), frame.end());
    EXPECT_TRUE(ReadBytes(raw) == written);

    // And the rewritten structure leaves the pictures as they were.
    const auto source = FrameHashes(
        "-i " + Quote(std::string(ORV_FIXTURE_DIR) + "/dif-" + std::to_string(c.format) + ".dif"));
    // Decoding our file must give the same per-frame hashes as decoding the source fixture, frame
    // for frame.
    const auto ours = FrameHashes("-f mxf -i " + Quote(path));
    ASSERT_EQ(ours.size(), 3u);
    EXPECT_EQ(ours, source);
}

TEST_P(WriterOracle, OurReaderReadsOurVideoFile) {
    const FormatCase c = GetParam();
    auto frames = DifFrames(c.format);
    ASSERT_TRUE(
        WriteVideoClip(path, frames, {.format = c.format, .rateNumerator = c.num, .rateDenominator = c.den}));
    CMxfFile reader;
    // The reader has to find a video clip; on any other result its parse error is shown.
    ASSERT_EQ(reader.Parse(path.c_str(), 1), CMxfFile::ParseVideo) << reader.GetParseError();
    EXPECT_TRUE(reader.IsHeaderComplete());
    EXPECT_EQ(reader.GetFormat(), c.format);
    EXPECT_EQ(reader.GetDuration(), 3);
    EXPECT_EQ(reader.GetFrameSize(), DWORD(FrameBytesTable[c.format]));
    // The reader must find the essence at the offset the writer uses.
    EXPECT_EQ(reader.GetVideoEssenceOffset(), MxfWriter::EssenceOffset);
    EXPECT_EQ(reader.GetStartPosition(), 0);
    EXPECT_EQ(reader.GetHours() + reader.GetMinutes() + reader.GetSeconds() + reader.GetFrames(), 0);
    EXPECT_FALSE(reader.GetDropFrame());
    // The buffer is one frame as FrameBytesTable gives it, and every ReadFrame must fill it
    // completely.
    std::vector<BYTE> frame(static_cast<size_t>(FrameBytesTable[c.format]));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(reader.ReadFrame(frame.data(), i, DWORD(frame.size())), DWORD(frame.size()));
        EXPECT_TRUE(frame == frames[size_t(i)]) << i;
    }
}

// The name generator gives test names Format1 to Format10, taken from the format column.
INSTANTIATE_TEST_SUITE_P(Formats, WriterOracle, ::testing::ValuesIn(Formats),
                         [](const auto& info) { return "Format" + std::to_string(info.param.format); });

// Same tool check as WriterOracle, but with an audio file name.
class AudioOracle : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveOracles())
            ORV_ORACLE_MISSING() << "ffmpeg, ffprobe or mediainfo missing";
    }
    TempFolder folder;
    std::string path = folder.File("0001AA00.MXF");
};

// The sample count follows from the rate: 100 frames × 48000 × 1001 / 30000 = 160160. The ramp
// values run from -1000 to 999.
TEST_F(AudioOracle, ProbesAndOurReaderReadOurAudioFile) {
    // 100 frames at 30000/1001: 160160 samples of a ramp.
    std::vector<int16_t> samples(160160);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(int(i % 2000) - 1000);
    ASSERT_TRUE(WriteAudioClip(path, samples, 100, 30000, 1001, 1));

    int status = 0;
    const std::string probe = RunCommand(
        "ffprobe -v error -f mxf -select_streams a -show_streams -of flat " + Quote(path) + " 2>&1", &status);
    // Only audio streams are selected, so the stream index 0 below is the first sound stream.
    ASSERT_EQ(status, 0) << probe;
    EXPECT_EQ(Flat(probe, "streams.stream.0.codec_name"), "pcm_s16le");
    EXPECT_EQ(Flat(probe, "streams.stream.0.sample_rate"), "48000");
    EXPECT_EQ(Flat(probe, "streams.stream.0.channels"), "1");
    // mediainfo's count is 3337 ms × 48 samples = 160176, 16 more than were written, so the
    // expected text differs from the sample vector's size.
    const std::string info =
        RunCommand("mediainfo --Inform='General;%Format%|%Format_Profile%|%Format_Settings%' " + Quote(path) +
                   " && mediainfo --Inform='Audio;%Format%|%SamplingCount%|%SamplingRate%' " + Quote(path));
    EXPECT_NE(info.find("MXF|OP-Atom|Closed / Complete"), std::string::npos) << info;
    // The material package names all four channels; only ours has essence.
    EXPECT_EQ(probe.find("streams.stream.1"), std::string::npos);
    // mediainfo counts samples from its millisecond duration: 3337 ms.
    EXPECT_NE(info.find("PCM|160176|48000"), std::string::npos) << info;

    const std::string raw = folder.File("audio.raw");
    RunCommand("ffmpeg -hide_banner -loglevel error -f mxf -i " + Quote(path) +
                   " -map 0:a -c copy -f s16le " + Quote(raw) + " 2>/dev/null",
               &status);
    ASSERT_EQ(status, 0);
    const auto bytes = ReadBytes(raw);
    // Two bytes per sample. memcmp against the native int16 values matches s16le only on a
    // little-endian host.
    ASSERT_EQ(bytes.size(), samples.size() * 2);
    EXPECT_EQ(0, std::memcmp(bytes.data(), samples.data(), bytes.size()));

    CMxfFile reader;
    ASSERT_EQ(reader.Parse(path.c_str(), 1), CMxfFile::ParseAudio) << reader.GetParseError();
    EXPECT_EQ(reader.GetAudioDuration(), 160160);
    EXPECT_EQ(reader.GetAudioEssenceOffset(), MxfWriter::EssenceOffset);
    // 160160 samples × 2 bytes = 320320.
    EXPECT_EQ(reader.GetAudioEssenceLength(), 320320);
    EXPECT_EQ(reader.GetAudioQuantizationBits(), 16u);
}

// ffmpeg walks a sound file through its index without a warning, whichever values the footer was
// handed (the card writer and the export hand it the clip's video values), and gives back every
// sample; mediainfo counts them all. Only ffmpeg's guess of a mono layout is turned off.
TEST_F(AudioOracle, FfmpegFollowsTheIndexWithoutAWarning) {
    // An empty footer keeps FooterValues' defaults; the other rows hand WriteFooter explicit
    // values.
    struct Case {
        int num, den;
        FooterValues footer;
    };
    const Case cases[] = {
        {30000, 1001, {}}, {30000, 1001, {480000, 30000, 1001, 1}}, {25, 1, {288000, 25, 1, 7}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.num << " footer " << c.footer.editUnitByteCount);
        // At 30000/1001 this is 60 × 48000 × 1001 / 30000 = 96096 samples, and at 25/1 it is
        // 115200. The product 2882880000 is too big for int, hence int64_t.
        std::vector<int16_t> samples(size_t(60 * 48000 * int64_t(c.den) / c.num));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t(int(i * 7 % 3001) - 1500);
        ASSERT_TRUE(WriteAudioClip(path, samples, 60, c.num, c.den, 0, c.footer));
        const std::string raw = folder.File("audio.raw");
        int status = 0;
        // 2>&1 comes before >/dev/null, so only stderr (the warnings) is captured. -y is needed
        // because audio.raw is reused for every case.
        const std::string warnings =
            RunCommand("ffmpeg -hide_banner -v warning -guess_layout_max 0 -f mxf -i " + Quote(path) +
                           " -map 0:a -c copy -f s16le -y " + Quote(raw) + " 2>&1 >/dev/null",
                       &status);
        ASSERT_EQ(status, 0) << warnings;
        EXPECT_EQ(warnings, "");
        const auto bytes = ReadBytes(raw);
        ASSERT_EQ(bytes.size(), samples.size() * 2);
        EXPECT_EQ(0, std::memcmp(bytes.data(), samples.data(), bytes.size()));
        // A full decode to the null muxer must also print nothing.
        EXPECT_EQ(RunCommand("ffmpeg -hide_banner -v warning -guess_layout_max 0 -f mxf -i " + Quote(path) +
                             " -f null - 2>&1 >/dev/null"),
                  "");
    }
}

// Reuses AudioOracle's tool check, folder and file name, although the file written here is video.
class UnfinishedOracle : public AudioOracle {};

TEST_F(UnfinishedOracle, UnfinishedFileIsRefusedAndReportedUnfinished) {
    auto frames = DifFrames(9);
    ClipOptions o;
    o.format = 9;
    o.rateNumerator = 25;
    o.rateDenominator = 1;
    // Everything is written except the complete mark.
    o.markComplete = false;
    ASSERT_TRUE(WriteVideoClip(path, frames, o));
    int status = 0;
    // Only the exit code matters: ffprobe must refuse the unmarked file.
    RunCommand("ffprobe -v quiet -f mxf " + Quote(path) + " 2>&1", &status);
    EXPECT_NE(status, 0);
    CMxfFile reader;
    // Our reader still parses the file but must report the header as incomplete.
    ASSERT_EQ(reader.Parse(path.c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_FALSE(reader.IsHeaderComplete());

    // Marked, the same file is accepted.
    MxfWriter w;
    // A fresh writer, set up only for video kind, writes the mark into the existing file through a
    // write-only descriptor, with no header or frames written.
    w.Init(MxfWriter::KindVideo);
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_TRUE(w.MarkComplete(fd));
    w.Close(fd);
    RunCommand("ffprobe -v quiet -f mxf " + Quote(path) + " 2>&1", &status);
    EXPECT_EQ(status, 0);
    // The same reader object parses again and must now see the header complete.
    ASSERT_EQ(reader.Parse(path.c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_TRUE(reader.IsHeaderComplete());
}

} // namespace
