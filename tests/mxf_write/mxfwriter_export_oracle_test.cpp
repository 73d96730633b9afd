// The export's files read by others: AVC-Intra clips made from x264 frames (classes 50 and 100, 1080
// and 720 lines) with their sound files, a DVCPRO HD file, and clips ended early, read by ffprobe,
// ffmpeg and mediainfo, and by the suite's own reader and AVC-Intra decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AvcIntraDecode.h"
#include "FrameFormat.h"
#include "MxfFile.h"
#include "MxfWriter.h"
#include "export_support.h"
#include "oracle_skip.h"
#include "write_support.h"

using namespace mxfwrite;

namespace {

bool HaveExportOracles() {
    return HaveTool("ffprobe") && HaveTool("ffmpeg") && HaveTool("mediainfo") && HaveTool("x264");
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The two frames of the x264 stream of a code, cut where ffprobe finds its packets.
std::vector<std::vector<uint8_t>> AvcFrames(int code) {
    // The fixture is made on demand by the suite's script with its output discarded; if that
    // fails, ReadBytes and ffprobe find nothing and the caller's size check reports it.
    const std::string stream = std::string(ORV_FIXTURE_DIR) + "/avci-" + std::to_string(code) + ".264";
    if (!std::filesystem::exists(stream))
        RunCommand(std::string(ORV_SOURCE_DIR) + "/scripts/make-avci-fixtures " + Quote(ORV_FIXTURE_DIR) +
                   " >/dev/null 2>&1");
    const std::vector<uint8_t> bytes = ReadBytes(stream);
    // ffprobe prints one packet size per line, so the stream reads them in order as the cut points
    // of consecutive frames.
    std::istringstream sizes(
        RunCommand("ffprobe -v error -show_entries packet=size -of csv=p=0 " + Quote(stream)));
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    // The loop stops at the first size that would run past the file's end; at counts the bytes
    // already cut.
    for (size_t size; sizes >> size && at + size <= bytes.size(); at += size)
        frames.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + size));
    // Sizes that don't cover the stream exactly give no frames at all, so SetUp's check for two
    // frames fails instead of writing frames cut in the wrong places.
    if (at != bytes.size())
        frames.clear();
    return frames;
}

// Renders the clip UMID with bytes 10 and 23 replaced, as uppercase hex after 0x, the form the
// probes' UMID tags are compared with; for example 0x0D and 0xC3 give the material package's UMID,
// 0x06 and 0xC4 the video file package's.
std::string UmidHex(const std::array<uint8_t, 32>& umid, uint8_t byte10, uint8_t byte23) {
    std::string hex = "0x";
    for (size_t i = 0; i < umid.size(); ++i) {
        char digits[3];
        // The three-byte buffer holds two hex digits and the terminator.
        std::snprintf(digits, sizeof digits, "%02X", i == 10 ? byte10 : i == 23 ? byte23 : umid[i]);
        hex += digits;
    }
    return hex;
}

// The mxf demuxer is forced, and nw=1:nk=1 prints bare values one per line, so several entries
// come back joined by newlines, as in "h264\n30000/1001".
std::string Probe(const std::string& path, const std::string& entries, const std::string& streams = "") {
    return Trim(RunCommand("ffprobe -v error -f mxf " + streams + " -show_entries " + entries +
                           " -of default=nw=1:nk=1 " + Quote(path)));
}

// The inform template, such as "Video;%Format%|%FrameCount%", is quoted as one argument; Trim
// drops the trailing line end.
std::string MediaInfo(const std::string& path, const std::string& inform) {
    return Trim(RunCommand("mediainfo --Inform=" + Quote(inform) + " " + Quote(path)));
}

// The top-level items mediainfo's byte map finds, by offset.
std::map<uint64_t, std::string> MediaInfoItems(const std::string& path) {
    // Maps each top-level item of mediainfo's detailed dump to its text, keyed by its hex offset
    // in the file.
    std::map<uint64_t, std::string> items;
    std::istringstream in(RunCommand("mediainfo --Details=1 " + Quote(path)));
    for (std::string line; std::getline(in, line);) {
        // A kept line starts with at least five uppercase hex digits followed by one space and a
        // name that starts with neither a space nor a dash.
        const size_t space = line.find(' ');
        // Items are named at their offset; deeper lines are indented, the closing banner is dashes.
        if (space < 5 || space == std::string::npos || space + 1 >= line.size() || line[space + 1] == ' ' ||
            line[space + 1] == '-' || line.find_first_not_of("0123456789ABCDEF") != space)
            continue;
        // Offsets are parsed as base 16; when two lines share an offset, the later one replaces
        // the earlier.
        items[std::stoull(line.substr(0, space), nullptr, 16)] = line.substr(space + 1);
    }
    return items;
}

