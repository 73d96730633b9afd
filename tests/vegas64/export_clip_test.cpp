// Clips written through the export's target, read by others: DIF clips from ffmpeg's frames and
// AVC-Intra clips from x264's, each opened by ffprobe and mediainfo (codec, size, rate, duration,
// timecode, UMID = the clip XML's GlobalClipID), given back byte for byte by ffmpeg's stream copy,
// opened by the project's own MXF reader and decoded by the codec. A handful of frames a clip.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AvcIntraDecode.h"
#include "Engine.h"
#include "export/ExportMxf.h"
#include "FormatProfile.h"
#include "FrameGeometry.h"
#include "MxfFile.h"
#include "QuenlithDecompress.h"
#include "export_target_support.h"
#include "oracle_skip.h"
#include "test_tools.h"
#include "vegas64_test_support.h"
#include "winapi/utf.h"

namespace fs = std::filesystem;
using testtools::Flat;
using testtools::Quote;
using testtools::RunCommand;

namespace {

// Writes short clips through CExportMxf and checks them with outside readers. CheckExportedClip
// configures the target for a ClipCase and runs one chunk of frames. It then compares ffprobe and
// mediainfo output, ffmpeg stream copies of the video and the first sound file, the project's
// CMxfFile reader with the codec, and the clip XML against what the chunk wrote. Two
// instantiations run it over four AVC-Intra and four DIF formats: AVC-Intra cases split an x264
// fixture at its packet sizes, and DIF cases take testtools::DifFrames. A separate test stops a
// four-frame render after two frames and checks that every file describes two.
struct ClipCase {
    const char* name;
    int format;
    int rateNumerator, rateDenominator;
    const char* codec;     // ffprobe's codec name
    const char* size;      // ffprobe's width x height
    const char* rate;      // ffprobe's r_frame_rate
    const char* mediaInfo; // mediainfo's video Format
};

// Writes two uppercase hex digits per byte, so 32 bytes give 64 characters. The same text is
// matched against ffprobe's UMID after a "0x" and against the XML's GlobalClipID.
std::string Hex(const std::array<uint8_t, 32>& bytes) {
    std::string text;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        text += two;
    }
    return text;
}

// -count_frames makes ffprobe fill nb_read_frames, and the flat output is what Flat reads keys
// from. stderr is merged in, so errors show up in the traced text.
std::string Probe(const std::string& path, const char* streams = "v") {
    return RunCommand("ffprobe -v error -f mxf -count_frames -select_streams " + std::string(streams) +
                      " -show_streams -show_format -of flat " + Quote(path) + " 2>&1");
}

// inform is a mediainfo template such as "Video;%Format%". Its result ends in a newline, which the
// expectations include.
std::string MediaInfo(const std::string& path, const std::string& inform) {
    return RunCommand("mediainfo --Inform=" + Quote(inform) + " " + Quote(path) + " 2>&1");
}

class ExportClip : public ::testing::TestWithParam<ClipCase> {
public:
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe", "mediainfo"})
            if (!testtools::HaveTool(tool))
                ORV_ORACLE_MISSING() << tool << " not on PATH";
        // The static initializer starts both engines once per process, while each test gets a
        // fresh ExportDrive and Boxes as fixture members.
        static const bool started = [] {
            StartHDEngine();
            StartDV50Engine();
            return true;
        }();
        (void)started;
    }

    exporttest::ExportDrive m_drive;
    exporttest::Boxes m_boxes;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const ClipCase& c, std::ostream* os) {
    *os << c.name;
}

// In the instantiated cases, AVC-Intra formats are 32, 36, 38 and 42, and DIF formats are 1, 2, 8
// and 10.
bool IsAvc(int format) {
    return format >= 32;
}

