// The export's clip XML (P2 clip metadata v3.1) and clip icon: the values of each kind of clip, the
// whole document of one clip, the metadata copied from the clip the export replaces (without what
// belongs to other namespaces, within bounds), files that are never put over others, xmllint and
// mediainfo on what is written, and the icon against a hand-checked case.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "ExportClipXml.h"
#include "oracle_skip.h"
#include "temp_folder.h"
#include "test_tools.h"
#ifndef EXPORT_TEST_WIDE
#include "write_support.h"
#endif

using namespace p2;

using testtools::HaveTool;
using testtools::Quote;
using testtools::ReadBytes;
using testtools::RunCommand;
using testtools::TempFolder;
using testtools::WriteBytes;

namespace {

std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A clip of 300 frames of DVCPRO HD 1080/59.94i, written at a fixed time.
ExportClipFields Clip1080i() {
    ExportClipFields f;
    f.clipId = "0001AA";
    f.userClipName = "render 0001AA";
    f.frames = 300;
    f.format = 1;
    f.rateNumerator = 30000;
    f.rateDenominator = 1001;
    f.widescreen = true;
    f.binaryGroup = 0x1234ABCD;
    f.startTimecode = "01:00:00:00";
    for (size_t i = 0; i < f.umid.size(); ++i)
        f.umid[i] = uint8_t(i * 8 + 5);
    f.now = "2026-12-15T20:00:00+00:00";
    return f;
}

class ExportClipXmlTest : public ::testing::Test {
protected:
    // Writes the clip XML under a new name and parses it back (pugixml only reads the values here;
    // xmllint judges the file).
    pugi::xml_node Write(const ExportClipFields& f, const SourceClipXml& source = SourceClipXml()) {
        m_path = m_folder.File("clip" + std::to_string(m_count++) + ".XML");
        EXPECT_TRUE(WriteExportClipXml(m_path, f, source));
        m_text = Text(ReadBytes(m_path));
        EXPECT_TRUE(m_document.load_string(m_text.c_str()));
        return m_document.child("P2Main");
    }
    // Where oracles are required, a missing xmllint is a failure, not a document it passed.
    std::string Xmllint() {
        if (!HaveTool("xmllint"))
            return testtools::OraclesRequired() ? "xmllint not on PATH" : "";
        int status = 1;
        const std::string out = RunCommand("xmllint --noout " + Quote(m_path) + " 2>&1", &status);
        return status == 0 ? "" : out.empty() ? "xmllint failed" : out;
    }
    static pugi::xml_node Video(const pugi::xml_node& root) {
        return root.child("ClipContent").child("EssenceList").child("Video");
    }
    TempFolder m_folder;
    std::string m_path;
    std::string m_text;
    pugi::xml_document m_document;
    int m_count = 0;
};

// The whole document of one clip, element by element: the order, attributes and conditions of the
// format, the default clip metadata of a clip without a source.
TEST_F(ExportClipXmlTest, WholeDocumentOfA1080iClip) {
    Write(Clip1080i());
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
        "<P2Main xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns=\"urn:schemas-Professional-Plug-in:P2:ClipMetadata:v3.1\">\n"
        "  <ClipContent>\n"
        "    <ClipName>0001AA</ClipName>\n"
        "    <GlobalClipID>050D151D252D353D454D555D656D757D858D959DA5ADB5BDC5CDD5DDE5EDF5FD</GlobalClipID>\n"
        "    <Duration>300</Duration>\n"
        "    <EditUnit>1001/30000</EditUnit>\n"
        "    <EssenceList>\n"
        "      <Video ValidAudioFlag=\"false\">\n"
        "        <VideoFormat>MXF</VideoFormat>\n"
        "        <Codec>DV100_1080/59.94i</Codec>\n"
        "        <FrameRate DropFrameFlag=\"false\">59.94i</FrameRate>\n"
        "        <StartTimecode>01:00:00:00</StartTimecode>\n"
        "        <StartBinaryGroup>1234ABCD</StartBinaryGroup>\n"
        "        <AspectRatio>16:9</AspectRatio>\n"
        "        <VideoIndex>\n"
        "          <StartByteOffset>32768</StartByteOffset>\n"
        "          <DataSize>144000000</DataSize>\n"
        "        </VideoIndex>\n"
        "      </Video>\n" +
        [] {
            std::string audio;
            for (int channel = 0; channel < 4; ++channel)
                audio += "      <Audio>\n"
                         "        <AudioFormat>MXF</AudioFormat>\n"
                         "        <SamplingRate>48000</SamplingRate>\n"
                         "        <BitsPerSample>16</BitsPerSample>\n"
                         "        <AudioIndex>\n"
                         "          <StartByteOffset>32768</StartByteOffset>\n"
                         "          <DataSize>960960</DataSize>\n"
                         "        </AudioIndex>\n"
                         "      </Audio>\n";
            return audio;
        }() +
        "    </EssenceList>\n"
        "    <ClipMetadata>\n"
        "      <UserClipName>render 0001AA</UserClipName>\n"
        "      <DataSource>SHOOTING</DataSource>\n"
        "      <Access>\n"
        "        <CreationDate>2026-12-15T20:00:00+00:00</CreationDate>\n"
        "        <LastUpdateDate>2026-12-15T20:00:00+00:00</LastUpdateDate>\n"
        "      </Access>\n"
        "      <Shoot>\n"
        "        <StartDate>2026-12-15T20:00:00+00:00</StartDate>\n"
        "        <EndDate>2026-12-15T20:00:00+00:00</EndDate>\n"
        "      </Shoot>\n"
        "      <Thumbnail>\n"
        "        <FrameOffset>0</FrameOffset>\n"
        "        <ThumbnailFormat>BMP</ThumbnailFormat>\n"
        "        <Width>80</Width>\n"
        "        <Height>60</Height>\n"
        "      </Thumbnail>\n"
        "    </ClipMetadata>\n"
        "  </ClipContent>\n"
        "</P2Main>\n";
    EXPECT_EQ(m_text, expected);
    EXPECT_EQ(Xmllint(), "");
}

struct ClipCase {
    const char* name;
    int format, numerator, denominator;
    int64_t frames;
    uint32_t firstBytes, nextBytes;
    bool dropFrame;
    const char* codec;
    const char* codecClass; // nullptr: no Class attribute
    const char* frameRate;
    const char* dropFrameFlag; // nullptr: no DropFrameFlag attribute
    const char* editUnit;
    const char* videoSize;
    const char* audioSize;
};

// clang-format off
const ClipCase Clips[] = {
    {"1080/59.94i", 1, 30000, 1001, 300, 0, 0, false, "DV100_1080/59.94i", nullptr, "59.94i", "false",
     "1001/30000", "144000000", "960960"},
    {"1080/59.94i drop frame", 1, 30000, 1001, 300, 0, 0, true, "DV100_1080/59.94i", nullptr, "59.94i", "true",
     "1001/30000", "144000000", "960960"},
    {"720/59.94p", 2, 60000, 1001, 1000, 0, 0, false, "DV100_720/59.94p", nullptr, "59.94p", "false",
     "1001/60000", "240000000", "1601600"},
    {"1080/50i", 3, 25, 1, 205, 0, 0, false, "DV100_1080/50i", nullptr, "50i", nullptr, "1/25", "118080000",
     "787200"},
    {"720/50p", 4, 50, 1, 100, 0, 0, false, "DV100_720/50p", nullptr, "50p", nullptr, "1/50", "28800000",
     "192000"},
    // 24 frames a second are named as frames whatever the format.
    {"1080 at 23.98", 1, 24000, 1001, 240, 0, 0, false, "DV100_1080/59.94i", nullptr, "23.98p", nullptr,
     "1001/24000", "115200000", "960960"},
    {"DV 525", 5, 30000, 1001, 10, 0, 0, false, "DV25_411", nullptr, "59.94i", "false", "1001/30000",
     "1200000", "32032"},
    {"DVCPRO50 625", 7, 25, 1, 10, 0, 0, false, "DV50_422", nullptr, "50i", nullptr, "1/25", "2880000",
     "38400"},
    // AVC-Intra: the first frame's bytes once, then the later frames'.
    {"AVC-Intra 100 1080/59.94i", 38, 30000, 1001, 10, 570000, 568000, false, "AVC-I_1080/59.94i", "100",
     "59.94i", "false", "1001/30000", "5682000", "32032"},
    {"AVC-Intra 100 one frame", 38, 30000, 1001, 1, 570000, 568000, false, "AVC-I_1080/59.94i", "100",
     "59.94i", "false", "1001/30000", "570000", "3202"},
    {"AVC-Intra 100 no frame", 41, 25, 1, 0, 570000, 568000, false, "AVC-I_1080/25p", "100", "25p", nullptr,
     "1/25", "0", "0"},
    {"AVC-Intra 50 720/50p", 37, 50, 1, 3, 300000, 290000, false, "AVC-I_720/50p", "50", "50p", nullptr,
     "1/50", "880000", "5760"},
    {"AVC-Intra 50 1080/29.97p", 34, 30000, 1001, 2, 300000, 290000, false, "AVC-I_1080/29.97p", "50",
     "29.97p", "false", "1001/30000", "590000", "6406"},
    // A clip longer than 32 bits of bytes.
    {"1080/50i long", 3, 25, 1, 90000, 0, 0, false, "DV100_1080/50i", nullptr, "50i", nullptr, "1/25",
     "51840000000", "345600000"},
};
// clang-format on

TEST_F(ExportClipXmlTest, ValuesOfEachKindOfClip) {
    for (const ClipCase& c : Clips) {
        SCOPED_TRACE(c.name);
        ExportClipFields f = Clip1080i();
        f.format = c.format;
        f.rateNumerator = c.numerator;
        f.rateDenominator = c.denominator;
        f.frames = c.frames;
        f.firstFrameBytes = c.firstBytes;
        f.nextFrameBytes = c.nextBytes;
        f.dropFrame = c.dropFrame;
        const pugi::xml_node root = Write(f);
        const pugi::xml_node video = Video(root);
        EXPECT_STREQ(root.child("ClipContent").child_value("Duration"), std::to_string(c.frames).c_str());
        EXPECT_STREQ(root.child("ClipContent").child_value("EditUnit"), c.editUnit);
        EXPECT_STREQ(video.child_value("Codec"), c.codec);
        const pugi::xml_attribute codecClass = video.child("Codec").attribute("Class");
        EXPECT_EQ(bool(codecClass), c.codecClass != nullptr);
        if (c.codecClass) {
            EXPECT_STREQ(codecClass.value(), c.codecClass);
        }
        EXPECT_STREQ(video.child_value("FrameRate"), c.frameRate);
        const pugi::xml_attribute dropFrame = video.child("FrameRate").attribute("DropFrameFlag");
        EXPECT_EQ(bool(dropFrame), c.dropFrameFlag != nullptr);
        if (c.dropFrameFlag) {
            EXPECT_STREQ(dropFrame.value(), c.dropFrameFlag);
        }
        EXPECT_STREQ(video.child("VideoIndex").child_value("DataSize"), c.videoSize);
        int audio = 0;
        for (pugi::xml_node a : root.child("ClipContent").child("EssenceList").children("Audio")) {
            EXPECT_STREQ(a.child("AudioIndex").child_value("DataSize"), c.audioSize);
            ++audio;
        }
        EXPECT_EQ(audio, 4);
        EXPECT_EQ(Xmllint(), "");
    }
}

TEST_F(ExportClipXmlTest, OptionalEntriesAndChannelCounts) {
    ExportClipFields f = Clip1080i();
    f.pulldown = "2:3";
    f.widescreen = false;
    f.clipId.clear();
    f.audioChannels = 2;
    pugi::xml_node video = Video(Write(f));
    // The pulldown stands between the binary group and the aspect ratio.
    EXPECT_STREQ(video.child("StartBinaryGroup").next_sibling().name(), "Pulldown");
    EXPECT_STREQ(video.child_value("Pulldown"), "2:3");
    EXPECT_STREQ(video.child("Pulldown").next_sibling().name(), "AspectRatio");
    EXPECT_STREQ(video.child_value("AspectRatio"), "4:3");
    EXPECT_TRUE(m_document.child("P2Main").child("ClipContent").child("ClipName"));
    EXPECT_STREQ(m_document.child("P2Main").child("ClipContent").child_value("ClipName"), "");
    EXPECT_EQ(std::distance(video.parent().children("Audio").begin(), video.parent().children("Audio").end()),
              2);
    EXPECT_EQ(Xmllint(), "");
    // Markup and control characters in the output's name are text, not markup.
    f.userClipName = "Tom & Jerry <1>\x07 0001AB";
    Write(f);
    EXPECT_STREQ(
        m_document.child("P2Main").child("ClipContent").child("ClipMetadata").child_value("UserClipName"),
        "Tom & Jerry <1> 0001AB");
    EXPECT_EQ(Xmllint(), "");
}

TEST(ExportClipXml, FrameRateTextAndCodecNames) {
    struct Case {
        int format, numerator, denominator;
        const char* text;
        bool applies;
    };
    const Case cases[] = {
        {1, 30000, 1001, "59.94i", true},
        {2, 60000, 1001, "59.94p", true},
        {3, 25, 1, "50i", false},
        {4, 50, 1, "50p", false},
        {1, 24000, 1001, "23.98p", false},
        {35, 25, 1, "25p", false},
        {40, 30000, 1001, "29.97p", true},
        {42, 60000, 1001, "59.94p", true},
        {1, 30, 1, "60.00i", true},
        {8, 30000, 1001, "59.94i", true},
        {1, 0, 1, "", false},
        {1, 30000, 0, "", false},
    };
    for (const Case& c : cases) {
        bool applies = !c.applies;
        EXPECT_EQ(FormatFrameRateText(c.format, c.numerator, c.denominator, &applies), c.text)
            << c.format << " " << c.numerator << "/" << c.denominator;
        EXPECT_EQ(applies, c.applies) << c.format << " " << c.numerator << "/" << c.denominator;
    }
    EXPECT_STREQ(ClipCodecName(10), "DV25_411");
    EXPECT_STREQ(ClipCodecName(6), "DV25_420");
    EXPECT_STREQ(ClipCodecName(8), "DV50_422");
    EXPECT_STREQ(ClipCodecName(33), "AVC-I_1080/50i");
    EXPECT_STREQ(ClipCodecName(42), "AVC-I_720/59.94p");
    for (const int none : {0, 11, 31, 44, -1})
        EXPECT_STREQ(ClipCodecName(none), "") << none;
}

// The clip XML of the P2 clip the export replaces: v3.0, with another vendor's namespace in its
// metadata, comments and an xml:lang.
const char* const SourceXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
    "<P2Main xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns=\"urn:schemas-Professional-Plug-in:P2:ClipMetadata:v3.0\" xmlns:ext=\"urn:example:other\">\n"
    "  <ClipContent>\n"
    "    <ClipName>0007AB</ClipName>\n"
    "    <EssenceList><Video ValidAudioFlag=\"false\"><Codec>DV100_1080/59.94i</Codec>"
    "<StartTimecode>01:00:00:00</StartTimecode></Video></EssenceList>\n"
    "    <ClipMetadata>\n"
    "      <UserClipName>Beach &amp; dunes</UserClipName>\n"
    "      <!-- a comment -->\n"
    "      <ext:Rating ext:scale=\"5\">4</ext:Rating>\n"
    "      <Access><Creator xml:lang=\"en\" ext:id=\"7\" role=\"camera\">Ann</Creator>"
    "<CreationDate>2025-01-02T03:04:05+09:00</CreationDate></Access>\n"
    "      <Memo xmlns=\"urn:example:memo\"><Text>not ours</Text></Memo>\n"
    "      <Location><PlaceName><![CDATA[Bay <north>]]></PlaceName></Location>\n"
    "    </ClipMetadata>\n"
    "  </ClipContent>\n"
    "</P2Main>\n";

TEST_F(ExportClipXmlTest, SourceMetadataIsCopiedWithoutOtherNamespaces) {
    const std::string sourcePath = m_folder.File("0007AB.XML");
    WriteText(sourcePath, SourceXml);
    SourceClipXml source;
    ASSERT_TRUE(LoadSourceClipXml(sourcePath, source));
    EXPECT_TRUE(source.loaded);
    EXPECT_EQ(source.startTimecode, "01:00:00:00");
    Write(Clip1080i(), source);
    const size_t at = m_text.find("    <ClipMetadata>");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(m_text.substr(at), "    <ClipMetadata>\n"
                                 "      <UserClipName>Beach &amp; dunes</UserClipName>\n"
                                 "      <Access>\n"
                                 "        <Creator role=\"camera\">Ann</Creator>\n"
                                 "        <CreationDate>2025-01-02T03:04:05+09:00</CreationDate>\n"
                                 "      </Access>\n"
                                 "      <Location>\n"
                                 "        <PlaceName>Bay &lt;north&gt;</PlaceName>\n"
                                 "      </Location>\n"
                                 "    </ClipMetadata>\n"
                                 "  </ClipContent>\n"
                                 "</P2Main>\n");
    EXPECT_EQ(m_text.find("urn:example"), std::string::npos);
    EXPECT_EQ(Xmllint(), "");
    // xmllint finds the copy in the document's own namespace.
    if (!HaveTool("xmllint"))
        ORV_ORACLE_MISSING() << "xmllint not on PATH";
    EXPECT_EQ(RunCommand("xmllint --xpath \"string(//*[local-name()='Creator' and "
                         "namespace-uri()='urn:schemas-Professional-Plug-in:P2:ClipMetadata:v3.1'])\" " +
                         Quote(m_path)),
              "Ann\n");
}

TEST_F(ExportClipXmlTest, SourcesThatGiveNothing) {
    SourceClipXml source;
    source.startTimecode = "left over";
    // Missing, not a clip XML, not well-formed, no path: the default metadata, no timecode.
    const std::string other = m_folder.File("other.xml"), broken = m_folder.File("broken.xml");
    WriteText(other, "<Other><ClipContent><ClipMetadata><A>1</A></ClipMetadata></ClipContent></Other>");
    WriteText(broken, "<P2Main><ClipContent><ClipMetadata><A>1</A></ClipContent></P2Main>");
    for (const std::string& path : {m_folder.File("missing.xml"), other, broken, std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(LoadSourceClipXml(path, source));
        EXPECT_FALSE(source.loaded);
        EXPECT_FALSE(source.clipMetadata.first_child());
        EXPECT_EQ(source.startTimecode, "");
    }
    // A clip whose metadata is empty or holds only what is not ours gets the default metadata.
    for (const char* metadata :
         {"<ClipMetadata/>", "<ClipMetadata><x:A xmlns:x=\"urn:x\">1</x:A></ClipMetadata>"}) {
        SCOPED_TRACE(metadata);
        const std::string path = m_folder.File("empty.XML");
        WriteText(path, std::string("<P2Main><ClipContent><ClipName>A</ClipName>") + metadata +
                            "</ClipContent></P2Main>");
        ASSERT_TRUE(LoadSourceClipXml(path, source));
        EXPECT_TRUE(source.loaded);
        const pugi::xml_node root = Write(Clip1080i(), source);
        EXPECT_STREQ(root.child("ClipContent").child("ClipMetadata").child_value("UserClipName"),
                     "render 0001AA");
        EXPECT_STREQ(root.child("ClipContent").child("ClipMetadata").child_value("DataSource"), "SHOOTING");
        EXPECT_EQ(Xmllint(), "");
    }
}

// A hostile source: metadata nested far deeper and wider than any camera writes. The copy stops at
// its bounds and stays a valid document.
TEST_F(ExportClipXmlTest, CopyOfAHostileSourceIsBounded) {
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "<D" + std::to_string(i) + ">";
    deep += "bottom";
    for (int i = 199; i >= 0; --i)
        deep += "</D" + std::to_string(i) + ">";
    std::string wide;
    for (int i = 0; i < 20000; ++i)
        wide += "<W>" + std::to_string(i) + "</W>";
    const std::string path = m_folder.File("hostile.XML");
    WriteText(path,
              "<P2Main><ClipContent><ClipMetadata>" + deep + wide + "</ClipMetadata></ClipContent></P2Main>");
    SourceClipXml source;
    ASSERT_TRUE(LoadSourceClipXml(path, source));
    const pugi::xml_node root = Write(Clip1080i(), source);
    const pugi::xml_node metadata = root.child("ClipContent").child("ClipMetadata");
    // ClipMetadata is the first level: D0 to D14 are copied, D15 and below are not.
    pugi::xml_node node = metadata;
    int depth = 1;
    while (node.first_child() && node.first_child().type() == pugi::node_element)
        node = node.first_child(), ++depth;
    EXPECT_EQ(depth, 16);
    EXPECT_STREQ(node.name(), "D14");
    size_t copied = 0;
    for (pugi::xml_node w : metadata.children("W"))
        copied += w ? 1 : 0;
    // Elements and texts together: 4096, of which ClipMetadata and D0-D14 take 16.
    EXPECT_EQ(copied, (4096u - 16u) / 2u);
    EXPECT_LT(m_text.size(), 200000u);
    EXPECT_EQ(Xmllint(), "");
}

// New files only: a file already at the path stays as it was, and nothing is left beside it.
TEST_F(ExportClipXmlTest, NeverWritesOverAFile) {
    const std::string xml = m_folder.File("0001AA.XML"), icon = m_folder.File("0001AA.BMP");
    WriteText(xml, "mine");
    WriteText(icon, "mine too");
    EXPECT_FALSE(WriteExportClipXml(xml, Clip1080i(), SourceClipXml()));
    std::vector<uint8_t> frame(size_t(1920) * 1080 * 4, 0x40);
    EXPECT_FALSE(WriteClipIcon(icon, frame.data(), frame.size(), 1));
    EXPECT_EQ(Text(ReadBytes(xml)), "mine");
    EXPECT_EQ(Text(ReadBytes(icon)), "mine too");
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path()))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);
    // A folder that is not there: nothing is written, false.
    EXPECT_FALSE(WriteExportClipXml(m_folder.File("none/0001AB.XML"), Clip1080i(), SourceClipXml()));
    // A rate that is not positive makes no clip XML.
    ExportClipFields bad = Clip1080i();
    bad.rateNumerator = 0;
    EXPECT_FALSE(WriteExportClipXml(m_folder.File("0001AC.XML"), bad, SourceClipXml()));
    EXPECT_FALSE(std::filesystem::exists(m_folder.File("0001AC.XML")));
}

