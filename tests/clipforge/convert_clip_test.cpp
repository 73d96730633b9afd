// Whole clips converted: P2 clips written by our MXF writer become AVIs that ffprobe, ffmpeg and
// mediainfo read back (frames, rate, every sound sample, timecode), with pulldown and extra frames
// removed, silent clips, SD clips, sound-only files, and the ways a clip is skipped or fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>

#include "oracle_skip.h"
#include "AviWriter.h"
#include "ClipLimits.h"
#include "convert_test_support.h"
#include "damaged_clip.h"
#include "Engine.h"
#include "fifo_guard.h"
#include "mxf_builder.h"
#include "sha256.h"

using namespace converttest;

namespace {

class ConvertClip : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe", "mediainfo"})
            if (!HaveTool(tool))
                ORV_ORACLE_MISSING() << tool << " is not on PATH";
        ClearOptionsAndSettings();
    }
    std::string Avi(const CardClip& clip) const {
        return clip.video.substr(0, clip.video.size() - 3) + "avi";
    }
    TempFolder card;
    RecordingHost host;
};

std::vector<int> Range(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i)
        v.push_back(i);
    return v;
}

TEST_F(ConvertClip, DvcproHdSelfContainedGivesBackFramesAndEverySample) {
    SetCodecSettings(true, false);
    ClipSpec clipSpec;
    clipSpec.frames = 12;
    clipSpec.hours = 1; // 01:00:00:00, non-drop
    const CardClip clip = WriteCardClip(card.Path(), clipSpec);
    const ConvertSummary s = Convert({clip.video}, host);
    EXPECT_TRUE(s.AllConverted()) << host.log;
    EXPECT_NE(host.log.find("Making self-contained (no proxy) Quenlith AVI\r\n"), std::string::npos)
        << host.log;
    EXPECT_NE(host.log.find("Normal termination. Press Close to exit.\r\n"), std::string::npos);
    EXPECT_NE(host.log.find("29.970 fps, 12 frames, 1920W x 1080H"), std::string::npos) << host.log;

    const std::string avi = Avi(clip);
    EXPECT_EQ(StreamField(avi, "v:0", "codec_tag_string"), "QNLT");
    EXPECT_EQ(StreamField(avi, "v:0", "r_frame_rate"), "30000/1001");
    EXPECT_EQ(StreamField(avi, "v:0", "nb_read_packets"), "12");
    EXPECT_EQ(StreamField(avi, "v:0", "width"), "1920");
    EXPECT_EQ(StreamField(avi, "a:0", "sample_rate"), "48000");
    EXPECT_EQ(StreamField(avi, "a:0", "channels"), "2");
    EXPECT_EQ(StreamField(avi, "a:0", "nb_frames"), std::to_string(clip.left.size()));
    std::vector<uint8_t> video, audio;
    ASSERT_TRUE(CopyStreams(avi, &video, &audio));
    EXPECT_TRUE(video == clip.Frames(Range(12))) << "DIF frames differ after stream copy";
    EXPECT_EQ(audio.size(), clip.Interleaved().size());
    EXPECT_TRUE(audio == clip.Interleaved()) << "sound samples differ";
    // The source timecode comes back through the timecode list.
    const std::vector<uint8_t> bytes = ReadBytes(avi);
    ASSERT_GT(bytes.size(), 105026u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[105008]), 11), "01:00:00:00");
    EXPECT_NE(RunCommand("mediainfo --Details=1 " + Quote(avi)).find("01:00:00:00"), std::string::npos);
    EXPECT_EQ(
        RunCommand("mediainfo --Output='Video;%FrameCount%|%FrameRate%|%Width%x%Height%' " + Quote(avi)),
        "12|29.970|1920x1080\n");
    // (mediainfo works its sample count out of a duration in whole milliseconds; ffprobe counts them.)
    EXPECT_EQ(RunCommand("mediainfo --Output='Audio;%SamplingRate%|%Channels%|%BitDepth%' " + Quote(avi)),
              "48000|2|16\n");
}

// Whole clips that differ only in their repeat bits, the removal option and the answer given: the
// frames the AVI keeps (ffmpeg's stream copy), its rate, the question asked and what the log says.
struct RemovalCase {
    const char* name;
    int format, rateNumerator, frames;
    std::vector<int> repeatBits;
    int removeOption;                // 0: remove without asking, 2: ask
    const char* question;            // asked (and answered No), or "" when none is
    std::vector<int> kept;           // the frames kept of each five; empty: every frame
    const char* rate;                // the AVI's r_frame_rate
    std::vector<std::string> logged; // lines the log holds
    const char* notLogged;           // a text the log must not hold, or ""
};

class ConvertRemoval : public ConvertClip, public testing::WithParamInterface<RemovalCase> {};

