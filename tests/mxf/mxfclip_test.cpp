// The clip XML reader: flattening, the load-once rule, the encoding guess and the parser's limits.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "fifo_guard.h"
#include "mxf_builder.h"
#include "MxfClip.h"

using namespace mxftest;

namespace {

// Converts the clip's ORVString to UTF-8 so the expectations can be plain byte strings.
std::string U8(const ORVString& text) {
    return OrvToUtf8(text.GetText());
}

// The map as "name=value;" pairs in order.
std::string Flat(CMxfClip& clip) {
    std::string out;
    ORVString key, value;
    // GetAt returns false for the first index past the end, which stops the walk. Entries come out
    // in map order.
    for (DWORD i = 0; clip.GetValues().GetAt(i, key, value); ++i)
        out += U8(key) + "=" + U8(value) + ";";
    return out;
}

bool LoadText(CMxfClip& clip, const std::string& text) {
    return clip.LoadBuffer(text.data(), text.size());
}

// rootFound is the expected return of LoadBuffer, and flat is the map expected after the load,
// whether it succeeded or not.
struct FlattenCase {
    const char* name;
    const char* xml;
    const char* flat;
    bool rootFound;
};

class ClipFlatten : public ::testing::TestWithParam<FlattenCase> {};

// IsLoaded is expected to be true after every case, failed loads included. A load attempt marks
// the clip as loaded, and LoadsOnce depends on that.
TEST_P(ClipFlatten, Map) {
    const FlattenCase& c = GetParam();
    CMxfClip clip;
    EXPECT_EQ(LoadText(clip, c.xml), c.rootFound);
    EXPECT_EQ(Flat(clip), c.flat);
    EXPECT_TRUE(clip.IsLoaded());
}

// Only leaf elements enter the map, and each keeps the position of its first appearance with the
// last value seen ("Name=later"). Only the root's first child element is flattened, so the second
// C and the Other element are skipped. An element with both text and children gives only its
// children.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipFlatten,
    ::testing::Values(
        FlattenCase{
            "Example",
            "<P2Main><ClipContent><ClipName>A</ClipName><EssenceList><Video><Codec>X</Codec>"
            "<FrameRate>59.94i</FrameRate></Video></EssenceList><ClipMetadata><Access><Creator>B</Creator>"
            "</Access></ClipMetadata></ClipContent><Other><Z>1</Z></Other></P2Main>",
            "ClipName=A;Codec=X;FrameRate=59.94i;Creator=B;", true},
        FlattenCase{"SameNameTwice",
                    "<P2Main><C><Name>first</Name><D><E><Name>later</Name></E></D><F>f</F></C></P2Main>",
                    "Name=later;F=f;", true},
        FlattenCase{"EmptyElement", "<P2Main><C><A/><B></B><D>d</D></C></P2Main>", "A=;B=;D=d;", true},
        FlattenCase{"TextAndChildren", "<P2Main><C><Mixed>text<Leaf>l</Leaf></Mixed></C></P2Main>", "Leaf=l;",
                    true},
        FlattenCase{"CommentsAndCdata",
                    "<P2Main><!-- c --><C><A><![CDATA[x<y]]></A><B>&lt;&amp;</B></C></P2Main>", "A=x<y;B=<&;",
                    true},
        FlattenCase{"FirstChildOnlyFromTheFirstElement",
                    "<P2Main>text<C><A>1</A></C><C><A>2</A></C></P2Main>", "A=1;", true},
        FlattenCase{"RootWithoutChildren", "<P2Main/>", "", true},
        FlattenCase{"WrongRoot", "<Other><C><A>1</A></C></Other>", "", false},
        FlattenCase{"NotWellFormed", "<P2Main><C><A>1</C></P2Main>", "", false},
        FlattenCase{"Empty", "", "", false},
        // No entity from a DOCTYPE is ever expanded, external or internal.
        FlattenCase{"ExternalEntity",
                    "<?xml version=\"1.0\"?><!DOCTYPE P2Main [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                    "<P2Main><C><A>&x;</A></C></P2Main>",
                    "A=&x;;", true},
        FlattenCase{"NestedEntities",
                    "<?xml version=\"1.0\"?><!DOCTYPE P2Main [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                    "\"&a;&a;&a;&a;\">]>"
                    "<P2Main><C><A>&b;</A></C></P2Main>",
                    "A=&b;;", true}),
    [](const ::testing::TestParamInfo<FlattenCase>& info) { return std::string(info.param.name); });