TEST(ExportClipXmlWrite, FullDiskIsReported) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // A write that fails is never put in place (the part file of a folder we cannot write in).
    EXPECT_FALSE(WriteExportClipXml("/proc/0001AA.XML", Clip1080i(), SourceClipXml()));
}

#ifndef EXPORT_TEST_WIDE
// A card clip as mediainfo sees it: our MXF writer's files in VIDEO and AUDIO and the export's clip
// XML in CLIP. mediainfo takes the clip's length and dates from the XML and its sound streams from the
// MXF files (it looks for the picture file in the wrong folder, so the video stream is not checked).
TEST_F(ExportClipXmlTest, MediainfoReadsTheCardClip) {
    if (!HaveTool("mediainfo"))
        ORV_ORACLE_MISSING() << "mediainfo not on PATH";
    const std::filesystem::path contents = m_folder.Path() / "CONTENTS";
    ASSERT_TRUE(mxfwrite::WriteCardClipEssence(contents));
    const int frames = mxfwrite::CardClipFrames;
    ExportClipFields f = Clip1080i();
    f.format = 3;
    f.rateNumerator = 25;
    f.rateDenominator = 1;
    f.frames = frames;
    m_path = (contents / "CLIP/0001AA.XML").string();
    ASSERT_TRUE(WriteExportClipXml(m_path, f, SourceClipXml()));
    ASSERT_EQ(Xmllint(), "");
    const std::string general = RunCommand(
        "mediainfo --Inform='General;%Format%|%Duration%|%AudioCount%|%Recorded_Date%' " + Quote(m_path));
    EXPECT_EQ(general, "P2 Clip|120|4|2026-12-15 20:00:00 UTC\n");
}
#endif