TEST_P(ConvertRemoval, KeepsTheFramesTheBitsAndAnswerLeave) {
    const RemovalCase& c = GetParam();
    SetCodecSettings(true, false);
    SetOption("RemoveOption", c.removeOption);
    ClipSpec clipSpec;
    clipSpec.format = c.format;
    clipSpec.rateNumerator = c.rateNumerator;
    clipSpec.frames = c.frames;
    clipSpec.repeatBits = c.repeatBits;
    const CardClip clip = WriteCardClip(card.Path(), clipSpec);
    ScriptedAnswers answers({false});
    EXPECT_TRUE(Convert({clip.video}, host).AllConverted()) << host.log;
    EXPECT_EQ(answers.asked, *c.question ? std::vector<std::string>{c.question} : std::vector<std::string>{});
    for (const std::string& line : c.logged)
        EXPECT_NE(host.log.find(line), std::string::npos) << line << "\n" << host.log;
    if (*c.notLogged) {
        EXPECT_EQ(host.log.find(c.notLogged), std::string::npos) << host.log;
    }
    std::vector<int> kept;
    for (int n = 0; n < c.frames; ++n)
        if (c.kept.empty() || std::find(c.kept.begin(), c.kept.end(), n % 5) != c.kept.end())
            kept.push_back(n);
    const std::string avi = Avi(clip);
    EXPECT_EQ(StreamField(avi, "v:0", "r_frame_rate"), c.rate);
    std::vector<uint8_t> video, audio;
    ASSERT_TRUE(CopyStreams(avi, &video, &audio));
    EXPECT_TRUE(video == clip.Frames(kept)) << "the AVI does not hold the frames kept";
    // Every MXF frame's sound is kept, whatever frames are left out.
    EXPECT_TRUE(audio == clip.Interleaved()) << "sound samples differ";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ConvertRemoval, testing::Values(
    // 2:3:3:2 pulldown taken out: frame 2 of each five left out.
    RemovalCase{"PulldownRemoved", 1, 30000, 23, {}, 0, "", {0, 1, 3, 4}, "24000/1001",
                {"Removing advanced pulldown\r\n"}, ""},
    RemovalCase{"PulldownKeptWhenTheAnswerIsNo", 1, 30000, 10, {}, 2, "Remove 2:3:3:2 pulldown?", {},
                "30000/1001", {}, "Removing advanced pulldown"},
    // 720p at 59.94 with the repeat bits of 24p recorded at 60p: the frames whose bits bring the
    // sum above 1 are kept. A 2:3 cadence: frames with bits 3 are whole, a 1 then a 1 make one.
    // 15 of 25 at 60000/1001 is 36000: not near 24000 or 30000.
    RemovalCase{"ExtraFramesRemovedByTheirRepeatBits", 2, 60000, 25, {3, 1, 1, 3, 1}, 0, "", {0, 2, 3},
                "36000/1001", {"Removing extra frames\r\n",
                               "Found 15 unique frames out of 25 total, new frame rate = 35.964\r\n"}, ""},
    // 2 of 5 kept: 24000.
    RemovalCase{"FinalRateSnapsTo24000", 2, 60000, 20, {3, 0, 1, 1, 0}, 0, "", {0, 3}, "24000/1001",
                {"Found 8 unique frames out of 20 total, new frame rate = 23.976\r\n"}, ""},
    // No frame ever passes the sum: nothing is removed.
    RemovalCase{"RemovalThatWouldKeepNoFrameIsNotApplied", 2, 60000, 8, {0, -1}, 0, "", {}, "60000/1001",
                {}, "Removing extra frames"},
    RemovalCase{"ExtraFramesKeptWhenTheAnswerIsNo", 2, 60000, 10, {3, 0, 1, 1, 0}, 2,
                "Remove extra frames or pulldown?", {}, "60000/1001", {}, "Removing extra frames"}),
    [](const testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ConvertClip, StopMidClipRatesTheFramesProcessed) {
    SetCodecSettings(true, false);
    SetOption("RemoveOption", 0);
    ClipSpec clipSpec;
    clipSpec.format = 2;
    clipSpec.rateNumerator = 60000;
    clipSpec.frames = 30;
    clipSpec.repeatBits = {3, 0, 1, 1, 0}; // 2 of every 5
    const CardClip clip = WriteCardClip(card.Path(), clipSpec);
    host.stopAfter = 10; // Stop is seen before frame 10
    const CardClip second = WriteCardClip(card.Path(), [] {
        ClipSpec other;
        other.name = "0002AB";
        other.frames = 3;
        return other;
    }());
    const ConvertSummary s = Convert({clip.video, second.video}, host);
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(s.converted, 1);
    EXPECT_NE(host.log.find("Found 4 unique frames out of 10 total, new frame rate = 23.976\r\n"),
              std::string::npos)
        << host.log;
    // The run's last lines name the AVI the stop cut short and how much of its clip it holds.
    const std::string avi = Avi(clip);
    const std::string end =
        avi + " was cut at the stop: it holds the first 10 of the clip's 30 frames (4 in the AVI, "
              "with the pulldown or extra frames taken out)\r\nUser Stop. Press Close to exit.\r\n";
    ASSERT_GE(host.log.size(), end.size()) << host.log;
    EXPECT_EQ(host.log.substr(host.log.size() - end.size()), end) << host.log;
    EXPECT_EQ(host.log.find("Normal termination"), std::string::npos);
    // A stopped clip keeps its AVI, whose header counts only the frames it holds.
    EXPECT_EQ(StreamField(avi, "v:0", "nb_read_packets"), "4");
    EXPECT_EQ(StreamField(avi, "v:0", "nb_frames"), "4");
    EXPECT_EQ(StreamField(avi, "v:0", "r_frame_rate"), "24000/1001");
    EXPECT_FALSE(std::filesystem::exists(Avi(second)));
}

// Cuts the file so that it keeps `keep` bytes from the first place its bytes begin with start's first
// 64 bytes; false when they are not found.
bool CutAfter(const std::string& path, const std::vector<uint8_t>& start, size_t keep) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    const auto at = std::search(bytes.begin(), bytes.end(), start.begin(), start.begin() + 64);
    if (start.size() < 64 || at == bytes.end() || size_t(bytes.end() - at) < keep)
        return false;
    bytes.resize(size_t(at - bytes.begin()) + keep);
    WriteBytes(path, bytes);
    return true;
}

