// The clip XML the export writes from a clip's value map: which elements and attributes the map and
// the flags give, the clip metadata made new or copied (only what is in the clip metadata's
// namespace), and the text helpers the writers share.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <optional>
#include <sstream>
#include <string>

#include "MxfClip.h"
#include "XmlText.h"
#include "winapi/clock.h"

namespace {

// The element names under node in document order, nested in brackets: "A(B,C)".
std::string Shape(const pugi::xml_node& node) {
    // Recurses over element children only, so text, comments and instructions never show. A leaf
    // gives just its name: a Video with two Codec children and one Missing child gives
    // "Video(Codec,Codec,Missing)".
    std::string out = node.name();
    std::string inner;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        inner += (inner.empty() ? "" : ",") + Shape(child);
    }
    return inner.empty() ? out : out + "(" + inner + ")";
}

// Each pugixml child() on a missing node returns an empty node. A document without this path gives
// an empty node rather than a crash, and the expectations then fail.
pugi::xml_node Video(const CMxfClip& clip) {
    return clip.GetDocument().child("P2Main").child("ClipContent").child("EssenceList").child("Video");
}

// With no text, the element takes the map's value. Given text replaces it. A name not in the map
// still adds the element, with empty text.
TEST(CMxfClipWrite, AddValueElementTakesTheTextOrTheMapsValue) {
    CMxfClip clip;
    clip.SetValue(_T("Codec"), _T("DV100_1080/50i"));
    pugi::xml_document document;
    pugi::xml_node parent = document.append_child("Video");
    EXPECT_STREQ(clip.AddValueElement(parent, _T("Codec")).text().get(), "DV100_1080/50i");
    EXPECT_STREQ(clip.AddValueElement(parent, _T("Codec"), _T("given")).text().get(), "given");
    EXPECT_STREQ(clip.AddValueElement(parent, _T("Missing")).text().get(), "");
    EXPECT_EQ(Shape(parent), "Video(Codec,Codec,Missing)");
}