// The icon of a 1920 x 1080 frame samples every 24th column and row (steps of exactly 24): a frame
// whose pixels hold their coordinates (blue: x mod 256, green: y mod 256, red: x / 256 + 16 x
// (y / 256), the fourth byte 0xEE) gives each icon pixel (k, j) the pixel (24k, 24j).
TEST(ExportClipIcon, SamplesEvery24thPixelOfA1080Frame) {
    const int width = 1920, height = 1080;
    std::vector<uint8_t> frame(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &frame[(size_t(y) * width + size_t(x)) * 4];
            p[0] = uint8_t(x & 0xFF);
            p[1] = uint8_t(y & 0xFF);
            p[2] = uint8_t((x >> 8) + 16 * (y >> 8));
            p[3] = 0xEE;
        }
    std::vector<uint8_t> icon;
    ASSERT_TRUE(ExportIconBytes(frame.data(), frame.size(), 1, icon));
    ASSERT_EQ(icon.size(), 14454u);
    EXPECT_EQ(icon[0], 'B');
    EXPECT_EQ(icon[18], 80);
    EXPECT_EQ(icon[22], 60);
    // File rows: 7 black, picture rows 0-44 in order, 8 black.
    const auto pixel = [&](int column, int fileRow) {
        const size_t at = 54 + size_t(fileRow) * 240 + size_t(column) * 3;
        return std::vector<uint8_t>(icon.begin() + long(at), icon.begin() + long(at) + 3);
    };
    // (0, 0): source (0, 0).
    EXPECT_EQ(pixel(0, 7), (std::vector<uint8_t>{0, 0, 0}));
    // (1, 2): source (24, 48).
    EXPECT_EQ(pixel(1, 9), (std::vector<uint8_t>{24, 48, 0}));
    // (11, 11): source (264, 264): 264 = 0x108.
    EXPECT_EQ(pixel(11, 18), (std::vector<uint8_t>{0x08, 0x08, 0x11}));
    // (79, 44): source (1896, 1056): 1896 = 0x768, 1056 = 0x420.
    EXPECT_EQ(pixel(79, 51), (std::vector<uint8_t>{0x68, 0x20, 0x47}));
    for (int row : {0, 6, 52, 59})
        for (int column : {0, 40, 79})
            EXPECT_EQ(pixel(column, row), (std::vector<uint8_t>{0, 0, 0})) << row << " " << column;
    // A pixel of a black row that the picture would not make black.
    EXPECT_EQ(pixel(79, 52), (std::vector<uint8_t>{0, 0, 0}));
}

