// A sound stream's message boxes: shown once the stream's lock is free, so that a box waiting for the
// user never stops the host's other threads asking the same stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ReadAudioStream.h"
#include "test_tools.h"
#include "video_test_support.h"

using namespace vegas32test;

namespace {

using vegas32::CFfpExampleReadAudioStream;

// The sample rate of a sound file as the MXF writer stores it, in the descriptor's two items (local
// tags 3001 and 3D03, 8 bytes each): 48000/1.
constexpr uint8_t RateItems[2][12] = {
    {0x30, 0x01, 0x00, 0x08, 0x00, 0x00, 0xBB, 0x80, 0x00, 0x00, 0x00, 0x01},
    {0x3D, 0x03, 0x00, 0x08, 0x00, 0x00, 0xBB, 0x80, 0x00, 0x00, 0x00, 0x01}};

// Clip 0001AB's first two sound files in a card folder of its own (its video file is not needed);
// with noRate their sampling rate is one no sound can be played at (2^31 - 1 a second), so the
// stream opens but has no format.
struct SoundClip {
    TempFolder folder;
    std::string video;
    bool ok = false;
    explicit SoundClip(bool noRate) {
        namespace fs = std::filesystem;
        const fs::path contents = folder.Path() / "CONTENTS";
        fs::create_directories(contents / "VIDEO");
        fs::create_directories(contents / "AUDIO");
        video = (contents / "VIDEO" / "0001AB.MXF").string();
        ok = true;
        for (int channel = 0; channel < 2 && ok; ++channel) {
            const std::string path =
                (contents / "AUDIO" / ("0001AB0" + std::to_string(channel) + ".MXF")).string();
            std::vector<int16_t> sound(3 * 1920, int16_t(100 * (channel + 1)));
            ok = mxfwrite::WriteAudioClip(path, sound, 3, 25, 1, channel);
            if (ok && noRate) {
                std::vector<uint8_t> bytes = testtools::ReadBytes(path);
                for (const auto& item : RateItems) {
                    auto at = std::search(bytes.begin(), bytes.end(), std::begin(item), std::end(item));
                    ok = ok && at != bytes.end();
                    if (at != bytes.end()) {
                        at[4] = 0x7F;
                        std::fill(at + 5, at + 8, uint8_t(0xFF));
                    }
                }
                testtools::WriteBytes(path, bytes);
            }
        }
    }
};

// The stream of the clip's first pair, without a read file; detached when the test ends.
struct SoundStream {
    CFfpExampleReadAudioStream* s = nullptr;
    HRESULT opened = E_FAIL;
    explicit SoundStream(const std::string& video) {
        opened = CFfpExampleReadAudioStream::Open(nullptr, video.c_str(), 1, 0, 1, 3, 0, &s);
    }
    ~SoundStream() {
        if (s)
            s->Detach();
    }
    SoundStream(const SoundStream&) = delete;
    SoundStream& operator=(const SoundStream&) = delete;
};

} // namespace

// Each box the stream shows stays up while another thread asks the stream for its sample count: the
// ask is answered at once, and the box is the stream's.
TEST(AudioStream, BoxesAreShownWithTheStreamFree) {
    struct Case {
        const char* box;
        bool noRate;
        HRESULT (*call)(CFfpExampleReadAudioStream* s);
    };
    const Case cases[] = {
        {"No audio found (m_pwfxSrc == 0).", true,
         [](CFfpExampleReadAudioStream* s) {
             WAVEFORMATEX format{};
             LONG formatBytes = 0, extraBytes = 0;
             BYTE extra[32];
             return s->GetFormat(&format, LONG(sizeof format), &formatBytes, extra, LONG(sizeof extra),
                                 &extraBytes);
         }},
        {"Seek failed", false,
         [](CFfpExampleReadAudioStream* s) {
             // A pair that is closed cannot be sought.
             EXPECT_EQ(s->CloseInput(), S_OK);
             std::vector<int16_t> buffer(200);
             LONGLONG read = -1;
             return s->ReadAudio(0, 100, buffer.data(), &read);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        SoundClip clip(c.noRate);
        ASSERT_TRUE(clip.ok);
        SoundStream stream(clip.video);
        ASSERT_EQ(stream.opened, S_OK);
        Boxes boxes;
        AsksDuringBoxes asks;
        std::vector<bool> streamFree;
        winapi::SetMessageBoxSink([&](const winapi::MessageBoxRequest& r) {
            boxes.shown.push_back(r);
            streamFree.push_back(asks.Free([&] {
                LONGLONG count = -1;
                stream.s->GetSampleCount(&count);
            }));
            return IDOK;
        });
        EXPECT_EQ(c.call(stream.s), E_FAIL);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, c.box);
        EXPECT_EQ(boxes.shown[0].caption, vegas32::PluginCaption);
        EXPECT_EQ(streamFree, std::vector<bool>{true}) << "the box was shown with the stream's lock held";
    }
}
