// What the read file gives of its video stream: the stream formats of the whole table and the
// clip's start and end times in the metadata. These need the video stream: while the module's video
// stream answers E_NOTIMPL they are skipped ("needs the video stream").
#include <gtest/gtest.h>

#include <cstring>

#include "read_support.h"

namespace {

using namespace vegas32test;

class ReadVideoTest : public ReadClassTest {
protected:
    void TearDown() override {
        if (m_file)
            m_file->Release();
        ReadClassTest::TearDown();
    }
    // Opens the card's clip and its video stream; false (the test skipped) when the module has no
    // video stream yet.
    bool OpenWithVideo(const Card& card) {
        HRESULT opened = E_FAIL;
        m_file = Open(card.Video(), &opened);
        EXPECT_EQ(opened, S_OK);
        if (!m_file)
            return false;
        sf32::ISfReadStream* video = nullptr;
        const HRESULT hr = m_file->GetStream(&video, -1, 0, 0, 0, nullptr);
        if (hr == E_NOTIMPL)
            return false;
        EXPECT_EQ(hr, S_OK);
        if (video)
            video->Release();
        return video != nullptr;
    }

    sf32::ISfReadFile* m_file = nullptr;
};

#define REQUIRE_VIDEO(card)                                                                                  \
    if (!OpenWithVideo(card))                                                                                \
    GTEST_SKIP() << "needs the video stream"

// The whole table's formats: the video's compressed format and its 64-byte record, and the sound's.
TEST_F(ReadVideoTest, StreamFormatsOfTheWholeTable) {
    SetAudioTracks(2);
    Card card(DifCases[0], 4);
    ASSERT_TRUE(card.Ok());
    REQUIRE_VIDEO(card);
    sf32::SfStreamFormat records[3];
    ASSERT_EQ(m_file->GetStreamFormats(0, 3, records), S_OK);
    EXPECT_EQ(records[0].kind, 2);
    EXPECT_EQ(records[0].formatBytes, 40);
    EXPECT_EQ(records[0].recordBytes, 64);
    EXPECT_EQ(records[0].length, 3);
    BITMAPINFOHEADER header{};
    std::memcpy(&header, records[0].format, sizeof header);
    EXPECT_EQ(header.biCompression, Tag("QNLT"));
    EXPECT_EQ(header.biHeight, 1080);
    for (int i : {1, 2}) {
        EXPECT_EQ(records[i].kind, 1);
        EXPECT_EQ(records[i].length, LONGLONG(card.Sound()[0].size()));
    }
    WAVEFORMATEX proposed{0, 2, 48000, 192000, 4, 16, 0};
    EXPECT_EQ(m_file->ProposeFormat(0, &proposed), S_OK);
}

struct TimeCase {
    ClipCase clip;
    LONGLONG start; // 01:00:00:00 in 100 ns units
    LONGLONG end;   // the last of three frames
};
// clang-format off
const TimeCase TimeCases[] = {
    // 25 frames a second: 3600 s; the third frame 2/25 s later.
    {{9, 25, 1}, 36000000000LL, 36000800000LL},
    // 29.97 without drop frame: the count runs 1.001 times slower; the third frame 2 x 1001/30000 s later.
    {{10, 30000, 1001}, 36036000000LL, 36036667333LL},
};
// clang-format on

class ClipTimes : public ReadVideoTest, public ::testing::WithParamInterface<TimeCase> {};

// The metadata's 'TCOD' and 'TCDO' once the video stream has read the clip's first DV pack.
TEST_P(ClipTimes, StartAndEndTimeFromTheVideo) {
    const TimeCase t = GetParam();
    Card card(t.clip, 2);
    ASSERT_TRUE(card.Ok());
    REQUIRE_VIDEO(card);
    sf32::SfStreamFormat record;
    ASSERT_EQ(m_file->GetStreamFormats(0, 1, &record), S_OK);
    sf32::ISfReadMeta* meta = nullptr;
    ASSERT_EQ(m_file->GetMeta(&meta), S_OK);
    char16_t text[32];
    ASSERT_EQ(meta->GetMetaString(Tag("TCOD"), text, 32), S_OK);
    EXPECT_EQ(Narrow(text), std::to_string(t.start));
    ASSERT_EQ(meta->GetMetaString(Tag("TCDO"), text, 32), S_OK);
    EXPECT_EQ(Narrow(text), std::to_string(t.end));
    meta->Release();
}

std::string TimeName(const ::testing::TestParamInfo<TimeCase>& info) {
    return "Format" + std::to_string(info.param.clip.code);
}

INSTANTIATE_TEST_SUITE_P(Dif, ClipTimes, ::testing::ValuesIn(TimeCases), TimeName);

// A video stream the host still holds after the file was destroyed outright answers E_UNEXPECTED.
TEST_F(ReadVideoTest, VideoStreamOfAFileThatIsGone) {
    Card card(DifCases[6], 2);
    ASSERT_TRUE(card.Ok());
    REQUIRE_VIDEO(card);
    sf32::ISfReadStream* video = nullptr;
    ASSERT_EQ(m_file->GetStream(&video, -1, 0, 0, 0, nullptr), S_OK);
    m_file->Destroy();
    m_file = nullptr;
    LONG kind = 0;
    EXPECT_EQ(video->GetStreamKind(&kind, nullptr, nullptr), E_UNEXPECTED);
    EXPECT_EQ(video->Release(), 0u);
}

} // namespace
