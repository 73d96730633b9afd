// Our AVIs as other programs read them: ffprobe and mediainfo for the structure (frame count, rate,
// audio samples, OpenDML segments, timecode), ffmpeg's stream copy for the exact DIF frames and
// sound samples, and a sparse file past 4 GiB for 64-bit index offsets.
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oracle_skip.h"
#include "avi_test_support.h"
#include "AviWriter.h"

using namespace avitest;

namespace {

// key=value lines of ffprobe's default output, the first value of each key per section kept.
std::map<std::string, std::string> Probe(const std::string& args) {
    std::map<std::string, std::string> out;
    std::istringstream lines(RunCommand("ffprobe -hide_banner -v error " + args));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            out.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

class AviWriterOracle : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe", "mediainfo"})
            if (!HaveTool(tool))
                ORV_ORACLE_MISSING() << tool << " not on PATH";
    }
    TempFolder folder;
};

struct Written {
    std::vector<uint8_t> video; // every frame, concatenated
    std::vector<uint8_t> audio; // every sound chunk, concatenated
};

// A self-contained DV clip: frames cycle through the three fixture frames, each after its sound.
Written WriteDvClip(const std::string& path, int format, int frames, DWORD scale, DWORD rate, LONG width,
                    LONG height, DWORD nominalSize, int64_t startTime, size_t soundFrames) {
    const auto dif = DifFrames(format);
    Written w;
    if (dif.size() != 3) {
        ADD_FAILURE() << "no DIF fixture for format " << format;
        return w;
    }
    const DWORD frameSize = DWORD(dif[0].size());
    EXPECT_TRUE(AviWriterOpen(
        path.c_str(), DWORD(frames), scale, rate, 4.0f / 3, "/card/CONTENTS/VIDEO/0001AB.MXF", startTime,
        VideoFormat(width, height, "dvsd", nominalSize ? nominalSize : frameSize), soundFrames == 0));
    for (int i = 0; i < frames; ++i) {
        if (soundFrames) {
            const auto sound = Sound(i, soundFrames);
            EXPECT_TRUE(AviWriteAudioChunk(AudioId, sound.data(), DWORD(sound.size())));
            w.audio.insert(w.audio.end(), sound.begin(), sound.end());
        }
        const auto& frame = dif[size_t(i % 3)];
        EXPECT_TRUE(AviWriteVideoFrame(frame.data(), frameSize));
        w.video.insert(w.video.end(), frame.begin(), frame.end());
    }
    EXPECT_TRUE(AviSetFrameRate(LONG(rate), LONG(scale)));
    EXPECT_TRUE(AviWriterClose());
    return w;
}

struct RateCase {
    int format;
    LONG width, height;
    DWORD scale, rate;
    const char* frameRate; // as ffprobe writes it
    size_t soundFrames;    // per chunk
};

const RateCase Rates[] = {
    {6, 720, 576, 1000, 25000, "25/1", 1920},
    {5, 720, 480, 1001, 30000, "30000/1001", 1602},
};

TEST_F(AviWriterOracle, FfprobeAndStreamCopyGiveBackFramesAndSamples) {
    for (const RateCase& c : Rates) {
        SCOPED_TRACE(c.frameRate);
        const std::string path = folder.File("clip.avi");
        // A small nominal frame size limit of 5 frames per segment gives several AVIX segments.
        for (DWORD nominal : {DWORD(0), DWORD(avi::SegmentDataLimit / 5)}) {
            SCOPED_TRACE(nominal);
            const int frames = 17;
            const Written w = WriteDvClip(path, c.format, frames, c.scale, c.rate, c.width, c.height, nominal,
                                          0, c.soundFrames);
            EXPECT_EQ(StreamField(path, "v:0", "codec_name"), "dvvideo");
            EXPECT_EQ(StreamField(path, "v:0", "r_frame_rate"), c.frameRate);
            EXPECT_EQ(StreamField(path, "v:0", "nb_frames"), std::to_string(frames));
            EXPECT_EQ(StreamField(path, "v:0", "nb_read_packets"), std::to_string(frames));
            EXPECT_EQ(StreamField(path, "a:0", "codec_name"), "pcm_s16le");
            EXPECT_EQ(StreamField(path, "a:0", "sample_rate"), "48000");
            EXPECT_EQ(StreamField(path, "a:0", "channels"), "2");
            EXPECT_EQ(StreamField(path, "a:0", "nb_frames"), std::to_string(frames * c.soundFrames));

            const std::string video = folder.File("video.dif"), audio = folder.File("audio.pcm");
            int status = 1;
            RunCommand("ffmpeg -hide_banner -v error -y -i " + Quote(path) +
                           " -map 0:v -c copy -f rawvideo " + Quote(video) + " -map 0:a -c copy -f s16le " +
                           Quote(audio) + " 2>&1",
                       &status);
            ASSERT_EQ(status, 0);
            EXPECT_TRUE(ReadBytes(video) == w.video) << "DIF frames differ after stream copy";
            EXPECT_TRUE(ReadBytes(audio) == w.audio) << "sound samples differ after stream copy";
        }
    }
}

