/*
 * Sets up what the read tests share: before `main`, three temporary folders are made and named in
 * environment variables for the registry store, the runtime folder and a `Q` drive. The plug-in
 * therefore reads and writes only these folders. `Host` loads the module once, and `NewReadClass`
 * asks it for a read-file class. `ReadClassTest` holds one such class per test and stores
 * `AudioTracks` 0 around it. `Card` builds a clip folder from DIF frames: the video MXF, an
 * optional clip XML and one sound MXF per channel, with sample counts matching the video's length.
 */
#include "read_support.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "PluginGlobals.h"
#include "RegistryValues.h"
#include "test_tools.h"
#include "write_support.h"

namespace vegas32test {

namespace {
// Held at namespace scope so the folders outlive every test; the environment variables point into
// them until the program exits.
std::unique_ptr<testtools::TempFolder> registryFolder;
std::unique_ptr<testtools::TempFolder> runtimeFolder;
std::unique_ptr<testtools::TempFolder> driveFolder;

// Made before main, so the plug-in never reads or writes the user's own settings.
const bool storesSet = [] {
    registryFolder = std::make_unique<testtools::TempFolder>();
    // The last argument 1 replaces any value the environment already had.
    setenv("QUENLITH_REGISTRY", registryFolder->Path().c_str(), 1);
    runtimeFolder = std::make_unique<testtools::TempFolder>();
    setenv("QUENLITH_RUNTIME", runtimeFolder->Path().c_str(), 1);
    driveFolder = std::make_unique<testtools::TempFolder>();
    // The drive table entry reads "Q=" followed by the folder path.
    setenv("QUENLITH_DRIVES", ("Q=" + driveFolder->Path().string()).c_str(), 1);
    return true;
}();
} // namespace

const testtools::TempFolder& DriveFolder() {
    return *driveFolder;
}

const vegas64test::TestHost& Host() {
    // A function-local static: the module is loaded on the first call only, and every later call
    // returns the same host.
    static vegas64test::TestHost host(QUENLITH_VEGAS32_PATH);
    return host;
}

sf32::ISfReadFileClass* NewReadClass() {
    void* object = nullptr;
    // Any result other than `S_OK`, `S_FALSE` included, gives null.
    if (Host().Create(vegas32::CLSID_QuenlithVegas, sf32::IID_ISfReadFileClass, &object) != S_OK)
        return nullptr;
    return static_cast<sf32::ISfReadFileClass*>(object);
}

void SetAudioTracks(int tracks) {
    // The settings are read from the store only once "UseProxy" is stored there.
    RegWriteInt("UseProxy", 0);
    RegWriteInt("AudioTracks", tracks);
}

void ReadClassTest::SetUp() {
    // A failed `ASSERT` ends `SetUp` early, but `TearDown` still runs, so `m_class` may still be
    // null there.
    ASSERT_TRUE(Host().Loaded()) << Host().Error();
    SetAudioTracks(0);
    m_class = NewReadClass();
    ASSERT_NE(m_class, nullptr);
}

void ReadClassTest::TearDown() {
    if (m_class)
        m_class->Release();
    m_class = nullptr;
    SetAudioTracks(0);
}

sf32::ISfReadFile* ReadClassTest::Open(const std::string& path, HRESULT* result) {
    sf32::ISfReadFile* file = nullptr;
    const std::u16string wide = Wide(path);
    // The `TRUE` argument is the open flag the fixture's doc refers to; the second argument is
    // passed as null.
    const HRESULT hr = m_class->CreateReadFile(&file, nullptr, wide.c_str(), TRUE);
    if (result)
        *result = hr;
    return file;
}

std::u16string Wide(const std::string& text) {
    // Each `char` is converted on its own, with no UTF-8 decoding, so only ASCII text keeps its
    // characters.
    return std::u16string(text.begin(), text.end());
}

sf32::ISfReadVideoStream* VideoStreamOf(sf32::ISfReadFile* file, LONG index) {
    sf32::ISfReadStream* stream = nullptr;
    // `EXPECT` rather than `ASSERT`, because an `ASSERT` cannot return from a function with a
    // value; the failure is recorded and null is returned.
    EXPECT_EQ(file->GetStream(&stream, index, 0, 0, 0, nullptr), S_OK);
    if (stream == nullptr)
        return nullptr;
    sf32::ISfReadVideoStream* video = nullptr;
    EXPECT_EQ(stream->QueryInterface(sf32::IID_ISfReadVideoStream, reinterpret_cast<void**>(&video)), S_OK);
    // The plain stream is released once the query is done; the caller owns the returned video
    // interface and must release it.
    stream->Release();
    return video;
}

// clang-format off
const ClipCase DifCases[8] = {
    {1, 30000, 1001}, {2, 60000, 1001}, {3, 25, 1}, {4, 50, 1},
    {7, 25, 1}, {8, 30000, 1001}, {9, 25, 1}, {10, 30000, 1001},
};
// clang-format on

bool TwoChannelFormat(int code) {
    return code == 5 || code == 6 || code == 9 || code == 10;
}

Card::Card(const ClipCase& c, int soundFiles, int frameCount,
           const std::map<std::string, std::string>& clipValues, const std::filesystem::path& base)
    : m_folder(base) {
    namespace fs = std::filesystem;
    const std::string contents = m_folder.Path().string() + "/CONTENTS";
    fs::create_directories(contents + "/VIDEO");
    fs::create_directories(contents + "/AUDIO");
    m_video = contents + "/VIDEO/0001AB.MXF";
    std::vector<std::vector<uint8_t>> frames = testtools::DifFrames(c.code);
    // Repeats the first three frames in turn until `frameCount` is reached. For example, 3 frames
    // with `frameCount` 5 append frames 0 and 1. With fewer than 3 frames, nothing is added.
    for (size_t i = frames.size(); frames.size() >= 3 && i < size_t(frameCount); ++i)
        frames.push_back(frames[i % 3]);
    // Trims when fewer frames are asked for than were given, so `frameCount` 2 keeps 2.
    frames.resize(std::min(frames.size(), size_t(frameCount)));
    if (!clipValues.empty()) {
        fs::create_directories(contents + "/CLIP");
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<P2Main><ClipContent>"
                          "<ClipName>0001AB</ClipName><ClipMetadata>";
        for (const auto& [name, value] : clipValues)
            xml += "<" + name + ">" + value + "</" + name + ">";
        xml += "</ClipMetadata></ClipContent></P2Main>\n";
        testtools::WriteBytes(contents + "/CLIP/0001AB.XML", std::vector<uint8_t>(xml.begin(), xml.end()));
    }
    mxfwrite::ClipOptions options;
    options.format = c.code;
    options.rateNumerator = c.rateNumerator;
    options.rateDenominator = c.rateDenominator;
    options.timecode = mxfwrite::Timecode(1, 0, 0, 0);
    // When there are no frames, the writer is not called and the card is not ok.
    m_ok = !frames.empty() && mxfwrite::WriteVideoClip(m_video, frames, options);
    // Multiplied in 64 bits before dividing, so the product cannot overflow `int`. For 3 frames at
    // 30000/1001, 144144000 / 30000 truncates to 4804 samples; at 25/1 it is 5760.
    const int64_t samples = int64_t(frames.size()) * 48000 * c.rateDenominator / c.rateNumerator;
    // Stops at the first failed write; `m_sound` then ends with the samples of the file that
    // failed.
    for (int channel = 0; channel < soundFiles && m_ok; ++channel) {
        std::vector<int16_t> sound(static_cast<size_t>(samples));
        for (size_t i = 0; i < sound.size(); ++i)
            sound[i] = int16_t(int(i * 37 + size_t(channel) * 1000) % 20000 - 10000 + channel);
        m_sound.push_back(sound);
        m_ok = mxfwrite::WriteAudioClip(SoundFile(channel), sound, int64_t(frames.size()), c.rateNumerator,
                                        c.rateDenominator, channel);
    }
}

std::string Card::SoundFile(int channel) const {
    // Channel 3 gives `0001AB03.MXF`; only channels 0–9 keep the two-digit form.
    return m_folder.Path().string() + "/CONTENTS/AUDIO/0001AB0" + std::to_string(channel) + ".MXF";
}

std::vector<int16_t> Card::Pairs(int first, int second) const {
    std::vector<int16_t> pairs;
    // `at` throws `std::out_of_range` for a channel that has no written file. Every channel holds
    // the same `samples` count, so `b[i]` stays in range.
    const auto& a = m_sound.at(size_t(first));
    const auto& b = m_sound.at(size_t(second));
    for (size_t i = 0; i < a.size(); ++i) {
        pairs.push_back(a[i]);
        pairs.push_back(b[i]);
    }
    return pairs;
}

} // namespace vegas32test
