// Whole AVIs pinned by their SHA-256: the writer takes nothing from the clock or a random source,
// so the same frames, sound and arguments give the same bytes on every run. A checksum is only
// trusted together with the outside readers' view of the same file: ffprobe reads it without a
// complaint and counts its frames and samples, mediainfo sees an AVI of the right frame count.
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oracle_skip.h"
#include "avi_test_support.h"
#include "AviWriter.h"
#include "ConvertRules.h"
#include "FrameFormat.h"
#include "sha256.h"
#include "synthetic_dif.h"

using namespace avitest;
using testtools::Sha256OfFile;
using testtools::SyntheticDifFrame;

namespace {

// A reference frame as the writer sees it: opaque bytes of the nominal size, different per frame.
std::vector<uint8_t> OpaqueFrame(size_t bytes, int index) {
    std::vector<uint8_t> b(bytes);
    for (size_t i = 0; i < bytes; ++i)
        b[i] = uint8_t(i * 29 + size_t(index) * 101 + (i >> 8));
    return b;
}

// ffprobe's key=value lines of one stream, section markers dropped.
std::map<std::string, std::string> StreamInfo(const std::string& path, const std::string& stream,
                                              int* status) {
    std::map<std::string, std::string> out;
    const std::string text = RunCommand("ffprobe -v error -count_packets -select_streams " + stream +
                                            " -show_streams " + Quote(path) + " 2>&1",
                                        status);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            out.emplace(line.substr(0, eq), line.substr(eq + 1));
        else if (!line.empty() && line[0] != '[')
            out["complaint"] += line + "\n";
    }
    return out;
}

struct AviCase {
    const char* name;
    int format;         // the clip's FrameFormat
    bool reference;     // reference frames of the nominal size instead of whole DIF frames
    const char* fourcc; // as the converter picks it
    LONG width, height;
    DWORD scale, rate;
    int frames;
    size_t soundFrames; // per chunk; 0: silent
    DWORD nominal;      // 0: the frame size
    const char* codec;  // ffprobe's codec_name
    const char* sha256;
};
// "Several segments": a nominal size of a fifth of a segment puts five frames in each RIFF.
const AviCase Cases[] = {
    {"Dv525SelfContained", 5, false, "dvsd", 720, 480, 1001, 30000, 6, 1602, 0, "dvvideo",
     "8eaf4690e4ef2824da16e62a15e2464250f784f6e26a193f825246ae0486e3a6"},
    {"Dv625Silent", 6, false, "dvsd", 720, 576, 1000, 25000, 5, 0, 0, "dvvideo",
     "75b10a6a38a77f6483cc53598c7206dcce9e1b047880d20b3f580290877ab910"},
    {"Dv50_625", 7, false, "dv50", 720, 576, 1000, 25000, 4, 1920, 0, "dvvideo",
     "cb26016bc9996fdf9ae220b3a2d53fd89a797e0526837110ab27a7776eb89cbf"},
    {"Dvcpro525Segments", 10, false, "dv25", 720, 480, 1001, 30000, 12, 1602, avi::SegmentDataLimit / 5,
     "dvvideo", "4f1eef2b19ddda9a17c190152a8284198ba911866f7ff32526fda64fbdfcace8"},
    {"HD1080SelfContained", 1, false, "QNLT", 1920, 1080, 1001, 30000, 3, 1602, 0, "",
     "64fa5b329d9bff555a83329373d63e1eea8c1ffdc453b12dadc95fac39768a80"},
    {"HD1080Reference", 1, true, "QNLT", 1920, 1080, 1001, 30000, 6, 1602, 0, "",
     "8646c82dcee9d87be42651c587e20a70c860ea2db3c02ba6f482921274fccefd"},
    {"HD720ReferenceSilent", 4, true, "QNLT", 1280, 720, 1000, 50000, 8, 0, 0, "",
     "2c1cb515a9f236985365590d39d6e48429a965aa0033c2944284718048109467"},
};