// A second load is refused and leaves the map as it was. A load that failed to open the file still
// uses up the one load, so a later LoadBuffer is refused too and the map stays empty.
TEST(CMxfClip, LoadsOnce) {
    CMxfClip clip;
    ASSERT_TRUE(LoadText(clip, "<P2Main><C><A>1</A></C></P2Main>"));
    EXPECT_FALSE(LoadText(clip, "<P2Main><C><B>2</B></C></P2Main>"));
    EXPECT_EQ(Flat(clip), "A=1;");
    CMxfClip failed;
    EXPECT_FALSE(failed.Load(_T("/nonexistent/0001AB.xml")));
    EXPECT_EQ(failed.GetLoadError(), XmlLoadCannotOpen);
    EXPECT_FALSE(LoadText(failed, "<P2Main><C><B>2</B></C></P2Main>"));
    EXPECT_EQ(U8(failed.GetValue(_T("B"))), "");
}

// A missing name reads as empty text. Setting a name that is already there replaces its value in
// place, so A keeps first place with 3.
TEST(CMxfClip, SetAndGetValue) {
    CMxfClip clip;
    EXPECT_EQ(U8(clip.GetValue(_T("A"))), "");
    clip.SetValue(_T("A"), _T("1"));
    clip.SetValue(_T("B"), _T("2"));
    clip.SetValue(_T("A"), _T("3"));
    EXPECT_EQ(Flat(clip), "A=3;B=2;");
    EXPECT_EQ(U8(clip.GetValue(_T("B"))), "2");
}

// 200,000 nested d elements. The map must hold the innermost leaf's name and text after a
// successful load.
TEST(CMxfClip, DeepNestingDoesNotExhaustTheStack) {
    std::string xml = "<P2Main><C>";
    for (int i = 0; i < 200000; ++i)
        xml += "<d>";
    xml += "leaf";
    for (int i = 0; i < 200000; ++i)
        xml += "</d>";
    xml += "</C></P2Main>";
    CMxfClip clip;
    EXPECT_TRUE(LoadText(clip, xml));
    EXPECT_EQ(Flat(clip), "d=leaf;");
}

struct EncodingCase {
    const char* name;
    std::string bytes;
    const char* guess;
    const char* value; // UTF-8 of the element's text; nullptr when the load fails
};

class ClipEncoding : public ::testing::TestWithParam<EncodingCase> {};

// The guess and the load are checked separately. An encoding can be guessed and still fail the
// load, which the null value cases expect.
TEST_P(ClipEncoding, GuessAndConvert) {
    const EncodingCase& c = GetParam();
    EXPECT_EQ(GuessXmlEncoding(c.bytes.data(), c.bytes.size()), c.guess);
    TempDir dir;
    WriteFile(dir / "c.xml", Bytes(c.bytes.begin(), c.bytes.end()));
    CMxfClip clip;
    EXPECT_EQ(clip.Load(OrvFromUtf8(dir / "c.xml").c_str()), c.value != nullptr);
    if (c.value) {
        EXPECT_EQ(U8(clip.GetValue(_T("UserClipName"))), c.value);
    }
}

