// Cardwright, the program, end to end: a sample card's DVCPRO HD clip converted by Clipforge into a
// reference AVI and a self-contained one, each written to a new card. ffmpeg, ffprobe, mediainfo and
// xmllint read the new card; its pictures are the AVI's DIF frames in the 24p-to-59.94i cadence, its
// sound every sample once in its channel, and Clipforge converts it again. A full disk ends with a
// message and a non-zero exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "oracle_skip.h"
#include "Engine.h"
#include "MxfWriter.h"
#include "SampleCard.h"
#include "temp_folder.h"
#include "test_tools.h"

namespace fs = std::filesystem;
using testtools::HaveTool;
using testtools::Quote;
using testtools::ReadBytes;
using testtools::RunCommand;
using testtools::TempFolder;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr size_t HdFrame = 480000;
constexpr int CardFrames = 20; // 59.94i frames of 24p pictures: 16 AVI frames

std::string Text(const std::string& path) {
    const Bytes b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

Bytes VideoBlocks(const Bytes& all, size_t frame) {
    Bytes out;
    for (size_t i = frame * HdFrame; i + 80 <= (frame + 1) * HdFrame && i + 80 <= all.size(); i += 80)
        if (all[i] >> 5 == 4)
            out.insert(out.end(), all.begin() + std::ptrdiff_t(i), all.begin() + std::ptrdiff_t(i) + 80);
    return out;
}

struct CardwrightProgram : testing::Test {
    TempFolder folder;
    std::string card, registry;

    std::string MakeFolder(const std::string& name) {
        const std::string path = folder.File(name);
        fs::create_directories(path);
        return path;
    }

    void SetUp() override {
        for (const char* tool : {"ffprobe", "ffmpeg", "mediainfo", "xmllint"})
            if (!HaveTool(tool))
                ORV_ORACLE_MISSING() << tool << " not on PATH";
        StartHDEngine();
        card = MakeFolder("CARD");
        registry = MakeFolder("registry");
        std::string error;
        ASSERT_TRUE(samplecard::WriteClip(card, samplecard::DefaultClips(CardFrames)[0], error)) << error;
    }
    std::string Run(const std::string& program, const std::string& arguments, int* status,
                    const std::string& prefix = "") {
        return RunCommand(prefix + "QUENLITH_REGISTRY=" + Quote(registry) + " " + Quote(program) + " " +
                              arguments + " </dev/null 2>&1",
                          status);
    }
    // The clip's AVI made by Clipforge, reference frames or self-contained.
    std::string MakeAvi(bool selfContained) {
        const std::string out = MakeFolder(selfContained ? "sc" : "ref");
        int status = -1;
        const std::string log = Run(CLIPFORGE_PATH,
                                    std::string("--self-contained=") + (selfContained ? "1" : "0") +
                                        " --output-folder=" + Quote(out) + " " + Quote(card),
                                    &status);
        EXPECT_EQ(status, 0) << log;
        return out + "/0001AA.avi";
    }
    std::string Probe(const std::string& args, const std::string& path) {
        return RunCommand("ffprobe -v error -f mxf " + args + " -of default=noprint_wrappers=1 " +
                          Quote(path));
    }
    // The clip's AVI through Cardwright onto a new card and back through Clipforge.
    void RoundTrip(bool selfContained);
    Bytes Copy(const std::string& args, const std::string& path, const std::string& format) {
        const std::string out = folder.File("copy.raw");
        RunCommand("ffmpeg -v error -y " + args + " -i " + Quote(path) + " -c copy -f " + format + " " +
                   Quote(out));
        return ReadBytes(out);
    }
};

} // namespace