// A clip of four frames through the target (for AVC-Intra the first frame's bytes and then the
// second's, as x264 made them), read by everyone.
void CheckExportedClip(const ClipCase& c, const std::vector<std::vector<uint8_t>>& frames) {
    ASSERT_GE(frames.size(), 2u);
    constexpr int64_t Frames = 4;
    CExportMxf target(u"D:\\out\\render.mxf", exporttest::PinnedSources());
    exporttest::Configure(target, c.format, Frames, c.rateNumerator, c.rateDenominator);
    // AVC-Intra frames differ in size, so the target is given the first and next frame sizes
    // before SetFrameCount uses the next size.
    if (IsAvc(c.format)) {
        target.frameBytes = uint32_t(frames[0].size());
        target.nextFrameBytes = uint32_t(frames[1].size());
        target.SetFrameCount(Frames, target.nextFrameBytes);
    }
    target.SetTimecode(1, 0, 0, 0, 108000, 30, 0);
    target.difTimecode = MakeDifTimecode(1, 0, 0, 0);
    exporttest::Written written;
    // written receives the frames and sound the target actually wrote. The checks below compare
    // against it rather than against the input frames.
    ASSERT_TRUE(exporttest::RunChunk(target, frames, &written)) << exporttest::Why(target);
    const std::string video = target.Paths().video;

    const std::string probe = Probe(video);
    SCOPED_TRACE(probe);
    EXPECT_EQ(Flat(probe, "streams.stream.0.codec_name"), c.codec);
    EXPECT_EQ(Flat(probe, "streams.stream.0.width") + "x" + Flat(probe, "streams.stream.0.height"), c.size);
    EXPECT_EQ(Flat(probe, "streams.stream.0.r_frame_rate"), c.rate);
    EXPECT_EQ(Flat(probe, "streams.stream.0.nb_read_frames"), std::to_string(Frames));
    EXPECT_EQ(Flat(probe, "format.tags.timecode"), "01:00:00:00");
    EXPECT_EQ(Flat(probe, "format.tags.material_package_umid"), "0x" + Hex(target.umid));

    const std::string info = MediaInfo(video, "Video;%Format%|%Width%x%Height%|%FrameCount%");
    EXPECT_EQ(info, std::string(c.mediaInfo) + "|" + c.size + "|" + std::to_string(Frames) + "\n");
    EXPECT_EQ(MediaInfo(video, "Other;%TimeCode_FirstFrame%|"), "01:00:00:00|\n");
    char rate[32];
    // The expected rate has three decimals and a newline. For example, 30000/1001 gives "29.970\n"
    // and 60000/1001 gives "59.940\n".
    std::snprintf(rate, sizeof rate, "%.3f\n", double(c.rateNumerator) / c.rateDenominator);
    EXPECT_EQ(MediaInfo(video, "Video;%FrameRate%"), rate);

    // The frames come back as the writer wrote them.
    const std::string copied = video + ".es";
    // AVC-Intra is copied out as an H.264 elementary stream and DIF as raw bytes. Either way, the
    // result must equal the written frames joined together.
    RunCommand("ffmpeg -v error -y -f mxf -i " + Quote(video) + " -map 0:v -c copy -f " +
               (IsAvc(c.format) ? "h264 " : "rawvideo ") + Quote(copied));
    std::vector<uint8_t> expected;
    for (const auto& f : written.frames)
        expected.insert(expected.end(), f.begin(), f.end());
    EXPECT_TRUE(testtools::ReadBytes(copied) == expected);
    fs::remove(copied);

    // Sound: four channels of the clip's length; the first carries what was written.
    for (int channel = 0; channel < 4; ++channel) {
        const std::string audio = target.Paths().audio[channel];
        const std::string sound = Probe(audio, "a");
        EXPECT_EQ(Flat(sound, "streams.stream.0.codec_name"), "pcm_s16le") << audio;
        // The expected length is 48000 samples per second over the clip's four frames, truncated
        // by integer division. For 30000/1001 that is 6406.4, giving 6406; for 60000/1001 it is
        // 3203.2, giving 3203.
        EXPECT_EQ(Flat(sound, "streams.stream.0.duration_ts"),
                  std::to_string(Frames * 48000 * c.rateDenominator / c.rateNumerator))
            << audio;
        EXPECT_EQ(Flat(sound, "format.tags.material_package_umid"), "0x" + Hex(target.umid)) << audio;
    }
    const std::string pcm = video + ".pcm";
    RunCommand("ffmpeg -v error -y -f mxf -i " + Quote(target.Paths().audio[0]) +
               " -map 0:a -c copy -f s16le " + Quote(pcm));
    const std::vector<uint8_t> samples = testtools::ReadBytes(pcm);
    fs::remove(pcm);
    const std::vector<int16_t>& left = written.sound[0];
    // The copy may run longer than what was written. Only the first channel's written samples, two
    // bytes each, are compared.
    ASSERT_GE(samples.size(), left.size() * 2);
    EXPECT_EQ(0, std::memcmp(samples.data(), left.data(), left.size() * 2));

    // The project's reader opens the clip and the codec decodes its frames.
    CMxfFile file;
    ASSERT_TRUE(file.Open(winapi::ToUtf16(video).c_str(), 0));
    EXPECT_EQ(file.GetFormat(), c.format);
    EXPECT_EQ(file.GetDuration(), Frames);
    std::vector<uint8_t> scratch(ScratchBufferBytes);
    for (int64_t n = 0; n < Frames; ++n) {
        std::vector<uint8_t> frame(written.frames[size_t(n)].size());
        // ReadFrame returns the number of bytes it read, which must be the whole written frame.
        ASSERT_EQ(file.ReadFrame(frame.data(), n, DWORD(frame.size())), DWORD(frame.size()));
        EXPECT_TRUE(frame == written.frames[size_t(n)]) << n;
        if (IsAvc(c.format)) {
            EXPECT_TRUE(DecodeAvcIntraFrame(frame.data(), frame.size(), c.format).Ok()) << n;
            continue;
        }
        // DIF frames decode at the format's display width and frame height into rows padded to
        // four bytes, the same padding used in the decode front-end tests.
        const int width = DisplayWidthTable[c.format], height = FrameHeightTable[c.format];
        std::vector<uint8_t> picture(size_t((width * 3 + 3) / 4 * 4) * size_t(height));
        const DecompressPictureRequest request{.outWidth = width,
                                               .outHeight = height,
                                               .outBitCount = 24,
                                               .out = picture.data(),
                                               .outSize = picture.size(),
                                               .inHeight = height,
                                               .frame = frame.data(),
                                               .frameLength = frame.size(),
                                               .scratch = scratch.data(),
                                               .scratchSize = scratch.size(),
                                               .maxQuality = 1};
        EXPECT_GE(QuenlithDecompressPicture(request), 0) << n;
    }

    // The clip XML is well formed and names the UMID.
    const std::string xml = target.Paths().xml;
    // xmllint is optional. Without it, well-formedness goes unchecked and only the text searches
    // below run.
    if (testtools::HaveTool("xmllint")) {
        int status = -1;
        RunCommand("xmllint --noout " + Quote(xml) + " 2>&1", &status);
        EXPECT_EQ(status, 0);
    }
    std::ifstream in(xml, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<GlobalClipID>" + Hex(target.umid) + "</GlobalClipID>"), std::string::npos) << text;
    EXPECT_NE(text.find("<StartTimecode>01:00:00:00</StartTimecode>"), std::string::npos) << text;
    EXPECT_EQ(fs::file_size(target.Paths().icon), 14454u);
}

TEST_P(ExportClip, OthersReadTheClip) {
    const ClipCase& c = GetParam();
    if (!IsAvc(c.format)) {
        CheckExportedClip(c, testtools::DifFrames(c.format));
        return;
    }
    if (!testtools::HaveTool("x264"))
        ORV_ORACLE_MISSING() << "x264 not on PATH";
    const std::string path = vegas64test::AvcFixture(c.format);
    const std::vector<uint8_t> stream = testtools::ReadBytes(path);
    const std::vector<uint32_t> sizes = vegas64test::PacketSizes(path);
    ASSERT_EQ(sizes.size(), 2u);
    ASSERT_EQ(stream.size(), size_t(sizes[0]) + sizes[1]);
    CheckExportedClip(c, {std::vector<uint8_t>(stream.begin(), stream.begin() + sizes[0]),
                          std::vector<uint8_t>(stream.begin() + sizes[0], stream.end())});
}

// A render stopped after two of its four frames still ends as a whole clip of two frames: every
// file's durations, the sound's length and LASTCLIP.TXT follow the frames written.
TEST_F(ExportClip, AChunkStoppedEarlyIsAWholeClipOfItsFrames) {
    CExportMxf target(u"D:\\out\\render.mxf", exporttest::PinnedSources());
    exporttest::Configure(target, FormatHD1080_5994, 4, 30000, 1001);
    // The final argument stops the chunk after two of the four configured frames.
    ASSERT_TRUE(exporttest::RunChunk(target, testtools::DifFrames(FormatHD1080_5994), nullptr, 2))
        << exporttest::Why(target);
    const std::string probe = Probe(target.Paths().video);
    EXPECT_EQ(Flat(probe, "streams.stream.0.nb_read_frames"), "2") << probe;
    EXPECT_EQ(Flat(probe, "streams.stream.0.duration_ts"), "2") << probe;
    EXPECT_EQ(MediaInfo(target.Paths().video, "Video;%FrameCount%"), "2\n");
    for (int channel = 0; channel < 4; ++channel) {
        const std::string sound = Probe(target.Paths().audio[channel], "a");
        EXPECT_EQ(Flat(sound, "streams.stream.0.duration_ts"), "3203") << sound; // 2 x 1601.6
    }
    CMxfFile file;
    ASSERT_TRUE(file.Open(winapi::ToUtf16(target.Paths().video).c_str(), 0));
    EXPECT_EQ(file.GetDuration(), 2);
    // LASTCLIP.TXT sits three directory levels above the video file. Its first word must name the
    // clip.
    std::ifstream in(fs::path(target.Paths().video).parent_path().parent_path().parent_path() /
                     "LASTCLIP.TXT");
    std::string first;
    in >> first;
    EXPECT_EQ(first, "0001AA");
    // The clip XML tells the same length, and the essence sizes of it.
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_file(target.Paths().xml.c_str()));
    const pugi::xml_node content = xml.child("P2Main").child("ClipContent");
    EXPECT_STREQ(content.child_value("Duration"), "2");
    const pugi::xml_node essence = content.child("EssenceList");
    // 960000 is two frames of 480000 bytes each, and 6406 is two bytes per sample for the 3203
    // samples above.
    EXPECT_STREQ(essence.child("Video").child("VideoIndex").child_value("DataSize"), "960000");
    EXPECT_STREQ(essence.child("Audio").child("AudioIndex").child_value("DataSize"), "6406");
    // No ".part" file may remain beside the finished XML.
    EXPECT_FALSE(fs::exists(target.Paths().xml + ".part"));
}

// Each instantiated test is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(
    AvcIntra, ExportClip,
    ::testing::Values(ClipCase{"Class50_1080i", 32, 30000, 1001, "h264", "1440x1080", "30000/1001", "AVC"},
                      ClipCase{"Class100_1080i", 38, 30000, 1001, "h264", "1920x1080", "30000/1001", "AVC"},
                      ClipCase{"Class50_720p", 36, 60000, 1001, "h264", "960x720", "60000/1001", "AVC"},
                      ClipCase{"Class100_720p", 42, 60000, 1001, "h264", "1280x720", "60000/1001", "AVC"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Dif, ExportClip,
    ::testing::Values(ClipCase{"HD1080i", 1, 30000, 1001, "dvvideo", "1280x1080", "30000/1001", "DV"},
                      ClipCase{"HD720p", 2, 60000, 1001, "dvvideo", "960x720", "60000/1001", "DV"},
                      ClipCase{"DV50", 8, 30000, 1001, "dvvideo", "720x480", "30000/1001", "DV"},
                      ClipCase{"DV", 10, 30000, 1001, "dvvideo", "720x480", "30000/1001", "DV"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
