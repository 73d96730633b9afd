// The clip XML: the filled lines of every format, 64-bit sizes, the user clip name as escaped UTF-8,
// well-formed for xmllint, and read by mediainfo as the clip of the MXF files beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "oracle_skip.h"
#include "ClipXml.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "winapi/file.h"
#include "write_support.h"

using namespace p2;

using testtools::HaveTool;
using testtools::Quote;
using testtools::ReadBytes;
using testtools::RunCommand;
using testtools::TempFolder;

namespace {

class ClipXmlTest : public ::testing::Test {
protected:
    // The clip XML as its lines, each checked to end in CR LF.
    std::vector<std::string> Write(int clip, int format, int scale, int rate, int frames, bool pulldown,
                                   const std::string& name, const std::string& file = "0001AA.xml") {
        m_path = m_folder.File(file);
        const int fd = winapi::OpenDescriptor(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
        EXPECT_TRUE(WriteClipXml(fd, clip, format, scale, rate, frames, pulldown, name));
        const auto bytes = ReadBytes(m_path);
        const std::string text(bytes.begin(), bytes.end());
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find("\r\n", at);
            if (end == std::string::npos) {
                ADD_FAILURE() << "a line without CR LF at the end";
                break;
            }
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    }
    std::string Xmllint() {
        int status = 1;
        const std::string out = RunCommand("xmllint --noout " + Quote(m_path) + " 2>&1", &status);
        return status == 0 ? "" : out.empty() ? "xmllint failed" : out;
    }
    TempFolder m_folder;
    std::string m_path;
};

struct FormatCase {
    int format, scale, rate, frames;
    const char* codec;
    const char* editUnit;
    const char* frameRate;
    const char* videoSize;
    const char* audioSize;
};

// clang-format off
const FormatCase Formats[] = {
    {1, 1001, 30000, 1000, "DV100_1080/59.94i", "1001/30000",
     "<FrameRate DropFrameFlag = \"false\">59.94i</FrameRate>", "480000000", "3203200"},
    {2, 1001, 60000, 1000, "DV100_720/59.94p", "1001/60000",
     "<FrameRate DropFrameFlag = \"false\">59.94p</FrameRate>", "240000000", "1601600"},
    {3, 1, 25, 205, "DV100_1080/50i", "1/25", "<FrameRate>50i</FrameRate>", "118080000", "787200"},
    {4, 1, 50, 100, "DV100_720/50p", "1/50", "<FrameRate>50p</FrameRate>", "28800000", "192000"},
    // The longest clips: 32-bit products would wrap.
    {1, 1001, 30000, 8945, "DV100_1080/59.94i", "1001/30000",
     "<FrameRate DropFrameFlag = \"false\">59.94i</FrameRate>", "4293600000", "28652624"},
    {4, 1, 50, 14909, "DV100_720/50p", "1/50", "<FrameRate>50p</FrameRate>", "4293792000", "28625280"},
};
// clang-format on

TEST_F(ClipXmlTest, FilledLinesOfEachFormat) {
    for (const FormatCase& c : Formats) {
        SCOPED_TRACE(c.codec + std::string(" ") + std::to_string(c.frames));
        const auto lines = Write(12, c.format, c.scale, c.rate, c.frames, false, "clip.avi");
        ASSERT_EQ(lines.size(), 88u);
        EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>");
        EXPECT_EQ(lines[3], "    <ClipName>0012AA</ClipName>");
        EXPECT_EQ(
            lines[4],
            "    "
            "<GlobalClipID>060A2B340101010501010D4313000000DDC84DAB923705C30080458200000002</GlobalClipID>");
        EXPECT_EQ(lines[5], "    <Duration>" + std::to_string(c.frames) + "</Duration>");
        EXPECT_EQ(lines[6], std::string("    <EditUnit>") + c.editUnit + "</EditUnit>");
        EXPECT_EQ(lines[10], std::string("        <Codec>") + c.codec + "</Codec>");
        EXPECT_EQ(lines[11], std::string("        ") + c.frameRate);
        EXPECT_EQ(lines[12], "        <StartTimecode>00:00:00:00</StartTimecode>");
        EXPECT_EQ(lines[14], "        <AspectRatio>16:9</AspectRatio>");
        EXPECT_EQ(lines[17], std::string("          <DataSize>") + c.videoSize + "</DataSize>");
        for (int audio = 0; audio < 4; ++audio) {
            const size_t at = 20 + size_t(audio) * 9;
            EXPECT_EQ(lines[at], "      <Audio>");
            EXPECT_EQ(lines[at + 6], std::string("          <DataSize>") + c.audioSize + "</DataSize>")
                << audio;
        }
        EXPECT_EQ(lines[58], "      <UserClipName>clip.avi</UserClipName>");
        EXPECT_EQ(lines[62], "        <CreationDate>2006-04-21T00:00:00+00:00</CreationDate>");
        EXPECT_EQ(lines[87], "</P2Main>");
        EXPECT_EQ(Xmllint(), "");
    }
}

TEST_F(ClipXmlTest, PulldownLineStandsBeforeTheAspectRatio) {
    const auto lines = Write(1, 1, 1001, 30000, 500, true, "24p.avi");
    ASSERT_EQ(lines.size(), 89u);
    EXPECT_EQ(lines[13], "        <StartBinaryGroup>00000000</StartBinaryGroup>");
    EXPECT_EQ(lines[14], "    <Pulldown>2:3:3:2</Pulldown>");
    EXPECT_EQ(lines[15], "        <AspectRatio>16:9</AspectRatio>");
    EXPECT_EQ(lines[11], "        <FrameRate DropFrameFlag = \"false\">59.94i</FrameRate>");
    EXPECT_EQ(Xmllint(), "");
}

TEST_F(ClipXmlTest, OtherRatesAndFormatsTheTemplateHasNoLinesFor) {
    // A 1080 clip at 24000/1001 names its field rate with two decimals.
    auto lines = Write(1, 1, 1001, 24000, 10, false, "a.avi");
    ASSERT_EQ(lines.size(), 88u);
    EXPECT_EQ(lines[11], "        <FrameRate>47.95i</FrameRate>");
    for (const auto& [format, scale, rate] :
         {std::tuple{6, 1, 25}, {1, 0, 30000}, {1, 1001, 0}, {0, 1, 25}}) {
        m_path = m_folder.File("refused.xml");
        const int fd = winapi::OpenDescriptor(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
        EXPECT_FALSE(WriteClipXml(fd, 1, format, scale, rate, 10, false, "a.avi"))
            << format << " " << scale << "/" << rate;
    }
}

// Both clip XML writers count frames in one type: a count past 2^31 is the clip's, not a wrapped one.
TEST_F(ClipXmlTest, FrameCountsPastThirtyTwoBits) {
    ClipXmlFields fields;
    fields.clipNumber = 1;
    fields.frameFormat = 4;
    fields.scale = 1;
    fields.rate = 50;
    fields.frames = 3000000000LL;
    const std::string text = ClipXmlText(fields);
    EXPECT_NE(text.find("    <Duration>3000000000</Duration>\r\n"), std::string::npos);
    EXPECT_NE(text.find("          <DataSize>864000000000000</DataSize>\r\n"), std::string::npos);
}

// The AVI's name is text, not markup: escaped, in UTF-8 whether the name came as UTF-8 or as the
// 8-bit Windows text of the platform's file names.
TEST_F(ClipXmlTest, UserClipNameIsEscapedUtf8) {
    struct Case {
        std::string name, written;
    };
    const Case cases[] = {
        {"Tom & Jerry <1>.avi", "Tom &amp; Jerry &lt;1&gt;.avi"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC.avi",
         "caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC.avi"},
        {"caf\xE9 \x80 \x81.avi", "caf\xC3\xA9 \xE2\x82\xAC .avi"}, // Windows-1252; 0x81 has no character
        {"bell\x07tab\t\"q\" 'a'.avi", "belltab\t\"q\" 'a'.avi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const auto lines = Write(3, 3, 1, 25, 10, false, c.name);
        ASSERT_EQ(lines.size(), 88u);
        EXPECT_EQ(lines[58], "      <UserClipName>" + c.written + "</UserClipName>");
        EXPECT_EQ(Xmllint(), "");
        // xmllint gives the text back as it was named.
        if (c.name.find('&') != std::string::npos) {
            EXPECT_EQ(
                RunCommand("xmllint --xpath 'string(//*[local-name()=\"UserClipName\"])' " + Quote(m_path)),
                c.name + "\n");
        }
    }
    EXPECT_EQ(UserClipNameOf("C:\\clips\\day one\\take 3.avi"), "take 3.avi");
    EXPECT_EQ(UserClipNameOf("/media/clips/take&4.avi"), "take&4.avi");
    EXPECT_EQ(UserClipNameOf("plain.avi"), "plain.avi");
}

// A card clip as mediainfo sees it: the clip XML in CLIP, the sound files of our MXF writer in
// AUDIO and the video file in VIDEO. mediainfo looks for the essence under upper-case names, and
// takes the clip's format, length and dates from the XML and its sound streams from the MXF files.
TEST_F(ClipXmlTest, MediainfoReadsTheClipBesideItsMxfFiles) {
    if (!HaveTool("mediainfo"))
        ORV_ORACLE_MISSING() << "mediainfo not on PATH";
    ASSERT_TRUE(mxfwrite::WriteCardClipEssence(m_folder.Path() / "CONTENTS"));
    const int frames = mxfwrite::CardClipFrames;
    Write(1, 3, 1, 25, frames, false, "Tom & Jerry.avi", "CONTENTS/CLIP/0001AA.XML");
    ASSERT_EQ(Xmllint(), "");
    const std::string general =
        RunCommand("mediainfo --Inform='General;%Format%|%Duration%|%AudioCount%' " + Quote(m_path));
    EXPECT_EQ(general.substr(0, general.find('\n')), "P2 Clip|120|4");
    const std::string audio =
        RunCommand("mediainfo --Inform='Audio;%SamplingRate%|%BitDepth%|%Duration%\\n' " + Quote(m_path));
    EXPECT_NE(audio.find("48000|16|120"), std::string::npos) << audio;
    EXPECT_EQ(
        RunCommand("mediainfo --Inform='General;%Recorded_Date%|%Encoded_Application%' " + Quote(m_path)),
        "2006-04-21 00:00:00 UTC|Panasonic AG-HVX200\n");
}

} // namespace

namespace {

// A full disk is reported, not taken for a written clip XML.
TEST(ClipXmlWrite, FailedWriteIsReported) {
    const int fd = winapi::OpenDescriptor("/dev/full", GENERIC_WRITE, OPEN_EXISTING);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(WriteClipXml(fd, 1, 3, 1, 25, 10, false, "a.avi"));
}

} // namespace
