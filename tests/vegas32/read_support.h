// What the read-side tests of the 32-bit plug-in share: the loaded module, a private registry store
// (set before the first test), a stand-in for the host object, and P2 cards with one clip written by
// the MXF writer from ffmpeg's DIF frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host32_support.h"
#include "hostsdk/sf32/SfInterfaces32.h"
#include "temp_folder.h"
#include "test_host.h"
#include "winapi/vfw.h"

namespace vegas32test {

// The plug-in module built with the tests, loaded once for the test program.
const vegas64test::TestHost& Host();
// A new read-file class from the module (null when it cannot be had).
sf32::ISfReadFileClass* NewReadClass();
// The folder of drive letter "Q:" in the plug-in's drive table.
const testtools::TempFolder& DriveFolder();
// Stores the "AudioTracks" setting the plug-in reads.
void SetAudioTracks(int tracks);

std::u16string Wide(const std::string& text);
// The read file's video stream at index (-1: the first), as the host reaches it through the plain
// stream; null, with the failure reported, when either step fails.
sf32::ISfReadVideoStream* VideoStreamOf(sf32::ISfReadFile* file, LONG index);
// A four-character tag or code as the host passes it: the first character in the lowest byte.
inline DWORD Tag(const char* t) {
    return MakeFourCC(t[0], t[1], t[2], t[3]);
}

struct ClipCase {
    int code;
    int rateNumerator;
    int rateDenominator;
};

// The FrameFormats the writer's DIF clips come in, at their rates.
extern const ClipCase DifCases[8];
// DV and DVCPRO 25 carry two sound channels, the others four.
bool TwoChannelFormat(int code);

// A P2 card folder with one clip: CONTENTS/VIDEO/0001AB.MXF, its sound files 0001AB00.MXF and on in
// CONTENTS/AUDIO, and, when clip values are given, CONTENTS/CLIP/0001AB.XML holding them.
class Card {
public:
    // base: the folder the card's folder is made in.
    Card(const ClipCase& c, int soundFiles, int frameCount = 3,
         const std::map<std::string, std::string>& clipValues = {},
         const std::filesystem::path& base = std::filesystem::temp_directory_path());
    bool Ok() const { return m_ok; }
    const std::string& Video() const { return m_video; }
    std::string Folder() const { return m_folder.Path().string(); }
    std::string SoundFile(int channel) const;
    // The samples the writer was given for each sound file.
    const std::vector<std::vector<int16_t>>& Sound() const { return m_sound; }
    // The interleaved pairs of two channels, as a sound stream reads them.
    std::vector<int16_t> Pairs(int first, int second) const;

private:
    testtools::TempFolder m_folder;
    std::string m_video;
    std::vector<std::vector<int16_t>> m_sound;
    bool m_ok = false;
};

// A test with a read-file class of the module, "AudioTracks" 0 at its start and end.
class ReadClassTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The clip opened as the host opens it (CreateReadFile with the open flag); null when it did not.
    sf32::ISfReadFile* Open(const std::string& path, HRESULT* result = nullptr);

    sf32::ISfReadFileClass* m_class = nullptr;
};

} // namespace vegas32test