// A map with only the entries every clip has: no Class, StartBinaryGroup, Pulldown or AspectRatio,
// no drop-frame attribute, no sound; the metadata made at the clock's time.
TEST(CMxfClipWrite, ElementsFollowTheMapAndTheFlags) {
    // The test clock is set in milliseconds, so the seconds value is multiplied by 1000.
    winapi::SetTestClock(int64_t(1765828800) * 1000); // 2025-12-15 20:00:00 UTC
    CMxfClip clip;
    // Each entry's value is its own name, so the text found in an element shows which map entry
    // filled it, as DataSizeVideo does for the video DataSize.
    for (const TCHAR* name : {_T("ClipName"), _T("GlobalClipID"), _T("Duration"), _T("EditUnit"), _T("Codec"),
                              _T("FrameRate"), _T("StartTimecode"), _T("DataSizeVideo"), _T("DataSizeAudio")})
        clip.SetValue(name, name);
    // Two empty nodes mean there is no metadata to copy, so ClipMetadata is made new and its
    // UserClipName is the given name. A drop flag of false and 0 sound channels leave out
    // DropFrameFlag and the Audio elements.
    ASSERT_TRUE(
        clip.WriteClipMetadataXml(_T("out 0001AA"), pugi::xml_node(), pugi::xml_node(), false, true, 0));
    // Clears the test clock so that later tests read real time.
    winapi::SetTestClock(std::nullopt);
    const pugi::xml_node root = clip.GetDocument().child("P2Main");
    EXPECT_EQ(Shape(root), "P2Main(ClipContent(ClipName,GlobalClipID,Duration,EditUnit,EssenceList(Video("
                           "VideoFormat,Codec,FrameRate,StartTimecode,VideoIndex(StartByteOffset,DataSize))),"
                           "ClipMetadata(UserClipName,DataSource,Access(CreationDate,LastUpdateDate),"
                           "Shoot(StartDate,EndDate),Thumbnail(FrameOffset,ThumbnailFormat,Width,Height))))");
    EXPECT_FALSE(Video(clip).child("Codec").attribute("Class"));
    EXPECT_FALSE(Video(clip).child("FrameRate").attribute("DropFrameFlag"));
    EXPECT_STREQ(Video(clip).child("VideoIndex").child_value("DataSize"), "DataSizeVideo");
    const pugi::xml_node metadata = root.child("ClipContent").child("ClipMetadata");
    EXPECT_STREQ(metadata.child_value("UserClipName"), "out 0001AA");
    EXPECT_STREQ(metadata.child("Access").child_value("CreationDate"), "2025-12-15T20:00:00+00:00");
    EXPECT_STREQ(metadata.child("Shoot").child_value("EndDate"), "2025-12-15T20:00:00+00:00");
    // The document's text starts with this exact declaration line, standalone="no" included.
    const std::string text = clip.DocumentText();
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>");

    // Each optional entry and flag adds its own part; the sound elements are one per channel, at most 16.
    clip.SetValue(_T("Class"), _T("100"));
    for (const TCHAR* name : {_T("AspectRatio"), _T("StartBinaryGroup")})
        clip.SetValue(name, name);
    // The drop flag and 20 channels are now requested; the 20 is capped to 16 Audio elements
    // below. The last argument is the creation date used instead of the clock's time.
    ASSERT_TRUE(clip.WriteClipMetadataXml(_T("x"), pugi::xml_node(), pugi::xml_node(), true, true, 20,
                                          _T("2026-01-01")));
    EXPECT_STREQ(Video(clip).child("Codec").attribute("Class").value(), "100");
    EXPECT_STREQ(Video(clip).child("FrameRate").attribute("DropFrameFlag").value(), "true");
    EXPECT_EQ(Shape(Video(clip)),
              "Video(VideoFormat,Codec,FrameRate,StartTimecode,StartBinaryGroup,AspectRatio,"
              "VideoIndex(StartByteOffset,DataSize))");
    int audio = 0;
    // Audio elements are siblings of Video under EssenceList, each with the same children. Every
    // AudioIndex takes its DataSize from the single DataSizeAudio entry.
    for (pugi::xml_node a : Video(clip).parent().children("Audio")) {
        EXPECT_EQ(Shape(a),
                  "Audio(AudioFormat,SamplingRate,BitsPerSample,AudioIndex(StartByteOffset,DataSize))");
        EXPECT_STREQ(a.child("AudioIndex").child_value("DataSize"), "DataSizeAudio");
        ++audio;
    }
    EXPECT_EQ(audio, 16);
    EXPECT_STREQ(clip.GetDocument()
                     .child("P2Main")
                     .child("ClipContent")
                     .child("ClipMetadata")
                     .child("Access")
                     .child_value("CreationDate"),
                 "2026-01-01");
}

// An empty copied string means CopyClipMetadataElement should return an empty node and leave the
// copy document empty.
struct CopyCase {
    const char* name;
    const char* metadata; // the ClipMetadata element of a v3.0 clip XML
    const char* copied;   // the copy, as pugixml writes it without indentation; "" none
};