// Expectations for one AVC-Intra code, computed for a clip of two frames.
struct AvcCase {
    int code;
    int rateNumerator;
    const char* rate;
    const char* codedSize; // ffprobe's width x height of the stream
    const char* duration;  // of two frames
    // Two frames at 30000/1001 take 2 × 1001 × 48000 / 30000 = 3203.2 samples, given as 3203; at
    // 60000/1001 they take 1601.6, given as 1601.
    int samples;           // of two frames, in each sound file
};
const AvcCase AvcCases[] = {
    {32, 30000, "30000/1001", "1440x1080", "0.066733", 3203}, // class 50, 1080/59.94i
    {36, 60000, "60000/1001", "960x720", "0.033367", 1601},   // class 50, 720/59.94p
    {38, 30000, "30000/1001", "1920x1080", "0.066733", 3203}, // class 100, 1080/59.94i
    {42, 60000, "60000/1001", "1280x720", "0.033367", 1601},  // class 100, 720/59.94p
};

class AvcIntraOracle : public ::testing::TestWithParam<AvcCase> {
protected:
    // The fixture's two frame sizes become the header's first and later frame sizes, and every
    // case uses the denominator 1001.
    void SetUp() override {
        if (!HaveExportOracles())
            ORV_ORACLE_MISSING() << "ffmpeg, ffprobe, mediainfo or x264 missing";
        frames = AvcFrames(GetParam().code);
        ASSERT_EQ(frames.size(), 2u);
        const AvcCase& c = GetParam();
        video.fields = AvcIntraHeader(c.code, uint32_t(frames[0].size()), uint32_t(frames[1].size()), 2,
                                      c.rateNumerator, 1001);
        // 108000 frames are one hour at the nominal rate of 30, which the 59.94p codes keep as
        // well, so every case's timecode reads 01:00:00:00.
        video.startFrames = 108000; // 01:00:00:00
    }
    TempFolder folder;
    std::string path = folder.File("0001AA.MXF");
    std::vector<std::vector<uint8_t>> frames;
    ExportFile video;
};

TEST_P(AvcIntraOracle, ProbesReadTheClip) {
    const AvcCase& c = GetParam();
    ASSERT_TRUE(WriteExportFile(path, video, frames));
    EXPECT_EQ(Probe(path, "stream=codec_name,r_frame_rate", "-select_streams v:0"),
              "h264\n" + std::string(c.rate));
    std::string size = Probe(path, "stream=width,height", "-select_streams v:0");
    // ffprobe gives width and height on two lines; replacing the newline makes the "1920x1080"
    // form of the case table.
    size[size.find('\n')] = 'x';
    EXPECT_EQ(size, c.codedSize);
    // Two frames at 30000/1001 last 0.066733 seconds; at 60000/1001, 0.033367.
    EXPECT_EQ(Probe(path, "format=duration"), c.duration);
    EXPECT_EQ(Probe(path, "stream=nb_read_frames", "-count_frames -select_streams v:0"), "2");
    EXPECT_EQ(Probe(path, "format_tags=timecode"), "01:00:00:00");
    EXPECT_EQ(Probe(path, "format_tags=material_package_umid"), UmidHex(ClipUmid, 0x0D, 0xC3));
    EXPECT_EQ(Probe(path, "stream_tags=file_package_umid", "-select_streams v:0"),
              UmidHex(ClipUmid, 0x06, 0xC4));

    EXPECT_EQ(MediaInfo(path, "General;%Format%|%Format_Profile%|%Format_Settings%|%FrameCount%"),
              "MXF|OP-Atom|Closed / Complete|2");
    EXPECT_EQ(MediaInfo(path, "Video;%Format%|%FrameRate_Num%/%FrameRate_Den%"),
              "AVC|" + std::string(c.rate));
    EXPECT_EQ(MediaInfo(path, "Other;%TimeCode_FirstFrame%"), "01:00:00:00");

    // ffmpeg gives the frames back as they went in.
    const std::string copy = folder.File("copy.264");
    // Stream copy to raw H.264 must equal the two fixture frames back to back, so the essence is
    // written unchanged and without padding between frames.
    RunCommand("ffmpeg -hide_banner -v error -f mxf -i " + Quote(path) + " -map 0:v -c copy -f h264 " +
               Quote(copy));
    std::vector<uint8_t> both = frames[0];
    both.insert(both.end(), frames[1].begin(), frames[1].end());
    EXPECT_TRUE(ReadBytes(copy) == both);
}