// A card copy interrupted: the video file ends inside frame 7 of 12, sound file 00 half way. The
// whole frames it holds are converted, with the other track's sound and silence on the cut one.
TEST_F(ConvertClip, CutCopyGivesTheWholeFramesItHolds) {
    SetCodecSettings(true, false);
    ClipSpec clipSpec;
    clipSpec.frames = 12;
    const CardClip clip = WriteCardClip(card.Path(), clipSpec);
    const size_t frameBytes = clip.frames[0].size();
    ASSERT_TRUE(CutAfter(clip.video, clip.frames[0], 7 * frameBytes + frameBytes / 3));
    std::vector<uint8_t> leftBytes;
    for (int16_t sample : clip.left)
        leftBytes.insert(leftBytes.end(), {uint8_t(uint16_t(sample) & 0xFF), uint8_t(uint16_t(sample) >> 8)});
    const size_t heldSamples = clip.left.size() / 2;
    const std::string left =
        clip.video.substr(0, clip.video.find("/CONTENTS/")) + "/CONTENTS/AUDIO/" + clipSpec.name + "00.MXF";
    ASSERT_TRUE(CutAfter(left, leftBytes, 2 * heldSamples));
    EXPECT_TRUE(Convert({clip.video}, host).AllConverted()) << host.log;
    EXPECT_NE(host.log.find("the file is cut short: 7 of its 12 frames"), std::string::npos) << host.log;
    const std::string avi = Avi(clip);
    EXPECT_EQ(StreamField(avi, "v:0", "nb_read_packets"), "7");
    std::vector<uint8_t> video, audio;
    ASSERT_TRUE(CopyStreams(avi, &video, &audio));
    EXPECT_TRUE(video == clip.Frames(Range(7)));
    std::vector<uint8_t> expected = clip.Interleaved();
    for (size_t i = heldSamples; i < clip.left.size(); ++i)
        expected[4 * i] = expected[4 * i + 1] = 0;
    ASSERT_GT(audio.size(), 4 * heldSamples);
    ASSERT_LE(audio.size(), expected.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), expected.begin()));
}

TEST_F(ConvertClip, SilentClipWithChosenRate) {
    SetCodecSettings(true, false);
    SetOption("SetFrameRate", 1);
    SetOptionText("DesiredFrameRate", "23.976");
    ClipSpec clipSpec;
    clipSpec.frames = 5;
    clipSpec.sound = false;
    const CardClip clip = WriteCardClip(card.Path(), clipSpec);
    const ConvertSummary s = Convert({clip.video}, host);
    EXPECT_TRUE(s.AllConverted()) << host.log;
    EXPECT_NE(
        host.log.find("WARNING: could not find the Audio MXF files for this clip-- AVI will be silent.\r\n"
                      "Per your selection, frame rate will be set to 23.976 frames/sec.\r\n"),
        std::string::npos)
        << host.log;
    const std::string avi = Avi(clip);
    EXPECT_EQ(StreamField(avi, "v:0", "r_frame_rate"), "24000/1001");
    EXPECT_EQ(
        RunCommand("ffprobe -v error -show_entries format=nb_streams -of default=nw=1:nk=1 " + Quote(avi)),
        "1\n");
}