TEST_F(AviWriterOracle, MediainfoReadsSegmentsCountsAndTimecode) {
    const std::string path = folder.File("mi.avi");
    const int frames = 23;
    // 10:00:00:00 at 25 fps; 5 frames per segment.
    WriteDvClip(path, 6, frames, 1000, 25000, 720, 576, avi::SegmentDataLimit / 5, 360000000000, 1920);
    const std::string general =
        RunCommand("mediainfo --Output='General;%Format%|%Format_Profile%' " + Quote(path));
    EXPECT_EQ(Trim(general), "AVI|OpenDML");
    const std::string video = RunCommand(
        "mediainfo --Output='Video;%Format%|%FrameCount%|%FrameRate%|%Width%x%Height%' " + Quote(path));
    EXPECT_EQ(Trim(video), "DV|23|25.000|720x576");
    const std::string audio = RunCommand(
        "mediainfo --Output='Audio;%Format%|%SamplingCount%|%SamplingRate%|%Channels%|%BitDepth%' " +
        Quote(path));
    EXPECT_EQ(Trim(audio), "PCM|" + std::to_string(frames * 1920) + "|48000|2|16");
    // Its structure view finds the timecode list and every AVIX segment.
    const std::string details = RunCommand("mediainfo --Details=1 " + Quote(path));
    const size_t tc = details.find("tc_O");
    ASSERT_NE(tc, std::string::npos);
    EXPECT_NE(details.find("10:00:00:00", tc), std::string::npos);
    // mediainfo lists each segment by its offset (in hex, possibly more than once); they are the
    // segments that follow the first one through the RIFF sizes.
    std::set<int64_t> listed;
    std::istringstream lines(details);
    std::string line;
    while (std::getline(lines, line))
        if (line.find(" AVIX (") != std::string::npos)
            listed.insert(std::stoll(line.substr(0, line.find(' ')), nullptr, 16));
    std::set<int64_t> walked;
    FileReader f(path);
    for (int64_t at = 8 + int64_t(f.U32(4)); at + 12 <= f.Size(); at += 8 + int64_t(f.U32(at + 4))) {
        EXPECT_EQ(f.Text(at + 8, 4), "AVIX");
        walked.insert(at);
    }
    EXPECT_GE(walked.size(), 4u);
    EXPECT_EQ(listed, walked);
}

