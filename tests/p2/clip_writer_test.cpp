// Clips written onto temporary cards from the DIF fixtures: nothing overwritten, the XML and
// LASTCLIP.TXT only once the essence is finished, identities of their own read back by ffprobe, the
// start timecode and time of writing, the sound's exact share, and the P2 frame rates.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Card.h"
#include "ClipIcon.h"
#include "Engine.h"
#include "oracle_skip.h"
#include "P2ClipWriter.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "winapi/file.h"

namespace fs = std::filesystem;
using testtools::HaveTool;
using testtools::Quote;
using testtools::RunCommand;
using testtools::TempFolder;

namespace {

std::string Text(const std::string& path) {
    const std::vector<uint8_t> b = testtools::ReadBytes(path);
    return std::string(b.begin(), b.end());
}

class ClipWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartHDEngine();
        ASSERT_EQ(m_card.MakeFolders(), p2::P2Error::None);
        m_frames = testtools::DifFrames(1);
        ASSERT_EQ(m_frames.size(), 3u);
    }
    p2::ClipSettings Settings(int number, int frames) const {
        p2::ClipSettings s;
        s.clipNumber = number;
        s.format = 1;
        s.rate = {30000, 1001, false};
        s.frames = frames;
        s.userClipName = "take.avi";
        return s;
    }
    // Writes frames of the fixtures and their share of a rising sound count.
    void WriteFrames(p2::P2ClipWriter& clip, int frames) {
        for (int i = 0; i < frames; ++i) {
            m_buffers.push_back(m_frames[size_t(i) % 3]);
            ASSERT_EQ(clip.WriteFrame(m_buffers.back().data(), uint32_t(m_buffers.back().size())),
                      p2::P2Error::None);
        }
    }
    size_t CountFiles(const char* sub) const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e :
             fs::directory_iterator(m_folder.File(std::string("CONTENTS/") + sub)))
            ++n;
        return n;
    }
    TempFolder m_folder;
    p2::Card m_card{m_folder.Path().string(), false};
    std::vector<std::vector<uint8_t>> m_frames;
    std::vector<std::vector<uint8_t>> m_buffers;
};

// A clip whose number a file of the card already holds, in any case, is refused before anything is
// made, and that file keeps its bytes.
TEST_F(ClipWriterTest, NoClipIsEverOverwritten) {
    const std::string camera = m_folder.File("CONTENTS/VIDEO/0001aa.mxf");
    testtools::WriteBytes(camera, {'c', 'a', 'm'});
    p2::P2ClipWriter clip(m_card, Settings(1, 3));
    EXPECT_EQ(clip.Begin(), p2::P2Error::ClipNumberTaken);
    EXPECT_EQ(Text(camera), "cam");
    EXPECT_EQ(CountFiles("VIDEO"), 1u);
    EXPECT_EQ(CountFiles("AUDIO"), 0u);
}

// The XML and LASTCLIP.TXT come only after the essence is finished: a clip stopped or killed before
// has no XML. Abort removes what the clip made and nothing else.
TEST_F(ClipWriterTest, XmlAndLastClipComeAfterTheEssence) {
    testtools::WriteBytes(m_folder.File("CONTENTS/CLIP/0009AA.XML"), {'x'});
    {
        p2::P2ClipWriter clip(m_card, Settings(1, 3));
        ASSERT_EQ(clip.Begin(), p2::P2Error::None);
        WriteFrames(clip, 2);
        EXPECT_EQ(CountFiles("VIDEO"), 1u);
        EXPECT_EQ(CountFiles("AUDIO"), 4u);
        EXPECT_EQ(CountFiles("CLIP"), 1u);
        EXPECT_EQ(CountFiles("ICON"), 0u);
        EXPECT_FALSE(fs::exists(m_folder.File("LASTCLIP.TXT")));
        clip.Abort();
        EXPECT_EQ(CountFiles("VIDEO"), 0u);
        EXPECT_EQ(CountFiles("AUDIO"), 0u);
        EXPECT_EQ(CountFiles("CLIP"), 1u) << "another clip's XML stays";
    }
    p2::P2ClipWriter clip(m_card, Settings(1, 3));
    ASSERT_EQ(clip.Begin(), p2::P2Error::None);
    WriteFrames(clip, 3);
    ASSERT_EQ(clip.Complete(), p2::P2Error::None);
    EXPECT_TRUE(fs::exists(clip.Paths().xml));
    EXPECT_EQ(fs::file_size(clip.Paths().icon), 14454u);
    EXPECT_EQ(Text(m_folder.File("LASTCLIP.TXT")), "0001AA\n1.0\n2\n");
}

