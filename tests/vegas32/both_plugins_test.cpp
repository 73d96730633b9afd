// Both editor plug-ins loaded into one host process, as a machine with both hosts installed may load
// them: each opens the same clip, hands over a decoded frame and a run of sound, and is let go. Under
// the sanitizers this shows the two modules' private copies of the suite (and the one codec driver
// they both load) living side by side without a leak or a stray access.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "PluginGlobals.h"
#include "hostsdk/SfInterfaces.h"
#include "hostsdk/SfRecords.h"
#include "read_support.h"
#include "vegas64_test_support.h"
#include "winapi/vfw.h"

namespace {

using vegas32test::Card;
using vegas32test::DifCases;
using vegas64test::CallSlot;

// The 64-bit plug-in's class id.
// clang-format off
constexpr CLSID Plugin64Clsid = {0x6A58CBE1, 0x1DE4, 0x4EAD, {0x80, 0x3B, 0x04, 0x9D, 0x79, 0x6B, 0x27, 0x52}};
// clang-format on

std::u16string Wide(const std::string& text) {
    return vegas32test::Wide(text);
}

// Frame 0 and the first 100 sound pairs through the 64-bit plug-in's read class.
void ReadThrough64(const std::string& path, std::vector<uint8_t>& picture, std::vector<int16_t>& sound) {
    static vegas64test::TestHost host(QUENLITH_VEGAS64_PATH);
    ASSERT_TRUE(host.Loaded()) << host.Error();
    void* readClass = nullptr;
    ASSERT_EQ(host.Create(Plugin64Clsid, IID_ISfReadFileClass, &readClass), S_OK);
    void* file = nullptr;
    const std::u16string wide = Wide(path);
    ASSERT_EQ(CallSlot<HRESULT>(readClass, 15, wide.c_str(), DWORD(1), &file), S_OK);
    CallSlot<ULONG>(readClass, 2);
    void* video = nullptr;
    void* audio = nullptr;
    EXPECT_EQ(CallSlot<HRESULT>(file, 20, &video, DWORD(2), LONG(0)), S_OK);
    EXPECT_EQ(CallSlot<HRESULT>(file, 20, &audio, DWORD(1), LONG(1)), S_OK);
    if (video) {
        SfFrameRequest request{sizeof(SfFrameRequest), 0, 1.0};
        SfFrameRecord record{};
        EXPECT_EQ(CallSlot<HRESULT>(video, 16, LONGLONG(0), static_cast<const void*>(&request),
                                    static_cast<void*>(&record)),
                  S_OK);
        picture.assign(record.imageSize, 0);
        SfMemoryToken token{picture.data(), picture.size(), picture.size(), 0, 0};
        LONG bytes = 0;
        EXPECT_EQ(CallSlot<HRESULT>(video, 17, LONGLONG(0), static_cast<const void*>(&request),
                                    static_cast<void*>(&token), static_cast<void*>(&record), &bytes),
                  S_OK);
        CallSlot<ULONG>(video, 2);
    }
    if (audio) {
        sound.assign(200, 0);
        SfMemoryToken token{sound.data(), sound.size() * 2, sound.size() * 2, 0, 0};
        LONGLONG delivered = 0;
        EXPECT_EQ(
            CallSlot<HRESULT>(audio, 16, LONGLONG(0), static_cast<void*>(&token), LONGLONG(100), &delivered),
            S_OK);
        EXPECT_EQ(delivered, 100);
        CallSlot<ULONG>(audio, 2);
    }
    EXPECT_EQ(CallSlot<ULONG>(file, 2), 0u);
}

// The same through the 32-bit plug-in's read class.
void ReadThrough32(const std::string& path, std::vector<uint8_t>& picture, std::vector<int16_t>& sound) {
    sf32::ISfReadFileClass* readClass = vegas32test::NewReadClass();
    ASSERT_NE(readClass, nullptr);
    sf32::ISfReadFile* file = nullptr;
    const std::u16string wide = Wide(path);
    ASSERT_EQ(readClass->CreateReadFile(&file, nullptr, wide.c_str(), TRUE), S_OK);
    readClass->Release();
    sf32::ISfReadVideoStream* video = vegas32test::VideoStreamOf(file, -1);
    if (video) {
        void* buffer = nullptr;
        const BITMAPINFOHEADER* format = nullptr;
        const BYTE* record = nullptr;
        LONGLONG position = -1;
        EXPECT_EQ(video->ReadFrame(0, &buffer, &format, &record, &position, 0), S_OK);
        if (buffer && format) {
            picture.assign(static_cast<const uint8_t*>(buffer),
                           static_cast<const uint8_t*>(buffer) + format->biSizeImage);
            EXPECT_EQ(video->ReleaseFrame(buffer), S_OK);
        }
        video->Release();
    }
    sf32::ISfReadStream* stream = nullptr;
    ASSERT_EQ(file->GetStream(&stream, -1, 1, 0, 0, nullptr), S_OK);
    sf32::ISfReadAudioStream* audio = nullptr;
    EXPECT_EQ(stream->QueryInterface(sf32::IID_ISfReadAudioStream, reinterpret_cast<void**>(&audio)), S_OK);
    stream->Release();
    if (audio) {
        sound.assign(200, 0);
        LONGLONG read = 0;
        EXPECT_EQ(audio->ReadAudio(0, 100, sound.data(), &read), S_OK);
        EXPECT_EQ(read, 100);
        audio->Release();
    }
    EXPECT_EQ(file->Release(), 0u);
}

TEST(BothPlugins, EachOpensReadsAndLetsGoOfOneClipInOneProcess) {
    ASSERT_TRUE(winapi::InstallDriver("vidc", "QNLT", QUENLITH_APEX_PATH));
    vegas32test::SetAudioTracks(0);
    // DVCPRO HD 1080/59.94 with four sound channels.
    const Card card(DifCases[0], 4, 3);
    ASSERT_TRUE(card.Ok());
    std::vector<uint8_t> picture64, picture32;
    std::vector<int16_t> sound64, sound32;
    for (int round = 0; round < 2; ++round) {
        ReadThrough64(card.Video(), picture64, sound64);
        ReadThrough32(card.Video(), picture32, sound32);
    }
    // Both decode the same DIF frame with the same codec at full size; the 32-bit host is handed
    // 24-bit rows, the 64-bit one what its frame record says.
    EXPECT_FALSE(picture64.empty());
    EXPECT_EQ(picture32.size(), size_t(1920 * 1080 * 3));
    // Both hand the host the clip's first two channels, interleaved.
    const std::vector<int16_t> pairs = card.Pairs(0, 1);
    ASSERT_GE(pairs.size(), sound32.size());
    EXPECT_EQ(sound32, std::vector<int16_t>(pairs.begin(), pairs.begin() + ptrdiff_t(sound32.size())));
    EXPECT_EQ(sound64, sound32);
}

} // namespace