// The converter adds sound chunks after the last frame; with 5 chunks of a kind per segment they
// fill segments of sound alone, which still reach readers whole.
TEST_F(AviWriterOracle, SoundTailInSegmentsWithoutVideo) {
    const auto dif = DifFrames(6);
    ASSERT_EQ(dif.size(), 3u);
    const DWORD frameSize = DWORD(dif[0].size());
    const std::string path = folder.File("tail.avi");
    ASSERT_TRUE(AviWriterOpen(path.c_str(), 5, 1000, 25000, 4.0f / 3, "T.MXF", 0,
                              VideoFormat(720, 576, "dvsd", avi::SegmentDataLimit / 5), false));
    Written w;
    for (int i = 0; i < 17; ++i) {
        const auto sound = Sound(i, 1920);
        ASSERT_TRUE(AviWriteAudioChunk(AudioId, sound.data(), DWORD(sound.size())));
        w.audio.insert(w.audio.end(), sound.begin(), sound.end());
        if (i < 5) {
            ASSERT_TRUE(AviWriteVideoFrame(dif[size_t(i % 3)].data(), frameSize));
            w.video.insert(w.video.end(), dif[size_t(i % 3)].begin(), dif[size_t(i % 3)].end());
        }
    }
    ASSERT_TRUE(AviWriterClose());
    FileReader f(path);
    EXPECT_EQ(f.U32(224), 2u);   // video entries: the two segments holding frames
    EXPECT_EQ(f.U32(32592), 4u); // audio entries: every segment
    EXPECT_EQ(StreamField(path, "v:0", "nb_read_packets"), "5");
    EXPECT_EQ(StreamField(path, "a:0", "nb_frames"), std::to_string(17 * 1920));
    const std::string video = folder.File("video.dif"), audio = folder.File("audio.pcm");
    int status = 1;
    RunCommand("ffmpeg -hide_banner -v error -y -i " + Quote(path) + " -map 0:v -c copy -f rawvideo " +
                   Quote(video) + " -map 0:a -c copy -f s16le " + Quote(audio) + " 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(ReadBytes(video) == w.video);
    EXPECT_TRUE(ReadBytes(audio) == w.audio);
}

TEST_F(AviWriterOracle, InfoListReadsAsTags) {
    const std::string path = folder.File("tags.avi");
    WriteDvClip(path, 6, 3, 1000, 25000, 720, 576, 0, 360000000000, 1920);
    const auto tags = Probe("-show_entries format_tags " + Quote(path));
    EXPECT_EQ(tags.count("TAG:TAPE") ? tags.at("TAG:TAPE") : "", "/card/CONTENTS/VIDEO/0001AB.MXF");
    EXPECT_EQ(tags.count("TAG:TCOD") ? tags.at("TAG:TCOD") : "", "360000000000");
    EXPECT_EQ(tags.count("TAG:TCDO") ? tags.at("TAG:TCDO") : "", "360001200000");
}

// Past 4 GiB the indexes need their 64-bit offsets. The frames between the first and the last are
// zero, which the writer leaves as holes, so the file takes little room on disk.
TEST_F(AviWriterOracle, SparseFileOverFourGiB) {
    const auto dif = DifFrames(6);
    ASSERT_EQ(dif.size(), 3u);
    const DWORD frameSize = DWORD(dif[0].size());
    const int frames = int((int64_t(4) << 30) / frameSize) + 200;
    const std::string path = folder.File("big.avi");
    const std::vector<uint8_t> zero(frameSize, 0);
    ASSERT_TRUE(AviWriterOpen(path.c_str(), DWORD(frames), 1000, 25000, 4.0f / 3, "BIG.MXF", 0,
                              VideoFormat(720, 576, "dvsd", frameSize), true));
    for (int i = 0; i < frames; ++i) {
        const uint8_t* data = i == 0 ? dif[0].data() : i == frames - 1 ? dif[1].data() : zero.data();
        ASSERT_TRUE(AviWriteVideoFrame(data, frameSize)) << i;
    }
    ASSERT_TRUE(AviWriterClose());
    FileReader f(path);
    ASSERT_GT(f.Size(), int64_t(4) << 30);

    EXPECT_EQ(StreamField(path, "v:0", "nb_read_packets"), std::to_string(frames));
    const std::string mi =
        RunCommand("mediainfo --Output='General;%Format_Profile%|%FileSize%' " + Quote(path));
    EXPECT_EQ(Trim(mi), "OpenDML|" + std::to_string(f.Size()));
    // The last frame, found through the index by a seek to the end, is the last frame written.
    const std::string last = RunCommand("ffprobe -hide_banner -v error -select_streams v:0 -read_intervals " +
                                        std::to_string(frames / 25 - 1) + "% -show_entries packet=pos,size " +
                                        "-of csv=p=0 " + Quote(path));
    std::istringstream lines(last);
    std::string line, lastLine;
    while (std::getline(lines, line))
        if (!line.empty())
            lastLine = line;
    const size_t comma = lastLine.find(',');
    ASSERT_NE(comma, std::string::npos) << last;
    const int64_t pos = std::stoll(lastLine.substr(comma + 1));
    EXPECT_GT(pos, int64_t(4) << 30);
    EXPECT_EQ(std::stoul(lastLine.substr(0, comma)), frameSize);
    EXPECT_TRUE(f.Bytes(pos, frameSize) == dif[1]);
}

} // namespace