// The icon is made beside the frames from the first frame as it came (before its timecode is
// stamped), whatever the caller's buffers hold afterwards: two buffers taking turns, as the card
// writer reads into them. A clip aborted while its icon is being made leaves no icon.
TEST_F(ClipWriterTest, TheIconIsTheFirstFrameAsItCame) {
    ASSERT_NE(m_frames[0], m_frames[1]);
    const std::string expected = m_folder.File("expected.bmp");
    ASSERT_TRUE(p2::MakeClipThumbnail(winapi::OpenDescriptor(expected.c_str(), GENERIC_WRITE, CREATE_NEW),
                                      m_frames[0].data(), m_frames[0].size(), 1080, 1));
    {
        p2::P2ClipWriter clip(m_card, Settings(1, 4));
        ASSERT_EQ(clip.Begin(), p2::P2Error::None);
        std::vector<uint8_t> turns[2];
        for (int i = 0; i < 4; ++i) {
            std::vector<uint8_t>& buffer = turns[i % 2];
            buffer = m_frames[size_t(i) % 3];
            ASSERT_EQ(clip.WriteFrame(buffer.data(), uint32_t(buffer.size())), p2::P2Error::None);
        }
        ASSERT_EQ(clip.Complete(), p2::P2Error::None);
        EXPECT_EQ(testtools::ReadBytes(clip.Paths().icon), testtools::ReadBytes(expected));
    }
    for (const bool destroyOnly : {false, true}) {
        p2::P2ClipWriter clip(m_card, Settings(2, 3));
        ASSERT_EQ(clip.Begin(), p2::P2Error::None);
        WriteFrames(clip, 1);
        if (!destroyOnly)
            clip.Abort();
    }
    EXPECT_EQ(CountFiles("ICON"), 1u);
    EXPECT_EQ(CountFiles("VIDEO"), 1u);
}

// Every package of every clip has an identity of its own: the material package differs from each
// file package, and nothing is shared between clips; the clip XML's GlobalClipID is the clip's own.
TEST_F(ClipWriterTest, EachClipAndPackageHasItsOwnIdentity) {
    if (!HaveTool("ffprobe"))
        ORV_ORACLE_MISSING() << "ffprobe not on PATH";
    std::set<std::string> seen;
    std::set<std::string> clipIds;
    for (int number : {1, 2}) {
        p2::P2ClipWriter clip(m_card, Settings(number, 3));
        ASSERT_EQ(clip.Begin(), p2::P2Error::None);
        WriteFrames(clip, 3);
        ASSERT_EQ(clip.Complete(), p2::P2Error::None);
        const std::string xml = Text(clip.Paths().xml);
        EXPECT_NE(xml.find("<GlobalClipID>" + clip.GlobalClipId() + "</GlobalClipID>"), std::string::npos);
        clipIds.insert(clip.GlobalClipId());
        std::vector<std::string> files = {clip.Paths().video};
        for (const std::string& a : clip.Paths().audio)
            files.push_back(a);
        // Each file names the material package and the five file packages of its clip.
        std::set<std::string> packages;
        for (const std::string& file : files) {
            const std::string probe =
                RunCommand("ffprobe -v error -show_entries "
                           "format_tags=material_package_umid:stream_tags=file_package_umid "
                           "-of default=nw=1:nk=1 " +
                           Quote(file));
            std::set<std::string> ids;
            for (size_t at = 0; at < probe.size();) {
                const size_t end = probe.find('\n', at);
                ids.insert(probe.substr(at, end - at));
                at = end == std::string::npos ? probe.size() : end + 1;
            }
            EXPECT_EQ(ids.size(), 6u) << file << "\n" << probe;
            if (packages.empty())
                packages = ids;
            EXPECT_EQ(ids, packages) << file;
        }
        for (const std::string& id : packages)
            EXPECT_TRUE(seen.insert(id).second) << id << " is in two clips";
    }
    EXPECT_EQ(clipIds.size(), 2u);
}