// Sound files that are there but are not this clip's (another clip's, shorter than its pictures; a
// copy of the video file) are missing sound: the AVI is silent, with the warning of missing sound
// and the file and what it holds named.
TEST_F(ConvertClip, SoundThatIsNotTheClipsIsMissingSound) {
    SetCodecSettings(true, false);
    ClipSpec clipSpec;
    clipSpec.frames = 3;
    const CardClip clip = WriteCardClip(card.Path(), clipSpec);
    ClipSpec otherSpec = clipSpec;
    otherSpec.name = "0002AB";
    otherSpec.frames = 2;
    WriteCardClip(card.Path(), otherSpec);
    const std::string audio = card.File("CONTENTS/AUDIO/");
    struct Case {
        const char* name;
        std::string source; // copied over both sound files of the clip (its own kept aside)
        std::string said;
    } cases[] = {
        {"another clip's", audio + "0002AB0",
         "it holds 3203 samples of sound where the clip's 3 frames need 4804"},
        {"the video file", "", "it is not a sound file: it holds pictures"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.log.clear();
        for (int channel : {0, 1}) {
            const std::string sound = audio + "0001AB0" + std::to_string(channel) + ".MXF";
            std::filesystem::copy_file(c.source.empty() ? clip.video
                                                        : c.source + std::to_string(channel) + ".MXF",
                                       sound, std::filesystem::copy_options::overwrite_existing);
        }
        EXPECT_TRUE(Convert({clip.video}, host).AllConverted()) << host.log;
        for (const std::string& line :
             {std::string(
                  "WARNING: could not find the Audio MXF files for this clip-- AVI will be silent.\r\n"),
              "Not this clip's sound: " + audio + "0001AB00.MXF: " + c.said + "\r\n"})
            EXPECT_NE(host.log.find(line), std::string::npos) << line << "\n" << host.log;
        EXPECT_EQ(RunCommand("ffprobe -v error -show_entries format=nb_streams -of default=nw=1:nk=1 " +
                             Quote(Avi(clip))),
                  "1\n");
    }
}

struct SdCase {
    int format;
    int rateNumerator, rateDenominator;
    int useQuenlithForSD;
    const char* tag;
    const char* rate;
};

TEST_F(ConvertClip, SdClipsAreCopiedWholeUnderTheirFourcc) {
    const SdCase cases[] = {
        {6, 25, 1, 1, "dvsd", "25/1"},
        {5, 30000, 1001, 0, "dvsd", "30000/1001"},
        {7, 25, 1, 0, "dv50", "25/1"},
        {9, 25, 1, 1, "QNLT", "25/1"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        SetOption("UseQuenlithForSD", c.useQuenlithForSD);
        SetOption("RemoveOption", 1);
        ClipSpec clipSpec;
        clipSpec.format = c.format;
        clipSpec.rateNumerator = c.rateNumerator;
        clipSpec.rateDenominator = c.rateDenominator;
        clipSpec.frames = 4;
        clipSpec.name = "000" + std::to_string(i++) + "SD";
        const CardClip clip = WriteCardClip(card.Path(), clipSpec);
        RecordingHost h;
        EXPECT_TRUE(Convert({clip.video}, h).AllConverted()) << h.log;
        EXPECT_EQ(h.log.find("Making"), std::string::npos) << "SD clips have no proxies";
        const std::string avi = Avi(clip);
        EXPECT_EQ(StreamField(avi, "v:0", "codec_tag_string"), c.tag);
        EXPECT_EQ(StreamField(avi, "v:0", "r_frame_rate"), c.rate);
        std::vector<uint8_t> video, audio;
        ASSERT_TRUE(CopyStreams(avi, &video, &audio));
        EXPECT_TRUE(video == clip.Frames(Range(4)));
        EXPECT_TRUE(audio == clip.Interleaved());
    }
}

TEST_F(ConvertClip, DvTimecodeBecomesTheStartTime) {
    ClipSpec clipSpec;
    clipSpec.format = 5;
    clipSpec.frames = 3;
    clipSpec.hours = 1;
    const CardClip clip = WriteCardClip(card.Path(), clipSpec);
    EXPECT_TRUE(Convert({clip.video}, host).AllConverted()) << host.log;
    const std::string tags = RunCommand(
        "ffprobe -v error -show_entries format_tags=TCOD -of default=nw=1:nk=1 " + Quote(Avi(clip)));
    EXPECT_EQ(tags, std::to_string(int64_t(108000) * 10010000 / 30) + "\n");
    const std::vector<uint8_t> bytes = ReadBytes(Avi(clip));
    ASSERT_GT(bytes.size(), 105026u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[105008]), 11), "01:00:00:00");
}

TEST_F(ConvertClip, OutputFolderTakesTheFileName) {
    TempFolder out;
    SetOptionText("OutputFolder", out.Path().string());
    ClipSpec clipSpec;
    clipSpec.format = 5;
    clipSpec.frames = 2;
    const CardClip clip = WriteCardClip(card.Path(), clipSpec);
    EXPECT_TRUE(Convert({clip.video}, host).AllConverted()) << host.log;
    EXPECT_TRUE(std::filesystem::exists(out.Path() / "0001AB.avi"));
    EXPECT_FALSE(std::filesystem::exists(Avi(clip)));
}

TEST_F(ConvertClip, ClipsOfOneNameFromSeveralCardsKeepTheirOwnAvis) {
    TempFolder out;
    SetOptionText("OutputFolder", out.Path().string());
    // Every camera numbers its own clips: three cards, one clip name, told apart by their lengths.
    std::vector<std::string> videos;
    for (int frames : {2, 3, 4}) {
        ClipSpec clipSpec;
        clipSpec.format = 5;
        clipSpec.frames = frames;
        videos.push_back(WriteCardClip(card.Path() / ("CARD" + std::to_string(frames)), clipSpec).video);
    }
    // An AVI of that name left by an earlier run is replaced, as any other would be.
    WriteBytes((out.Path() / "0001AB.avi").string(), std::vector<uint8_t>(100, 7));
    ASSERT_TRUE(Convert(videos, host).AllConverted()) << host.log;
    const std::string first = (out.Path() / "0001AB.avi").string();
    const std::string second = (out.Path() / "0001AB_CARD3.avi").string();
    const std::string third = (out.Path() / "0001AB_CARD4.avi").string();
    EXPECT_EQ(VideoPackets(first).size(), 2u);
    EXPECT_EQ(VideoPackets(second).size(), 3u);
    EXPECT_EQ(VideoPackets(third).size(), 4u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.Path()), {}), 3);
    for (const std::string& name : {second, third})
        EXPECT_NE(host.log.find(first +
                                " is already written by an earlier clip of this run; this clip goes to " +
                                name + "\r\n"),
                  std::string::npos)
            << host.log;

    // A new run starts with no names taken: the clip's own name is written over.
    RecordingHost again;
    ASSERT_TRUE(Convert({videos[2]}, again).AllConverted()) << again.log;
    EXPECT_EQ(VideoPackets(first).size(), 4u);
    EXPECT_EQ(again.log.find("already written"), std::string::npos);
}