TEST_P(AvcIntraOracle, ByteMapAgreesWithTheLayout) {
    ASSERT_TRUE(WriteExportFile(path, video, frames));
    // Essence starts at 32768, so the footer partition follows right after the two frames' bytes.
    const uint64_t footer = 32768 + frames[0].size() + frames[1].size();
    const auto items = MediaInfoItems(path);
    // Offsets with no item read as "nothing" so a failed check shows what was expected there.
    auto at = [&](uint64_t offset) {
        return items.count(offset) ? items.at(offset) : std::string("nothing");
    };
    EXPECT_NE(at(0).find("Complete Header Partition"), std::string::npos) << at(0);
    EXPECT_NE(at(124).find("Primer"), std::string::npos) << at(124);
    EXPECT_NE(at(1790).find("Preface"), std::string::npos) << at(1790);
    EXPECT_NE(at(5560).find("Index Table"), std::string::npos) << at(5560);
    EXPECT_NE(at(5660).find("Index Table"), std::string::npos) << at(5660);
    EXPECT_NE(at(5760).find("Filler"), std::string::npos) << at(5760);
    EXPECT_NE(at(32620).find("Complete Body Partition"), std::string::npos) << at(32620);
    EXPECT_NE(at(32768).find("stream"), std::string::npos) << at(32768);
    EXPECT_NE(at(footer).find("Complete Footer Partition"), std::string::npos) << at(footer);
    EXPECT_NE(at(footer + 124).find("Index Table"), std::string::npos) << at(footer + 124);
    EXPECT_NE(at(footer + 224).find("Index Table"), std::string::npos) << at(footer + 224);
    ASSERT_FALSE(items.empty());
    // The last item is the second footer index segment, which shows no random index pack follows.
    EXPECT_EQ(items.rbegin()->first, footer + 224); // no random index pack
    // 124 bytes of footer partition pack and two index segments of 100 bytes each end the file.
    EXPECT_EQ(ReadBytes(path).size(), footer + 324);
}

TEST_P(AvcIntraOracle, OurReaderAndDecoderReadTheClip) {
    const AvcCase& c = GetParam();
    ASSERT_TRUE(WriteExportFile(path, video, frames));
    CMxfFile reader;
    ASSERT_EQ(reader.Parse(path.c_str(), 1), CMxfFile::ParseVideo) << reader.GetParseError();
    EXPECT_TRUE(reader.IsHeaderComplete());
    EXPECT_EQ(reader.GetFormat(), c.code);
    EXPECT_EQ(reader.GetDuration(), 2);
    EXPECT_EQ(reader.GetFrameSize(), DWORD(frames[0].size()));
    EXPECT_EQ(reader.GetNextFrameSize(), DWORD(frames[1].size()));
    std::vector<BYTE> frame(frames[1].size());
    ASSERT_EQ(reader.ReadFrame(frame.data(), 1, DWORD(frame.size())), DWORD(frame.size()));
    EXPECT_TRUE(frame == frames[1]);
    // Frame 0 is read into the buffer sized for frame 1; the count returned must be frame 0's own
    // size.
    ASSERT_EQ(reader.ReadFrame(frame.data(), 0, DWORD(frame.size())), DWORD(frames[0].size()));
    const AvcDecodeResult picture = DecodeAvcIntraFrame(frame.data(), frames[0].size(), c.code);
    ASSERT_TRUE(picture.Ok()) << AvcDecodeStatusText(picture.status);
    // The decoder reports the code's coded width, such as 1440 for code 32, not the 1920 stored
    // width the descriptor carries.
    EXPECT_EQ(picture.picture.width, ProfileOf(c.code).codedWidth);
    EXPECT_EQ(picture.picture.height, ProfileOf(c.code).height);
}

