// The video stream through the loaded module, as the host reaches it: a clip opened by the read-file
// class, its video stream taken from the read file, frames read and given back (each the codec's own
// decode of the frame the file holds), and the clip's start and end times in the metadata against the
// timecode ffprobe reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine.h"
#include "MxfFile.h"
#include "FrameGeometry.h"
#include "engine_picture.h"
#include "QuenlithSettings.h"
#include "oracle_skip.h"
#include "read_support.h"
#include "test_tools.h"
#include "winapi/vfw.h"

namespace {

using namespace vegas32test;

class VideoThroughTheModule : public ReadClassTest {
protected:
    void SetUp() override {
        if (!testtools::HaveTool("ffprobe"))
            ORV_ORACLE_MISSING() << "ffprobe not on PATH";
        ReadClassTest::SetUp();
        ASSERT_TRUE(winapi::InstallDriver("vidc", "QNLT", QUENLITH_APEX_PATH));
        QuenlithSettings settings(0);
        settings.SetMaxQuality(0);
        ASSERT_TRUE(settings.Save());
        StartHDEngine();
    }
};

TEST_F(VideoThroughTheModule, FramesAndClipTimes) {
    struct Case {
        ClipCase clip;
        const char* timecode; // as ffprobe reads the file
        LONGLONG start, end;  // 100 ns
    } cases[] = {
        // 29.97 without drop frame: 3600 s counted 1.001 times slower; the last of three frames
        // 2 x 1001/30000 s later.
        {{1, 30000, 1001}, "01:00:00:00", 36036000000LL, 36036667333LL},
        // 25 frames a second: the third frame 2/25 s on.
        {{3, 25, 1}, "01:00:00:00", 36000000000LL, 36000800000LL},
        // 720/50p: counted in 25 frames a second as well; the third frame 2/50 s on.
        {{4, 50, 1}, "01:00:00:00", 36000000000LL, 36000400000LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip.code);
        Card card(c.clip, 2);
        ASSERT_TRUE(card.Ok());
        // The first frame's own timecode, as ffprobe reads it from the frame.
        const std::vector<uint8_t> bytes = testtools::ReadBytes(card.Video());
        const size_t codedBytes = size_t(FrameBytesTable[c.clip.code]);
        ASSERT_GT(bytes.size(), 32768 + codedBytes);
        const std::string dv = card.Folder() + "/first.dv";
        testtools::WriteBytes(
            dv, std::vector<uint8_t>(bytes.begin() + 32768, bytes.begin() + long(32768 + codedBytes)));
        const std::string probed =
            testtools::RunCommand("ffprobe -v error -show_entries stream_tags=timecode:format_tags=timecode "
                                  "-of default=nw=1:nk=1 " +
                                  testtools::Quote(dv));
        EXPECT_NE(probed.find(c.timecode), std::string::npos) << probed;

        HRESULT opened = E_FAIL;
        sf32::ISfReadFile* file = Open(card.Video(), &opened);
        ASSERT_EQ(opened, S_OK);
        ASSERT_NE(file, nullptr);
        sf32::ISfReadVideoStream* video = VideoStreamOf(file, 2);
        ASSERT_NE(video, nullptr);

        BITMAPINFOHEADER input{};
        LONG inputBytes = 0;
        ASSERT_EQ(video->GetFormat(&input, sizeof input, &inputBytes, nullptr, 0, nullptr), S_OK);
        const size_t frameBytes = input.biSizeImage;
        for (LONGLONG n : {0, 2}) {
            void* picture = nullptr;
            const BITMAPINFOHEADER* format = nullptr;
            const BYTE* record = nullptr;
            LONGLONG position = -1;
            ASSERT_EQ(video->ReadFrame(n, &picture, &format, &record, &position, 0), S_OK) << n;
            EXPECT_EQ(position, n);
            ASSERT_GE(bytes.size(), 32768 + (size_t(n) + 1) * frameBytes);
            const std::vector<uint8_t> frame(bytes.begin() + long(32768 + size_t(n) * frameBytes),
                                             bytes.begin() + long(32768 + (size_t(n) + 1) * frameBytes));
            const auto* pixels = static_cast<const uint8_t*>(picture);
            EXPECT_TRUE(std::vector<uint8_t>(pixels, pixels + format->biSizeImage) ==
                        EngineDecode(frame, input.biHeight, *format))
                << "frame " << n;
            EXPECT_EQ(video->ReleaseFrame(picture), S_OK);
        }

        sf32::ISfReadMeta* meta = nullptr;
        ASSERT_EQ(file->GetMeta(&meta), S_OK);
        char16_t text[32];
        ASSERT_EQ(meta->GetMetaString(Tag("TCOD"), text, 32), S_OK);
        EXPECT_EQ(Narrow(text), std::to_string(c.start));
        ASSERT_EQ(meta->GetMetaString(Tag("TCDO"), text, 32), S_OK);
        EXPECT_EQ(Narrow(text), std::to_string(c.end));
        meta->Release();
        video->Release();
        file->Release();
    }
}

// With "SlateFlag" 1 frame 0 is the clip's slate: the picture the MXF reader draws from that clip's
// XML values, so another clip name gives another picture; frame 1 stays the decoded frame.
TEST_F(VideoThroughTheModule, SlateShowsTheClipXmlsValues) {
    QuenlithSettings settings(0);
    settings.SetSlateFlag(1);
    ASSERT_TRUE(settings.Save());
    testtools::AtExit restore([] {
        QuenlithSettings plain(0);
        plain.SetSlateFlag(0);
        plain.Save();
    });
    std::vector<std::vector<uint8_t>> slates;
    for (const char* name : {"Harbour at dawn", "Market street"}) {
        SCOPED_TRACE(name);
        Card card({1, 30000, 1001}, 2, 3, {{"UserClipName", name}, {"Shooter", "R. Vale"}});
        ASSERT_TRUE(card.Ok());
        sf32::ISfReadFile* file = Open(card.Video());
        ASSERT_NE(file, nullptr);
        sf32::ISfReadVideoStream* video = VideoStreamOf(file, 2);
        ASSERT_NE(video, nullptr);
        std::vector<uint8_t> pictures[2];
        BITMAPINFOHEADER shape{};
        for (LONGLONG n : {0, 1}) {
            void* picture = nullptr;
            const BITMAPINFOHEADER* format = nullptr;
            ASSERT_EQ(video->ReadFrame(n, &picture, &format, nullptr, nullptr, 0), S_OK) << n;
            shape = *format;
            const auto* pixels = static_cast<const uint8_t*>(picture);
            pictures[n].assign(pixels, pixels + format->biSizeImage);
            EXPECT_EQ(video->ReleaseFrame(picture), S_OK);
        }
        // The reader's own slate of the clip, at the frame's size.
        CMxfFile reader(card.Video().c_str());
        std::vector<uint8_t> expected(shape.biSizeImage, 0);
        ASSERT_TRUE(
            reader.DrawMetadataSlate(expected.data(), shape.biWidth, shape.biHeight, shape.biBitCount, 1));
        EXPECT_TRUE(pictures[0] == expected);
        EXPECT_FALSE(pictures[1] == expected);
        slates.push_back(pictures[0]);
        video->Release();
        file->Release();
    }
    EXPECT_FALSE(slates[0] == slates[1]);
}

} // namespace