void CardwrightProgram::RoundTrip(bool selfContained) {
    {
        const std::string avi = MakeAvi(selfContained);
        const std::string output = MakeFolder(selfContained ? "out-sc" : "out-ref");
        int status = -1;
        const std::string log =
            Run(CARDWRIGHT_PATH, "--output-folder=" + Quote(output) + " " + Quote(avi), &status);
        EXPECT_EQ(status, 0) << log;
        EXPECT_NE(log.find("Process complete with no errors"), std::string::npos) << log;
        EXPECT_NE(log.find("Clip 0001AA: 20 frames"), std::string::npos) << log;
        const std::string contents = output + "/P2Cards/Card0001/CONTENTS";
        const std::string video = contents + "/VIDEO/0001AA.MXF";

        // Every file reads as what it is.
        EXPECT_EQ(
            Probe("-select_streams v -count_packets -show_entries stream=codec_name,nb_read_packets", video),
            "codec_name=dvvideo\nnb_read_packets=20\n");
        const std::string videoInfo = "mediainfo --Inform='Video;%Format% %Width%x%Height% %FrameRate%' ";
        EXPECT_EQ(RunCommand(videoInfo + Quote(video)),
                  RunCommand(videoInfo + Quote(card + "/CONTENTS/VIDEO/0001AA.MXF")));
        for (int c = 0; c < 4; ++c) {
            const std::string audio = contents + "/AUDIO/0001AA0" + std::to_string(c) + ".MXF";
            EXPECT_EQ(Probe("-select_streams a -show_entries stream=codec_name,sample_rate", audio),
                      "codec_name=pcm_s16le\nsample_rate=48000\n");
            EXPECT_EQ(RunCommand("mediainfo --Inform='Audio;%Format% %SamplingRate%' " + Quote(audio)),
                      "PCM 48000\n");
        }
        int xmlStatus = -1;
        RunCommand("xmllint --noout " + Quote(contents + "/CLIP/0001AA.XML") + " 2>&1", &xmlStatus);
        EXPECT_EQ(xmlStatus, 0);
        EXPECT_EQ(fs::file_size(contents + "/ICON/0001AA.BMP"), 14454u);

        // The pictures: the AVI's DIF frames (whole in the self-contained AVI), input frames 1, 5, ...
        // twice.
        const std::string selfContainedAvi = folder.File("sc/0001AA.avi");
        if (!fs::exists(selfContainedAvi))
            MakeAvi(true);
        const Bytes aviFrames = Copy("", selfContainedAvi, "rawvideo");
        const Bytes cardFrames = Copy("-f mxf", video, "rawvideo");
        ASSERT_EQ(aviFrames.size(), 16 * HdFrame);
        ASSERT_EQ(cardFrames.size(), 20 * HdFrame);
        const int from[5] = {0, 1, 1, 2, 3};
        for (size_t j = 0; j < 20; ++j)
            EXPECT_EQ(VideoBlocks(cardFrames, j), VideoBlocks(aviFrames, j / 5 * 4 + size_t(from[j % 5])))
                << j;

        // The sound: the card's channels 1 and 2 in channels 1 and 2, every sample once; 3 and 4 silent.
        const size_t samples = size_t(CardFrames) * 48000 * 1001 / 30000;
        for (int c = 0; c < 4; ++c) {
            const Bytes pcm =
                Copy("-f mxf", contents + "/AUDIO/0001AA0" + std::to_string(c) + ".MXF", "s16le");
            ASSERT_EQ(pcm.size(), samples * 2) << c;
            size_t wrong = 0;
            for (size_t i = 0; i < samples; ++i) {
                const int16_t got = int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8);
                const int16_t want = c < 2 ? int16_t(samplecard::ToneSample(c, int64_t(i))) : 0;
                wrong += got != want;
            }
            EXPECT_EQ(wrong, 0u) << "channel " << c;
        }

        // Clipforge reads the new card again.
        const std::string again = MakeFolder(selfContained ? "again-sc" : "again-ref");
        int againStatus = -1;
        const std::string againLog =
            Run(CLIPFORGE_PATH, "--output-folder=" + Quote(again) + " " + Quote(output + "/P2Cards/Card0001"),
                &againStatus);
        EXPECT_EQ(againStatus, 0) << againLog;
        EXPECT_TRUE(fs::exists(again + "/0001AA.avi")) << againLog;
    }
}

TEST_F(CardwrightProgram, ReferenceAviGoesBackToANewCard) {
    RoundTrip(false);
}

TEST_F(CardwrightProgram, SelfContainedAviGoesBackToANewCard) {
    RoundTrip(true);
}