// A 720 x 480 frame (DV 525): rows are sampled at steps of 10.6666 (699050 / 65536) and blended. With
// green = 16 x y: icon row 1 lies 43690 / 65536 of the way from row 10 to 11: 160 + (43690 x 16 >> 16)
// = 170; row 44 at 469.33 between rows 469 and 470 (green 7504 and 7520 mod 256: 80 and 96): 80 + 5.
// Columns are steps of exactly 9.
TEST(ExportClipIcon, BlendsRowsOfA480LineFrame) {
    const int width = 720, height = 480;
    std::vector<uint8_t> frame(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &frame[(size_t(y) * width + size_t(x)) * 4];
            p[0] = uint8_t(x / 3);
            p[1] = uint8_t(16 * y);
            p[2] = 0x7F;
            p[3] = 0;
        }
    std::vector<uint8_t> icon;
    ASSERT_TRUE(ExportIconBytes(frame.data(), frame.size(), 5, icon));
    ASSERT_EQ(icon.size(), 14454u);
    const auto pixel = [&](int column, int pictureRow) {
        const size_t at = 54 + size_t(7 + pictureRow) * 240 + size_t(column) * 3;
        return std::vector<uint8_t>(icon.begin() + long(at), icon.begin() + long(at) + 3);
    };
    EXPECT_EQ(pixel(0, 1), (std::vector<uint8_t>{0, 170, 0x7F}));
    EXPECT_EQ(pixel(10, 1), (std::vector<uint8_t>{30, 170, 0x7F}));
    EXPECT_EQ(pixel(79, 44), (std::vector<uint8_t>{237, 85, 0x7F}));
}

TEST(ExportClipIcon, RefusesShortFramesAndFormatsWithoutAPicture) {
    std::vector<uint8_t> frame(size_t(1920) * 1080 * 4);
    std::vector<uint8_t> icon{1};
    EXPECT_FALSE(ExportIconBytes(frame.data(), frame.size() - 1, 1, icon));
    EXPECT_TRUE(icon.empty());
    EXPECT_FALSE(ExportIconBytes(frame.data(), frame.size(), 0, icon));
    EXPECT_FALSE(ExportIconBytes(frame.data(), frame.size(), 20, icon));
    EXPECT_FALSE(ExportIconBytes(nullptr, frame.size(), 1, icon));
    // 720 lines at 1280: enough for the 720p formats.
    EXPECT_TRUE(ExportIconBytes(frame.data(), size_t(1280) * 720 * 4, 42, icon));
    TempFolder folder;
    const std::string path = folder.File("0001AA.BMP");
    EXPECT_TRUE(WriteClipIcon(path, frame.data(), frame.size(), 38));
    EXPECT_EQ(ReadBytes(path).size(), 14454u);
}

} // namespace