class PinnedAvi : public ::testing::TestWithParam<AviCase> {
protected:
    void SetUp() override {
        for (const char* tool : {"ffprobe", "mediainfo"})
            if (!HaveTool(tool))
                ORV_ORACLE_MISSING() << tool << " not on PATH";
    }
    TempFolder folder;
};

TEST_P(PinnedAvi, SameBytesEveryRunAndReadable) {
    const AviCase c = GetParam();
    const std::string path = folder.File("0001AB.avi");
    const DWORD frameSize =
        c.reference ? clipforge::NominalReferenceFrameSize(c.format) : DWORD(FrameBytesTable[c.format]);
    ASSERT_GT(frameSize, 0u);
    // 01:00:00:00 in 100 ns units.
    const int64_t startTime = int64_t(3600) * 10000000;
    ASSERT_TRUE(AviWriterOpen(path.c_str(), DWORD(c.frames), c.scale, c.rate, 16.0f / 9,
                              "/card/CONTENTS/VIDEO/0001AB.MXF", startTime,
                              VideoFormat(c.width, c.height, c.fourcc, c.nominal ? c.nominal : frameSize),
                              c.soundFrames == 0));
    for (int i = 0; i < c.frames; ++i) {
        if (c.soundFrames) {
            const auto sound = Sound(i, c.soundFrames);
            ASSERT_TRUE(
                AviWriteAudioChunk(MakeFourCC('0', '1', 'w', 'b'), sound.data(), DWORD(sound.size())));
        }
        const auto frame = c.reference ? OpaqueFrame(frameSize, i) : SyntheticDifFrame(c.format, i);
        ASSERT_EQ(frame.size(), frameSize);
        ASSERT_TRUE(AviWriteVideoFrame(frame.data(), frameSize));
    }
    ASSERT_TRUE(AviSetFrameRate(LONG(c.rate), LONG(c.scale)));
    ASSERT_TRUE(AviWriterClose()) << AviWriterLastError();

    int status = 0;
    auto video = StreamInfo(path, "v:0", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(video["complaint"], "");
    if (*c.codec) {
        EXPECT_EQ(video["codec_name"], c.codec);
    }
    EXPECT_EQ(video["codec_tag_string"], c.fourcc);
    EXPECT_EQ(video["nb_frames"], std::to_string(c.frames));
    EXPECT_EQ(video["nb_read_packets"], std::to_string(c.frames));
    if (c.soundFrames) {
        auto audio = StreamInfo(path, "a:0", &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(audio["complaint"], "");
        EXPECT_EQ(audio["codec_name"], "pcm_s16le");
        EXPECT_EQ(audio["nb_frames"], std::to_string(size_t(c.frames) * c.soundFrames));
    }
    if (*c.codec) {
        // The DIF frames decode: ffprobe counts every one.
        const std::string decoded =
            RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                       "stream=nb_read_frames -of default=nw=1:nk=1 " +
                       Quote(path) + " 2>&1");
        EXPECT_EQ(decoded, std::to_string(c.frames) + "\n");
    }
    const std::string info =
        RunCommand("mediainfo --Inform='General;%Format%|%Format_Profile%' " + Quote(path) +
                   " && mediainfo --Inform='Video;%CodecID%|%FrameCount%' " + Quote(path));
    // mediainfo names the OpenDML profile only for a file that goes on in AVIX segments.
    EXPECT_EQ(info.rfind(c.nominal ? "AVI|OpenDML\n" : "AVI|\n", 0), 0u) << info;
    EXPECT_NE(info.find(std::string(c.fourcc) + "|" + std::to_string(c.frames)), std::string::npos) << info;

    EXPECT_EQ(Sha256OfFile(path), c.sha256);
}

INSTANTIATE_TEST_SUITE_P(Files, PinnedAvi, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
