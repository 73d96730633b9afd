// The render program takes its input as an editor's timeline shows it: each frame (each field of a
// progressive source into interlaced frames) shows the source picture of its moment, interlaced
// fields come in the template's order, sound lands at its own time, and an input that loses
// pictures or is cut inside a picture fails naming them. Source pictures carry their number in eight
// black or white bands, read back from the rendered DIF frames field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "RegistryValues.h"
#include "oracle_skip.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "vegas64_test_support.h"

namespace {

using testtools::Quote;
using testtools::RunCommand;

bool HaveOracles() {
    return testtools::HaveTool("ffmpeg") && testtools::HaveTool("ffprobe");
}

using vegas64test::RunRender;

// Picture n of the source shows n in binary: band b (of eight, left to right) white when bit b is set.
const char* const CodeFilter = "format=gray,geq=lum='if(mod(floor(N/pow(2\\,floor(X*8/W)))\\,2)\\,235\\,16)'";

// A lossless source of seconds at rate whose pictures carry their numbers, shown at the shape of
// the frames it renders into (dar), so that it fills them; with interlace ("interleave_top" or
// "interleave_bottom") pairs of pictures at rate become one interlaced picture of the frame's own
// size, its earlier picture in the top or the bottom field.
void MakeSource(const std::string& path, const std::string& rate, double seconds,
                const std::string& dar = "16/9", const std::string& size = "64x16",
                const std::string& interlace = "") {
    std::string filter =
        "color=c=black:s=64x16:r=" + rate + ":d=" + std::to_string(seconds) + "," + CodeFilter;
    std::string options;
    if (interlace.empty())
        filter += ",setdar=" + dar;
    if (!interlace.empty()) {
        const bool top = interlace == "interleave_top";
        filter += ",scale=" + size + ":flags=neighbor,setsar=1,tinterlace=mode=" + interlace +
                  (top ? ",setfield=tff" : ",setfield=bff");
        options = top ? " -field_order tt" : " -field_order bb";
    }
    RunCommand("ffmpeg -v error -y -f lavfi -i \"" + filter + "\"" + options + " -c:v ffv1 " + Quote(path));
}

// The number each field of each rendered frame shows: {top, bottom} per frame.
std::vector<std::pair<int, int>> FieldNumbers(const std::string& clip) {
    const std::string raw = clip + ".fields";
    RunCommand("ffmpeg -v error -y -i " + Quote(clip) +
               " -vf il=l=d:c=d,scale=8:2:flags=area,format=gray -f rawvideo " + Quote(raw));
    const std::vector<uint8_t> bytes = testtools::ReadBytes(raw);
    std::filesystem::remove(raw);
    std::vector<std::pair<int, int>> numbers;
    for (size_t at = 0; at + 16 <= bytes.size(); at += 16) {
        int top = 0, bottom = 0;
        for (int band = 0; band < 8; ++band) {
            top |= (bytes[at + band] > 128) << band;
            bottom |= (bytes[at + 8 + band] > 128) << band;
        }
        numbers.push_back({top, bottom});
    }
    return numbers;
}

// The source picture shown at (2 frame + field) / (2 x output rate): floor of that moment x the
// source's rate.
int ShownAt(int frame, int field, int64_t sourceNum, int64_t sourceDen, int64_t outNum, int64_t outDen) {
    return int((2 * int64_t(frame) + field) * sourceNum * outDen / (2 * sourceDen * outNum));
}

struct RateCase {
    const char* rate;
    int64_t num, den;
    const char* templateName;
    bool list60;
    int64_t outNum, outDen;
    int fieldOrder; // 0 progressive, 1 top field first, 2 bottom field first
    int frames;     // the rendered length
};

void CheckRates(const std::vector<RateCase>& cases) {
    testtools::TempFolder folder;
    for (const RateCase& c : cases) {
        SCOPED_TRACE(std::string(c.rate) + " into " + c.templateName);
        const bool hd = std::string(c.templateName).rfind("DVCPROHD", 0) == 0;
        const std::string source = folder.File(std::to_string(c.num) + (hd ? "-hd" : "-sd") + ".mkv");
        if (!std::filesystem::exists(source))
            MakeSource(source, c.rate, 0.5, hd ? "16/9" : "4/3");
        ASSERT_EQ(RegWriteInt(u"Output60i", c.list60 ? 1 : 0), 0);
        int status = -1;
        const std::string out =
            folder.File(std::string(c.templateName).substr(0, 12) + std::to_string(c.num));
        const std::string said = RunRender(
            "-t " + Quote(c.templateName) + " " + Quote(source) + " " + Quote(out + "/r.mxf"), &status);
        ASSERT_EQ(status, 0) << said;
        const auto numbers = FieldNumbers(out + "/r/CONTENTS/VIDEO/0001AA.MXF");
        ASSERT_EQ(int(numbers.size()), c.frames);
        for (int n = 0; n < c.frames; ++n) {
            const int first = ShownAt(n, 0, c.num, c.den, c.outNum, c.outDen);
            const int second = c.fieldOrder ? ShownAt(n, 1, c.num, c.den, c.outNum, c.outDen) : first;
            const std::pair<int, int> expected =
                c.fieldOrder == 2 ? std::pair{second, first} : std::pair{first, second};
            EXPECT_EQ(numbers[n], expected) << "frame " << n;
        }
    }
    RegWriteInt(u"Output60i", 0);
}

// Rates that meet in a cadence: 59.94 to 29.97 takes every other picture, 23.976 to 59.94 shows them
// three and two times in turn, 29.97 and 25 drop or show again one in six, never two in a row.
TEST(RenderTiming, FramesShowThePictureOfTheirMoment) {
    if (!HaveOracles())
        ORV_ORACLE_MISSING() << "ffmpeg or ffprobe not on PATH";
    CheckRates({
        {"60000/1001", 60000, 1001, "DVCPRO50 NTSC 30p 4:3", true, 30000, 1001, 0, 15},
        {"24000/1001", 24000, 1001, "DVCPROHD 720p60", true, 60000, 1001, 0, 30},
        {"30000/1001", 30000, 1001, "DVCPRO50 PAL 25p 4:3", false, 25, 1, 0, 13},
        {"25", 25, 1, "DVCPRO50 NTSC 30p 4:3", true, 30000, 1001, 0, 16},
    });
}

// A progressive source into interlaced frames: each field shows the picture of its own moment, the
// template's first field the earlier one (59.94p into 59.94i and 50p into 50i take a picture for each
// field; 23.976 into 59.94i gives the fields' 2:3 cadence).
TEST(RenderTiming, EachFieldShowsThePictureOfItsMoment) {
    if (!HaveOracles())
        ORV_ORACLE_MISSING() << "ffmpeg or ffprobe not on PATH";
    CheckRates({
        {"60000/1001", 60000, 1001, "DVCPRO50 NTSC 60i 4:3", true, 30000, 1001, 2, 15},
        {"24000/1001", 24000, 1001, "DVCPRO50 NTSC 60i 4:3", true, 30000, 1001, 2, 15},
        {"50", 50, 1, "DVCPRO50 PAL 50i 4:3", false, 25, 1, 2, 12},
    });
}

// An interlaced source whose fields come in the other order than the template's: the template's
// first field shows the earlier moment (top field first 576i into bottom first, bottom first 1080i
// into top first).
TEST(RenderTiming, InterlacedFieldsComeInTheTemplatesOrder) {
    if (!HaveOracles())
        ORV_ORACLE_MISSING() << "ffmpeg or ffprobe not on PATH";
    testtools::TempFolder folder;
    struct {
        const char* size;
        const char* interlace;
        const char* templateName;
        bool topFirst;
    } cases[] = {
        {"720x576", "interleave_top", "DVCPRO50 PAL 50i 4:3", false},
        {"1920x1080", "interleave_bottom", "DVCPROHD 1080i50", true},
    };
    RegWriteInt(u"Output60i", 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.templateName);
        const std::string source = folder.File(std::string(c.interlace) + ".mkv");
        MakeSource(source, "50", 0.2, "", c.size, c.interlace);
        const std::string out = folder.File(c.interlace);
        int status = -1;
        const std::string said = RunRender(
            "-t " + Quote(c.templateName) + " " + Quote(source) + " " + Quote(out + "/r.mxf"), &status);
        ASSERT_EQ(status, 0) << said;
        const auto numbers = FieldNumbers(out + "/r/CONTENTS/VIDEO/0001AA.MXF");
        ASSERT_EQ(numbers.size(), 5u);
        for (int n = 0; n < 5; ++n) {
            const std::pair<int, int> expected =
                c.topFirst ? std::pair{2 * n, 2 * n + 1} : std::pair{2 * n + 1, 2 * n};
            EXPECT_EQ(numbers[n], expected) << "frame " << n;
        }
    }
}