// The clip starts at the timecode it is given and carries the time it was written.
TEST_F(ClipWriterTest, StartTimecodeAndCreationTime) {
    p2::ClipSettings s = Settings(1, 3);
    s.startTimecode = MakeDifTimecode(1, 0, 0, 0);
    s.sources.now = [] {
        MxfDateTime t;
        t.year = 2026, t.month = 12, t.day = 15, t.hour = 13, t.minute = 5, t.second = 9;
        return t;
    };
    p2::P2ClipWriter clip(m_card, s);
    ASSERT_EQ(clip.Begin(), p2::P2Error::None);
    WriteFrames(clip, 3);
    ASSERT_EQ(clip.Complete(), p2::P2Error::None);
    const std::string xml = Text(clip.Paths().xml);
    EXPECT_NE(xml.find("<StartTimecode>01:00:00:00</StartTimecode>"), std::string::npos);
    EXPECT_NE(xml.find("<CreationDate>2026-12-15T13:05:09+00:00</CreationDate>"), std::string::npos);
    EXPECT_EQ(xml.find("2006-04-21"), std::string::npos);
    const DifTimecodeState next = clip.NextTimecode();
    EXPECT_EQ(next.hourUnits, 1);
    EXPECT_EQ(next.frameUnits, 3);
    if (!HaveTool("ffprobe"))
        ORV_ORACLE_MISSING() << "ffprobe not on PATH";
    const std::string probe = RunCommand("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 " +
                                         Quote(clip.Paths().video));
    EXPECT_EQ(probe, "01:00:00:00\n");
}

// A clip takes exactly its frames' share of sound (3 frames at 29.97: 4804 samples), and no more.
TEST_F(ClipWriterTest, SoundTakesExactlyTheFramesShare) {
    p2::P2ClipWriter clip(m_card, Settings(1, 3));
    ASSERT_EQ(clip.Begin(), p2::P2Error::None);
    EXPECT_EQ(clip.SoundSamplesWanted(), 4804);
    std::vector<uint8_t> left(6000 * 2, 0x11), right(6000 * 2, 0x22);
    EXPECT_EQ(clip.WriteSound(left.data(), right.data(), 1000), 1000u);
    EXPECT_EQ(clip.WriteSound(left.data(), right.data(), 6000), 3804u);
    EXPECT_EQ(clip.WriteSound(left.data(), right.data(), 10), 0u);
    WriteFrames(clip, 3);
    ASSERT_EQ(clip.Complete(), p2::P2Error::None);
}

// Only the rates a P2 format has: 29.97 (and 23.976 with pulldown) for 1080/59.94i, 59.94 for
// 720/59.94p, 25 for 1080/50i and 50 for 720/50p.
TEST(ClipRate, OnlyTheRatesOfP2Formats) {
    struct Case {
        int format, rate, scale;
        bool ok;
        int num, den;
        bool pulldown;
    };
    const Case cases[] = {
        {1, 30000, 1001, true, 30000, 1001, false},
        {1, 24000, 1001, true, 30000, 1001, true},
        {1, 12, 1, false, 0, 0, false},
        {1, 15, 1, false, 0, 0, false},
        {1, 60, 1, false, 0, 0, false},
        {2, 30000, 1001, false, 0, 0, false},
        {2, 60000, 1001, true, 60000, 1001, false},
        {3, 25, 1, true, 25, 1, false},
        {3, 50, 1, false, 0, 0, false},
        {4, 50, 1, true, 50, 1, false},
        {4, 25, 1, false, 0, 0, false},
        {5, 30000, 1001, false, 0, 0, false},
        {1, 30000, 0, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.rate) + "/" + std::to_string(c.scale));
        p2::ClipRate r;
        ASSERT_EQ(p2::ClipRateFor(c.format, c.rate, c.scale, r), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(r.rateNumerator, c.num);
        EXPECT_EQ(r.rateDenominator, c.den);
        EXPECT_EQ(r.pulldown, c.pulldown);
    }
}

// A frame of another size than the clip's format is refused and not written.
TEST_F(ClipWriterTest, AFrameOfAnotherFormatIsRefused) {
    p2::P2ClipWriter clip(m_card, Settings(1, 3));
    ASSERT_EQ(clip.Begin(), p2::P2Error::None);
    std::vector<uint8_t> small(240000, 0x1F);
    EXPECT_EQ(clip.WriteFrame(small.data(), uint32_t(small.size())), p2::P2Error::FrameNotOfThisFormat);
    EXPECT_EQ(clip.FramesWritten(), 0);
}

} // namespace
