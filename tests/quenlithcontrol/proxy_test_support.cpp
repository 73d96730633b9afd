/*
 * Builds the fixtures the proxy tests need and checks a proxy against its source. WriteAvcClip
 * loads x264 frames through avctest, cycles them to the asked count, assembles an MXF with
 * MxfBuilder, and writes it under CONTENTS/VIDEO. It also writes the same frames whole as an Annex
 * B file at the card root and can add a placeholder under CONTENTS/PROXY. MatchAgainstSource has
 * ffmpeg decode the proxy and the scaled source into raw 4:2:2 planes, compares them byte for
 * byte, and ExpectMatchesSource turns the figures into gtest expectations. ProbeVideo and
 * MediaInfo run the external tools that HaveOracles looks for.
 */
#include "proxy_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "FrameFormat.h"
#include "avc_test_support.h"
#include "mxf_builder.h"
#include "test_tools.h"

namespace proxytest {

namespace {
// Bytes cut from the front of every frame except frame 0 in the MXF essence; the second index
// entry is frame 0's size less this.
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

// A linear search by code; an unknown code records a non-fatal failure and returns the first
// entry, so the caller still holds a valid reference and the test goes on.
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

// Gives the byte at offset 2, or 0xFF when the file holds fewer than three bytes.
uint8_t CompletionByte(const std::string& path) {
    const auto bytes = testtools::ReadBytes(path);
    return bytes.size() > 2 ? bytes[2] : 0xFF;
}

// Puts name and placeholder into default options, so the stream stays at 2 frames and no timecode
// is written.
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
    // A short or empty stream returns a default clip with empty paths and no files written; the
    // empty check also keeps the modulo below from dividing by zero.
    if (stream.frames.size() != size_t(options.streamFrames) || stream.frames.empty())
        return clip;
    const AvcSource& s = SourceOf(code);
    avctest::Bytes essence, elementary;
    for (int n = 0; n < count; ++n) {
        // Frames cycle through the stream: with 2 stream frames and count 5, frames 0, 1, 0, 1, 0
        // are used.
        const avctest::Bytes& f = stream.frames[size_t(n) % stream.frames.size()];
        // Only frame 0 keeps its first HeaderBytes in the essence, while the elementary stream
        // takes every frame whole.
        essence.insert(essence.end(), f.begin() + (n == 0 ? 0 : long(HeaderBytes)), f.end());
        elementary.insert(elementary.end(), f.begin(), f.end());
    }
    // Both index entries come from frame 0's size: a 100000-byte frame 0 gives firstSize 100000
    // and nextSize 99488.
    clip.firstSize = uint32_t(stream.frames[0].size());
    clip.nextSize = clip.firstSize - uint32_t(HeaderBytes);
    clip.frames = count;
    mxftest::MxfBuilder b;
    b.HeaderPartition().Picture(0x32, s.b14, s.b15, uint64_t(count), s.rateNumerator, s.rateDenominator,
                                s.height, s.width);
    // A timecode is written only for a positive base.
    if (options.timecodeBase > 0)
        b.Timecode(uint16_t(options.timecodeBase), options.timecodeStart, 0);
    b.Index(clip.firstSize).Index(clip.nextSize).Essence(mxftest::AvcEssenceKey, essence);
    // Only VIDEO is made here; WritePlaceholder makes PROXY itself, so without a placeholder no
    // PROXY folder exists.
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
    // Drops trailing CR and LF so the field's text compares directly with an expected value.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

namespace {

// ffmpeg's decode of a file as 8-bit 4:2:2 planes, frame after frame as the stream holds them (no
// frame dropped or repeated for time stamps); scaled to width x height when scale is set.
std::string RawFrames(const std::string& input, const std::string& demuxer, int width, int height,
                      bool scale) {
    // The scale filter ends in a comma so it chains in front of format=yuv422p; it is empty when
    // no scaling is asked.
    const std::string filter =
        scale ? "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=bilinear," : "";
    return testtools::RunCommand("ffmpeg -v error -f " + demuxer + " -i " + testtools::Quote(input) +
                                 " -fps_mode passthrough -vf " + filter + "format=yuv422p -f rawvideo -");
}

// A zero error would divide by zero, so identical planes score 99 dB. For example, 100 samples
// with a squared error of 100 give 10·log10(65025), about 48.13 dB.
double Psnr(double squared, double samples) {
    return squared == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * samples / squared);
}

} // namespace

ProxyMatch MatchAgainstSource(const std::string& proxy, const std::string& elementaryStream, int width,
                              int height) {
    ProxyMatch m;
    const std::string ours = RawFrames(proxy, "mxf", width, height, false);
    const std::string source = RawFrames(elementaryStream, "h264", width, height, true);
    // In 4:2:2 each chroma plane is half the luma size, so a frame takes twice the luma bytes:
    // 1920x1080 gives 2073600 luma bytes and 4147200 bytes a frame.
    const size_t luma = size_t(width) * height, frameBytes = luma * 2;
    // Both decodes must hold the same whole number of frames. On mismatch the match keeps frames
    // 0, so ExpectMatchesSource's frame check fails too.
    if (ours.empty() || ours.size() % frameBytes != 0 || ours.size() != source.size()) {
        ADD_FAILURE() << "proxy " << ours.size() << " bytes, source " << source.size() << " bytes, frames of "
                      << frameBytes;
        return m;
    }
    m.frames = int(ours.size() / frameBytes);
    double squared[3] = {0, 0, 0}, lumaSum = 0;
    m.worstY = 99.0;
    for (int f = 0; f < m.frames; ++f) {
        const size_t base = size_t(f) * frameBytes;
        double frameLuma = 0;
        for (size_t i = 0; i < frameBytes; ++i) {
            const int d = int(uint8_t(ours[base + i])) - int(uint8_t(source[base + i]));
            // Planes follow the offset: [0, luma) is Y, [luma, 1.5·luma) is Cb, and the rest is
            // Cr.
            const int plane = i < luma ? 0 : i < luma + luma / 2 ? 1 : 2;
            squared[plane] += double(d) * d;
            if (plane == 0) {
                frameLuma += double(d) * d;
                // The signed differences are summed, so lumaBias is the proxy's mean luma minus
                // the source's.
                lumaSum += d;
            }
        }
        m.worstY = std::min(m.worstY, Psnr(frameLuma, double(luma)));
    }
    m.y = Psnr(squared[0], double(luma) * m.frames);
    // Each chroma plane holds half as many samples as luma in every frame.
    m.cb = Psnr(squared[1], double(luma) / 2 * m.frames);
    m.cr = Psnr(squared[2], double(luma) / 2 * m.frames);
    m.lumaBias = lumaSum / (double(luma) * m.frames);
    std::printf(
        "proxy against source, %d frames: Y %.2f Cb %.2f Cr %.2f dB, worst frame Y %.2f dB, luma bias "
        "%+.3f\n",
        m.frames, m.y, m.cb, m.cr, m.worstY, m.lumaBias);
    return m;
}

void ExpectMatchesSource(const std::string& proxy, const std::string& elementaryStream, int width, int height,
                         const PsnrFloor& floor) {
    const ProxyMatch m = MatchAgainstSource(proxy, elementaryStream, width, height);
    EXPECT_GT(m.frames, 0);
    EXPECT_GE(m.y, floor.y);
    EXPECT_GE(m.cb, floor.cb);
    EXPECT_GE(m.cr, floor.cr);
    EXPECT_GE(m.worstY, floor.worstY);
    // A uniform shift of the proxy's levels costs little PSNR against the rest of its error; its mean
    // shows it at once.
    EXPECT_LT(std::abs(m.lumaBias), 0.75);
}

} // namespace proxytest
