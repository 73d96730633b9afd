// The reader as the 64-bit plug-in builds it: UTF-16 paths, eight audio slots, frame sizes of every
// essence from the index, the essence container data set's linked package UMID.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mxf_builder.h"
#include "MxfFile.h"

using namespace mxftest;

namespace {

// Parse takes a TCHAR string, two bytes wide here, so each UTF-8 path built in the temporary
// folder is converted before its c_str() is passed.
OrvText T(const std::string& utf8) {
    return OrvFromUtf8(utf8);
}

const Key EssenceContainerDataKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                     0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x23, 0x00};

// Compilation stops unless TCHAR is two bytes wide, so this suite only builds against the UTF-16
// reader.
static_assert(sizeof(TCHAR) == 2, "this suite tests the UTF-16 build");

// Two DV frames of 480000 bytes, as the index segment says: the frame size comes from that index,
// and ReadFrame with frame number 1 gives the second frame, which starts 480000 bytes into the
// essence.
TEST(MxfFileWide, DvFrameSizeComesFromTheIndex) {
    TempDir dir;
    MxfBuilder b;
    b.HeaderPartition().Picture(0x02, 0x05, 0, 2).Index(480000).Essence(DvEssenceKey, Pattern(960999, 4));
    // A name outside ASCII goes through the UTF-16 path.
    b.Save(dir / "Kl\xC3\xA4ppe.mxf");
    CMxfFile file;
    ASSERT_EQ(file.Parse(T(dir / "Kl\xC3\xA4ppe.mxf").c_str(), 1), CMxfFile::ParseVideo);
    EXPECT_EQ(file.GetFrameSize(), 480000u);
    std::vector<BYTE> frame(480000);
    EXPECT_EQ(file.ReadFrame(frame.data(), 1, 480000), 480000u);
    EXPECT_EQ(0, std::memcmp(frame.data(), Pattern(960999, 4).data() + 480000, 480000));
}

// The same kind of DV file with no index segment: there is no frame size to go by, so Parse fails
// with MxfFrameSizeMismatch.
TEST(MxfFileWide, DvWithoutIndexIsRefused) {
    TempDir dir;
    WriteFile(dir / "v.mxf", DvFile(0x02, 0x05, 2000, 2));
    CMxfFile file;
    EXPECT_EQ(file.Parse(T(dir / "v.mxf").c_str(), 1), CMxfFile::ParseFailed);
    EXPECT_EQ(file.GetParseError(), MxfFrameSizeMismatch);
}

TEST(MxfFileWide, LinkedPackageAndAudioEditUnits) {
    TempDir dir;
    Bytes umid(32);
    for (size_t i = 0; i < umid.size(); ++i)
        umid[i] = static_cast<uint8_t>(0xA0 + i);
    MxfBuilder b;
    // A 0x3F05 inside the sound descriptor does not count as a frame size.
    b.HeaderPartition()
        .LocalSet(EssenceContainerDataKey, {Item{0x2701, umid}, U32Item(0x3F07, 1)})
        .Sound(100)
        .LocalSet(Aes3DescriptorKey, {U32Item(0x3F05, 77)})
        .Essence(Aes3EssenceKey, Bytes(200, 0));
    b.Save(dir / "a.mxf");
    CMxfFile file;
    // The linked package UID is the set's 0x2701 item, the frame size stays 0 for this sound file
    // despite the 0x3F05 item, and one edit unit is 2 bytes.
    ASSERT_EQ(file.Parse(T(dir / "a.mxf").c_str(), 1), CMxfFile::ParseAudio);
    EXPECT_EQ(0, std::memcmp(file.GetLinkedPackageUid(), umid.data(), 32));
    EXPECT_EQ(file.GetFrameSize(), 0u);
    EXPECT_EQ(file.GetAudioBytesPerEditUnit(), 2u);
}

// Each successful audio Parse on one CMxfFile takes another of its eight slots, even for the same
// path, so the ninth call fails with MxfAudioSlotsFull.
TEST(MxfFileWide, EightAudioSlotsThenRefused) {
    TempDir dir;
    WriteFile(dir / "a.mxf", AudioFile(10));
    CMxfFile file;
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(file.Parse(T(dir / "a.mxf").c_str(), 1), CMxfFile::ParseAudio) << i;
    EXPECT_EQ(file.Parse(T(dir / "a.mxf").c_str(), 1), CMxfFile::ParseFailed);
    EXPECT_EQ(file.GetParseError(), MxfAudioSlotsFull);
}