// The first channel of a rendered clip's sound, as 16-bit samples.
std::vector<int16_t> FirstChannel(const std::string& card) {
    const std::string raw = card + ".pcm";
    RunCommand("ffmpeg -v error -y -i " + Quote(card + "/CONTENTS/AUDIO/0001AA00.MXF") + " -f s16le -ac 1 " +
               Quote(raw));
    const std::vector<uint8_t> bytes = testtools::ReadBytes(raw);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Where the sound crosses half its level (silence to sound or back): a step's middle, also once a
// rate change has smoothed it.
std::vector<size_t> Edges(const std::vector<int16_t>& samples) {
    std::vector<size_t> edges;
    for (size_t i = 1; i < samples.size(); ++i)
        if ((samples[i] >= 8192) != (samples[i - 1] >= 8192))
            edges.push_back(i);
    return edges;
}

// Sound that starts half a second after the pictures (at 48 kHz, and at 44.1 kHz with the pictures
// starting at 0.2 s of the file's stamps), and sound with a gap (0 to 0.3 s, then from
// 0.6 s): each sample lands at its own time against the pictures, silence where the source has none.
TEST(RenderTiming, SoundLandsAtItsOwnTime) {
    if (!HaveOracles())
        ORV_ORACLE_MISSING() << "ffmpeg or ffprobe not on PATH";
    testtools::TempFolder folder;
    const std::string late = folder.File("late.mkv"), gap = folder.File("gap.mkv"),
                      other = folder.File("late44.mkv");
    // A steady level (half the full scale) in millisecond stamps, as Matroska keeps them.
    const auto make = [](const std::string& path, const std::string& sound, const std::string& filters) {
        RunCommand("ffmpeg -v error -y -f lavfi -i color=c=gray:s=64x36:r=25:d=1.2 -f lavfi -i " + sound +
                   " -filter_complex \"" + filters +
                   "\" -map \"[v]\" -map \"[a]\" -c:v ffv1 -c:a pcm_s16le " + Quote(path));
    };
    make(late, "aevalsrc=0.5:s=48000:d=0.6", "[0]null[v];[1]asetpts=PTS+0.5/TB[a]");
    make(gap, "aevalsrc=0.5:s=48000:d=1.2",
         "[0]null[v];[1]asetnsamples=480,aselect='not(between(t,0.3,0.5999))'[a]");
    make(other, "aevalsrc=0.5:s=44100:d=0.6", "[0]setpts=PTS+0.2/TB[v];[1]asetpts=PTS+0.7/TB[a]");
    struct {
        std::string source;
        std::vector<size_t> edges;
        bool exact; // the source's own rate: every sample as it was
    } cases[] = {{late, {24000, 52800}, true}, {gap, {14400, 28800}, true}, {other, {24000, 52800}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        int status = -1;
        const std::string card = c.source + ".card";
        const std::string said =
            RunRender("-t 'DVCPRO50 PAL 25p 4:3' " + Quote(c.source) + " " + Quote(card + ".mxf"), &status);
        ASSERT_EQ(status, 0) << said;
        const std::vector<int16_t> samples = FirstChannel(card);
        ASSERT_EQ(samples.size(), 57600u);
        const std::vector<size_t> edges = Edges(samples);
        ASSERT_EQ(edges.size(), c.edges.size());
        for (size_t i = 0; i < c.edges.size(); ++i)
            EXPECT_NEAR(double(edges[i]), double(c.edges[i]), 1.0) << "edge " << i;
        EXPECT_EQ(samples[c.edges[0] + 100] < 8192, c.source == gap);
        for (size_t i = 0; c.exact && i < samples.size(); ++i)
            ASSERT_TRUE(samples[i] == 0 || samples[i] == 16384) << "sample " << i;
    }
}

// An ffv1 file of 75 pictures damaged in its middle: the render stops where ffmpeg lost pictures,
// names them and fails; what it wrote is the pictures before them, each once.
TEST(RenderTiming, ADamagedMiddleFailsNamingTheLostPictures) {
    if (!HaveOracles())
        ORV_ORACLE_MISSING() << "ffmpeg or ffprobe not on PATH";
    testtools::TempFolder folder;
    const std::string movie = folder.File("damaged.mkv");
    RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
               "sine=frequency=500:sample_rate=48000 -t 3 -c:v ffv1 -c:a pcm_s16le " +
               Quote(movie));
    std::vector<uint8_t> bytes = testtools::ReadBytes(movie);
    ASSERT_GT(bytes.size(), 10000u);
    std::fill(bytes.begin() + long(bytes.size() * 45 / 100), bytes.begin() + long(bytes.size() * 55 / 100),
              0);
    testtools::WriteBytes(movie, bytes);
    const std::string decodable =
        RunCommand("ffprobe -v quiet -count_frames -select_streams v:0 -show_entries "
                   "stream=nb_read_frames -of csv=p=0 " +
                   Quote(movie));
    ASSERT_LT(std::stoi(decodable), 75) << "the damage lost no picture";

    int status = -1;
    const std::string said = RunRender(
        "-t 'DVCPRO50 PAL 25p 4:3' " + Quote(movie) + " " + Quote(folder.File("out/r.mxf")), &status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_EQ(said.find("Rendered"), std::string::npos) << said;
    const size_t named = said.find("ffmpeg could not decode the source's pictures ");
    ASSERT_NE(named, std::string::npos) << said;
    const int firstLost =
        std::stoi(said.substr(named + std::strlen("ffmpeg could not decode the source's pictures ")));
    const std::string hashes =
        RunCommand("ffmpeg -v error -i " + Quote(folder.File("out/r/CONTENTS/VIDEO/0001AA.MXF")) +
                   " -map 0:v -f framemd5 - 2>/dev/null | grep -v '^#' | cut -d, -f6");
    std::set<std::string> distinct;
    size_t written = 0;
    for (size_t at = 0; at < hashes.size();) {
        const size_t end = std::min(hashes.find('\n', at), hashes.size());
        distinct.insert(hashes.substr(at, end - at));
        ++written;
        at = end + 1;
    }
    EXPECT_EQ(int(written), firstLost);
    EXPECT_EQ(distinct.size(), written);
}

// The payload of count packets of pid from the middle of a transport stream filled with fill, each
// packet's header and adaptation field kept, as a recording with a burst of loss has them.
void DamagePackets(const std::string& path, int pid, size_t count, uint8_t fill) {
    std::vector<uint8_t> bytes = testtools::ReadBytes(path);
    std::vector<size_t> packets;
    for (size_t at = 0; at + 188 <= bytes.size(); at += 188)
        if (bytes[at] == 0x47 && (((bytes[at + 1] & 0x1F) << 8) | bytes[at + 2]) == pid)
            packets.push_back(at);
    ASSERT_GT(packets.size(), 2 * count);
    for (size_t i = packets.size() / 2; i < packets.size() / 2 + count; ++i) {
        const size_t at = packets[i];
        const int control = (bytes[at + 3] >> 4) & 3;
        size_t payload = at + 4 + ((control & 2) ? 1 + bytes[at + 4] : 0);
        for (; (control & 1) && payload < at + 188; ++payload)
            bytes[payload] = fill;
    }
    testtools::WriteBytes(path, bytes);
}

// The hashes of a clip's pictures as ffmpeg decodes them, one a line.
std::vector<std::string> ClipHashes(const std::string& clip) {
    const std::string hashes = RunCommand("ffmpeg -v error -i " + Quote(clip) +
                                          " -map 0:v -f framemd5 - 2>/dev/null | grep -v '^#' | cut -d, -f6");
    std::vector<std::string> lines;
    for (size_t at = 0; at < hashes.size();) {
        const size_t end = std::min(hashes.find('\n', at), hashes.size());
        lines.push_back(hashes.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A 2 s 50p H.264 transport stream with a burst of damaged packets in its middle: pictures ffmpeg
// conceals (a warning, "corrupt decoded frame", at most an error while decoding) or loses right after
// the one it reports end the render naming them; its clip holds the pictures before them, each once.
// Damaged sound ends it too, naming the time, and is not taken for a lost picture.
TEST(RenderTiming, DamagedTransportStreamsFailNamingWhere) {
    if (!HaveOracles())
        ORV_ORACLE_MISSING() << "ffmpeg or ffprobe not on PATH";
    testtools::TempFolder folder;
    const std::string clean = folder.File("s50.ts");
    RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=50:duration=2 -f lavfi -i sine=d=2 "
               "-c:v libx264 -g 1 -c:a mp2 " +
               Quote(clean));
    struct {
        const char* name;
        int pid; // ffmpeg's first stream of a transport stream is 0x100, its second 0x101
        size_t packets;
        uint8_t fill;
        std::string message;
    } cases[] = {
        {"pictures zeroed", 0x100, 12, 0x00, " of the 100 reads: the input is damaged there"},
        {"pictures filled", 0x100, 28, 0xFF, " of the 100 reads: the input is damaged there"},
        {"sound zeroed", 0x101, 8, 0x00, "ffmpeg could not decode the source's sound after "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = folder.File(std::string(c.name) + ".ts");
        std::filesystem::copy_file(clean, damaged);
        DamagePackets(damaged, c.pid, c.packets, c.fill);
        // ffmpeg itself says the source is damaged.
        const std::string decoded =
            RunCommand("ffmpeg -nostdin -v warning -i " + Quote(damaged) + " -f null - 2>&1");
        ASSERT_TRUE(decoded.find("corrupt decoded frame") != std::string::npos ||
                    decoded.find("rror while decoding") != std::string::npos)
            << decoded;
        int status = -1;
        const std::string out = folder.File(std::string(c.name) + "/r.mxf");
        const std::string said =
            RunRender("-t 'DVCPROHD 720p50' " + Quote(damaged) + " " + Quote(out), &status);
        EXPECT_EQ(status, 1) << said;
        EXPECT_EQ(said.find("Rendered"), std::string::npos) << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        const std::vector<std::string> written =
            ClipHashes(folder.File(std::string(c.name) + "/r/CONTENTS/VIDEO/0001AA.MXF"));
        if (c.pid == 0x100) {
            EXPECT_LT(written.size(), 100u);
            EXPECT_EQ(std::set<std::string>(written.begin(), written.end()).size(), written.size());
        } else {
            EXPECT_EQ(said.find("reads: the input is damaged"), std::string::npos) << said;
            EXPECT_EQ(written.size(), 100u);
        }
    }
}

// A transport stream that starts inside a group of pictures, as a recorder's split file does (the
// first 30% left out on a packet boundary), H.264 and MPEG-2: the render starts at the first picture
// ffmpeg gives and renders every one it gives from there, with the sound of the same moment (a tone
// that starts at 2.5 s of the source lands at its own time after that picture).
TEST(RenderTiming, AStreamCutInsideAGroupOfPicturesRendersFromItsFirstPicture) {
    if (!HaveOracles())
        ORV_ORACLE_MISSING() << "ffmpeg or ffprobe not on PATH";
    testtools::TempFolder folder;
    for (const std::string codec : {"libx264 -g 50", "mpeg2video -g 25 -bf 2"}) {
        SCOPED_TRACE(codec);
        const std::string whole = folder.File("whole.ts"), cut = folder.File("cut.ts");
        RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=50:duration=4 -f lavfi -i "
                   "\"aevalsrc='0.5*between(t,2.5,3.5)':s=48000:d=4\" -c:v " +
                   codec + " -c:a mp2 -b:a 192k " + Quote(whole));
        const std::vector<uint8_t> bytes = testtools::ReadBytes(whole);
        const size_t drop = bytes.size() / 188 * 3 / 10 * 188;
        testtools::WriteBytes(cut, std::vector<uint8_t>(bytes.begin() + long(drop), bytes.end()));
        // What ffmpeg gives of it: its pictures and the first one's moment; the tone's start in the
        // whole file's decoded sound, counted from the sound's own start.
        const size_t pictures = ClipHashes(cut).size();
        ASSERT_GT(pictures, 50u);
        const double firstPicture = std::stod(RunCommand("ffprobe -v quiet -select_streams v:0 -show_entries "
                                                         "frame=best_effort_timestamp_time -of csv=p=0 " +
                                                         Quote(cut) + " | head -1"));
        const double soundStart = std::stod(
            RunCommand("ffprobe -v quiet -select_streams a:0 -show_entries stream=start_time -of csv=p=0 " +
                       Quote(whole)));
        const std::string raw = folder.File("whole.pcm");
        RunCommand("ffmpeg -v error -y -i " + Quote(whole) + " -map 0:a -f s16le -ac 1 " + Quote(raw));
        const std::vector<uint8_t> pcm = testtools::ReadBytes(raw);
        std::vector<int16_t> source(pcm.size() / 2);
        std::memcpy(source.data(), pcm.data(), source.size() * 2);
        const std::vector<size_t> sourceEdges = Edges(source);
        ASSERT_FALSE(sourceEdges.empty());
        const double tone = soundStart + double(sourceEdges[0]) / 48000;

        const std::string card = folder.File(codec.substr(0, 4));
        int status = -1;
        const std::string said =
            RunRender("-t 'DVCPROHD 720p50' " + Quote(cut) + " " + Quote(card + ".mxf"), &status);
        ASSERT_EQ(status, 0) << said;
        EXPECT_NE(said.find("Rendered " + std::to_string(pictures) + " frames"), std::string::npos) << said;
        const std::vector<size_t> edges = Edges(FirstChannel(card));
        ASSERT_FALSE(edges.empty());
        EXPECT_NEAR(double(edges[0]), (tone - firstPicture) * 48000, 48.0);
        std::filesystem::remove(whole);
        std::filesystem::remove(cut);
    }
}

// Elementary streams state no length: it comes from their pictures. A length a container rounds one
// picture up or down (a Matroska DURATION tag made 20 ms longer or shorter for 7 pictures at 25)
// neither fails the file nor leaves out its last picture.
TEST(RenderTiming, EveryPictureOfAFileRendersWhateverItsStatedLength) {
    if (!HaveOracles())
        ORV_ORACLE_MISSING() << "ffmpeg or ffprobe not on PATH";
    testtools::TempFolder folder;
    const std::string mkv = folder.File("seven.mkv");
    RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 7 -c:v ffv1 " +
               Quote(mkv));
    const std::vector<uint8_t> bytes = testtools::ReadBytes(mkv);
    const std::string stated = "00:00:00.280000000";
    const auto tagAt = std::search(bytes.begin(), bytes.end(), stated.begin(), stated.end());
    ASSERT_NE(tagAt, bytes.end()) << "no DURATION tag of 0.28 s";
    struct {
        std::string name, make;
        size_t pictures;
    } cases[] = {
        {"es.m2v", "testsrc=size=320x240:rate=25:duration=2 -c:v mpeg2video -bf 2", 50},
        {"es.h264", "testsrc=size=320x240:rate=25:duration=1.2 -c:v libx264 -bf 3", 30},
        {"longer.mkv", "00:00:00.300000000", 7},
        {"shorter.mkv", "00:00:00.259000000", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = folder.File(c.name);
        if (c.name.find(".mkv") != std::string::npos) {
            std::vector<uint8_t> changed = bytes;
            std::copy(c.make.begin(), c.make.end(), changed.begin() + (tagAt - bytes.begin()));
            testtools::WriteBytes(input, changed);
        } else {
            RunCommand("ffmpeg -v error -y -f lavfi -i " + c.make + " " + Quote(input));
        }
        ASSERT_EQ(ClipHashes(input).size(), c.pictures);
        int status = -1;
        const std::string said = RunRender(
            "-t 'DVCPRO50 PAL 25p 4:3' " + Quote(input) + " " + Quote(input + ".out/r.mxf"), &status);
        EXPECT_EQ(status, 0) << said;
        EXPECT_NE(said.find("Rendered " + std::to_string(c.pictures) + " frames"), std::string::npos) << said;
        const std::vector<std::string> written = ClipHashes(input + ".out/r/CONTENTS/VIDEO/0001AA.MXF");
        EXPECT_EQ(written.size(), c.pictures);
        EXPECT_EQ(std::set<std::string>(written.begin(), written.end()).size(), c.pictures);
    }
}

// Raw frames that end inside a picture, read directly (the render's size) or through ffmpeg (another
// size): the render says the file is cut and fails as for any cut input. No frames is not a render.
TEST(RenderTiming, RawFramesCutInsideAPictureFail) {
    testtools::TempFolder folder;
    struct {
        int width, height;
    } sizes[] = {{720, 576}, {64, 64}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.width);
        if (size.width == 64 && !HaveOracles())
            continue;
        const std::string raw = folder.File("cut" + std::to_string(size.width) + ".bgra");
        testtools::WriteBytes(raw, std::vector<uint8_t>(size_t(size.width) * size.height * 4 * 3 / 2, 0x80));
        int status = -1;
        const std::string said = RunRender(
            "--raw " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                " --rate 25 -t 'DVCPRO50 PAL 25p 4:3' " + Quote(raw) + " " + Quote(raw + ".out/r.mxf"),
            &status);
        EXPECT_EQ(status, 1) << said;
        EXPECT_EQ(said.find("Rendered"), std::string::npos) << said;
        EXPECT_NE(said.find(std::to_string(size.width * size.height * 2) + " bytes into picture 1"),
                  std::string::npos)
            << said;
    }
    int status = -1;
    const std::string said = RunRender("--frames 0 a.mov " + Quote(folder.File("out.mxf")), &status);
    EXPECT_EQ(status, 2) << said;
    EXPECT_NE(said.find("--frames needs a count of 1 or more"), std::string::npos) << said;
}

} // namespace