// A disk that fills up (a file-size limit) ends the clip with a message and a non-zero exit; the
// clip's files are gone and nothing says the job completed.
TEST_F(CardwrightProgram, FullDiskEndsWithAMessage) {
    const std::string avi = MakeAvi(true);
    const std::string output = MakeFolder("full");
    int status = -1;
    const std::string log = Run(CARDWRIGHT_PATH, "--output-folder=" + Quote(output) + " " + Quote(avi),
                                &status, "ulimit -f 4000 && ");
    EXPECT_EQ(status, 1) << log;
    EXPECT_NE(log.find("Could not write"), std::string::npos) << log;
    EXPECT_NE(log.find("was removed"), std::string::npos) << log;
    EXPECT_EQ(log.find("Process complete"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(output + "/P2Cards/Card0001/CONTENTS/VIDEO/0001AA.MXF"));
    EXPECT_FALSE(fs::exists(output + "/P2Cards/Card0001/LASTCLIP.TXT"));
}

// Card mode on a folder standing in for a mounted card: the CONTENTS tree and LASTCLIP.TXT go onto
// the card (nothing into the output folder's virtual cards), the report gives the card's free space,
// a second job continues the card's clip numbers, and Reset starts a new card at 0001AA. A card that
// is not there refuses the job.
TEST_F(CardwrightProgram, CardModeWritesTheMountedCard) {
    const std::string avi = MakeAvi(true);
    const std::string output = MakeFolder("card-out");
    const std::string mount = MakeFolder("mount");
    int status = -1;
    const auto write = [&](const std::string& card, const std::string& more) {
        return Run(CARDWRIGHT_PATH,
                   "--output-folder=" + Quote(output) + " --card=" + Quote(card) + more + " " + Quote(avi),
                   &status);
    };
    std::string log = write(mount, "");
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("P2 Card at drive P: will receive the files\n"), std::string::npos) << log;
    const size_t at = log.find("Estimated space left on drive = ");
    ASSERT_NE(at, std::string::npos) << log;
    const long long freeMB = std::atoll(log.c_str() + at + 32);
    const long long available = static_cast<long long>(fs::space(mount).available >> 20);
    EXPECT_LT(std::llabs(freeMB - available), 2048) << log;
    for (const char* sub : {"VIDEO", "AUDIO", "CLIP", "ICON", "VOICE", "PROXY"})
        EXPECT_TRUE(fs::is_directory(mount + "/CONTENTS/" + sub)) << sub;
    EXPECT_TRUE(fs::exists(mount + "/CONTENTS/VIDEO/0001AA.MXF"));
    EXPECT_EQ(fs::file_size(mount + "/CONTENTS/ICON/0001AA.BMP"), 14454u);
    for (int c = 0; c < 4; ++c)
        EXPECT_TRUE(fs::exists(mount + "/CONTENTS/AUDIO/0001AA0" + std::to_string(c) + ".MXF")) << c;
    EXPECT_EQ(Text(mount + "/LASTCLIP.TXT"), "0001AA\n1.0\n2\n");
    EXPECT_FALSE(fs::exists(output + "/P2Cards"));
    EXPECT_EQ(Probe("-select_streams v -count_packets -show_entries stream=nb_read_packets",
                    mount + "/CONTENTS/VIDEO/0001AA.MXF"),
              "nb_read_packets=20\n");

    log = write(mount, "");
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("Clip 0002AA: 20 frames"), std::string::npos) << log;
    EXPECT_EQ(Text(mount + "/LASTCLIP.TXT"), "0002AA\n1.0\n3\n");

    // A freshly formatted card continues the stored numbers unless Reset says otherwise.
    const std::string fresh = MakeFolder("fresh");
    log = write(fresh, "");
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("Clip 0003AA: 20 frames"), std::string::npos) << log;
    const std::string another = MakeFolder("another");
    log = write(another, " --reset");
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("Clip 0001AA: 20 frames"), std::string::npos) << log;
    EXPECT_EQ(Text(another + "/LASTCLIP.TXT"), "0001AA\n1.0\n2\n");

    log = write(folder.File("no-card"), "");
    EXPECT_EQ(status, 1) << log;
    EXPECT_NE(log.find("No Card. Connect P2 Card or check Options for Drive Letter"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Valid drive not connected at P: Check Options for Drive Letter"), std::string::npos)
        << log;
}

// A name with two- and three-byte characters, blanks, both quotes, $(false) and backquotes (one that
// would leave a file behind if anything ran it) for the source card, the reference AVI made from it,
// the folders above that AVI, the output folder and the card. The AVI lies deeper than 2 KiB of path,
// so its analysis report must carry a long path whole. Every reference frame is fetched from the
// source card's odd path, the clip lands on the card with its own id, the clip XML names the AVI
// exactly as it is called, and nothing of the names was run. The card's LASTCLIP.TXT starts the clip at
// 9999AA, the last four-digit id: the next job would need 10000AA, which no MXF name field or LASTCLIP.TXT
// holds, and is refused with its reason before anything is written.
TEST_F(CardwrightProgram, OddPathsReachTheCardWholeAndClipIdsStopAt9999) {
    const std::string odd = "K\xC3\xA4rte \"q\" 'a' $(false) `touch ran` \xE2\x82\xAC";
    std::string folderName = odd;
    while (folderName.size() < 230)
        folderName += "\xC3\xA9";
    std::string deep = folder.File("in");
    while (deep.size() < 2100)
        deep += "/" + folderName;
    fs::create_directories(deep);
    const std::string source = MakeFolder("source " + odd);
    std::string error;
    ASSERT_TRUE(samplecard::WriteClip(source, samplecard::DefaultClips(CardFrames)[0], error)) << error;
    const std::string made = MakeFolder("made");
    int status = -1;
    std::string log = Run(CLIPFORGE_PATH,
                          "--self-contained=0 --output-folder=" + Quote(made) + " " + Quote(source), &status);
    ASSERT_EQ(status, 0) << log;
    const std::string avi = deep + "/" + odd + ".avi";
    fs::rename(made + "/0001AA.avi", avi);
    const std::string output = MakeFolder("out " + odd);
    const std::string mount = MakeFolder("card " + odd);
    const std::string lastClip = "9998AA\n1.0\n9999\n";
    testtools::WriteBytes(mount + "/LASTCLIP.TXT", Bytes(lastClip.begin(), lastClip.end()));
    const std::string inFolder = "cd " + Quote(folder.Path().string()) + " && ";
    log = Run(CARDWRIGHT_PATH,
              "--output-folder=" + Quote(output) + " --card=" + Quote(mount) + " " + Quote(avi), &status,
              inFolder);
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find(avi + "\n"), std::string::npos) << "the report names the AVI whole\n" << log;
    EXPECT_NE(log.find("Process complete with no errors"), std::string::npos) << log;
    EXPECT_NE(log.find("Clip 9999AA: 20 frames"), std::string::npos) << log;
    const std::string contents = mount + "/CONTENTS";
    EXPECT_EQ(Probe("-select_streams v -count_packets -show_entries stream=nb_read_packets",
                    contents + "/VIDEO/9999AA.MXF"),
              "nb_read_packets=20\n");
    for (int c = 0; c < 4; ++c)
        EXPECT_TRUE(fs::exists(contents + "/AUDIO/9999AA0" + std::to_string(c) + ".MXF")) << c;
    EXPECT_EQ(fs::file_size(contents + "/ICON/9999AA.BMP"), 14454u);
    const auto xmlText = [&](const std::string& element) {
        return RunCommand("xmllint --xpath \"string(//*[local-name()='" + element + "'])\" " +
                          Quote(contents + "/CLIP/9999AA.XML"));
    };
    EXPECT_EQ(xmlText("UserClipName"), odd + ".avi\n");
    EXPECT_EQ(xmlText("ClipName"), "9999AA\n");
    EXPECT_EQ(Text(mount + "/LASTCLIP.TXT"), "9999AA\n1.0\n10000\n");
    EXPECT_FALSE(fs::exists(output + "/P2Cards"));
    EXPECT_FALSE(fs::exists(folder.File("ran")));

    log = Run(CARDWRIGHT_PATH,
              "--output-folder=" + Quote(output) + " --card=" + Quote(mount) + " " + Quote(avi), &status,
              inFolder);
    EXPECT_EQ(status, 1) << log;
    EXPECT_NE(log.find("Clip number 10000 does not fit a P2 clip id (0000AA to 9999AA)"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Process complete"), std::string::npos) << log;
    for (const char* sub : {"VIDEO", "AUDIO", "CLIP", "ICON"})
        for (const auto& entry : fs::directory_iterator(contents + "/" + sub))
            EXPECT_EQ(entry.path().filename().string().rfind("9999AA", 0), 0u) << entry.path();
    EXPECT_EQ(Text(mount + "/LASTCLIP.TXT"), "9999AA\n1.0\n10000\n");
    EXPECT_FALSE(fs::exists(folder.File("ran")));
}

// What the program does not take it refuses, with exit status 1 (2 for a bad command line).
TEST_F(CardwrightProgram, RefusesWhatItCannotWrite) {
    const std::string notAvi = folder.File("not.avi");
    testtools::WriteBytes(notAvi, Bytes(100, 'x'));
    int status = -1;
    std::string log = Run(CARDWRIGHT_PATH,
                          "--output-folder=" + Quote(folder.Path().string()) + " " + Quote(notAvi), &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("Not an AVI file, could not read AVI header"), std::string::npos) << log;
    EXPECT_NE(log.find("Cannot use this format for P2 Card"), std::string::npos) << log;
    log = Run(CARDWRIGHT_PATH, "--card-size=5 " + Quote(notAvi), &status);
    EXPECT_EQ(status, 2) << log;
}