TEST_F(ConvertClip, SoundOnlyFileBecomesAWavWithNoOldTail) {
    std::vector<int16_t> samples;
    for (int i = 0; i < 1920 * 3; ++i)
        samples.push_back(int16_t(i * 11 - 3000));
    const std::string mxf = card.File("0003CD00.MXF");
    WriteSoundFile(mxf, samples);
    const std::string wav = card.File("0003CD00.wav");
    // An older, longer file of the same name.
    WriteBytes(wav, std::vector<uint8_t>(1 << 20, 0xAB));
    const ConvertSummary s = Convert({mxf}, host);
    EXPECT_TRUE(s.AllConverted()) << host.log;
    EXPECT_NE(host.log.find("\r\n 48000 samples/sec, "), std::string::npos) << host.log;
    const std::vector<uint8_t> bytes = ReadBytes(wav);
    ASSERT_EQ(bytes.size(), 44 + samples.size() * 2);
    EXPECT_EQ(StreamField(wav, "a:0", "sample_rate"), "48000");
    EXPECT_EQ(StreamField(wav, "a:0", "channels"), "1");
    const std::string pcm = card.File("wav.pcm");
    int status = 1;
    RunCommand("ffmpeg -hide_banner -v error -y -i " + Quote(wav) + " -f s16le " + Quote(pcm) + " 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> decoded = ReadBytes(pcm);
    ASSERT_EQ(decoded.size(), samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(int16_t(decoded[2 * i] | decoded[2 * i + 1] << 8), samples[i]) << i;
}

// The WAV of a sound file holds nothing but the header and the samples: the same sound gives the
// same bytes on every run, pinned here with ffprobe reading the same file without a complaint.
TEST_F(ConvertClip, SoundOnlyFileGivesAPinnedWav) {
    std::vector<int16_t> samples;
    for (int i = 0; i < 1920 * 2; ++i)
        samples.push_back(int16_t(i * 37 % 9000 - 4500));
    const std::string mxf = card.File("0005CD00.MXF");
    WriteSoundFile(mxf, samples);
    ASSERT_TRUE(Convert({mxf}, host).AllConverted()) << host.log;
    const std::string wav = card.File("0005CD00.wav");
    int status = 1;
    const std::string complaints = RunCommand(
        "ffprobe -v error -count_packets -show_streams " + Quote(wav) + " 2>&1 >/dev/null", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(complaints, "");
    EXPECT_EQ(StreamField(wav, "a:0", "codec_name"), "pcm_s16le");
    EXPECT_EQ(StreamField(wav, "a:0", "sample_rate"), "48000");
    EXPECT_EQ(StreamField(wav, "a:0", "channels"), "1");
    EXPECT_EQ(StreamField(wav, "a:0", "duration_ts"), std::to_string(samples.size()));
    EXPECT_EQ(testtools::Sha256OfFile(wav),
              "d1386b59e98fbc887a046098717bca83e1ebc8fdb8a16352bc1c69c4f9567f92");
}

// Each file left out says why, on the line after the message, and the run does not end as a normal
// one.
TEST_F(ConvertClip, FilesThatAreNotClipsAreSkipped) {
    const std::string mov = card.File("a.mov"), text = card.File("b.txt");
    std::ofstream(mov, std::ios::binary) << std::string("\0\0\0\x14"
                                                        "ftypqt  ",
                                                        12);
    std::ofstream(text, std::ios::binary) << "hello, not a movie at all";
    const std::string missing = card.File("missing.MXF"), folder = card.File("FOLDER.MXF");
    std::filesystem::create_directory(folder);
    const ConvertSummary s = Convert({mov, text, missing, folder}, host);
    EXPECT_EQ(s.skipped, 4);
    EXPECT_FALSE(s.AllConverted());
    EXPECT_NE(host.log.find(mov + "Skipping what appears to be a quicktime\r\n"), std::string::npos)
        << host.log;
    for (const std::string& reason : {text + ": not an MXF file: it does not begin with a KLV key\r\n",
                                      missing + ": the file cannot be opened (No such file or directory)\r\n",
                                      folder + ": not a regular file\r\n"})
        EXPECT_NE(host.log.find("Skipping what is apparently not a movie file\r\n" + reason),
                  std::string::npos)
            << host.log;
    EXPECT_EQ(host.log.find("Normal termination"), std::string::npos);
    EXPECT_NE(host.log.find("Skipped 4 files. Press Close to exit.\r\n"), std::string::npos) << host.log;
}

// A FIFO named like a clip is left out at once with its reason; the clip after it is converted.
TEST_F(ConvertClip, AFifoNamedLikeAClipIsSkippedWithoutWaiting) {
    ClipSpec clipSpec;
    clipSpec.format = 5;
    clipSpec.frames = 2;
    const CardClip clip = WriteCardClip(card.Path(), clipSpec);
    const std::string fifo = card.File("CONTENTS/VIDEO/0001AA.MXF");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ConvertSummary s;
    EXPECT_TRUE(testtools::ReturnsWithoutWaitingOn(
        fifo,
        [&] {
            s = Convert({fifo, clip.video}, host);
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(s.skipped, 1);
    EXPECT_EQ(s.converted, 1);
    EXPECT_NE(
        host.log.find("Skipping what is apparently not a movie file\r\n" + fifo + ": not a regular file\r\n"),
        std::string::npos)
        << host.log;
    EXPECT_NE(host.log.find("Skipped 1 file. Press Close to exit.\r\n"), std::string::npos) << host.log;
    EXPECT_EQ(host.log.find("Normal termination"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(Avi(clip)));
}

TEST_F(ConvertClip, ReferenceModeRefusesPathsLongerThanTheBlockHolds) {
    // A card folder deep enough that the clip's path passes 250 characters.
    std::filesystem::path deep = card.Path();
    while (deep.string().size() < 240)
        deep /= "deeper-folder";
    ClipSpec clipSpec;
    clipSpec.frames = 2;
    const CardClip clip = WriteCardClip(deep, clipSpec);
    ASSERT_GT(clip.video.size(), 250u);
    const ConvertSummary s = Convert({clip.video}, host);
    EXPECT_EQ(s.skipped, 1);
    EXPECT_NE(host.log.find("longer than the 250 bytes a reference frame can hold"), std::string::npos)
        << host.log;
    EXPECT_FALSE(std::filesystem::exists(Avi(clip)));
    // Self-contained AVIs carry no path in their frames.
    SetCodecSettings(true, false);
    RecordingHost again;
    EXPECT_TRUE(Convert({clip.video}, again).AllConverted()) << again.log;
}

TEST_F(ConvertClip, AMissingOutputFolderIsMade) {
    const std::filesystem::path out = card.Path() / "not-yet" / "avi";
    SetOptionText("OutputFolder", out.string());
    ClipSpec clipSpec;
    clipSpec.format = 5;
    clipSpec.frames = 2;
    const CardClip clip = WriteCardClip(card.Path(), clipSpec);
    EXPECT_TRUE(Convert({clip.video}, host).AllConverted()) << host.log;
    EXPECT_NE(host.log.find("Made the output folder " + out.string() + "\r\n"), std::string::npos)
        << host.log;
    EXPECT_EQ(StreamField((out / "0001AB.avi").string(), "v:0", "nb_read_packets"), "2") << host.log;
}

TEST_F(ConvertClip, AnOutputFolderThatCannotBeMadeEndsTheRunWithTheReason) {
    WriteBytes(card.File("a-file"), {1});
    const std::string out = card.File("a-file") + "/avi";
    SetOptionText("OutputFolder", out);
    ClipSpec clipSpec;
    clipSpec.format = 5;
    clipSpec.frames = 2;
    const CardClip clip = WriteCardClip(card.Path(), clipSpec);
    const ConvertSummary s = Convert({clip.video}, host);
    EXPECT_TRUE(s.runAborted);
    EXPECT_FALSE(s.AllConverted());
    EXPECT_NE(host.log.find("Could not make the output folder " + out + ": Not a directory\r\n"),
              std::string::npos)
        << host.log;
    EXPECT_EQ(host.log.find("Normal termination"), std::string::npos);
    EXPECT_EQ(host.log.find(clip.video), std::string::npos) << "no clip is started";
}

// A render names its output beside the card it writes, as a second name of the first clip's video:
// that name alone has no sound beside it, and with its card in the same run it is the same clip.
class ConvertSecondName : public ConvertClip {
protected:
    void SetUp() override {
        ConvertClip::SetUp();
        ClipSpec clipSpec;
        clipSpec.format = 5;
        clipSpec.frames = 2;
        clip = WriteCardClip(card.Path() / "pal", clipSpec);
        std::filesystem::create_hard_link(clip.video, secondName);
    }
    CardClip clip;
    const std::string secondName = card.File("pal.mxf");
};

TEST_F(ConvertSecondName, AloneItsSilentAviIsReportedAtTheEnd) {
    const ConvertSummary s = Convert({secondName}, host);
    EXPECT_EQ(s.converted, 1);
    EXPECT_EQ(s.silentOutsideCard, 1);
    EXPECT_FALSE(s.AllConverted());
    for (const std::string& line : std::vector<std::string>{
             "WARNING: could not find the Audio MXF files for this clip-- AVI will be silent.\r\n",
             secondName + " is a second name of " + clip.video +
                 ": convert that card to have the clip with its sound\r\n",
             std::string("Converted without sound 1 clip outside a card: the Audio MXF files could not be "
                         "found. Press "
                         "Close to exit.\r\n")})
        EXPECT_NE(host.log.find(line), std::string::npos) << line << "\n" << host.log;
    EXPECT_EQ(host.log.find("Normal termination"), std::string::npos) << host.log;
}

TEST_F(ConvertSecondName, WithItsCardInTheRunItIsSkipped) {
    for (const std::vector<std::string>& order : {std::vector<std::string>{secondName, clip.video},
                                                  std::vector<std::string>{clip.video, secondName}}) {
        host.log.clear();
        const ConvertSummary s = Convert(order, host);
        EXPECT_TRUE(s.AllConverted()) << host.log;
        EXPECT_EQ(s.converted, 1);
        EXPECT_EQ(s.secondNames, 1);
        EXPECT_NE(host.log.find(secondName + "\r\nSkipping a second name of " + clip.video +
                                ", which this run converts from its card\r\n"),
                  std::string::npos)
            << host.log;
        EXPECT_FALSE(std::filesystem::exists(card.File("pal.avi")));
        EXPECT_EQ(StreamField(Avi(clip), "a:0", "channels"), "2") << host.log;
    }
}

// The file size limit makes the writes past it fail as a full disk would.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_old{};
    void (*m_handler)(int) = nullptr;
};

TEST_F(ConvertClip, WriteFailureMidClipFailsItAndTheRun) {
    SetCodecSettings(true, false);
    ClipSpec clipSpec;
    clipSpec.frames = 6;
    const CardClip clip = WriteCardClip(card.Path(), clipSpec);
    ConvertSummary s;
    {
        FileSizeLimit limit(1 << 20); // room for two frames
        s = Convert({clip.video}, host);
    }
    EXPECT_EQ(s.failed, 1);
    EXPECT_FALSE(s.AllConverted());
    EXPECT_NE(host.log.find("Conversion of this clip failed: Write AVI file error - disk full, or folder "
                            "read-only, or file in use by another application? (File too large)\r\n"),
              std::string::npos)
        << host.log;
    EXPECT_EQ(host.log.find("Normal termination"), std::string::npos) << host.log;
    // Nothing is left that a player or the card writer could take for the clip.
    EXPECT_FALSE(std::filesystem::exists(Avi(clip)));
    EXPECT_FALSE(std::filesystem::exists(Avi(clip) + ".part"));
}

TEST_F(ConvertClip, WavWriteFailureFailsTheFile) {
    std::vector<int16_t> samples(1920 * 400, 5); // 1.5 MB of sound
    const std::string mxf = card.File("0004CD00.MXF");
    WriteSoundFile(mxf, samples);
    ConvertSummary s;
    {
        FileSizeLimit limit(1 << 20);
        s = Convert({mxf}, host);
    }
    EXPECT_EQ(s.failed, 1);
    EXPECT_NE(host.log.find("Conversion of this clip failed: Write WAV file error - disk full"),
              std::string::npos)
        << host.log;
    EXPECT_EQ(host.log.find("Normal termination"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(card.File("0004CD00.wav")));
    EXPECT_FALSE(std::filesystem::exists(card.File("0004CD00.wav.part")));
}

// A clip that fails for a reason of its own (its MXF file is cut short while it is converted)
// leaves no AVI under its name, and an older file of that name stays as it was.
TEST_F(ConvertClip, ClipThatCannotBeReadToItsEndLeavesNoAvi) {
    ClipSpec clipSpec;
    clipSpec.format = 5;
    clipSpec.frames = 6;
    const CardClip clip = WriteCardClip(card.Path(), clipSpec);
    const std::vector<uint8_t> older(4000, 0x3C);
    WriteBytes(Avi(clip), older);
    // Four frames' worth cut off the end once frame 0 is written.
    struct CuttingHost : RecordingHost {
        std::string mxf;
        void ReportProgress(const char* text, int percent) override {
            if (progressCalls == 0) {
                const uintmax_t size = std::filesystem::file_size(mxf);
                std::filesystem::resize_file(mxf, size - 4 * 120000);
            }
            RecordingHost::ReportProgress(text, percent);
        }
    } cutting;
    cutting.mxf = clip.video;
    const ConvertSummary s = Convert({clip.video}, cutting);
    EXPECT_EQ(s.failed, 1);
    EXPECT_NE(cutting.log.find("cannot be read from the MXF file\r\n"), std::string::npos) << cutting.log;
    EXPECT_TRUE(ReadBytes(Avi(clip)) == older);
    EXPECT_FALSE(std::filesystem::exists(Avi(clip) + ".part"));
}

// An unknown format code (a DV-based label the reader does not know): its pictures cannot be known,
// whatever the options.
TEST_F(ConvertClip, UnknownFormatIsSkippedWithItsReason) {
    const std::string path = card.File("0005EF.MXF");
    mxftest::WriteFile(path, mxftest::DvFile(0x02, 0x0A, 1000, 3));
    const std::string avi = card.File("0005EF.avi");
    struct Case {
        int useQuenlithForSD;
        bool selfContained;
        const char* message;
        bool converted;
    } cases[] = {
        {0, true, "Skipping this clip: its picture format cannot be known", false},
        {1, false, "Skipping this clip: its picture format cannot be known", false},
        {1, true, "Skipping this clip: its picture format cannot be known", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        SetOption("UseQuenlithForSD", c.useQuenlithForSD);
        SetCodecSettings(c.selfContained, false);
        std::filesystem::remove(avi);
        RecordingHost h;
        const ConvertSummary s = Convert({path}, h);
        EXPECT_NE(h.log.find(c.message), std::string::npos) << h.log;
        EXPECT_EQ(s.converted, c.converted ? 1 : 0);
        EXPECT_EQ(s.skipped, c.converted ? 0 : 1);
        EXPECT_EQ(std::filesystem::exists(avi), c.converted);
    }
}

// What the log says of clips whose header or frames cannot be used as they are.
TEST_F(ConvertClip, ClipsWithUnusableFactsSayWhy) {
    auto clip = [](int32_t rateNumerator, int32_t rateDenominator, uint32_t frameBytes, uint64_t frames) {
        mxftest::MxfBuilder b;
        mxftest::Bytes essence;
        for (uint64_t f = 0; f < frames; ++f) {
            const mxftest::Bytes frame = mxftest::Pattern(frameBytes, uint8_t(f));
            essence.insert(essence.end(), frame.begin(), frame.end());
        }
        b.HeaderPartition()
            .Fill(100)
            .Picture(0x02, 0x07, 0, frames, rateNumerator, rateDenominator, 480, 720)
            .Timecode(30, 0, 0)
            .Essence(mxftest::DvEssenceKey, essence);
        return b.bytes();
    };
    struct Case {
        const char* name;
        mxftest::Bytes file;
        const char* text;
        int converted, skipped;
    } cases[] = {
        // DVCPRO50 frames of a pattern: no DIF timecode pack to start the AVI's time from.
        {"no timecode pack", clip(30000, 1001, 240000, 2), "Could not read DV/DV50/DV100 timecode\r\n", 1, 0},
        {"no frame rate", clip(0, 1, 240000, 2),
         "Skipping this clip: its frame rate is not one a video can have\r\n", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = card.File("0009ZZ.MXF");
        mxftest::WriteFile(path, c.file);
        RecordingHost h;
        const ConvertSummary s = Convert({path}, h);
        EXPECT_NE(h.log.find(c.text), std::string::npos) << h.log;
        EXPECT_EQ(s.converted, c.converted) << h.log;
        EXPECT_EQ(s.skipped, c.skipped) << h.log;
    }
}

// Header values no clip has, each one changed in a clip as written: the clip is skipped before
// anything is reckoned from them, the line after its path saying why, as the plug-ins refuse it.
TEST_F(ConvertClip, DamagedHeaderValuesAreSkippedWithTheirReason) {
    using namespace damagedclip;
    // DVCPRO50 525: three frames of a pattern, 720 pixels wide.
    const mxftest::Bytes dif = [] {
        mxftest::MxfBuilder b;
        b.HeaderPartition()
            .Fill(100)
            .Picture(0x02, 0x03, 0, 3, 30000, 1001, 240, 720)
            .Timecode(30, 0, 0)
            .Essence(mxftest::DvEssenceKey, mxftest::Pattern(3 * 240000, 5));
        return b.bytes();
    }();
    const mxftest::Bytes avc = mxftest::ThreeFrameAvcFile();
    struct Case {
        const char* what;
        const mxftest::Bytes& clip;
        std::function<bool(mxftest::Bytes&)> damage;
        ClipRefusal reason; // None: converted
    } cases[] = {
        {"as written", dif, [](mxftest::Bytes&) { return true; }, ClipRefusal::None},
        {"a rate of one frame in 2147483647 seconds", dif,
         [](mxftest::Bytes& b) { return SetPictureItem(b, 0x3001, 0x000000017FFFFFFFull); },
         ClipRefusal::FrameRate},
        {"a duration of the largest count", dif,
         [](mxftest::Bytes& b) { return SetPictureItem(b, 0x3002, 0x7FFFFFFFFFFFFFFFull); },
         ClipRefusal::FrameCount},
        // The picture's height is the format's: the stored one is not read.
        {"a stored height of 2147483647", dif,
         [](mxftest::Bytes& b) { return SetPictureItem(b, 0x3202, 0x7FFFFFFF); }, ClipRefusal::None},
        {"cut inside its first frame", dif, [](mxftest::Bytes& b) { return CutIntoEssence(b, 1000); },
         ClipRefusal::NoWholeFrame},
        {"the picture coding label's tag turned to 3280", avc,
         [](mxftest::Bytes& b) { return RetagPictureItem(b, 0x3201, 0x3280); }, ClipRefusal::Format},
        {"a header never finished", dif,
         [](mxftest::Bytes& b) {
             b[2] = 0;
             return true;
         },
         ClipRefusal::Unfinished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mxftest::Bytes bytes = c.clip;
        ASSERT_TRUE(c.damage(bytes));
        const std::string path = card.File("0007CD.MXF");
        mxftest::WriteFile(path, bytes);
        std::filesystem::remove(card.File("0007CD.avi"));
        RecordingHost h;
        const ConvertSummary s = Convert({path}, h);
        if (c.reason == ClipRefusal::None) {
            EXPECT_EQ(s.converted, 1) << h.log;
            EXPECT_TRUE(std::filesystem::exists(card.File("0007CD.avi")));
            continue;
        }
        EXPECT_EQ(s.skipped, 1) << h.log;
        EXPECT_NE(h.log.find(path + "\r\nSkipping this clip: " + ClipRefusalText(c.reason) + "\r\n"),
                  std::string::npos)
            << h.log;
        EXPECT_EQ(h.log.find("WARNING: the file is cut short"), std::string::npos) << h.log;
        EXPECT_FALSE(std::filesystem::exists(card.File("0007CD.avi")));
    }
}

TEST_F(ConvertClip, ProcessorWithoutSse2ConvertsNothing) {
    ClipSpec clipSpec;
    clipSpec.format = 5;
    clipSpec.frames = 2;
    const CardClip clip = WriteCardClip(card.Path(), clipSpec);
    ScriptedAnswers boxes;
    SetProcessorFeatureFailureForTests(true);
    const ConvertSummary s = Convert({clip.video}, host);
    SetProcessorFeatureFailureForTests(false);
    EXPECT_TRUE(s.runAborted);
    EXPECT_EQ(s.converted, 0);
    EXPECT_NE(
        host.log.find("WARNING: Your processor is not Pentium 4/Athlon 64 compatible. Clipforge and Quenlith "
                      "will not function properly\r\n"),
        std::string::npos);
    EXPECT_EQ(host.log.find("Normal termination"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Avi(clip)));
}

} // namespace
