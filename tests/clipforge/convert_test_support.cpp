/*
 * Gives the conversion tests one temporary registry store, the codec driver (when built with its
 * path) and a started engine for the whole test program, plus the helpers around them. A test
 * usually resets the options in that store, writes a P2 card clip from the DIF fixtures, and runs
 * Convert with a RecordingHost that logs and can request Stop. It then checks the AVI through
 * ffmpeg and ffprobe, or decodes frames through the codec opened by CodecPlaybackTest.
 * ScriptedAnswers answers message boxes only while it is alive.
 */
#include "convert_test_support.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "Engine.h"
#include "MxfWriter.h"
#include "QuenlithSettings.h"
#include "RegistryValues.h"
#include "oracle_skip.h"
#include "winapi/msgbox.h"
#include "winapi/registry.h"
#include "winapi/vfw.h"

namespace converttest {

namespace {

// Key under HKEY_CURRENT_USER where SetOption and SetOptionText write their values.
constexpr const char* OptionsKey = "SOFTWARE\\ORVANE\\Clipforge";

// One registry store for the program, shared with the codec driver the playback tests load, and the
// engine halves the converter relies on the program to start.
class ConvertEnvironment : public testing::Environment {
public:
    void SetUp() override {
        m_folder = std::make_unique<TempFolder>();
        // The store is pointed at through the environment variable and in this process before the
        // driver is installed and the engine started, so later registry use lands in the temporary
        // folder.
        setenv("QUENLITH_REGISTRY", m_folder->Path().c_str(), 1);
        winapi::SetRegistryFolder(m_folder->Path().string());
#ifdef QUENLITH_APEX_PATH
        ASSERT_TRUE(winapi::InstallDriver("vidc", "QNLT", QUENLITH_APEX_PATH));
#endif
        StartHDEngine();
    }
    void TearDown() override {
        m_folder.reset();
    }

private:
    std::unique_ptr<TempFolder> m_folder;
};
// gtest takes ownership of the environment and runs its SetUp once before the first test.
testing::Environment* const environment = testing::AddGlobalTestEnvironment(new ConvertEnvironment);

} // namespace

void SetOption(const char* name, int value) {
    // Integer values are written with size 0; the ASSERT only returns from this helper, not from
    // the calling test.
    ASSERT_EQ(RegWriteValue(HKEY_CURRENT_USER, &value, RegKindInteger, 0, name, OptionsKey), 0);
}

void SetOptionText(const char* name, const std::string& value) {
    // The size excludes the NUL, so an empty text is written with size 0.
    ASSERT_EQ(
        RegWriteValue(HKEY_CURRENT_USER, value.c_str(), RegKindText, DWORD(value.size()), name, OptionsKey),
        0);
}

void SetCodecSettings(bool selfContained, bool native) {
    // Load comes first so that the settings not changed here keep their stored values when Save
    // writes them back.
    QuenlithSettings s(0);
    s.Load();
    s.SetSelfContainedAvi(selfContained ? 1 : 0);
    s.SetNative(native ? 1 : 0);
    ASSERT_TRUE(s.Save());
}

void ClearOptionsAndSettings() {
    // Every option is written explicitly, so each test starts from the same stored values whatever
    // an earlier test set.
    SetOption("RemoveOption", 1);
    SetOption("SetFrameRate", 0);
    SetOptionText("DesiredFrameRate", "");
    SetOptionText("OutputFolder", "");
    SetOption("UseQuenlithForSD", 1);
    SetOption("UseHalfSizeProxy", 0);
    SetCodecSettings(false, false);
}

void RecordingHost::ReportProgress(const char*, int percent) {
    // StopRequested compares this count with stopAfter; for example, stopAfter 2 requests Stop
    // from the second report on.
    ++progressCalls;
    lastPercent = percent;
}

ScriptedAnswers::ScriptedAnswers(std::vector<bool> yes) : m_yes(std::move(yes)) {
    winapi::SetMessageBoxSink([this](const winapi::MessageBoxRequest& r) {
        // The index is taken before the text is stored, so it numbers the questions from 0. With
        // yes = {true, false}, the answers are Yes, No, then Yes for every later question.
        const size_t i = asked.size();
        asked.push_back(r.text);
        return (i < m_yes.size() && !m_yes[i]) ? IDNO : IDYES;
    });
}

ScriptedAnswers::~ScriptedAnswers() {
    // The sink captures this, so it is cleared here; that is also why copying is deleted.
    winapi::SetMessageBoxSink({});
}

std::vector<uint8_t> CardClip::Interleaved() const {
    std::vector<uint8_t> out;
    // Uses the shorter channel and writes 4 bytes per pair, each sample low byte first. For
    // example, a left sample of -12000 is 0xD120 and becomes 0x20, 0xD1.
    const size_t n = std::min(left.size(), right.size());
    out.reserve(n * 4);
    for (size_t i = 0; i < n; ++i)
        for (int16_t s : {left[i], right[i]}) {
            out.push_back(uint8_t(uint16_t(s) & 0xFF));
            out.push_back(uint8_t(uint16_t(s) >> 8));
        }
    return out;
}

std::vector<uint8_t> CardClip::Frames(const std::vector<int>& indexes) const {
    std::vector<uint8_t> out;
    for (int i : indexes)
        out.insert(out.end(), frames.at(size_t(i)).begin(), frames.at(size_t(i)).end());
    return out;
}

CardClip WriteCardClip(const std::filesystem::path& card, const ClipSpec& clipSpec) {
    CardClip clip;
    const auto videoFolder = card / "CONTENTS" / "VIDEO";
    const auto audioFolder = card / "CONTENTS" / "AUDIO";
    std::filesystem::create_directories(videoFolder);
    std::filesystem::create_directories(audioFolder);
    const auto fixtures = testtools::DifFrames(clipSpec.format);
    EXPECT_FALSE(fixtures.empty());
    // Without fixtures the clip stays empty, with no video path.
    if (fixtures.empty())
        return clip;
    for (int i = 0; i < clipSpec.frames; ++i) {
        // Fixtures are cycled: with 3 fixtures, frames 0 to 9 use 0,1,2,0,1,2,...
        std::vector<uint8_t> frame = fixtures[size_t(i) % fixtures.size()];
        if (!clipSpec.repeatBits.empty()) {
            const int bits = clipSpec.repeatBits[size_t(i) % clipSpec.repeatBits.size()];
            // The subcode binary-group pack: repeat bits in the first data byte and its check byte.
            frame[119] = uint8_t(bits < 0 ? 0 : bits);
            frame[120] = 0x10;
            frame[121] = 0x20;
            const uint8_t check = uint8_t(((frame[119] + frame[120] + frame[121]) & 0xFF) ^ 0x55);
            // The check is the low byte of the three-byte sum XORed with 0x55. For bits 3: 0x33 ^
            // 0x55 = 0x66. For bits -1 the lowest bit is flipped, so the check no longer matches.
            frame[122] = bits < 0 ? uint8_t(check ^ 1) : check;
        }
        clip.frames.push_back(std::move(frame));
    }
    clip.video = (videoFolder / (clipSpec.name + ".MXF")).string();
    mxfwrite::ClipOptions options;
    options.format = clipSpec.format;
    options.rateNumerator = clipSpec.rateNumerator;
    options.rateDenominator = clipSpec.rateDenominator;
    options.timecode = mxfwrite::Timecode(clipSpec.hours, clipSpec.minutes, clipSpec.seconds,
                                          clipSpec.frameDigits, clipSpec.dropFrame != 0);
    EXPECT_TRUE(mxfwrite::WriteVideoClip(clip.video, clip.frames, options));
    if (clipSpec.sound) {
        const int64_t samples =
            int64_t(clipSpec.rateDenominator) * clipSpec.frames * 48000 / clipSpec.rateNumerator;
        for (int64_t i = 0; i < samples; ++i) {
            // The int16_t cast wraps, so long clips cycle through the whole sample range.
            clip.left.push_back(int16_t(i * 7 - 12000));
            clip.right.push_back(int16_t(20000 - i * 13));
        }
        // Each channel is a separate mono file, 00 with index 0 and 01 with index 1.
        EXPECT_TRUE(mxfwrite::WriteAudioClip((audioFolder / (clipSpec.name + "00.MXF")).string(), clip.left,
                                             clipSpec.frames, clipSpec.rateNumerator,
                                             clipSpec.rateDenominator, 0));
        EXPECT_TRUE(mxfwrite::WriteAudioClip((audioFolder / (clipSpec.name + "01.MXF")).string(), clip.right,
                                             clipSpec.frames, clipSpec.rateNumerator,
                                             clipSpec.rateDenominator, 1));
    }
    return clip;
}

void WriteSoundFile(const std::string& path, const std::vector<int16_t>& samples) {
    // 25 frames a second give whole frames of 1920 samples.
    const int64_t frames = int64_t(samples.size()) / 1920;
    // Leftover samples fail this expectation, but the whole frames are still written; 4000 samples
    // give 2 frames.
    EXPECT_EQ(int64_t(samples.size()), frames * 1920);
    EXPECT_TRUE(mxfwrite::WriteAudioClip(path, samples, frames, 25, 1, 0));
}

ConvertSummary Convert(const std::vector<std::string>& paths, RecordingHost& host) {
    std::vector<const char*> list;
    for (const auto& p : paths)
        list.push_back(p.c_str());
    // The c_str pointers stay valid because paths outlives the call.
    return ConvertClips(int(list.size()), list.data(), host);
}

bool CopyStreams(const std::string& avi, std::vector<uint8_t>* video, std::vector<uint8_t>* audio) {
    const std::string v = avi + ".video", a = avi + ".pcm";
    // One ffmpeg run writes each requested stream beside the AVI, overwriting any earlier copy
    // because of -y.
    std::string command = "ffmpeg -hide_banner -v error -y -i " + Quote(avi);
    if (video)
        command += " -map 0:v -c copy -f rawvideo " + Quote(v);
    if (audio)
        command += " -map 0:a -c copy -f s16le " + Quote(a);
    int status = 1;
    RunCommand(command + " 2>&1", &status);
    if (status != 0)
        return false;
    if (video)
        *video = ReadBytes(v);
    if (audio)
        *audio = ReadBytes(a);
    return true;
}

std::vector<Packet> VideoPackets(const std::string& avi) {
    std::istringstream lines(RunCommand("ffprobe -hide_banner -v error -select_streams v:0 -show_entries "
                                        "packet=pos,size -of csv=p=0 " +
                                        Quote(avi)));
    std::vector<Packet> packets;
    std::string line;
    while (std::getline(lines, line)) {
        Packet p;
        // ffprobe writes the fields in its own order: size, pos.
        if (std::sscanf(line.c_str(), "%" SCNd64 ",%" SCNd64, &p.size, &p.pos) == 2)
            packets.push_back(p);
    }
    return packets;
}

void OracleCodecPlaybackTest::SetUp() {
    // The tools are checked before the base SetUp opens the codec.
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!HaveTool(tool))
            ORV_ORACLE_MISSING() << tool << " is not on PATH";
    CodecPlaybackTest::SetUp();
}

