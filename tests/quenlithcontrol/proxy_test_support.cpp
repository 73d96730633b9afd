#include "proxy_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "avc_test_support.h"
#include "mxf_builder.h"
#include "test_tools.h"

namespace proxytest {

namespace {
constexpr size_t HeaderBytes = 512;
// clang-format off
const AvcSource Sources[] = {
    {32, 0x21, 0x01, 30000, 1001, 1080, 1440},
    {33, 0x21, 0x02, 25, 1, 1080, 1440},
    {34, 0x21, 0x03, 30000, 1001, 1080, 1440},
    {35, 0x21, 0x04, 25, 1, 1080, 1440},
    {36, 0x21, 0x08, 60000, 1001, 720, 960},
    {37, 0x21, 0x09, 50, 1, 720, 960},
    {38, 0x31, 0x01, 30000, 1001, 1080, 1920},
    {39, 0x31, 0x02, 25, 1, 1080, 1920},
    {40, 0x31, 0x03, 30000, 1001, 1080, 1920},
    {41, 0x31, 0x04, 25, 1, 1080, 1920},
    {42, 0x31, 0x08, 60000, 1001, 720, 1280},
    {43, 0x31, 0x09, 50, 1, 720, 1280},
};
// clang-format on
} // namespace

const AvcSource& SourceOf(int code) {
    for (const AvcSource& s : Sources)
        if (s.code == code)
            return s;
    ADD_FAILURE() << "no source for code " << code;
    return Sources[0];
}

bool HaveOracles() {
    return avctest::HaveTools() && testtools::HaveTool("ffprobe") && testtools::HaveTool("mediainfo");
}

void WritePlaceholder(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testtools::WriteBytes(path, {0x06, 0x0E, 0x00, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01,
                                 0x01, 0x28, 0x00, 0x01, 0x00});
}

uint8_t CompletionByte(const std::string& path) {
    const auto bytes = testtools::ReadBytes(path);
    return bytes.size() > 2 ? bytes[2] : 0xFF;
}

AvcClip WriteAvcClip(const std::filesystem::path& card, int code, int count, const std::string& name,
                     bool placeholder) {
    AvcClipOptions options;
    options.name = name;
    options.placeholder = placeholder;
    return WriteAvcClip(card, code, count, options);
}

AvcClip WriteAvcClip(const std::filesystem::path& card, int code, int count, const AvcClipOptions& options) {
    AvcClip clip;
    const std::string& name = options.name;
    avctest::EnsureFixtures();
    const avctest::Stream stream = avctest::LoadStream(code, options.streamFrames);
    EXPECT_EQ(stream.frames.size(), size_t(options.streamFrames));
    if (stream.frames.size() != size_t(options.streamFrames) || stream.frames.empty())
        return clip;
    const AvcSource& s = SourceOf(code);
    avctest::Bytes essence, elementary;
    for (int n = 0; n < count; ++n) {
        const avctest::Bytes& f = stream.frames[size_t(n) % stream.frames.size()];
        essence.insert(essence.end(), f.begin() + (n == 0 ? 0 : long(HeaderBytes)), f.end());
        elementary.insert(elementary.end(), f.begin(), f.end());
    }
    clip.firstSize = uint32_t(stream.frames[0].size());
    clip.nextSize = clip.firstSize - uint32_t(HeaderBytes);
    clip.frames = count;
    mxftest::MxfBuilder b;
    b.HeaderPartition().Picture(0x32, s.b14, s.b15, uint64_t(count), s.rateNumerator, s.rateDenominator,
                                s.height, s.width);
    if (options.timecodeBase > 0)
        b.Timecode(uint16_t(options.timecodeBase), options.timecodeStart, 0);
    b.Index(clip.firstSize).Index(clip.nextSize).Essence(mxftest::AvcEssenceKey, essence);
    std::filesystem::create_directories(card / "CONTENTS" / "VIDEO");
    clip.path = (card / "CONTENTS" / "VIDEO" / name).string();
    clip.proxyPath = (card / "CONTENTS" / "PROXY" / name).string();
    clip.elementaryStream = (card / (name + ".264")).string();
    b.Save(clip.path);
    testtools::WriteBytes(clip.elementaryStream, elementary);
    if (options.placeholder)
        WritePlaceholder(clip.proxyPath);
    return clip;
}

std::string ProbeVideo(const std::string& path) {
    return testtools::RunCommand(
        "ffprobe -v error -f mxf -select_streams v:0 -count_frames -show_streams -of flat " +
        testtools::Quote(path) + " 2>&1");
}

std::string MediaInfo(const std::string& path, const std::string& field) {
    std::string out = testtools::RunCommand("mediainfo --Inform='Video;%" + field + "%' " +
                                            testtools::Quote(path) + " 2>&1");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

double PsnrAgainstSource(const std::string& proxy, const std::string& elementaryStream, int width,
                         int height) {
    // Frames are paired by their index: a raw stream has no time stamps of its own (ffmpeg would
    // give it 25 a second), so both sides are renumbered 0, 1, 2, ... on one time base first.
    const std::string command = "ffmpeg -hide_banner -nostats -f mxf -i " + testtools::Quote(proxy) +
                                " -f h264 -i " + testtools::Quote(elementaryStream) +
                                " -lavfi \"[1:v]settb=1/25,setpts=N,scale=" + std::to_string(width) + ":" +
                                std::to_string(height) +
                                ":flags=bilinear,format=yuv422p[ref];[0:v]settb=1/"
                                "25,setpts=N,format=yuv422p[p];[p][ref]psnr\" -f null - "
                                "2>&1";
    const std::string out = testtools::RunCommand(command);
    const size_t at = out.find("average:");
    if (at == std::string::npos) {
        ADD_FAILURE() << out;
        return 0;
    }
    const size_t line = out.rfind('\n', at);
    std::printf("%s\n",
                out.substr(line == std::string::npos ? 0 : line + 1, out.find('\n', at) - line).c_str());
    return std::atof(out.c_str() + at + 8);
}

} // namespace proxytest