// Video, audio and clip XML are found by folder and name: the audio of track n is the clip name
// followed by a two-digit n, here 05 and 07.
TEST(MxfFileWide, PairOfTheHighTracksAndClipXml) {
    TempDir dir;
    std::string video = dir / "CONTENTS/VIDEO/0001AB.MXF";
    MxfBuilder v;
    v.HeaderPartition()
        .Picture(0x02, 0x05, 0, 1, OneSampleAFrameRate, 1)
        .Index(1000)
        .Essence(DvEssenceKey, Bytes(1000, 0));
    v.Save(video);
    WriteFile(dir / "CONTENTS/AUDIO/0001AB05.MXF", AudioFile(50));
    WriteFile(dir / "CONTENTS/AUDIO/0001AB07.MXF", AudioFile(70));
    std::string xml = "<P2Main><ClipContent><UserClipName>\xE3\x83\x86</UserClipName></ClipContent></P2Main>";
    WriteFile(dir / "CONTENTS/CLIP/0001AB.XML", Bytes(xml.begin(), xml.end()));
    CMxfFile file;
    ASSERT_EQ(file.Parse(T(video).c_str(), 1), CMxfFile::ParseVideo);
    ASSERT_TRUE(file.ReadAllAudioHeaders(nullptr, 5, 7, 0));
    EXPECT_TRUE(file.GetAudioFile(5).IsOpen());
    EXPECT_TRUE(file.GetAudioFile(7).IsOpen());
    // 50 is the duration the track 5 file was written with, not track 7's 70.
    EXPECT_EQ(file.GetAudioDuration(), 50);
    // UserClipName is read from the clip XML as UTF-8: the three bytes E3 83 86 come back as the
    // single UTF-16 unit U+30C6.
    EXPECT_EQ(OrvText(file.GetClipValue(u"UserClipName").GetText()), u"\u30C6");
}

} // namespace

namespace {

// Keeps the text, level and flag of every ShowMessage call in order; aborted is not declared here,
// so it belongs to CCaller.
class RecordingCaller : public CCaller {
public:
    void OnAbstract() override {}
    void ShowMessage(const ORVString& text, int level, bool flag) override {
        shown.push_back(text.GetText());
        levels.push_back(level);
        flags.push_back(flag);
    }
    std::vector<std::u16string> shown;
    std::vector<int> levels;
    std::vector<bool> flags;
};

// The export reads back a clip through its source's OpenOrReport: a video clip opens quietly; an
// audio file or anything else is told to the caller by its name and stops the render.
TEST(MxfFileWide, OpenOrReportTellsTheCallerWhatIsNoVideoClip) {
    TempDir dir;
    WriteFile(dir / "0001AA.MXF", ThreeFrameAvcFile());
    WriteFile(dir / "0001AA00.MXF", AudioFile(4800));
    WriteFile(dir / "notes.txt", Bytes(100, 'x'));
    {
        CMxfFile clip(T(dir / "0001AA.MXF").c_str());
        RecordingCaller caller;
        EXPECT_TRUE(clip.OpenOrReport(&caller));
        EXPECT_TRUE(caller.shown.empty());
        EXPECT_FALSE(caller.aborted);
    }
    // An audio file, a text file and a missing path fail alike: one message at level 0 with the
    // flag set, naming the file without its extension (notes for notes.txt), and the caller left
    // aborted.
    for (const char* name : {"0001AA00.MXF", "notes.txt", "missing.MXF"}) {
        SCOPED_TRACE(name);
        CMxfFile file(T(dir / name).c_str());
        RecordingCaller caller;
        EXPECT_FALSE(file.OpenOrReport(&caller));
        const std::u16string stem = T(std::string(name).substr(0, std::string(name).find('.')));
        ASSERT_EQ(caller.shown.size(), 1u);
        EXPECT_EQ(caller.shown[0],
                  u"\r\nWarning: The file " + stem + u" was not recognized as a video MXF file\r\n");
        EXPECT_EQ(caller.levels[0], 0);
        EXPECT_TRUE(caller.flags[0]);
        EXPECT_TRUE(caller.aborted);
    }
}

} // namespace
