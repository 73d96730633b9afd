/*
 * Gives the video tests their shared process setup and helpers. Before main, a temporary folder
 * becomes the registry store through an environment variable. The global gtest environment then
 * points the registry layer at that folder, installs the codec driver and starts both engines. On
 * teardown it closes the decoders and removes the store. MakeClip writes a card clip from DIF
 * frames with the MXF writer, Stream wraps one opened read stream, Boxes records message boxes,
 * and VideoStream resets the settings around each test.
 */
#include "video_test_support.h"

#include <cstdlib>
#include <filesystem>

#include "Engine.h"
#include "FrameFormat.h"
#include "QuenlithSettings.h"
#include "winapi/registry.h"

namespace vegas32test {

namespace {

std::unique_ptr<TempFolder> registryFolder;
// Set before main, so the registry store is private from the first read of the process.
const bool registrySet = [] {
    registryFolder = std::make_unique<TempFolder>();
    // The last argument 1 replaces any value the variable already had.
    setenv("QUENLITH_REGISTRY", registryFolder->Path().c_str(), 1);
    return true;
}();

class VideoEnvironment : public testing::Environment {
public:
    void SetUp() override {
        winapi::SetRegistryFolder(registryFolder->Path().string());
        // A failed install returns from SetUp here, so neither engine is started.
        ASSERT_TRUE(winapi::InstallDriver("vidc", "QNLT", QUENLITH_APEX_PATH));
        StartHDEngine();
        StartDV50Engine();
    }
    void TearDown() override {
        vegas32::CloseDecoders();
        winapi::SetRegistryFolder("");
        // The folder is deleted only after the registry layer has been pointed away from it.
        registryFolder.reset();
    }
};
// Registered during static initialisation; gtest owns the environment from here on.
testing::Environment* const environment = testing::AddGlobalTestEnvironment(new VideoEnvironment);

} // namespace

void SaveSettings(int native, int slateFlag, int maxQuality) {
    QuenlithSettings s(0);
    s.SetNative(native);
    s.SetSlateFlag(slateFlag);
    s.SetMaxQuality(maxQuality);
    // A failure returns only from this helper; the calling test keeps running unless it checks for
    // fatal failures.
    ASSERT_TRUE(s.Save());
}

// Codes 3, 6, 7 and 9 share 25/1. Any code not listed, including unknown ones, gets 30000/1001.
Rate RateOf(int code) {
    switch (code) {
    case 2:
        return {60000, 1001};
    case 4:
        return {50, 1};
    case 3:
    case 6:
    case 7:
    case 9:
        return {25, 1};
    default:
        return {30000, 1001};
    }
}

// Both values are inserted as given. ClipXml("2-3", "") yields a Video element holding only
// <Pulldown>2-3</Pulldown>.
std::string ClipXml(const std::string& pulldown, const std::string& aspect) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<P2Main><ClipContent><ClipName>0001AA</ClipName>"
        "<EssenceList><Video>";
    if (!pulldown.empty())
        xml += "<Pulldown>" + pulldown + "</Pulldown>";
    if (!aspect.empty())
        xml += "<AspectRatio>" + aspect + "</AspectRatio>";
    return xml + "</Video></EssenceList></ClipContent></P2Main>\n";
}