// テスト written in each encoding by hand, so the conversion is checked against known bytes.
const std::string SjisTest = "\x83\x65\x83\x58\x83\x67";
// The same three characters as SjisTest, in UTF-8. The Shift_JIS cases must convert to exactly
// these bytes.
const std::string Utf8Test = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88";
// Wraps text in the smallest document that gives a UserClipName entry, after an optional
// declaration.
std::string Doc(const std::string& declaration, const std::string& text) {
    return declaration + "<P2Main><ClipContent><UserClipName>" + text +
           "</UserClipName></ClipContent></P2Main>";
}
// Writes a little-endian BOM, then each character followed by a zero byte. This is correct only
// for ASCII input.
std::string Utf16Le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The guess is the declared name in upper case ("shift-jis" becomes "SHIFT-JIS"), with either kind
// of quote and spaces around '='. A BOM decides on its own. A Latin-1 0xE9 becomes C3 A9. An
// unknown name, or a lone Shift_JIS lead byte, makes Load fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipEncoding,
    ::testing::Values(
        EncodingCase{"Utf8Declared", Doc("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", Utf8Test), "UTF-8",
                     Utf8Test.c_str()},
        EncodingCase{"Utf8Bom", "\xEF\xBB\xBF" + Doc("", Utf8Test), "UTF-8", Utf8Test.c_str()},
        EncodingCase{"NoDeclaration", Doc("", Utf8Test), "UTF-8", Utf8Test.c_str()},
        EncodingCase{"ShiftJis", Doc("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", SjisTest), "SHIFT_JIS",
                     Utf8Test.c_str()},
        EncodingCase{"ShiftJisSingleQuotes",
                     Doc("<?xml version='1.0' encoding = 'shift-jis' ?>\r\n", SjisTest), "SHIFT-JIS",
                     Utf8Test.c_str()},
        EncodingCase{"Latin1", Doc("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "caf\xE9"),
                     "ISO-8859-1", "caf\xC3\xA9"},
        EncodingCase{"Utf16Bom", Utf16Le(Doc("", "abc")), "UTF-16LE", "abc"},
        EncodingCase{"UnknownEncoding", Doc("<?xml version=\"1.0\" encoding=\"X-NO-SUCH\"?>", "a"),
                     "X-NO-SUCH", nullptr},
        EncodingCase{"BadShiftJisBytes", Doc("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", "\x83"),
                     "SHIFT_JIS", nullptr}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

// The encoding attribute starts after 19 + 200 bytes, so it is ignored. An encoding attribute
// outside the declaration is also ignored, and empty input falls back to UTF-8.
TEST(CMxfClip, EncodingGuessLooksOnlyAtTheFirst200Bytes) {
    std::string late = "<?xml version=\"1.0\"" + std::string(200, ' ') + " encoding=\"Shift_JIS\"?>";
    EXPECT_EQ(GuessXmlEncoding(late.data(), late.size()), "UTF-8");
    std::string body = "<P2Main encoding=\"Shift_JIS\"/>";
    EXPECT_EQ(GuessXmlEncoding(body.data(), body.size()), "UTF-8");
    EXPECT_EQ(GuessXmlEncoding("", 0), "UTF-8");
}

// A FIFO or a folder named like the clip XML is not read, and nothing waits on it.
TEST(CMxfClip, OnlyARegularFileIsRead) {
    // The same checks run on a FIFO named like a clip XML and on the folder itself. Each Load runs
    // inside ReturnsWithoutWaitingOn for the FIFO's path and must come back with
    // XmlLoadCannotOpen.
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "0001AA.XML").c_str(), 0600), 0);
    for (const std::string& path : {dir / "0001AA.XML", dir.path()}) {
        SCOPED_TRACE(path);
        CMxfClip clip;
        bool loaded = true;
        const OrvText text = OrvFromUtf8(path);
        EXPECT_TRUE(testtools::ReturnsWithoutWaitingOn(dir / "0001AA.XML",
                                                       [&] { loaded = clip.Load(text.c_str()); }));
        EXPECT_FALSE(loaded);
        EXPECT_EQ(clip.GetLoadError(), XmlLoadCannotOpen);
    }
}

// The text between the tags is already MaxClipXmlBytes long, so the file is over the limit by the
// size of the tags. It must be refused as XmlLoadTooLarge.
TEST(CMxfClip, OversizedFileIsRefused) {
    TempDir dir;
    std::string xml = "<P2Main><C><A>" + std::string(MaxClipXmlBytes, 'a') + "</A></C></P2Main>";
    WriteFile(dir / "big.xml", Bytes(xml.begin(), xml.end()));
    CMxfClip clip;
    EXPECT_FALSE(clip.Load(OrvFromUtf8(dir / "big.xml").c_str()));
    EXPECT_EQ(clip.GetLoadError(), XmlLoadTooLarge);
}

} // namespace