void CodecPlaybackTest::SetUp() {
    ClearOptionsAndSettings();
    QuenlithSettings s(0);
    s.Load();
    // Changes MaxQuality on top of the defaults that ClearOptionsAndSettings stored.
    s.SetMaxQuality(1);
    ASSERT_TRUE(s.Save());
    // The FourCC is the one under which the environment installed the driver.
    hic = ICOpen(ICTYPE_VIDEO, MakeFourCC('Q', 'N', 'L', 'T'), ICMODE_DECOMPRESS);
    ASSERT_NE(hic, nullptr);
}

void CodecPlaybackTest::TearDown() {
    // hic stays null when opening failed, so nothing is ended or closed then.
    if (hic) {
        ICSendMessage(hic, ICM_DECOMPRESS_END, 0, 0);
        ICClose(hic);
    }
}

std::vector<uint8_t> CodecPlaybackTest::Decode(std::vector<uint8_t> frame, LONG width, LONG height) {
    BITMAPINFOHEADER in{};
    in.biSize = 40;
    in.biWidth = width;
    in.biHeight = height;
    in.biPlanes = 1;
    in.biBitCount = 24;
    in.biCompression = MakeFourCC('Q', 'N', 'L', 'T');
    in.biSizeImage = DWORD(frame.size());
    BITMAPINFOHEADER out = in;
    out.biCompression = 0;
    // Rows are packed with no padding; for example, 720 x 480 gives 1,036,800 bytes.
    out.biSizeImage = DWORD(width * 3 * height);
    std::vector<uint8_t> picture(out.biSizeImage);
    // BEGIN is sent with the same headers on each call, so every frame can be decoded on its own.
    ICSendMessage(hic, ICM_DECOMPRESS_BEGIN, DWORD_PTR(&in), DWORD_PTR(&out));
    EXPECT_EQ(ICDecompress(hic, 0, &in, frame.data(), &out, picture.data()), ICERR_OK);
    return picture;
}

} // namespace converttest