std::unique_ptr<Clip> MakeClip(int code, int count, const std::optional<std::string>& xml,
                               std::optional<DifTimecodeState> timecode, const std::string& videoFolder) {
    auto clip = std::make_unique<Clip>();
    clip->code = code;
    const std::filesystem::path contents = clip->folder.Path() / "CONTENTS";
    std::filesystem::create_directories(contents / videoFolder);
    std::filesystem::create_directories(contents / "CLIP");
    clip->video = (contents / videoFolder / "0001AA.MXF").string();
    const std::vector<std::vector<uint8_t>> source = DifFrames(code);
    // Returning here also keeps the modulo below from dividing by zero.
    if (source.empty())
        return nullptr;
    for (int i = 0; i < count; ++i)
        clip->frames.push_back(source[size_t(i) % source.size()]);
    ClipOptions options;
    options.format = code;
    options.rateNumerator = RateOf(code).numerator;
    options.rateDenominator = RateOf(code).denominator;
    options.timecode = timecode;
    if (!WriteVideoClip(clip->video, clip->frames, options))
        return nullptr;
    if (!IsHDFormat(code)) {
        // A card's interlaced SD file stores the lines of one field, as the MXF writer's own picture
        // header gives them.
        std::vector<uint8_t> bytes = ReadBytes(clip->video);
        const size_t descriptor = FindSet(bytes, 0x28);
        const size_t stored =
            descriptor == std::string::npos ? descriptor : FindItem(bytes, descriptor, 0x3202);
        // A missing set or item gives no clip.
        if (stored == std::string::npos)
            return nullptr;
        // For a frame height of 480 this writes 240 big-endian into the four bytes at the found
        // offset: 00 00 00 F0.
        const uint32_t lines = uint32_t(FrameHeightTable[code] / 2);
        for (int i = 0; i < 4; ++i)
            bytes[stored + size_t(i)] = uint8_t(lines >> (24 - 8 * i));
        WriteBytes(clip->video, bytes);
    }
    if (xml) {
        const std::string text = *xml;
        WriteBytes((contents / "CLIP" / "0001AA.XML").string(),
                   std::vector<uint8_t>(text.begin(), text.end()));
    }
    return clip;
}

Stream::Stream(const std::string& path) {
    opened = CFfpExampleReadVideoStream::Open(&owner, path.c_str(), 0, 0, 2, 0, &s);
}

Stream::~Stream() {
    if (s)
        s->Detach();
}

BITMAPINFOHEADER Stream::Input() {
    BITMAPINFOHEADER h{};
    BYTE record[64];
    LONG bytes = 0, recordBytes = 0;
    EXPECT_EQ(s->GetFormat(&h, sizeof h, &bytes, record, 64, &recordBytes), S_OK);
    return h;
}

Stream::Record Stream::GetRecord() {
    BITMAPINFOHEADER h{};
    Record r{};
    LONG bytes = 0, recordBytes = 0;
    // Record is exactly 64 bytes: four int32 values (16), two doubles (16) and 32 spare bytes.
    EXPECT_EQ(s->GetFormat(&h, sizeof h, &bytes, reinterpret_cast<BYTE*>(&r), 64, &recordBytes), S_OK);
    EXPECT_EQ(recordBytes, 64);
    return r;
}

std::optional<std::pair<BITMAPINFOHEADER, std::vector<uint8_t>>> Stream::Read(LONGLONG frame,
                                                                              HRESULT* result) {
    // The position starts at -5, so the check below fails if ReadFrame never sets it.
    Delivered d;
    const HRESULT r = d.From(s, frame);
    if (result)
        *result = r;
    if (r != S_OK)
        return std::nullopt;
    EXPECT_EQ(d.position, frame);
    const auto* pixels = static_cast<const uint8_t*>(d.buffer);
    std::pair<BITMAPINFOHEADER, std::vector<uint8_t>> out{
        *d.format, std::vector<uint8_t>(pixels, pixels + d.format->biSizeImage)};
    EXPECT_EQ(s->ReleaseFrame(d.buffer), S_OK);
    return out;
}

Boxes::Boxes() {
    vegas32::ResetPluginMessageOnceForTests();
    // Each box is recorded and answered IDOK at once, so no call blocks waiting on a dialog.
    winapi::SetMessageBoxSink([this](const winapi::MessageBoxRequest& r) {
        shown.push_back(r);
        return IDOK;
    });
}

Boxes::~Boxes() {
    // Clearing the sink drops the lambda that captured this before shown is destroyed.
    winapi::SetMessageBoxSink({});
}

bool Boxes::Has(const std::string& start, const std::string& caption) const {
    for (const auto& b : shown)
        if (b.text.rfind(start, 0) == 0 && b.caption == caption)
            return true;
    return false;
}

void VideoStream::SetUp() {
    if (!HaveTool("ffmpeg"))
        ORV_ORACLE_MISSING() << "ffmpeg makes the DIF frames";
    SaveSettings(0, 0);
}

void VideoStream::TearDown() {
    // Leaves the defaults in place for the next test.
    SaveSettings(0, 0);
}

} // namespace vegas32test