// The clip's sound files are plain sound files of the clip's length, in the same clip.
TEST_P(AvcIntraOracle, SoundFilesReadWithTheClip) {
    const AvcCase& c = GetParam();
    // Each of the four channels gets its own sound file, and its file package UMID's byte 23 is
    // 0xC4 plus the channel.
    for (int channel = 0; channel < 4; ++channel) {
        SCOPED_TRACE(channel);
        ExportFile sound = video;
        sound.kind = MxfWriter::KindAudio;
        sound.fields.audioChannel = channel;
        const std::string file = folder.File("0001AA0" + std::to_string(channel) + ".MXF");
        // Half the clip's sound arrives; the rest is padded with silence.
        ASSERT_TRUE(WriteExportFile(file, sound, {std::vector<uint8_t>(size_t(c.samples) / 2 * 2, 0x10)}));
        EXPECT_EQ(Probe(file, "stream=codec_name,sample_rate,duration_ts", "-select_streams a:0"),
                  "pcm_s16le\n48000\n" + std::to_string(c.samples));
        EXPECT_EQ(Probe(file, "format_tags=material_package_umid"), UmidHex(ClipUmid, 0x0D, 0xC3));
        EXPECT_EQ(Probe(file, "stream_tags=file_package_umid", "-select_streams a:0"),
                  UmidHex(ClipUmid, 0x08, uint8_t(0xC4 + channel)));
        CMxfFile reader;
        ASSERT_EQ(reader.Parse(file.c_str(), 1), CMxfFile::ParseAudio) << reader.GetParseError();
        EXPECT_EQ(reader.GetAudioDuration(), c.samples);
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, AvcIntraOracle, ::testing::ValuesIn(AvcCases),
                         [](const auto& info) { return std::to_string(info.param.code); });

class ExportOracle : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveExportOracles())
            ORV_ORACLE_MISSING() << "ffmpeg, ffprobe, mediainfo or x264 missing";
        // DifFrames(1) must yield three frames, matching the three-frame 29.97 header.
        frames = DifFrames(1);
        ASSERT_EQ(frames.size(), 3u);
        video.fields = PictureHeader(1, 3, 30000, 1001);
        video.fields.umid = ClipUmid;
    }
    TempFolder folder;
    std::string path = folder.File("0001AA.MXF");
    std::vector<std::vector<uint8_t>> frames;
    ExportFile video;
};

TEST_F(ExportOracle, DvcproHdFileReadsWithItsDuration) {
    ASSERT_TRUE(WriteExportFile(path, video, frames));
    EXPECT_EQ(Probe(path, "stream=codec_name", "-select_streams v:0"), "dvvideo");
    // Three frames at 30000/1001 last 0.100100 seconds.
    EXPECT_EQ(Probe(path, "format=duration"), "0.100100");
    EXPECT_EQ(Probe(path, "stream=nb_read_frames", "-count_frames -select_streams v:0"), "3");
    EXPECT_EQ(Probe(path, "format_tags=material_package_umid"), UmidHex(ClipUmid, 0x0D, 0xC3));
    EXPECT_EQ(MediaInfo(path, "Video;%Format%|%FrameCount%"), "DV|3");
}

// Five frames announced, three written: the video file and a sound file that got all five frames'
// sound read as a clip of three frames.
TEST_F(ExportOracle, ClipEndedEarlyReadsWithItsLength) {
    // The header announces five frames, but the clip ends after the three that are written.
    video.fields.duration = 5;
    video.endAfter = 3;
    ASSERT_TRUE(WriteExportFile(path, video, frames));
    EXPECT_EQ(Probe(path, "format=duration"), "0.100100");
    EXPECT_EQ(Probe(path, "stream=nb_read_frames", "-count_frames -select_streams v:0"), "3");
    // mediainfo gives the duration in milliseconds: 100 for three frames.
    EXPECT_EQ(MediaInfo(path, "Video;%FrameCount%|%Duration%"), "3|100");

    ExportFile sound = video;
    sound.kind = MxfWriter::KindAudio;
    const std::string file = folder.File("0001AA00.MXF");
    // 8008 samples are five frames' sound (5 × 1601.6); the early end cuts them down to the three
    // frames' 4804.
    ASSERT_TRUE(WriteExportFile(file, sound, {std::vector<uint8_t>(8008 * 2, 0x20)}));
    EXPECT_EQ(Probe(file, "stream=duration_ts", "-select_streams a:0"), "4804"); // 1001 x 3 x 48000 / 30000
    EXPECT_EQ(MediaInfo(file, "Audio;%Duration%"), "100");
}

TEST_F(ExportOracle, AvcIntraClipEndedEarlyGivesBackItsFrames) {
    const auto avc = AvcFrames(38);
    ASSERT_EQ(avc.size(), 2u);
    ExportFile file;
    file.fields = AvcIntraHeader(38, uint32_t(avc[0].size()), uint32_t(avc[1].size()), 2, 30000, 1001);
    // Both frames are passed but only the first is kept, so the copy must equal avc[0] alone and
    // last one frame, 0.033367 seconds.
    file.endAfter = 1;
    ASSERT_TRUE(WriteExportFile(path, file, avc));
    EXPECT_EQ(Probe(path, "stream=nb_read_frames", "-count_frames -select_streams v:0"), "1");
    EXPECT_EQ(Probe(path, "format=duration"), "0.033367");
    const std::string copy = folder.File("copy.264");
    RunCommand("ffmpeg -hide_banner -v error -f mxf -i " + Quote(path) + " -map 0:v -c copy -f h264 " +
               Quote(copy));
    EXPECT_TRUE(ReadBytes(copy) == avc[0]);
}

} // namespace