// clang-format off
const CopyCase CopyCases[] = {
    {"same namespace kept", "<ClipMetadata><Shoot><Shooter>A</Shooter></Shoot></ClipMetadata>",
     "<ClipMetadata><Shoot><Shooter>A</Shooter></Shoot></ClipMetadata>"},
    {"a prefix bound to a P2 namespace is the clip's",
     "<ClipMetadata xmlns:p=\"urn:schemas-Professional-Plug-in:P2:ClipMetadata:v2.0\"><p:Memo p:a=\"1\" b=\"2\">M</p:Memo></ClipMetadata>",
     "<ClipMetadata><Memo b=\"2\">M</Memo></ClipMetadata>"},
    {"another prefix, an unbound prefix and another default namespace are left out",
     "<ClipMetadata xmlns:o=\"urn:other\"><o:A>1</o:A><u:B>2</u:B><C xmlns=\"urn:other\"><D xmlns=\"urn:schemas-Professional-Plug-in:P2:ClipMetadata:v3.0\">3</D></C><E>4</E></ClipMetadata>",
     "<ClipMetadata><E>4</E></ClipMetadata>"},
    {"comments, instructions and namespace declarations are left out, text and CDATA kept",
     "<ClipMetadata xmlns:o=\"urn:other\"><!--c--><?pi x?><A xml:lang=\"en\" xmlns:q=\"urn:q\">t<![CDATA[<&>]]></A></ClipMetadata>",
     "<ClipMetadata><A>t&lt;&amp;&gt;</A></ClipMetadata>"},
    {"characters XML does not allow are left out of texts and values",
     "<ClipMetadata><A v=\"x&#1;y\">a&#2;b</A></ClipMetadata>",
     "<ClipMetadata><A v=\"xy\">ab</A></ClipMetadata>"},
    {"a copied element outside the clip's namespace copies nothing",
     "<o:ClipMetadata xmlns:o=\"urn:other\"><A>1</A></o:ClipMetadata>", ""},
};
// clang-format on

TEST(CMxfClipWrite, CopyKeepsOnlyTheClipMetadataNamespace) {
    // Each fragment is placed under a P2Main whose default namespace is the v3.0 clip metadata
    // one. Prefixed names count as the clip's only when the prefix is bound to a P2 clip metadata
    // namespace; the second case keeps the unprefixed attribute b and drops p:a.
    for (const CopyCase& c : CopyCases) {
        SCOPED_TRACE(c.name);
        const std::string xml =
            std::string("<P2Main xmlns=\"urn:schemas-Professional-Plug-in:P2:ClipMetadata:v3.0\">"
                        "<ClipContent>") +
            c.metadata + "</ClipContent></P2Main>";
        pugi::xml_document source, copy;
        pugi::xml_node root;
        ASSERT_EQ(LoadXmlBuffer(xml.data(), xml.size(), source, root, "P2Main"), XmlLoadOk);
        // The copy goes into its own document. The returned node is empty when the copied element
        // itself is outside the clip's namespace.
        const pugi::xml_node copied = CopyClipMetadataElement(root.child("ClipContent").first_child(), copy);
        EXPECT_EQ(bool(copied), c.copied[0] != 0);
        std::ostringstream out;
        // Raw format without a declaration, so the saved text can be compared byte for byte with
        // the case.
        copy.save(out, "", pugi::format_raw | pugi::format_no_declaration);
        EXPECT_EQ(out.str(), c.copied);
    }
}

// A control byte and a lone 0x81 are dropped and the tab is kept. Valid UTF-8 passes through, and
// the lone bytes 0xE9 and 0x80 come out as two- and three-byte UTF-8 sequences.
TEST(XmlText, CharactersEscapesAndNames) {
    EXPECT_EQ(XmlCharacters("a\x01"
                            "b\tc\xC3\xA9\xE9 \x80\x81"),
              "ab\tc\xC3\xA9\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(XmlEscaped("<a & b>"), "&lt;a &amp; b&gt;");
    // Names may start with a letter or underscore and may contain dots, hyphens and non-ASCII
    // letters.
    for (const char* name : {"ClipName", "_a", "SerialNo.", "a-1", "\xC3\xA9t\xC3\xA9"})
        EXPECT_TRUE(IsXmlLocalName(name)) << name;
    // Refused: the empty name, a leading digit, hyphen or dot, a colon, a space, the
    // multiplication sign, and a byte that is not valid UTF-8.
    for (const char* name : {"", "1a", "-a", ".a", "a:b", "a b", "\xC3\x97", "a\xFF"})
        EXPECT_FALSE(IsXmlLocalName(name)) << name;
}

} // namespace
