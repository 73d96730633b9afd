// P2 clips opened through the loaded plug-in as the editor opens them: DIF clips that ffmpeg made and
// the MXF writer wrapped, their streams, frames, sound and start times, each checked against the
// codec's own decode, the sound files and ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include "oracle_skip.h"
#include "AvcIntraConvert.h"
#include "AvcIntraDecode.h"
#include "Engine.h"
#include "FrameFormat.h"
#include "MxfWriter.h"
#include "QuenlithDecompress.h"
#include "RegistryValues.h"
#include "hostsdk/SfRecords.h"
#include "mxf_builder.h"
#include "test_host.h"
#include "test_tools.h"
#include "vegas64_test_support.h"
#include "winapi/vfw.h"
#include "write_support.h"

namespace {

using vegas64test::CallSlot;
using vegas64test::Host;
using vegas64test::PacketSizes;
using vegas64test::PluginClsid;
using vegas64test::TestHost;

// Each byte of the narrow path becomes one UTF-16 code unit with no decoding, so the wide path
// names the same file only when the path is plain ASCII; OpenClip and the duplicate check both
// build their wide paths this way.
std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Packs the first four characters into a four-character code, the form the metadata object's slot
// 6 takes its tag in; the string must hold at least four characters, and any after the fourth are
// ignored.
DWORD Tag(const char* t) {
    return MakeFourCC(t[0], t[1], t[2], t[3]);
}

// One DIF format to test: code picks the fixture frames, the writer's format, the decoder's input
// height (FrameHeightTable[code]) and the expected pictures, while the rate fraction sets the
// clip's rate and the length of its sound.
struct ClipCase {
    int code;
    int rateNumerator;
    int rateDenominator;
};

// A P2 card folder with one clip: CONTENTS/VIDEO/0001AB.MXF and, when asked, its sound files in
// CONTENTS/AUDIO.
class Card {
public:
    // frameCount 0: the three fixture frames; more cycle through them. pulldown: the clip XML's
    // "Pulldown" element (no clip XML when empty).
    explicit Card(const ClipCase& c, int soundPairs = 0, int frameCount = 0,
                  const std::string& pulldown = "") {
        namespace fs = std::filesystem;
        // Both folders are made whatever soundPairs is, so a card with no sound still has an empty
        // AUDIO folder.
        fs::create_directories(m_folder.Path().string() + "/CONTENTS/VIDEO");
        fs::create_directories(m_folder.Path().string() + "/CONTENTS/AUDIO");
        // The video clip always has this fixed name; the sound files and the clip XML are named
        // after the same 0001AB stem.
        m_video = m_folder.Path().string() + "/CONTENTS/VIDEO/0001AB.MXF";
        // An empty frame list leaves m_ok false further down, so no clip is written and OpenCard
        // fails the test rather than opening nothing.
        m_frames = testtools::DifFrames(c.code);
        // Grows the fixture to frameCount frames by repeating frames 0, 1, 2 in turn: with three
        // fixture frames and frameCount 6, i runs 3, 4, 5 and appends frames 0, 1, 2. A frameCount
        // of 3 or less adds nothing, and a fixture of fewer than three frames is never padded.
        for (size_t i = m_frames.size(); m_frames.size() >= 3 && i < size_t(frameCount); ++i)
            m_frames.push_back(m_frames[i % 3]);
        // The clip XML is written only for a pulldown card, so other cards open with no CLIP
        // folder at all.
        if (!pulldown.empty()) {
            fs::create_directories(m_folder.Path().string() + "/CONTENTS/CLIP");
            const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<P2Main><ClipContent>"
                                    "<ClipName>0001AB</ClipName><VideoFormat><Pulldown>" +
                                    pulldown + "</Pulldown></VideoFormat></ClipContent></P2Main>\n";
            testtools::WriteBytes(m_folder.Path().string() + "/CONTENTS/CLIP/0001AB.xml",
                                  std::vector<uint8_t>(xml.begin(), xml.end()));
        }
        mxfwrite::ClipOptions options;
        options.format = c.code;
        options.rateNumerator = c.rateNumerator;
        options.rateDenominator = c.rateDenominator;
        // Writes the video clip only when there are frames; m_ok then gates every sound file
        // below.
        m_ok = !m_frames.empty() && mxfwrite::WriteVideoClip(m_video, m_frames, options);
        // Sound length in 48 kHz samples for the clip's duration, multiplied before the division
        // so nothing is lost early: 3 frames at 30000/1001 give 3 * 48000 * 1001 / 30000 = 4804
        // (4804.8 truncated), and 3 frames at 25/1 give 5760.
        const int64_t samples = int64_t(m_frames.size()) * 48000 * c.rateDenominator / c.rateNumerator;
        // Two channels per pair, each in its own file; the loop stops at the first channel whose
        // file fails to write, leaving m_ok false.
        for (int channel = 0; channel < 2 * soundPairs && m_ok; ++channel) {
            std::vector<int16_t> sound(static_cast<size_t>(samples));
            for (size_t i = 0; i < sound.size(); ++i)
                sound[i] = int16_t(int(i * 37 + channel * 1000) % 20000 - 10000);
            m_sound.push_back(sound);
            const std::string path =
                m_folder.Path().string() + "/CONTENTS/AUDIO/0001AB0" + std::to_string(channel) + ".MXF";
            m_ok = mxfwrite::WriteAudioClip(path, sound, int64_t(m_frames.size()), c.rateNumerator,
                                            c.rateDenominator, channel);
        }
    }
    // False when there were no frames or the video or any sound file failed to write; tests check
    // it before they open the card.
    bool Ok() const { return m_ok; }
    const std::string& Video() const { return m_video; }
    // The frames as written into the clip, in clip order, including any repeats; tests decode
    // these to get the expected pictures.
    const std::vector<std::vector<uint8_t>>& Frames() const { return m_frames; }
    // One vector per channel, in channel order: entries 0 and 1 are the first pair, entries 2 and
    // 3 the second.
    const std::vector<std::vector<int16_t>>& Sound() const { return m_sound; }
    std::string Folder() const { return m_folder.Path().string(); }

private:
    // Owns the card's folder, which goes away with the Card, so every stream opened from it must
    // be released first.
    testtools::TempFolder m_folder;
    std::string m_video;
    std::vector<std::vector<uint8_t>> m_frames;
    std::vector<std::vector<int16_t>> m_sound;
    bool m_ok = false;
};

// Runs every test against the loaded plug-in, with the settings store put back to plain values
// before and after each test so that the tests do not depend on their order.
class ReadClip : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the plug-in loaded no test here can run, so this fails outright with the
        // loader's error rather than skipping.
        ASSERT_TRUE(Host().Loaded()) << Host().Error();
        // Tests that compare against ffmpeg or ffprobe need both tools; the macro reports the
        // oracle as missing instead of failing.
        if (!testtools::HaveTool("ffmpeg") || !testtools::HaveTool("ffprobe"))
            ORV_ORACLE_MISSING() << "ffmpeg tools not on PATH";
        // AudioTracks 0 gives each card one sound stream for its first pair, and Yuv10BitMode 0
        // gives 24-bit RGB pictures; the tests that want other values set them themselves.
        RegWriteInt("AudioTracks", 0);
        RegWriteInt("Yuv10BitMode", 0);
        // Once any setting is stored the plug-in reads every one from the store: the oracle's quality
        // is stored too. The decoder's settings object reads the store only when "UseProxy" is there.
        RegWriteInt("MaxQuality", 1);
        // Storing UseProxy makes the decoder's settings object read the store, so the MaxQuality
        // value above takes effect for it too.
        RegWriteInt("UseProxy", 0);
        NeutralPictureSettings();
        // The oracle decodes with this process's own engine.
        static const bool started = [] {
            // The oracle decodes call the codec in this process, which needs its engines started;
            // the function-local static makes this happen once per process, not once per test.
            StartHDEngine();
            StartDV50Engine();
            return true;
        }();
        (void)started;
    }
    // Resets the same settings as SetUp, so a test that stops at a failed ASSERT does not leave
    // its settings on for the tests after it.
    void TearDown() override {
        RegWriteInt("AudioTracks", 0);
        RegWriteInt("Yuv10BitMode", 0);
        RegWriteInt("UseProxy", 0);
        NeutralPictureSettings();
    }
    // Settings a test turns on for its pictures, off again whether or not it got to the end, so that
    // every test starts from the plain picture alone or in any order.
    static void NeutralPictureSettings() {
        // Each of these settings changes the decoded picture (a border, a slate, a burned-in block
        // or a luma mark), so leaving any of them set would make the plain-decode comparisons
        // fail.
        for (const char* name :
             {"MarkFrame", "Green", "Blocky", "FirstAC", "SlateFlag", "BurnTimecode", "YuvMarkMode"})
            RegWriteInt(name, 0);
    }

    // The clip opened through a read class object (slot 15 with flag 1); null when it did not open.
    void* OpenClip(const std::string& path, HRESULT* result = nullptr) {
        // Creates a fresh read class object for each open; it is released at once, and the file
        // object it hands back is owned by the caller.
        void* readClass = nullptr;
        EXPECT_EQ(Host().Create(PluginClsid, IID_ISfReadFileClass, &readClass), S_OK);
        if (!readClass)
            return nullptr;
        void* file = nullptr;
        const std::u16string wide = Wide(path);
        // Slot 15 opens the path and writes the file object through its last argument; the result
        // is passed back so that tests of failing opens can check it, and file stays null when
        // nothing was opened.
        const HRESULT hr = CallSlot<HRESULT>(readClass, 15, wide.c_str(), DWORD(1), &file);
        if (result)
            *result = hr;
        // Slot 2 is IUnknown's Release: the class object is no longer needed once the file is
        // open.
        CallSlot<ULONG>(readClass, 2);
        return file;
    }
    // The video file of a card opened as OpenClip opens it; null when the card was not written (a
    // failure of the test) or the clip did not open.
    void* OpenCard(const Card& card) {
        // A card that failed to write counts as a test failure here, not as a clip that did not
        // open.
        EXPECT_TRUE(card.Ok());
        return card.Ok() ? OpenClip(card.Video()) : nullptr;
    }
    // Every object the tests get back (files, streams, metadata) is released through slot 2; the
    // returned count lets the duplicate test see that the last reference is gone.
    static ULONG Release(void* object) { return CallSlot<ULONG>(object, 2); }
    static LONG StreamCount(void* file) {
        // Starts at -1 so that a slot that fails without writing shows up as a count no clip can
        // have.
        LONG count = -1;
        EXPECT_EQ(CallSlot<HRESULT>(file, 15, &count), S_OK);
        return count;
    }
    // The stored frame count the video stream gives (slot 11); -1 when it does not answer.
    static LONGLONG FrameCount(void* video) {
        LONGLONG frames = -1;
        EXPECT_EQ(CallSlot<HRESULT>(video, 11, &frames), S_OK);
        return frames;
    }
    static void* Stream(void* file, LONG index) {
        void* stream = nullptr;
        // Stream index 0 is the video stream and passes 2 as the second argument; every sound
        // stream passes 1. A failure is recorded but still returns whatever was written, null when
        // nothing was.
        EXPECT_EQ(CallSlot<HRESULT>(file, 20, &stream, DWORD(index == 0 ? 2 : 1), index), S_OK);
        return stream;
    }
    // Frame n at scale through the video stream's read slot; the record as filled.
    static std::vector<uint8_t> ReadFrame(void* video, LONGLONG n, double scale, SfFrameRecord* record,
                                          HRESULT* result = nullptr) {
        // The request's first field is its own size; scale is the fraction of full size asked for
        // (1, 0.5, 0.25 or 0.125 in these tests).
        SfFrameRequest request{sizeof(SfFrameRequest), 0, scale};
        // Slot 16 fills the record for this frame and scale: its size, stride, header and
        // imageSize, which sizes the buffer below. This is expected to succeed even for frames
        // past the end.
        EXPECT_EQ(
            CallSlot<HRESULT>(video, 16, n, static_cast<const void*>(&request), static_cast<void*>(record)),
            S_OK);
        // Filled with 0xA5 so that any byte the read leaves unwritten stands out against a decoded
        // picture.
        std::vector<uint8_t> picture(record->imageSize, 0xA5);
        SfMemoryToken token{picture.data(), picture.size(), picture.size(), 0, 0};
        LONG bytes = 0;
        // Slot 17 decodes the frame into the token's memory. With a result pointer given, the
        // caller checks the result (for example S_FALSE past the end of the essence); without one,
        // anything but S_OK fails the test.
        const HRESULT hr = CallSlot<HRESULT>(video, 17, n, static_cast<const void*>(&request),
                                             static_cast<void*>(&token), static_cast<void*>(record), &bytes);
        if (result)
            *result = hr;
        else
            EXPECT_EQ(hr, S_OK);
        return picture;
    }
};

// clang-format off
const ClipCase DifCases[] = {
    {1, 30000, 1001}, {2, 60000, 1001}, {3, 25, 1}, {4, 50, 1},
    {7, 25, 1}, {8, 30000, 1001}, {9, 25, 1}, {10, 30000, 1001},
};
// clang-format on

// ffmpeg's decode of a DIF frame at the given display size, as 8-bit Y, Cb and Cr planes of that size
// (yuv444p, top row first); empty when ffmpeg gives nothing.
std::vector<uint8_t> FfmpegYuv444(const std::string& folder, const std::vector<uint8_t>& frame, int width,
                                  int height) {
    // Both oracle files share fixed names in the card folder, so each call overwrites the last
    // one's files.
    const std::string dif = folder + "/oracle.dif", yuv = folder + "/oracle.yuv";
    testtools::WriteBytes(dif, frame);
    // -frames:v 1 decodes the first frame only; ffmpeg's scale filter brings it to the plug-in's
    // full-size display width and height, and yuv444p gives full-size chroma so that every pixel
    // has its own Cb and Cr.
    testtools::RunCommand("ffmpeg -v error -y -i " + testtools::Quote(dif) +
                          " -frames:v 1 -vf scale=" + std::to_string(width) + ":" + std::to_string(height) +
                          " -pix_fmt yuv444p -f rawvideo " + testtools::Quote(yuv));
    std::vector<uint8_t> planes = testtools::ReadBytes(yuv);
    // ffmpeg's output is not checked by its exit code: any size other than three whole planes
    // counts as no decode.
    if (planes.size() != size_t(width) * size_t(height) * 3)
        planes.clear();
    return planes;
}

// The decoder's colour sums (the BT.601 set) on one pixel: B, G, R.
std::array<int, 3> ColourSums(int y, int cb, int cr) {
    // Worked through for a mid-grey pixel of 128, 128, 128: yt, cbt and crt are 0, yl = 3216 >> 5
    // = 100, ys = 7400, and each of B, G and R is (7400 + 32) >> 6 = 116.
    const int yt = y - 128, cbt = cb - 128, crt = cr - 128;
    // The right shifts of negative sums are arithmetic on the targets these tests build for: for y
    // = 16, yl = (-3248 + 3216) >> 5 = -1, so B, G and R come out as -1 and are clamped to 0.
    const int yl = (yt * 29 + 3216) >> 5;
    const int ys = yl * 74;
    auto clamp = [](int v) { return std::clamp(v, 0, 255); };
    return {clamp((cbt * 129 + ys + 32) >> 6), clamp((crt * -52 + ys + cbt * -25 + 32) >> 6),
            clamp((crt * 102 + ys + 32) >> 6)};
}

// The PSNR of a 24-bit picture (rows bottom first, 4-byte aligned) against the colour sums of the
// planes box-averaged by divisor; mean is the mean of picture minus oracle over all samples.
double PsnrAgainstPlanes(const std::vector<uint8_t>& picture, int width, int height,
                         const std::vector<uint8_t>& planes, int fullWidth, int fullHeight, int divisor,
                         double* mean) {
    // Rows of the 24-bit picture are padded to four bytes: a width of 90 (720 at 1/8) gives 270
    // bytes padded to 272, while a width of 1920 gives 5760 with no padding.
    const size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
    // The planes follow one another in Y, Cb, Cr order, each fullWidth * fullHeight bytes, so
    // plane k of a pixel is found at k * plane + at.
    const size_t plane = size_t(fullWidth) * size_t(fullHeight);
    double squares = 0, sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int total[3] = {};
            for (int dy = 0; dy < divisor; ++dy)
                for (int dx = 0; dx < divisor; ++dx) {
                    // Each reduced pixel averages the divisor x divisor block of full-size pixels
                    // it covers, read from top-down rows of the planes.
                    const size_t at = size_t(y * divisor + dy) * size_t(fullWidth) + size_t(x * divisor + dx);
                    for (int k = 0; k < 3; ++k)
                        total[k] += planes[size_t(k) * plane + at];
                }
            // The block averages are rounded to nearest before the colour sums: with divisor 2, n
            // = 4 and totals of 514 give (514 + 2) / 4 = 129.
            const int n = divisor * divisor;
            const std::array<int, 3> bgr =
                ColourSums((total[0] + n / 2) / n, (total[1] + n / 2) / n, (total[2] + n / 2) / n);
            // The picture is stored bottom row first, so top-down row y of the oracle is memory
            // row height - 1 - y.
            const uint8_t* got = picture.data() + size_t(height - 1 - y) * stride + size_t(x) * 3;
            for (int k = 0; k < 3; ++k) {
                // Differences are kept signed for the mean, so a picture that is brighter or
                // darker throughout shows up even when its PSNR passes.
                const double d = double(got[k]) - bgr[size_t(k)];
                squares += d * d;
                sum += d;
            }
        }
    // Every channel of every reduced pixel is one sample: a 1920 x 1080 picture gives 6220800.
    const double count = double(width) * height * 3;
    *mean = sum / count;
    // An exact match would divide by zero in the logarithm, so it is given the fixed value 99 dB,
    // above every bound.
    return squares == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (squares / count));
}

// ffmpeg decodes the frame, scaled to the display size by its own filter; the colour sums and a box
// average stand in for the decoder's own conversion and reduction. The least PSNR of each scale (1, 1/2,
// 1/4, 1/8) is about 1 dB under what is measured, and the picture's mean stays within a quarter level
// or so: a reduced decode that takes the wrong samples, rows or chroma falls far below.
TEST_F(ReadClip, DifFramesAtEveryScaleAreFfmpegsDecode) {
    // Least PSNR allowed for one format at scales 1, 1/2, 1/4 and 1/8, indexed as the scale index
    // below.
    struct Bounds {
        double psnr[4];
    };
    // clang-format off
    const Bounds bounds[] = {
        {{32.5, 28.0, 24.8, 22.2}}, {{31.7, 29.1, 29.2, 25.9}}, {{33.0, 27.3, 26.5, 24.6}}, {{31.7, 29.0, 29.1, 25.8}},
        {{32.8, 26.5, 25.7, 23.1}}, {{32.9, 26.7, 25.8, 23.1}}, {{28.8, 25.9, 24.7, 25.0}}, {{28.9, 25.8, 24.4, 23.9}},
    };
    // clang-format on
    static_assert(std::size(bounds) == std::size(DifCases));
    for (size_t i = 0; i < std::size(DifCases); ++i) {
        const ClipCase& c = DifCases[i];
        SCOPED_TRACE("code " + std::to_string(c.code));
        Card card(c);
        void* file = OpenCard(card);
        ASSERT_NE(file, nullptr);
        void* video = Stream(file, 0);
        ASSERT_NE(video, nullptr);
        // The last stored frame is decoded, which for cards of three frames is fixture frame 2.
        const LONGLONG n = LONGLONG(card.Frames().size()) - 1;
        std::vector<uint8_t> planes;
        int fullWidth = 0, fullHeight = 0;
        // The full-size decode comes first: its record gives the display size that the ffmpeg
        // planes are made at, and every smaller scale is compared with box averages of those same
        // planes.
        for (int divisor : {1, 2, 4, 8}) {
            SfFrameRecord record{};
            const std::vector<uint8_t> picture = ReadFrame(video, n, 1.0 / divisor, &record);
            if (divisor == 1) {
                fullWidth = record.header.biWidth;
                fullHeight = record.header.biHeight;
                planes = FfmpegYuv444(card.Folder(), card.Frames()[size_t(n)], fullWidth, fullHeight);
                ASSERT_FALSE(planes.empty());
            }
            double mean = 0;
            const double psnr = PsnrAgainstPlanes(picture, record.header.biWidth, record.header.biHeight,
                                                  planes, fullWidth, fullHeight, divisor, &mean);
            // Maps divisors 1, 2, 4, 8 to columns 0 to 3 of the case's bounds.
            const size_t scale = divisor == 1 ? 0 : divisor == 2 ? 1 : divisor == 4 ? 2 : 3;
            EXPECT_GE(psnr, bounds[i].psnr[scale]) << "1/" << divisor;
            // A mean under 0.4 levels holds the reduced decode to the oracle's brightness as well
            // as its detail.
            EXPECT_LT(std::abs(mean), 0.4) << "1/" << divisor;
        }
        Release(video);
        Release(file);
    }
}

// Compares the plug-in's pictures byte for byte with the codec called directly on the same frame
// with the record's output size, so any difference in scaling, row order or padding counts, not
// only in colour.
TEST_F(ReadClip, DifFramesAtEveryScaleAreTheCodecsOwnDecode) {
    for (const ClipCase& c : DifCases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        Card card(c);
        void* file = OpenCard(card);
        ASSERT_NE(file, nullptr);
        // A card with no sound pairs has the video stream alone.
        EXPECT_EQ(StreamCount(file), 1);
        void* video = Stream(file, 0);
        ASSERT_NE(video, nullptr);
        // The stream's frame count is the number of frames the card wrote.
        EXPECT_EQ(FrameCount(video), LONGLONG(card.Frames().size()));
        // One scratch buffer of the codec's required size, reused for each scale of the clip.
        std::vector<uint8_t> scratch(ScratchBufferBytes);
        for (double scale : {1.0, 0.5, 0.25, 0.125}) {
            SfFrameRecord record{};
            const LONGLONG n = LONGLONG(card.Frames().size()) - 1;
            std::vector<uint8_t> picture = ReadFrame(video, n, scale, &record);
            // The record gives back the scale it was filled for; each scale tested here is a power
            // of two, so the comparison is exact.
            EXPECT_EQ(record.scale, scale);
            const std::vector<uint8_t>& frame = card.Frames()[size_t(n)];
            // Filled with the same 0xA5 as the plug-in's buffer, so padding bytes that neither
            // decode writes compare equal.
            std::vector<uint8_t> expected(record.imageSize, 0xA5);
            const DecompressPictureRequest oracle{.outWidth = record.header.biWidth,
                                                  .outHeight = record.header.biHeight,
                                                  .outBitCount = 24,
                                                  .out = expected.data(),
                                                  .outSize = expected.size(),
                                                  .inHeight = FrameHeightTable[c.code],
                                                  .frame = frame.data(),
                                                  .frameLength = frame.size(),
                                                  .scratch = scratch.data(),
                                                  .scratchSize = scratch.size(),
                                                  .maxQuality = 1};
            ASSERT_GE(QuenlithDecompressPicture(oracle), 0);
            size_t differ = 0, first = 0;
            // Counts differing bytes and keeps the index of the first, so the failure message
            // shows where the pictures part and both values there.
            for (size_t i = 0; i < picture.size(); ++i)
                if (picture[i] != expected[i] && differ++ == 0)
                    first = i;
            EXPECT_EQ(differ, 0u) << "scale " << scale << " first " << first << " of " << picture.size()
                                  << " " << int(picture[first]) << " " << int(expected[first]);
        }
        // Past the essence: nothing decoded.
        SfFrameRecord record{};
        HRESULT hr = S_OK;
        // Frame index equal to the frame count lies one past the last frame: the read answers
        // S_FALSE, not an error.
        ReadFrame(video, LONGLONG(card.Frames().size()), 1.0, &record, &hr);
        EXPECT_EQ(hr, S_FALSE);
        Release(video);
        Release(file);
    }
}

// The timecode ffprobe reads from the clip's first frame, as "hh:mm:ss:ff" or with ';'.
std::string ProbeTimecode(const std::string& difPath) {
    // ffprobe's flat output is searched for the one key, so the result is the bare timecode text,
    // empty when ffprobe finds none.
    return testtools::Flat(
        testtools::RunCommand("ffprobe -v error -show_entries format_tags=timecode -of flat " +
                              testtools::Quote(difPath)),
        "format.tags.timecode");
}

// The clip's start and end in 100 ns units, as the metadata object gives them; empty when it did not
// open.
std::pair<std::u16string, std::u16string> MetaTimes(void* file) {
    // Both strings stay empty when the file is null or has no metadata object, and each one stays
    // empty on its own when its tag is not answered.
    std::pair<std::u16string, std::u16string> times;
    ISfReadMeta* meta = nullptr;
    // Slot 22 gives the file's metadata object, which is released here once both tags are read.
    if (!file || CallSlot<HRESULT>(file, 22, &meta) != S_OK)
        return times;
    char16_t text[64];
    // TCOD gives the start and TCDO the end, each as decimal text in 100 ns units; the buffer
    // length is passed in characters.
    if (CallSlot<HRESULT>(meta, 6, Tag("TCOD"), text, LONG(64)) == S_OK)
        times.first = text;
    if (CallSlot<HRESULT>(meta, 6, Tag("TCDO"), text, LONG(64)) == S_OK)
        times.second = text;
    CallSlot<ULONG>(meta, 2);
    return times;
}

// The expected times below can be checked by hand: at 30000/1001 with no drop frame, one hour of
// labels is 108000 frames of 1001/30000 s, 3603.6 s or 36036000000 units; the end adds two frames,
// 667333.3 units truncated to 667333.
TEST_F(ReadClip, StartTimeIsTheFirstFramesTimecodeIn100nsUnits) {
    // Worked out by hand from the first frame's timecode: a frame is 1/25 s at 50 Hz, 1.001/30 s at
    // 59.94 without drop frame, 1/30 s of the label with it, 1.001/24 s at 23.976; the end adds the
    // other two frames at the clip's rate, truncated.
    struct TimecodeCase {
        ClipCase clip;
        int drop, frames;
        const char* timecode; // as ffprobe reads the first frame's pack
        const char16_t *start, *end;
    };
    // clang-format off
    const TimecodeCase cases[] = {
        {DifCases[0], 0, 0, "01:00:00:00", u"36036000000", u"36036667333"},
        {DifCases[2], 0, 12, "01:00:00:12", u"36004800000", u"36005600000"},
        {DifCases[0], 1, 12, "01:00:00;12", u"36004000000", u"36004667333"},
        // ffprobe counts a 720p pack's frames at 60 a second: its 24 is the pack's 12.
        {{2, 24000, 1001}, 0, 12, "01:00:00:24", u"36041005000", u"36041839166"},
        {DifCases[5], 0, 29, "01:00:00:29", u"36045676333", u"36046343666"},
    };
    // clang-format on
    for (const TimecodeCase& t : cases) {
        // The per-case values feed the process-wide DIF timecode state, which the card's writer
        // stamps into the first frame.
        const ClipCase& c = t.clip;
        SCOPED_TRACE(std::string("code ") + std::to_string(c.code) + " " + t.timecode);
        DifTimecodeState first;
        // Hours units 1 and the case's frame count make the first frame's label 01:00:00:ff; drop
        // selects the drop-frame flag.
        first.hourUnits = 1;
        first.frameTens = t.frames / 10;
        first.frameUnits = t.frames % 10;
        first.dropFrame = t.drop;
        // The state is put back to its default after the loop, so later tests write clips from a
        // zero timecode.
        StoreDifTimecodeState(first); // the card's writer starts from the process's timecode
        Card card(c);
        ASSERT_TRUE(card.Ok());
        // The first frame alone, written as a raw DIF file, lets ffprobe read the timecode the
        // card was stamped with, independently of the plug-in.
        const std::string dif = card.Folder() + "/first.dif";
        testtools::WriteBytes(dif, card.Frames()[0]);
        EXPECT_EQ(ProbeTimecode(dif), t.timecode);

        void* file = OpenClip(card.Video());
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(MetaTimes(file), std::make_pair(std::u16string(t.start), std::u16string(t.end)));
        ISfReadMeta* meta = nullptr;
        ASSERT_EQ(CallSlot<HRESULT>(file, 22, &meta), S_OK);
        // The buffer's length is kept: a short buffer gets what fits.
        char16_t small[4] = {u'x', u'x', u'x', u'x'};
        // A buffer of length 3 takes two characters and the terminator; small[3] keeps its 'x',
        // which shows nothing is written past the length given.
        ASSERT_EQ(CallSlot<HRESULT>(meta, 6, Tag("TCOD"), small, LONG(3)), S_OK);
        EXPECT_EQ(std::u16string(small, 2), std::u16string(t.start, 2));
        EXPECT_EQ(small[2], 0);
        EXPECT_EQ(small[3], u'x');
        char16_t text[64];
        // An unknown tag fails with this specific code and still leaves an empty string in the
        // buffer.
        EXPECT_EQ(CallSlot<HRESULT>(meta, 6, Tag("ZZZZ"), text, LONG(64)), HRESULT(0x8004E00A));
        EXPECT_EQ(text[0], 0);
        Release(meta);
        Release(file);
    }
    // Restores the default timecode state for the cards that later tests write.
    StoreDifTimecodeState(DifTimecodeState{});
}

// Once the file is released, its streams and metadata object stay valid to call but each answers
// E_UNEXPECTED instead of reading.
TEST_F(ReadClip, ChildrenOutlivingTheirFileAnswerUnexpected) {
    // Code 9 at 25 fps with one sound pair, so the file has both a video and a sound stream.
    Card card(DifCases[6], 1);
    void* file = OpenCard(card);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(StreamCount(file), 2);
    void* video = Stream(file, 0);
    void* audio = Stream(file, 1);
    ISfReadMeta* meta = nullptr;
    ASSERT_EQ(CallSlot<HRESULT>(file, 22, &meta), S_OK);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    Release(file);
    SfFrameRecord record{};
    // A megabyte of memory is enough for a picture of this format; the call is refused before it
    // would be written, so the record is passed empty and the request null.
    std::vector<uint8_t> picture(1 << 20);
    SfMemoryToken token{picture.data(), picture.size(), picture.size(), 0, 0};
    LONG bytes = 0;
    EXPECT_EQ(CallSlot<HRESULT>(video, 17, LONGLONG(0), static_cast<const void*>(nullptr),
                                static_cast<void*>(&token), static_cast<void*>(&record), &bytes),
              E_UNEXPECTED);
    LONGLONG delivered = -1;
    // Sound slot 16 takes the start sample, the token, the number of samples asked for, and a
    // place for the count delivered.
    EXPECT_EQ(
        CallSlot<HRESULT>(audio, 16, LONGLONG(0), static_cast<void*>(&token), LONGLONG(100), &delivered),
        E_UNEXPECTED);
    char16_t text[32];
    EXPECT_EQ(CallSlot<HRESULT>(meta, 6, Tag("TCOD"), text, LONG(32)), E_UNEXPECTED);
    Release(meta);
    Release(audio);
    Release(video);
}

TEST_F(ReadClip, SoundPairsAreTheSoundFiles) {
    // AudioTracks 0 gives the first pair as the only sound stream, 1 the second pair as the only
    // one, and 2 both pairs as two streams.
    for (int tracks : {0, 1, 2}) {
        SCOPED_TRACE("AudioTracks " + std::to_string(tracks));
        RegWriteInt("AudioTracks", tracks);
        // Two pairs, four channel files, so every AudioTracks value has a pair to choose.
        Card card(DifCases[4], 2);
        void* file = OpenCard(card);
        ASSERT_NE(file, nullptr);
        const LONG count = StreamCount(file);
        EXPECT_EQ(count, tracks == 2 ? 3 : 2);
        for (LONG s = 1; s < count; ++s) {
            void* audio = Stream(file, s);
            ASSERT_NE(audio, nullptr);
            // Stream 2 is always the second pair; stream 1 is the first pair except when
            // AudioTracks is 1, where it is the second.
            const int first = (s == 2 || tracks == 1) ? 2 : 0;
            const std::vector<int16_t>& left = card.Sound()[size_t(first)];
            const std::vector<int16_t>& right = card.Sound()[size_t(first + 1)];
            LONGLONG samples = 0;
            // Sound slot 11 gives the stream's length in samples per channel, the same length as
            // each channel file.
            EXPECT_EQ(CallSlot<HRESULT>(audio, 11, &samples), S_OK);
            EXPECT_EQ(samples, LONGLONG(left.size()));
            // From sample 100, asking for more than the clip holds.
            std::vector<int16_t> got(2 * left.size(), 0);
            SfMemoryToken token{got.data(), got.size() * 2, got.size() * 2, 0, 0};
            LONGLONG delivered = 0;
            EXPECT_EQ(CallSlot<HRESULT>(audio, 16, LONGLONG(100), static_cast<void*>(&token),
                                        LONGLONG(left.size()), &delivered),
                      S_OK);
            // Asking from sample 100 for the whole clip's length delivers only the samples that
            // remain: with 5760 samples per channel, 5660.
            ASSERT_EQ(delivered, LONGLONG(left.size()) - 100);
            for (size_t i = 0; i < size_t(delivered); ++i) {
                // Samples come interleaved, left then right: pair sample i is got[2i] and got[2i +
                // 1].
                ASSERT_EQ(got[2 * i], left[100 + i]) << i;
                ASSERT_EQ(got[2 * i + 1], right[100 + i]) << i;
            }
            // A token smaller than the count asked for is filled, never overrun.
            std::vector<int16_t> small(2 * 10 + 2, 0x5A5A);
            // 40 bytes hold 10 stereo samples of two 16-bit values each; the 1000 asked for are
            // cut to what the token holds.
            SfMemoryToken smallToken{small.data(), 40, 40, 0, 0};
            EXPECT_EQ(CallSlot<HRESULT>(audio, 16, LONGLONG(0), static_cast<void*>(&smallToken),
                                        LONGLONG(1000), &delivered),
                      S_OK);
            EXPECT_EQ(delivered, 10);
            // The int16 just past the 40-byte token keeps its 0x5A5A, so the token's size is
            // honoured over the count asked for.
            EXPECT_EQ(small[20], 0x5A5A);
            // From the last sample on nothing comes.
            EXPECT_EQ(CallSlot<HRESULT>(audio, 16, LONGLONG(left.size()), static_cast<void*>(&token),
                                        LONGLONG(10), &delivered),
                      S_FALSE);
            // A start at the end gives S_FALSE and a delivered count of zero.
            EXPECT_EQ(delivered, 0);
            Release(audio);
        }
        Release(file);
    }
}

// Sound files that are there but are not the clip's (the sound of a shorter clip, a copy of the
// video file) are missing sound: the clip of six frames opens with its video stream alone.
TEST_F(ReadClip, SoundThatIsNotTheClipsIsNoStream) {
    // A card of three frames with one pair: its sound files are shorter than those of the
    // six-frame card below.
    const Card shorter(DifCases[4], 1);
    ASSERT_TRUE(shorter.Ok());
    struct Case {
        const char* name;
        std::function<std::string(const Card&, int)> source;
    } cases[] = {
        {"a clip of three frames' sound",
         [&shorter](const Card&, int channel) {
             // The shorter card's channel file for the same channel number.
             return shorter.Folder() + "/CONTENTS/AUDIO/0001AB0" + std::to_string(channel) + ".MXF";
         }},
        {"the video file", [](const Card& card, int) { return card.Video(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Six frames and one pair; both channel files are then overwritten with the case's source.
        Card card(DifCases[4], 1, 6);
        ASSERT_TRUE(card.Ok());
        for (int channel : {0, 1})
            std::filesystem::copy_file(c.source(card, channel),
                                       card.Folder() + "/CONTENTS/AUDIO/0001AB0" + std::to_string(channel) +
                                           ".MXF",
                                       std::filesystem::copy_options::overwrite_existing);
        void* file = OpenCard(card);
        ASSERT_NE(file, nullptr);
        // The card opens, but with the video stream alone: sound files that do not match the clip
        // are left out instead of refusing the clip.
        EXPECT_EQ(StreamCount(file), 1);
        Release(file);
    }
}

// v210 written the plain way: for each group of six pixels the twelve samples in the order the
// layout lists them, three to a little-endian word. sample(kind, x, y): kind 0 luma, 1 Cb, 2 Cr of
// pixel x of row y counted from the top, 10-bit; pixels past the width give 0.
template <typename Sample> std::vector<uint8_t> PackV210Samples(int width, int height, Sample sample) {
    // A row is whole groups of six pixels, 16 bytes each: a width of 1280 gives 214 groups, 3424
    // bytes, the last group holding two real pixels and four zeros, and a width of 720 gives 120
    // groups, 1920 bytes.
    const size_t rowBytes = size_t(width + 5) / 6 * 16;
    std::vector<uint8_t> out(rowBytes * size_t(height), 0);
    for (int y = 0; y < height; ++y) {
        // The lambdas give 0 for the columns that pad the last group out to six pixels.
        auto Y = [&](int x) { return x < width ? uint32_t(sample(0, x, y)) : 0u; };
        auto Cb = [&](int x) { return x < width ? uint32_t(sample(1, x, y)) : 0u; };
        auto Cr = [&](int x) { return x < width ? uint32_t(sample(2, x, y)) : 0u; };
        for (int g = 0; g < (width + 5) / 6; ++g) {
            const int x = 6 * g;
            // Each word holds three 10-bit samples from bit 0: Cb0 Y0 Cr0, Y1 Cb2 Y2, Cr2 Y3 Cb4,
            // Y4 Cr4 Y5, so each pair of pixels shares the Cb and Cr of its even pixel.
            const uint32_t words[4] = {
                Cb(x) | Y(x) << 10 | Cr(x) << 20, Y(x + 1) | Cb(x + 2) << 10 | Y(x + 2) << 20,
                Cr(x + 2) | Y(x + 3) << 10 | Cb(x + 4) << 20, Y(x + 4) | Cr(x + 4) << 10 | Y(x + 5) << 20};
            // Each word is stored little-endian, low byte first, at byte 4w of its group.
            for (int w = 0; w < 4; ++w)
                for (int b = 0; b < 4; ++b)
                    out[size_t(y) * rowBytes + size_t(16 * g + 4 * w + b)] = uint8_t(words[w] >> (8 * b));
        }
    }
    return out;
}

// From 8-bit YUY2 rows, bottom row first: each value x 4.
std::vector<uint8_t> PackV210(const std::vector<uint8_t>& yuy2BottomUp, int width, int height) {
    return PackV210Samples(width, height, [&](int kind, int x, int y) {
        // The codec's YUY2 rows are bottom-up, so top-down row y is memory row height - 1 - y;
        // each row is width * 2 bytes.
        const uint8_t* in = yuy2BottomUp.data() + size_t(height - 1 - y) * size_t(width) * 2;
        // A YUY2 pair of pixels is Y0 Cb Y1 Cr: luma of pixel x sits at 2x, and its pair's Cb and
        // Cr at 4 * (x / 2) + 1 and + 3. Multiplying by 4 turns an 8-bit 200 into the 10-bit 800.
        return int(kind == 0 ? in[2 * x] : in[4 * (x / 2) + (kind == 1 ? 1 : 3)]) * 4;
    });
}

TEST_F(ReadClip, V210RowsMatchAPlainPackingOfTheCodecsPixels) {
    // In 10-bit mode frames come as v210; the settings are reset in TearDown.
    RegWriteInt("Yuv10BitMode", 1);
    for (const ClipCase& c : {DifCases[1], DifCases[5]}) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        Card card(c);
        void* file = OpenCard(card);
        ASSERT_NE(file, nullptr);
        void* video = Stream(file, 0);
        ASSERT_NE(video, nullptr);
        // Scales below 1 decode at full size in 10-bit mode.
        for (double scale : {1.0, 0.25}) {
            SfFrameRecord record{};
            std::vector<uint8_t> picture = ReadFrame(video, 0, scale, &record);
            // The compression field is the v210 four-character code, read as a little-endian word.
            EXPECT_EQ(record.header.biCompression, 0x30313276u); // v210
            const int width = record.header.biWidth, height = record.header.biHeight;
            // The record's stride is the plain v210 row size, with no further padding.
            EXPECT_EQ(record.stride, LONG((width + 5) / 6 * 16));
            const std::vector<uint8_t>& frame = card.Frames()[0];
            // Decoded at the record's full size into YUY2, two bytes a pixel, which PackV210 turns
            // into the expected v210 rows.
            std::vector<uint8_t> yuy2(size_t(width) * 2 * size_t(height));
            std::vector<uint8_t> scratch(ScratchBufferBytes);
            const DecompressPictureRequest oracle{.outWidth = width,
                                                  .outHeight = height,
                                                  .outBitCount = 16,
                                                  .out = yuy2.data(),
                                                  .outSize = yuy2.size(),
                                                  .inHeight = FrameHeightTable[c.code],
                                                  .frame = frame.data(),
                                                  .frameLength = frame.size(),
                                                  .scratch = scratch.data(),
                                                  .scratchSize = scratch.size(),
                                                  .yuy2 = 1,
                                                  .maxQuality = 1};
            ASSERT_GE(QuenlithDecompressPicture(oracle), 0);
            EXPECT_TRUE(picture == PackV210(yuy2, width, height)) << "scale " << scale;
        }
        Release(video);
        Release(file);
    }
}

// The codec's own RGB decode of a frame at full size.
std::vector<uint8_t> OracleRgb(const std::vector<uint8_t>& frame, int code, const SfFrameRecord& record) {
    // The picture the plug-in must give: the codec's 24-bit decode of the frame at the record's
    // width and height, with the same 0xA5 fill in any bytes the decode leaves.
    std::vector<uint8_t> expected(record.imageSize, 0xA5);
    std::vector<uint8_t> scratch(ScratchBufferBytes);
    const DecompressPictureRequest oracle{.outWidth = record.header.biWidth,
                                          .outHeight = record.header.biHeight,
                                          .outBitCount = 24,
                                          .out = expected.data(),
                                          .outSize = expected.size(),
                                          .inHeight = FrameHeightTable[code],
                                          .frame = frame.data(),
                                          .frameLength = frame.size(),
                                          .scratch = scratch.data(),
                                          .scratchSize = scratch.size(),
                                          .maxQuality = 1};
    // A failed decode is recorded here but still returns the buffer, so the caller's comparison
    // fails as well.
    EXPECT_GE(QuenlithDecompressPicture(oracle), 0);
    return expected;
}

// storedFrames is how many frames the card writes, rateFactor the host rate over the clip's stored
// rate, and storedOf which stored frame each host frame must show.
struct PulldownCase {
    ClipCase clip;
    const char* pulldown;
    int storedFrames;
    double rateFactor;
    int pictures;              // the host frames: every picture whose stored frame is in the clip
    std::vector<int> storedOf; // stored frame of host frames 0, 1, ...
};

// Each case checks the rate and picture count the file's format reports and then decodes every
// host frame, so a host frame mapped to the wrong stored frame shows a different picture.
TEST_F(ReadClip, PulldownClipsMapHostFramesToStoredFrames) {
    // 2:3 at 60000/1001 gives 0.4 of the rate, about 23.976: ten stored frames give four pictures,
    // 0, 2, 5 and 7. 2:3:3:2 at 30000/1001 gives 0.8: ten stored frames give eight, skipping
    // stored frames 2 and 7.
    const PulldownCase cases[] = {
        {DifCases[1], "2:3", 10, 0.4, 4, {0, 2, 5, 7}},
        {DifCases[0], "2:3:3:2", 10, 0.8, 8, {0, 1, 3, 4, 5, 6, 8, 9}},
        // A clip that ends inside a pulldown group: the group's first pictures are the clip's last.
        {DifCases[1], "2:3", 11, 0.4, 5, {0, 2, 5, 7, 10}},
        {DifCases[0], "2:3:3:2", 11, 0.8, 9, {0, 1, 3, 4, 5, 6, 8, 9, 10}},
        {DifCases[0], "2:3:3:2", 12, 0.8, 10, {0, 1, 3, 4, 5, 6, 8, 9, 10, 11}},
    };
    for (const PulldownCase& c : cases) {
        SCOPED_TRACE(c.pulldown);
        Card card(c.clip, 0, c.storedFrames, c.pulldown);
        void* file = OpenCard(card);
        ASSERT_NE(file, nullptr);
        // The record's size field is set before the call so that the plug-in fills a record of
        // this size.
        SfFormatRecord format{};
        format.size = sizeof format;
        // File slot 17 fills the format of stream 0; the frame count it reports is host pictures,
        // not stored frames.
        ASSERT_EQ(CallSlot<HRESULT>(file, 17, static_cast<void*>(&format), LONG(0), LONG(1)), S_OK);
        const double rate = double(c.clip.rateNumerator) / c.clip.rateDenominator;
        EXPECT_NEAR(format.video.frameRate, rate * c.rateFactor, 1e-3);
        EXPECT_EQ(format.count, LONGLONG(c.pictures));
        // Field order 0 is expected for every pulldown clip.
        EXPECT_EQ(format.video.fieldOrder, 0u);
        void* video = Stream(file, 0);
        ASSERT_NE(video, nullptr);
        for (size_t host = 0; host < c.storedOf.size(); ++host) {
            SfFrameRecord record{};
            std::vector<uint8_t> picture = ReadFrame(video, LONGLONG(host), 1.0, &record);
            // The picture of each host frame must be the full-size decode of the stored frame the
            // table names.
            EXPECT_TRUE(picture == OracleRgb(card.Frames()[size_t(c.storedOf[host])], c.clip.code, record))
                << "host frame " << host;
        }
        Release(video);
        Release(file);
    }
}

// Cuts the file at path so that it ends cut bytes after the first place its bytes begin with
// start's first 64 bytes; false when they are not found.
bool CutAfter(const std::string& path, const std::vector<uint8_t>& start, size_t cut) {
    std::vector<uint8_t> bytes = testtools::ReadBytes(path);
    // Needs at least 64 bytes to search for; shorter starts give false without touching the file.
    if (start.size() < 64)
        return false;
    // Only the first 64 bytes are matched, enough to find the first frame or sample block in the
    // file without needing the whole of it.
    const auto at = std::search(bytes.begin(), bytes.end(), start.begin(), start.begin() + 64);
    // False when the match has fewer than cut bytes after it, so the file is only ever shortened,
    // never grown.
    if (at == bytes.end() || size_t(bytes.end() - at) < cut)
        return false;
    // Worked through: a match at byte 1000 and a cut of 500 leave the file 1500 bytes long.
    bytes.resize(size_t(at - bytes.begin()) + cut);
    testtools::WriteBytes(path, bytes);
    return true;
}

// The samples as stored in the sound file, low byte first; CutAfter finds the start of a file's
// sound by these bytes.
std::vector<uint8_t> SoundBytes(const std::vector<int16_t>& sound) {
    std::vector<uint8_t> bytes;
    for (int16_t sample : sound) {
        bytes.push_back(uint8_t(sample));
        bytes.push_back(uint8_t(uint16_t(sample) >> 8));
    }
    return bytes;
}

// A card copy interrupted: the video file ends inside its fourth frame, the first sound file half way.
// The clip opens with what it holds: frames past the cut answer as frames past the end, the cut
// track's sound past the cut is silence, the other track plays whole.
TEST_F(ReadClip, PartlyCopiedClipPlaysWhatItHolds) {
    // Six frames at 30000/1001 with one pair: 6 * 48000 * 1001 / 30000 = 9609 samples per channel.
    Card card(DifCases[0], 1, 6);
    ASSERT_TRUE(card.Ok());
    const size_t frameBytes = card.Frames()[0].size();
    // Cut three and a half frames into the essence: frames 0 to 2 remain whole, and frame 3 is
    // left half written.
    ASSERT_TRUE(CutAfter(card.Video(), card.Frames()[0], 3 * frameBytes + frameBytes / 2));
    const std::vector<int16_t>& left = card.Sound()[0];
    const std::vector<int16_t>& right = card.Sound()[1];
    // Half the left channel is kept: 9609 / 2 = 4804 samples, 9608 bytes.
    const size_t heldSamples = left.size() / 2;
    ASSERT_TRUE(CutAfter(card.Folder() + "/CONTENTS/AUDIO/0001AB00.MXF", SoundBytes(left), 2 * heldSamples));

    void* file = OpenCard(card);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(StreamCount(file), 2);
    void* video = Stream(file, 0);
    ASSERT_NE(video, nullptr);
    // The frame count still comes from the clip's stored count, 6, not from what the cut file
    // holds.
    EXPECT_EQ(FrameCount(video), 6);
    // Runs to 6, one past the stored count, so frames past the cut and the frame past the end are
    // both checked.
    for (LONGLONG n = 0; n <= 6; ++n) {
        SfFrameRecord record{};
        HRESULT hr = S_OK;
        const std::vector<uint8_t> picture = ReadFrame(video, n, 1.0, &record, &hr);
        if (n < 3) {
            EXPECT_EQ(hr, S_OK) << "frame " << n;
            EXPECT_TRUE(picture == OracleRgb(card.Frames()[size_t(n)], DifCases[0].code, record)) << n;
        } else {
            EXPECT_EQ(hr, S_FALSE) << "frame " << n << " lies past the cut";
        }
    }
    Release(video);

    void* audio = Stream(file, 1);
    ASSERT_NE(audio, nullptr);
    LONGLONG samples = 0;
    EXPECT_EQ(CallSlot<HRESULT>(audio, 11, &samples), S_OK);
    // The cut channel's length also stays the stored one, the length of the uncut channel.
    EXPECT_EQ(samples, LONGLONG(left.size()));
    std::vector<int16_t> got(2 * left.size(), 0x5A5A);
    SfMemoryToken token{got.data(), got.size() * 2, got.size() * 2, 0, 0};
    LONGLONG delivered = 0;
    EXPECT_EQ(CallSlot<HRESULT>(audio, 16, LONGLONG(0), static_cast<void*>(&token), LONGLONG(left.size()),
                                &delivered),
              S_OK);
    // The read fills the whole length asked for, even though half the left channel is not in its
    // file.
    ASSERT_EQ(delivered, LONGLONG(left.size()));
    for (size_t i = 0; i < left.size(); ++i) {
        // The left channel keeps its own samples up to the cut and is silent after it; the right
        // channel is whole throughout.
        ASSERT_EQ(got[2 * i], i < heldSamples ? left[i] : 0) << i;
        ASSERT_EQ(got[2 * i + 1], right[i]) << i;
    }
    Release(audio);
    Release(file);
}

// AVC-Intra streams from x264 (scripts/make-avci-fixtures), two frames each, in P2-like files.
struct AvcCase {
    // code is the format code passed to the decoder and to the plug-in's fixtures, height the
    // picture's height (1080 or 720); b14 and b15 are passed as they stand to the builder's
    // picture label.
    int code;
    uint8_t b14, b15;
    uint32_t height;
};

std::vector<uint8_t> AvcStream(int code) {
    // The stream of the code's fixture, as the file holds it; empty when the file is missing or
    // unreadable.
    return testtools::ReadBytes(vegas64test::AvcFixture(code));
}

// An x264 stream of the case's code, two frames, as a P2-like file under card/CONTENTS (the raw stream
// beside it as card/a.264); the file's path, or empty when the stream is missing or not two frames.
std::string WriteAvcClip(const std::filesystem::path& card, const std::string& name, const AvcCase& c,
                         uint32_t rateNumerator, uint32_t rateDenominator) {
    // The raw stream is written beside the card so that PacketSizes can split it; the folders and
    // a.264 are made even when the stream then turns out unusable.
    const std::vector<uint8_t> stream = AvcStream(c.code);
    const std::string raw = card.string() + "/a.264";
    std::filesystem::create_directories(card / "CONTENTS" / "VIDEO");
    std::filesystem::create_directories(card / "CONTENTS" / "PROXY");
    testtools::WriteBytes(raw, stream);
    const std::vector<uint32_t> sizes = PacketSizes(raw);
    // Fails unless the stream splits into exactly two packets, since the clip indexes two frames.
    if (stream.empty() || sizes.size() != 2)
        return "";
    const std::string clip = card.string() + "/CONTENTS/" + name;
    mxftest::MxfBuilder builder;
    // The picture is 1920 wide for 1080 rows and 1280 wide otherwise; each frame gets its own
    // index entry of its packet's size, and the whole stream follows as one essence element.
    builder.HeaderPartition()
        .Picture(0x32, c.b14, c.b15, 2, rateNumerator, rateDenominator, c.height,
                 c.height == 1080 ? 1920 : 1280)
        .Index(sizes[0])
        .Index(sizes[1])
        .Essence(mxftest::AvcEssenceKey, stream);
    builder.Save(clip);
    return clip;
}

// An AVC-Intra clip (code 43, 720p50) on a card with a PROXY folder; the clip's path.
std::string WriteAvcCard(const std::filesystem::path& card) {
    // The one AVC-Intra card of the proxy and border tests: code 43 at 50/1, with a PROXY folder
    // beside VIDEO.
    return WriteAvcClip(card, "VIDEO/0003EF.MXF", AvcCase{43, 0x31, 0x09, 720}, 50, 1);
}

// The header ahead of an AVC-Intra picture carries the timecode in BCD at bytes 36 (frames), 37
// (seconds), 39 (minutes) and 40 (hours) of the frame.
TEST_F(ReadClip, AvcIntraStartTimeIsTheBinaryGroupsTimecode) {
    if (!testtools::HaveTool("x264"))
        ORV_ORACLE_MISSING() << "x264 not on PATH";
    testtools::TempFolder folder;
    const std::string clip = WriteAvcCard(folder.Path());
    ASSERT_FALSE(clip.empty());
    // The clip's bytes are edited in place: the first 64 bytes of the raw stream locate the first
    // frame inside the file.
    std::vector<uint8_t> bytes = testtools::ReadBytes(clip);
    const std::vector<uint8_t> stream = AvcStream(43);
    ASSERT_GE(stream.size(), 64u);
    const auto at = std::search(bytes.begin(), bytes.end(), stream.begin(), stream.begin() + 64);
    ASSERT_NE(at, bytes.end());
    const size_t frame = size_t(at - bytes.begin());
    // Each byte holds two BCD digits: 0x12 is 12 frames, 0x30 is 30 seconds, 0x20 is 20 minutes,
    // 0x10 is 10 hours.
    bytes[frame + 36] = 0x12; // 10:20:30:12
    bytes[frame + 37] = 0x30;
    bytes[frame + 39] = 0x20;
    bytes[frame + 40] = 0x10;
    testtools::WriteBytes(clip, bytes);
    void* file = OpenClip(clip);
    ASSERT_NE(file, nullptr);
    // 37230 s and 12 frames of 1/25 s; the second frame 1/50 s later.
    EXPECT_EQ(MetaTimes(file),
              std::make_pair(std::u16string(u"372304800000"), std::u16string(u"372305000000")));
    Release(file);
}

// The picture the plug-in must give for one AVC-Intra frame of a stream: the decoder's own planes through
// its RGB conversion, at the record's size. Empty when the frame does not decode.
std::vector<uint8_t> ExpectedAvcRgb(const std::vector<uint8_t>& stream, size_t offset, size_t bytes, int code,
                                    const SfFrameRecord& record) {
    // 16 MB for the decoded planes of one frame; DecodeAvcIntraFrame is given the buffer's size.
    std::vector<uint8_t> planes(16 << 20);
    const AvcDecodeResult decoded =
        DecodeAvcIntraFrame(stream.data() + offset, bytes, planes.data(), planes.size(), code);
    std::vector<uint8_t> expected(record.imageSize, 0xA5);
    // The expected picture goes through the decoder's own RGB conversion at the record's width and
    // height, so it follows whatever scale the record was filled for.
    if (!decoded.Ok() || !AvcToRgb24(decoded.picture, expected.data(), expected.size(), record.header.biWidth,
                                     record.header.biHeight, 3, false, false, false))
        return {};
    return expected;
}

TEST_F(ReadClip, AvcIntraFramesAreTheDecodersOwnPicture) {
    if (!testtools::HaveTool("x264"))
        ORV_ORACLE_MISSING() << "x264 not on PATH";
    // clang-format off
    const AvcCase cases[] = {{33, 0x21, 0x02, 1080}, {36, 0x21, 0x08, 720}, {38, 0x31, 0x01, 1080}, {43, 0x31, 0x09, 720}};
    // clang-format on
    for (const AvcCase& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        testtools::TempFolder folder;
        // Every case writes a clip at 30000/1001 into a folder of its own, so each starts with a
        // fresh raw stream.
        const std::string clip = WriteAvcClip(folder.Path(), "VIDEO/0002CD.MXF", c, 30000, 1001);
        ASSERT_FALSE(clip.empty());
        const std::vector<uint8_t> stream = AvcStream(c.code);
        const std::vector<uint32_t> sizes = PacketSizes(folder.Path().string() + "/a.264");
        ASSERT_EQ(sizes.size(), 2u);
        void* file = OpenClip(clip);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(StreamCount(file), 1);
        void* video = Stream(file, 0);
        ASSERT_NE(video, nullptr);
        for (double scale : {1.0, 0.5}) {
            SfFrameRecord record{};
            // Frame 1 is the second packet, so a read that takes the first frame's offset or size
            // decodes the wrong picture.
            std::vector<uint8_t> picture = ReadFrame(video, 1, scale, &record);
            const std::vector<uint8_t> expected = ExpectedAvcRgb(stream, sizes[0], sizes[1], c.code, record);
            ASSERT_FALSE(expected.empty());
            EXPECT_TRUE(picture == expected) << "scale " << scale;
        }
        Release(video);
        Release(file);
    }
}

// The quality border: pixels of the one-pixel frame that are not its colour (blue 0, then green and
// red as given), and inner pixels that differ from the expected picture (not counted when none is
// given).
struct BorderCheck {
    // Counts, not flags, so a failure shows how many pixels are wrong.
    size_t wrongBorder = 0, wrongInside = 0;
};
BorderCheck CheckBorder(const std::vector<uint8_t>& picture, const std::vector<uint8_t>& expected,
                        const SfFrameRecord& record, uint8_t green, uint8_t red) {
    const int width = record.header.biWidth, height = record.header.biHeight;
    BorderCheck check;
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            // Positions come from the record's stride; the check runs over memory rows, and the
            // border's rows are the first and last either way.
            const size_t at = size_t(row) * size_t(record.stride) + size_t(x) * 3;
            // Border pixels must be blue 0 with the given green and red; bytes at at, at + 1 and
            // at + 2 are blue, green and red.
            if (row == 0 || row == height - 1 || x == 0 || x == width - 1)
                check.wrongBorder += picture[at] != 0 || picture[at + 1] != green || picture[at + 2] != red;
            else if (!expected.empty())
                check.wrongInside += std::memcmp(&picture[at], &expected[at], 3) != 0;
        }
    return check;
}

TEST_F(ReadClip, QualityBorderFramesAvcIntraPicturesToo) {
    if (!testtools::HaveTool("x264"))
        ORV_ORACLE_MISSING() << "x264 not on PATH";
    testtools::TempFolder folder;
    const std::string clip = WriteAvcCard(folder.Path());
    ASSERT_FALSE(clip.empty());
    // MarkFrame with Green gives a green border: green 255, red 0.
    RegWriteInt("MarkFrame", 1);
    RegWriteInt("Green", 1);
    void* file = OpenClip(clip);
    ASSERT_NE(file, nullptr);
    void* video = Stream(file, 0);
    ASSERT_NE(video, nullptr);
    SfFrameRecord record{};
    // Half scale, so the border is drawn on a reduced AVC-Intra picture; the pixels inside it must
    // still be the decoder's own.
    const std::vector<uint8_t> picture = ReadFrame(video, 1, 0.5, &record);
    const std::vector<uint8_t> stream = AvcStream(43);
    const std::vector<uint32_t> sizes = PacketSizes(folder.Path().string() + "/a.264");
    ASSERT_EQ(sizes.size(), 2u);
    const std::vector<uint8_t> expected = ExpectedAvcRgb(stream, sizes[0], sizes[1], 43, record);
    ASSERT_FALSE(expected.empty());
    const BorderCheck check = CheckBorder(picture, expected, record, 255, 0);
    EXPECT_EQ(check.wrongBorder, 0u);
    EXPECT_EQ(check.wrongInside, 0u);
    // Put back here too, though TearDown would reset both settings.
    RegWriteInt("MarkFrame", 0);
    RegWriteInt("Green", 0);
    Release(video);
    Release(file);
}

TEST_F(ReadClip, PlaceholderIsMadeOnlyWhereNoFileIs) {
    if (!testtools::HaveTool("x264"))
        ORV_ORACLE_MISSING() << "x264 not on PATH";
    testtools::TempFolder folder;
    const std::string clip = WriteAvcCard(folder.Path());
    ASSERT_FALSE(clip.empty());
    // The proxy is named after the clip and lives in the card's PROXY folder.
    const std::string proxy = folder.Path().string() + "/CONTENTS/PROXY/0003EF.MXF";
    // Without proxies nothing is made.
    RegWriteInt("UseProxy", 0);
    void* file = OpenClip(clip);
    ASSERT_NE(file, nullptr);
    Release(file);
    // With proxies off, opening the clip leaves the PROXY folder empty.
    EXPECT_FALSE(std::filesystem::exists(proxy));
    // With proxies on, opening the clip writes this fixed placeholder where no proxy file was.
    RegWriteInt("UseProxy", 1);
    file = OpenClip(clip);
    ASSERT_NE(file, nullptr);
    Release(file);
    const std::vector<uint8_t> placeholder = {0x06, 0x0E, 0x00, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D,
                                              0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00, 0x01, 0x00};
    // The placeholder's bytes are checked whole; the test does not interpret them.
    EXPECT_EQ(testtools::ReadBytes(proxy), placeholder);
    // Opened again while the tray program has not started: the placeholder is waited for, not
    // reported as a broken proxy nor made again.
    file = OpenClip(clip);
    ASSERT_NE(file, nullptr);
    Release(file);
    // The third open leaves the placeholder's bytes as they were.
    EXPECT_EQ(testtools::ReadBytes(proxy), placeholder);
}

TEST_F(ReadClip, BadProxyLeavesTheClipPlayingFromItsOwnFile) {
    if (!testtools::HaveTool("x264"))
        ORV_ORACLE_MISSING() << "x264 not on PATH";
    testtools::TempFolder folder;
    const std::string clip = WriteAvcCard(folder.Path());
    ASSERT_FALSE(clip.empty());
    const std::string proxy = folder.Path().string() + "/CONTENTS/PROXY/0003EF.MXF";
    // 5000 bytes of one value, which no proxy file holds.
    const std::vector<uint8_t> junk(5000, 0x42);
    testtools::WriteBytes(proxy, junk);
    RegWriteInt("UseProxy", 1);
    HRESULT hr = E_FAIL;
    void* file = OpenClip(clip, &hr);
    // The clip opens despite the bad proxy, and its picture below is the clip's own frame decoded
    // at half scale.
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(StreamCount(file), 1);
    void* video = Stream(file, 0);
    ASSERT_NE(video, nullptr);
    SfFrameRecord record{};
    std::vector<uint8_t> picture = ReadFrame(video, 0, 0.5, &record);
    const std::vector<uint8_t> stream = AvcStream(43);
    const std::vector<uint8_t> expected =
        ExpectedAvcRgb(stream, 0, PacketSizes(folder.Path().string() + "/a.264")[0], 43, record);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(picture == expected);
    Release(video);
    Release(file);
    // The bad proxy is neither replaced nor changed by the open and reads.
    EXPECT_EQ(testtools::ReadBytes(proxy), junk);
}

TEST_F(ReadClip, SlateStandsInForTheChosenFrame) {
    // SlateFlag 2 makes frame 1 a slate, while frame 0 keeps its own picture.
    RegWriteInt("SlateFlag", 2);
    Card card(DifCases[1]);
    void* file = OpenCard(card);
    ASSERT_NE(file, nullptr);
    void* video = Stream(file, 0);
    ASSERT_NE(video, nullptr);
    SfFrameRecord record{};
    std::vector<uint8_t> picture = ReadFrame(video, 1, 1.0, &record);
    // Code 2 is DifCases[1]'s format, the card's own.
    EXPECT_FALSE(picture == OracleRgb(card.Frames()[1], 2, record));
    picture = ReadFrame(video, 0, 1.0, &record);
    EXPECT_TRUE(picture == OracleRgb(card.Frames()[0], 2, record));
    // At an eighth of the size the frame itself is shown.
    picture = ReadFrame(video, 1, 0.125, &record);
    EXPECT_TRUE(picture == OracleRgb(card.Frames()[1], 2, record));
    Release(video);
    Release(file);
    RegWriteInt("SlateFlag", 0);
}

// Opens of the registry store's files (each read of a setting opens them) while work runs.
size_t StoreOpensDuring(const std::function<void()>& work) {
    // Non-blocking, so the read loop below stops once the queued events are drained instead of
    // waiting for more.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(inotify_add_watch(watch, vegas64test::RegistryFolder().Path().c_str(), IN_OPEN), 0);
    // Only opens during work are counted: the watch is set before and read after it.
    work();
    size_t opens = 0;
    alignas(inotify_event) char events[4096];
    // Each read may return several events; each takes sizeof(inotify_event) plus its name length,
    // which moves at to the next one.
    for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            opens += (event->mask & IN_OPEN) != 0;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    close(watch);
    return opens;
}

// What the settings say is taken when the clip is opened: reading its frames and sound asks the store
// nothing, and a change made meanwhile reaches the next clip opened, not the open one.
TEST_F(ReadClip, SettingsAreTakenWhenTheClipOpens) {
    // With SlateFlag 0 and AudioTracks 0 at the open, frame 1 is plain and the one sound stream is
    // the first pair.
    RegWriteInt("SlateFlag", 0);
    RegWriteInt("AudioTracks", 0);
    Card card(DifCases[4], 2);
    void* file = OpenCard(card);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(StreamCount(file), 2);
    void* video = Stream(file, 0);
    ASSERT_NE(video, nullptr);
    void* audio = Stream(file, 1);
    ASSERT_NE(audio, nullptr);
    // The token holds 100 stereo samples, as each read asks for.
    std::vector<int16_t> sound(200, 0);
    SfMemoryToken token{sound.data(), sound.size() * 2, sound.size() * 2, 0, 0};
    auto readSound = [&] {
        LONGLONG delivered = 0;
        EXPECT_EQ(
            CallSlot<HRESULT>(audio, 16, LONGLONG(0), static_cast<void*>(&token), LONGLONG(100), &delivered),
            S_OK);
        EXPECT_EQ(delivered, 100);
        // True when the first samples read are those of channels 0 and 1, the first pair.
        return sound[0] == card.Sound()[0][0] && sound[1] == card.Sound()[1][0];
    };
    SfFrameRecord record{};
    // Twelve frame reads over frames 0 to 2 and four sound reads: none of them may open the
    // store's files.
    const size_t opens = StoreOpensDuring([&] {
        for (int n = 0; n < 12; ++n)
            ReadFrame(video, n % 3, 1.0, &record);
        for (int n = 0; n < 4; ++n)
            readSound();
    });
    EXPECT_EQ(opens, 0u);
    // Changed while the clip is open: it keeps the slate off and the first pair chosen at its
    // opening.
    RegWriteInt("SlateFlag", 2);
    RegWriteInt("AudioTracks", 1);
    // Code 7 is DifCases[4]'s format, the card's own; frame 1 is still its plain decode.
    EXPECT_TRUE(ReadFrame(video, 1, 1.0, &record) == OracleRgb(card.Frames()[1], 7, record));
    EXPECT_TRUE(readSound()) << "the open clip's sound comes from the tracks chosen at its opening";
    Release(audio);
    Release(video);
    Release(file);
    // The next clip opened takes the new settings: frame 1 is the slate.
    file = OpenClip(card.Video());
    ASSERT_NE(file, nullptr);
    video = Stream(file, 0);
    ASSERT_NE(video, nullptr);
    // The clip opened after the change takes SlateFlag 2, so frame 1 is no longer its plain
    // decode.
    EXPECT_FALSE(ReadFrame(video, 1, 1.0, &record) == OracleRgb(card.Frames()[1], 7, record));
    Release(video);
    Release(file);
    // Put back at the end; TearDown resets SlateFlag through NeutralPictureSettings and
    // AudioTracks itself.
    RegWriteInt("SlateFlag", 0);
    RegWriteInt("AudioTracks", 0);
}

// What the plug-in shows and answers in words: its refusals and reports (its message boxes reach the
// standard error), the file's and streams' texts and values (slots 4 to 7) and the clip's
// metadata tags. One row a text.
TEST_F(ReadClip, TextsAndValuesThePluginGives) {
    // Three frames at 30000/1001 and 1920 x 1080, the numbers the expected rates and sizes below
    // are worked from.
    Card card(DifCases[0]); // 1080/59.94, three frames
    ASSERT_TRUE(card.Ok());
    // The clip XML supplies the user clip name, scene and take that the stream text and the
    // metadata tags give back.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<P2Main><ClipContent>"
                            "<ClipName>0001AB</ClipName><ClipMetadata><UserClipName>Harbour</UserClipName>"
                            "<Scenario><SceneNo.>12</SceneNo.><TakeNo.>3</TakeNo.></Scenario></ClipMetadata>"
                            "</ClipContent></P2Main>\n";
    std::filesystem::create_directories(card.Folder() + "/CONTENTS/CLIP");
    testtools::WriteBytes(card.Folder() + "/CONTENTS/CLIP/0001AB.xml",
                          std::vector<uint8_t>(xml.begin(), xml.end()));
    void* file = OpenCard(card);
    ASSERT_NE(file, nullptr);
    void* meta = nullptr;
    // The metadata object is held until the end of the value rows, then released with the file.
    ASSERT_EQ(CallSlot<HRESULT>(file, 22, &meta), S_OK);
    struct TextRow {
        const char* what;
        std::function<HRESULT(char16_t*)> ask;
        HRESULT result;
        const char16_t* text;
    };
    // Three frames at 30000/1001 last 1001000 units of 100 ns; 24 bits x 1920 x 1080 / 1000 = 49766.
    const TextRow texts[] = {
        {"file text 1", [&](char16_t* b) { return CallSlot<HRESULT>(file, 4, b, LONG(64), LONG(1)); }, S_OK,
         u"Quenlith MXF File"},
        {"file text 2", [&](char16_t* b) { return CallSlot<HRESULT>(file, 4, b, LONG(64), LONG(2)); }, S_OK,
         u"1001 KBytes/second"},
        {"stream 0 text 1",
         [&](char16_t* b) { return CallSlot<HRESULT>(file, 5, b, LONG(64), LONG(0), LONG(1)); }, S_OK,
         u"Harbour"},
        {"stream 0 text 2",
         [&](char16_t* b) { return CallSlot<HRESULT>(file, 5, b, LONG(64), LONG(0), LONG(2)); }, S_OK,
         u"1920x1080"},
        {"stream 0 text 3",
         [&](char16_t* b) { return CallSlot<HRESULT>(file, 5, b, LONG(64), LONG(0), LONG(3)); }, S_OK,
         u"49766 bytes/second"},
        {"VMIN", [&](char16_t* b) { return CallSlot<HRESULT>(meta, 6, Tag("VMIN"), b, LONG(64)); }, S_OK,
         u"Take 3"},
        {"VMAJ", [&](char16_t* b) { return CallSlot<HRESULT>(meta, 6, Tag("VMAJ"), b, LONG(64)); }, S_OK,
         u"Scene 12"},
        {"INAM", [&](char16_t* b) { return CallSlot<HRESULT>(meta, 6, Tag("INAM"), b, LONG(64)); }, S_OK,
         u"Harbour"},
    };
    for (const TextRow& row : texts) {
        char16_t buffer[64] = {};
        // Each buffer starts zeroed, so an answer that writes nothing compares as an empty string.
        EXPECT_EQ(row.ask(buffer), row.result) << row.what;
        EXPECT_EQ(std::u16string(buffer), row.text) << row.what;
    }
    char16_t buffer[64] = {};
    // File text 3 answers S_FALSE, and stream text for stream 1 E_UNEXPECTED: this card has no
    // stream 1.
    EXPECT_EQ(CallSlot<HRESULT>(file, 4, buffer, LONG(64), LONG(3)), S_FALSE);
    EXPECT_EQ(CallSlot<HRESULT>(file, 5, buffer, LONG(64), LONG(1), LONG(1)), E_UNEXPECTED);
    struct ValueRow {
        const char* what;
        // 6 and 7 select which file slot is called; type is passed as the slot's last argument.
        int slot; // 6: file values (type); 7: stream info (stream 0, type)
        LONG type;
        HRESULT result;
        std::vector<uint8_t> bytes;
    };
    // clang-format off
    const ValueRow values[] = {
        {"file value 1", 6, 1, S_OK, {0x28, 0x46, 0x0F, 0x00}},
        {"file value 5", 6, 5, S_OK, {0x28, 0x46, 0x0F, 0x00}},
        {"file value 2", 6, 2, S_FALSE, {0xEE, 0xEE, 0xEE, 0xEE}},
        {"stream info 1", 7, 1, S_OK, {'Q', 'N', 'L', 'T'}},
        {"stream info 2", 7, 2, S_OK, {0x66, 0xC2, 0x00, 0x00}},
        {"stream info 6", 7, 6, S_FALSE, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    // clang-format on
    for (const ValueRow& row : values) {
        // Four 0xEE bytes each time, so a row answering S_FALSE shows its buffer untouched.
        std::vector<uint8_t> bytes(4, 0xEE);
        void* buffer = bytes.data();
        // Slot 6 takes the buffer, its length and the type; slot 7 also takes stream 0 before the
        // type.
        const HRESULT hr = row.slot == 6 ? CallSlot<HRESULT>(file, 6, buffer, LONG(4), row.type)
                                         : CallSlot<HRESULT>(file, 7, buffer, LONG(4), LONG(0), row.type);
        EXPECT_EQ(hr, row.result) << row.what;
        EXPECT_EQ(bytes, row.bytes) << row.what;
    }
    // A frame read without a frame record is refused, as the frame-format call refuses one.
    void* video = Stream(file, 0);
    ASSERT_NE(video, nullptr);
    // A valid request and a token large enough for a full-size 24-bit picture, so the null record
    // is what gets the call refused.
    SfFrameRequest request{sizeof(SfFrameRequest), 0, 1.0};
    std::vector<uint8_t> picture(size_t(1920) * 1080 * 3);
    SfMemoryToken token{picture.data(), picture.size(), picture.size(), 0, 0};
    LONG bytes = 0;
    EXPECT_EQ(CallSlot<HRESULT>(video, 17, LONGLONG(0), static_cast<const void*>(&request),
                                static_cast<void*>(&token), static_cast<void*>(nullptr), &bytes),
              E_INVALIDARG);
    Release(video);
    Release(meta);
    Release(file);

    // Refusals and reports, as the standard error shows them: the plug-in's message boxes, and its log
    // lines with the debugger output sent there (a box shown once a process is still logged each time).
    struct ReportRow {
        const char* what;
        std::function<void()> act;
        const char* text;
    };
    // Two separate card folders, so the no-PROXY-folder row cannot remove the folder the proxy row
    // uses.
    testtools::TempFolder folder, proxyCard;
    const ReportRow reports[] = {
        {"file text 2 log",
         [&] {
             void* f = OpenCard(card);
             char16_t b[64];
             if (f) {
                 // Asking for file text 2 writes a log line naming the call and the text asked
                 // for.
                 CallSlot<HRESULT>(f, 4, b, LONG(64), LONG(2));
                 Release(f);
             }
         },
         "CReadFile::GetFileInfoText: SFFIO_FILE_TEXT_TOTALDATARATE"},
        {"stream info 6 log",
         [&] {
             void* f = OpenCard(card);
             uint8_t b[8];
             if (f) {
                 // Stream info 6, which answered S_FALSE above, logs a line naming it.
                 CallSlot<HRESULT>(f, 7, static_cast<void*>(b), LONG(8), LONG(0), LONG(6));
                 Release(f);
             }
         },
         "CReadFile::GetStreamInfo: SFFIO_STREAM_INFO_AVERAGEFRAMERATE"},
        {"proxy that does not decode",
         [&] {
             // The placeholder is finished (third byte 0x2B) with DIF frames that are not DIF.
             const std::string clip = WriteAvcCard(proxyCard.Path());
             // With proxies on, the open makes the placeholder, which is then overwritten below.
             RegWriteInt("UseProxy", 1);
             void* f = clip.empty() ? nullptr : OpenClip(clip);
             EXPECT_NE(f, nullptr);
             const std::string proxy = proxyCard.Path().string() + "/CONTENTS/PROXY/0003EF.MXF";
             // Three frames of 2000 zero bytes, each one indexed as 2000 bytes, so each frame is
             // the size the index gives but is not DIF data.
             mxftest::Bytes essence(3 * 2000, 0x00);
             mxftest::MxfBuilder garbage;
             garbage.HeaderPartition()
                 .Picture(0x02, 0x05, 0, 3)
                 .Index(2000)
                 .Essence(mxftest::DvEssenceKey, essence);
             // Opened for reading and writing, so the placeholder file is overwritten from its
             // start instead of being cut to nothing first.
             std::fstream out(proxy, std::ios::in | std::ios::out | std::ios::binary);
             out.write(reinterpret_cast<const char*>(garbage.bytes().data()),
                       std::streamsize(garbage.bytes().size()));
             out.close();
             if (f) {
                 void* v = Stream(f, 0);
                 SfFrameRecord record{};
                 HRESULT hr = S_OK;
                 if (v) {
                     // Frame 0 is read through the overwritten proxy: it answers S_FALSE and
                     // reports its frame and data size.
                     ReadFrame(v, 0, 1.0, &record, &hr);
                     EXPECT_EQ(hr, S_FALSE);
                     Release(v);
                 }
                 Release(f);
             }
             // Put back inside the row, so the rows after it open cards with proxies off.
             RegWriteInt("UseProxy", 0);
         },
         "Could not read frame from Quenlith Proxy MXF file (Frame 0 DataSize "},
        {"DV-PAL",
         [&] {
             // Code 6 at 25/1 writes a clip the plug-in refuses at open, with its own message.
             Card pal(ClipCase{6, 25, 1});
             HRESULT hr = S_OK;
             void* f = pal.Ok() ? OpenClip(pal.Video(), &hr) : nullptr;
             EXPECT_TRUE(pal.Ok());
             EXPECT_EQ(hr, E_FAIL);
             if (f)
                 Release(f);
         },
         "Consumer DV-PAL format: Not supported in 64-bit plugin"},
        {"frame that is not DIF",
         [&] {
             // The first frame's header block made to start with 00 instead of the header section's 1F.
             Card bad(DifCases[0]);
             std::vector<uint8_t> bytes = testtools::ReadBytes(bad.Video());
             const std::vector<uint8_t>& first = bad.Frames().at(0);
             // Found by the frame's first 80 bytes; the byte changed is the first byte of the
             // frame in the clip file.
             const auto at = std::search(bytes.begin(), bytes.end(), first.begin(), first.begin() + 80);
             ASSERT_NE(at, bytes.end());
             *at = 0x00;
             testtools::WriteBytes(bad.Video(), bytes);
             void* f = OpenClip(bad.Video());
             ASSERT_NE(f, nullptr);
             if (void* v = Stream(f, 0)) {
                 SfFrameRecord record{};
                 HRESULT hr = S_OK;
                 // The open still succeeds: the bad block is only found when frame 0 is decoded,
                 // which writes the report.
                 ReadFrame(v, 0, 1.0, &record, &hr);
                 Release(v);
             }
             Release(f);
         },
         "Bad compressed block? width = 1920, height = 1080, data = 00, 00, ixFrame = 0"},
        {"no PROXY folder",
         [&] {
             const std::string clip = WriteAvcCard(folder.Path());
             // The folder is removed after the card is written, so the clip is whole but has
             // nowhere for a proxy.
             std::filesystem::remove_all(folder.Path() / "CONTENTS" / "PROXY");
             RegWriteInt("UseProxy", 1);
             void* f = clip.empty() ? nullptr : OpenClip(clip);
             EXPECT_NE(f, nullptr);
             if (f)
                 Release(f);
             RegWriteInt("UseProxy", 0);
         },
         "Could not create proxy-- no PROXY folder in P2 Card folder?"},
    };
    for (const ReportRow& row : reports) {
        // The variable is set for each row's act and cleared after it, so the log lines reach the
        // standard error only while it is being captured.
        setenv("QUENLITH_DEBUG_OUTPUT", "1", 1);
        ::testing::internal::CaptureStderr();
        row.act();
        const std::string shown = ::testing::internal::GetCapturedStderr();
        unsetenv("QUENLITH_DEBUG_OUTPUT");
        // The text need only appear somewhere in what was shown; other lines around it are
        // allowed.
        EXPECT_NE(shown.find(row.text), std::string::npos) << row.what << ": " << shown;
    }
}

TEST_F(ReadClip, OpenThatFailsAnswersFailure) {
    testtools::TempFolder folder;
    const std::string path = folder.Path().string() + "/not.MXF";
    // 4096 bytes of one value, which no clip holds: the open fails and hands back no file.
    testtools::WriteBytes(path, std::vector<uint8_t>(4096, 0x11));
    HRESULT hr = S_OK;
    void* file = OpenClip(path, &hr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(file, nullptr);
    // A path with no file fails the same way.
    file = OpenClip(folder.Path().string() + "/missing.MXF", &hr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(file, nullptr);
}

// A damaged descriptor naming a stored width the format's frames cannot have (here 49104) leaves
// the clip at its format's display width: every picture the host sizes from the stream stays a
// picture of the format. A width the frames do have (the coded width) is kept.
TEST_F(ReadClip, StoredWidthOutsideTheFormatGivesTheFormatsWidth) {
    struct WidthCase {
        int code;
        uint32_t storedWidth;
        int width;
        int height;
    };
    // For code 1, 49104 is no width of the format and gives 1920, while 1280 (the coded width) is
    // kept; likewise 49104 and 960 for code 2. For code 8 a stored width of 0 gives 720.
    const WidthCase cases[] = {{1, 49104, 1920, 1080},
                               {1, 1280, 1280, 1080},
                               {2, 49104, 1280, 720},
                               {2, 960, 960, 720},
                               {8, 0, 720, 480}};
    for (const WidthCase& w : cases) {
        SCOPED_TRACE("code " + std::to_string(w.code) + ", stored width " + std::to_string(w.storedWidth));
        // Each case's code must be in DifCases: the found entry is used without checking for the
        // end.
        const ClipCase c = *std::find_if(std::begin(DifCases), std::end(DifCases),
                                         [&](const ClipCase& d) { return d.code == w.code; });
        Card card(c);
        ASSERT_TRUE(card.Ok());
        std::vector<uint8_t> bytes = testtools::ReadBytes(card.Video());
        // Two tag bytes and a two-byte length of 4, matched as the first item of this form in the
        // file, so the four value bytes that follow it are overwritten.
        const uint8_t item[] = {0x32, 0x03, 0x00, 0x04};
        const auto at = std::search(bytes.begin(), bytes.end(), std::begin(item), std::end(item));
        ASSERT_NE(at, bytes.end());
        for (int i = 0; i < 4; ++i)
            at[4 + i] = uint8_t(w.storedWidth >> (24 - 8 * i));
        testtools::WriteBytes(card.Video(), bytes);
        void* file = OpenCard(card);
        ASSERT_NE(file, nullptr);
        void* video = Stream(file, 0);
        ASSERT_NE(video, nullptr);
        SfFrameRecord record{};
        const std::vector<uint8_t> picture = ReadFrame(video, 0, 1.0, &record);
        EXPECT_EQ(record.header.biWidth, w.width);
        EXPECT_EQ(record.header.biHeight, w.height);
        // Every width here times 3 is a multiple of four (1920, 1280, 960 and 720 give 5760, 3840,
        // 2880 and 2160 bytes), so the rows need no padding.
        EXPECT_EQ(picture.size(), size_t(w.width) * 3 * size_t(record.header.biHeight));
        Release(video);
        Release(file);
    }
}

TEST_F(ReadClip, TimecodeBlockIsBurnedOnlyWhereAndWhenAsked) {
    Card card(DifCases[0]);
    ASSERT_TRUE(card.Ok());
    // BurnTimecode is set before the open, since settings are taken when the clip opens.
    RegWriteInt("BurnTimecode", 1);
    void* file = OpenClip(card.Video());
    ASSERT_NE(file, nullptr);
    void* video = Stream(file, 0);
    ASSERT_NE(video, nullptr);
    for (double scale : {1.0, 0.25, 0.125}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        SfFrameRecord record{};
        const std::vector<uint8_t> picture = ReadFrame(video, 1, scale, &record);
        std::vector<uint8_t> expected(record.imageSize, 0xA5);
        std::vector<uint8_t> scratch(ScratchBufferBytes);
        const DecompressPictureRequest oracle{.outWidth = record.header.biWidth,
                                              .outHeight = record.header.biHeight,
                                              .outBitCount = 24,
                                              .out = expected.data(),
                                              .outSize = expected.size(),
                                              .inHeight = FrameHeightTable[1],
                                              .frame = card.Frames()[1].data(),
                                              .frameLength = card.Frames()[1].size(),
                                              .scratch = scratch.data(),
                                              .scratchSize = scratch.size(),
                                              .maxQuality = 1};
        ASSERT_GE(QuenlithDecompressPicture(oracle), 0);
        const int width = record.header.biWidth, height = record.header.biHeight;
        // Row positions use the record's stride, which includes any padding.
        const size_t stride = size_t(record.stride);
        // The block: memory rows height / 4 on (bottom-up), 160 columns about the centre.
        size_t outside = 0, white = 0;
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x) {
                const size_t at = size_t(row) * stride + size_t(x) * 3;
                // A box 40 rows high and 160 wide about the centre, starting a quarter of the way
                // up the memory rows: at 1920 x 1080, rows 270 to 309 and columns 880 to 1039.
                const bool inBlock =
                    row >= height / 4 && row < height / 4 + 40 && x >= width / 2 - 80 && x < width / 2 + 80;
                if (inBlock)
                    white += picture[at] == 255 && picture[at + 1] == 255 && picture[at + 2] == 255;
                else
                    outside += std::memcmp(&picture[at], &expected[at], 3) != 0;
            }
        // Outside the box the picture is the codec's own decode, so the block changes nothing but
        // its box.
        EXPECT_EQ(outside, 0u);
        // An eighth of the size is too small for it.
        if (scale == 0.125)
            EXPECT_EQ(white, 0u);
        else
            EXPECT_GT(white, 100u);
    }
    Release(video);
    Release(file);
    // With BurnTimecode off, the next clip opened gives frame 1 as its plain decode.
    RegWriteInt("BurnTimecode", 0);
    file = OpenClip(card.Video());
    ASSERT_NE(file, nullptr);
    video = Stream(file, 0);
    ASSERT_NE(video, nullptr);
    SfFrameRecord record{};
    const std::vector<uint8_t> plain = ReadFrame(video, 1, 1.0, &record);
    EXPECT_TRUE(plain == OracleRgb(card.Frames()[1], 1, record));
    Release(video);
    Release(file);
}

TEST_F(ReadClip, QualityBorderColourFollowsTheSettings) {
    struct BorderCase {
        int blocky, green, firstAC;
        uint8_t red, greenValue;
    };
    // clang-format off
    const BorderCase cases[] = {
        {0, 0, 0, 0, 0}, {0, 1, 0, 0, 255}, {0, 0, 1, 255, 255}, {1, 0, 0, 255, 0},
    };
    // clang-format on
    Card card(DifCases[1]);
    ASSERT_TRUE(card.Ok());
    RegWriteInt("MarkFrame", 1);
    for (const BorderCase& c : cases) {
        // The trace names the case by its three settings, for example "010" for Green alone.
        SCOPED_TRACE(std::to_string(c.blocky) + std::to_string(c.green) + std::to_string(c.firstAC));
        // Each case sets all three settings before its own open, so no setting carries over from
        // the case before it.
        RegWriteInt("Blocky", c.blocky);
        RegWriteInt("Green", c.green);
        RegWriteInt("FirstAC", c.firstAC);
        void* file = OpenClip(card.Video());
        ASSERT_NE(file, nullptr);
        void* video = Stream(file, 0);
        ASSERT_NE(video, nullptr);
        SfFrameRecord record{};
        const std::vector<uint8_t> picture = ReadFrame(video, 0, 1.0, &record);
        // Blocky and FirstAC pictures are not the full decode: only their border is checked.
        const std::vector<uint8_t> expected =
            c.blocky == 0 && c.firstAC == 0 ? OracleRgb(card.Frames()[0], 2, record) : std::vector<uint8_t>();
        const BorderCheck check = CheckBorder(picture, expected, record, c.greenValue, c.red);
        EXPECT_EQ(check.wrongBorder, 0u);
        EXPECT_EQ(check.wrongInside, 0u);
        Release(video);
        Release(file);
    }
    // MarkFrame stays on across the cases and is cleared with the others after the loop.
    for (const char* name : {"MarkFrame", "Blocky", "Green", "FirstAC"})
        RegWriteInt(name, 0);
}

TEST_F(ReadClip, Yuv10MarkChangesOnlyLumaInItsBox) {
    RegWriteInt("Yuv10BitMode", 1);
    // The luma mark is drawn on v210 pictures, so both settings are on; TearDown resets them.
    RegWriteInt("YuvMarkMode", 1);
    Card card(DifCases[1]);
    void* file = OpenCard(card);
    ASSERT_NE(file, nullptr);
    void* video = Stream(file, 0);
    ASSERT_NE(video, nullptr);
    SfFrameRecord record{};
    const std::vector<uint8_t> picture = ReadFrame(video, 0, 1.0, &record);
    const int width = record.header.biWidth, height = record.header.biHeight;
    std::vector<uint8_t> yuy2(size_t(width) * 2 * size_t(height));
    std::vector<uint8_t> scratch(ScratchBufferBytes);
    const DecompressPictureRequest oracle{.outWidth = width,
                                          .outHeight = height,
                                          .outBitCount = 16,
                                          .out = yuy2.data(),
                                          .outSize = yuy2.size(),
                                          .inHeight = FrameHeightTable[2],
                                          .frame = card.Frames()[0].data(),
                                          .frameLength = card.Frames()[0].size(),
                                          .scratch = scratch.data(),
                                          .scratchSize = scratch.size(),
                                          .yuy2 = 1,
                                          .maxQuality = 1};
    ASSERT_GE(QuenlithDecompressPicture(oracle), 0);
    // The expected frame without the mark, in the same v210 layout as the picture, so the two are
    // compared sample by sample.
    const std::vector<uint8_t> plain = PackV210(yuy2, width, height);
    ASSERT_EQ(picture.size(), plain.size());
    // Sample by sample: the mark (rows 39 to 48, columns 40 to 104) sets luma to 0 or 1023 only.
    const size_t rowBytes = size_t(width + 5) / 6 * 16;
    size_t marked = 0, wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int g = 0; g < (width + 5) / 6; ++g)
            for (int i = 0; i < 12; ++i) {
                // Sample i of a group lies in word i / 3, at bit 10 * (i % 3): i = 5 is bits 20 to
                // 29 of word 1, Y2.
                const size_t at = size_t(y) * rowBytes + size_t(g) * 16 + size_t(i / 3) * 4;
                auto sample = [&](const std::vector<uint8_t>& v) {
                    const uint32_t word = uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 |
                                          uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
                    return word >> (10 * (i % 3)) & 0x3FF;
                };
                const uint32_t got = sample(picture), want = sample(plain);
                if (got == want)
                    continue;
                // Samples 1, 3, 5, 7, 9, 11 of a group are the luma of pixels 0 to 5.
                const bool luma = i % 2 == 1;
                // Pixel of a luma sample: i = 1, 3, 5, 7, 9, 11 give pixels 0 to 5 of the group.
                // For chroma samples x is worked out but not used, as luma is false.
                const int x = 6 * g + i / 2;
                const bool inBox = y >= 39 && y <= 48 && x >= 40 && x <= 104;
                // Any other difference, chroma or outside the box or a luma value other than 0 or
                // 1023, counts as wrong.
                if (luma && inBox && (got == 0 || got == 1023))
                    ++marked;
                else
                    ++wrong;
            }
    EXPECT_EQ(wrong, 0u);
    // More than 200 marked samples show the mark was drawn at all, not only that nothing else
    // changed.
    EXPECT_GT(marked, 200u);
    RegWriteInt("YuvMarkMode", 0);
    Release(video);
    Release(file);
}

TEST_F(ReadClip, AvcIntraV210RowsMatchAPlainPackingOfTheDecodersPlanes) {
    if (!testtools::HaveTool("x264"))
        ORV_ORACLE_MISSING() << "x264 not on PATH";
    RegWriteInt("Yuv10BitMode", 1);
    // 4:2:0 (class 50) and 4:2:2 (class 100).
    // clang-format off
    const AvcCase cases[] = {{36, 0x21, 0x08, 720}, {43, 0x31, 0x09, 720}, {38, 0x31, 0x01, 1080}};
    // clang-format on
    for (const AvcCase& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        testtools::TempFolder folder;
        const std::string clip = WriteAvcClip(folder.Path(), "VIDEO/0002CD.MXF", c, 30000, 1001);
        ASSERT_FALSE(clip.empty());
        const std::vector<uint8_t> stream = AvcStream(c.code);
        const std::vector<uint32_t> sizes = PacketSizes(folder.Path().string() + "/a.264");
        ASSERT_EQ(sizes.size(), 2u);
        void* file = OpenClip(clip);
        ASSERT_NE(file, nullptr);
        void* video = Stream(file, 0);
        ASSERT_NE(video, nullptr);
        SfFrameRecord record{};
        const std::vector<uint8_t> picture = ReadFrame(video, 1, 1.0, &record);
        EXPECT_EQ(record.header.biCompression, 0x30313276u); // v210
        std::vector<uint8_t> planes(16 << 20);
        // The decoder's own planes of frame 1, the second packet, at full size; the expected
        // picture packs them directly, with no 8-bit step.
        const AvcDecodeResult decoded =
            DecodeAvcIntraFrame(stream.data() + sizes[0], sizes[1], planes.data(), planes.size(), c.code);
        ASSERT_TRUE(decoded.Ok()) << AvcDecodeStatusText(decoded.status);
        const AvcPicture& p = decoded.picture;
        ASSERT_EQ(p.width, record.header.biWidth);
        ASSERT_EQ(p.height, record.header.biHeight);
        const uint16_t* cb = p.Cb();
        const uint16_t* cr = p.Cr();
        // 4:2:0 planes have half as many chroma rows as luma rows, so row y takes chroma row y /
        // 2; 4:2:2 planes take row y.
        const bool halfHeight = p.layout == AvcChromaLayout::Yuv420;
        const std::vector<uint8_t> expected = PackV210Samples(p.width, p.height, [&](int kind, int x, int y) {
            if (kind == 0)
                return int(p.Luma()[size_t(y) * size_t(p.width) + size_t(x)]);
            // Chroma is half width either way, so pixels x and x + 1 of an even x share sample x /
            // 2; v210 packs only even pixels' chroma, which are the ones this reads.
            const size_t at = size_t(halfHeight ? y / 2 : y) * size_t(p.ChromaWidth()) + size_t(x / 2);
            return int(kind == 1 ? cb[at] : cr[at]);
        });
        EXPECT_TRUE(picture == expected);
        Release(video);
        Release(file);
    }
}

TEST_F(ReadClip, CompareFormatAnswersWhetherTheRecordWasTheStreamsAndRefillsIt) {
    Card card(DifCases[1]);
    void* file = OpenCard(card);
    ASSERT_NE(file, nullptr);
    void* video = Stream(file, 0);
    ASSERT_NE(video, nullptr);
    SfFormatRecord own{};
    // Video slot 13 fills the stream's own format; its width of 1280 is code 2's picture.
    ASSERT_EQ(CallSlot<HRESULT>(video, 13, static_cast<void*>(&own)), S_OK);
    EXPECT_EQ(own.video.header.biWidth, 1280);
    struct Change {
        const char* what;
        void (*apply)(SfFormatRecord&);
        HRESULT answer;
    };
    // Each change is to a field of the format: an unchanged record answers S_OK, any of the three
    // changes S_FALSE.
    const Change changes[] = {
        {"none", [](SfFormatRecord&) {}, S_OK},
        {"rate", [](SfFormatRecord& r) { r.video.frameRate = 25.0; }, S_FALSE},
        {"width", [](SfFormatRecord& r) { r.video.header.biWidth = 640; }, S_FALSE},
        {"bits", [](SfFormatRecord& r) { r.video.header.biBitCount = 32; }, S_FALSE},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        SfFormatRecord record = own;
        change.apply(record);
        // The reserved bytes are set to 0x5A too, and must come back as in the stream's own
        // record.
        std::memset(record.reserved3, 0x5A, sizeof record.reserved3);
        EXPECT_EQ(CallSlot<HRESULT>(video, 14, static_cast<void*>(&record)), change.answer);
        // Whatever the answer, the record is refilled with the stream's own format, reserved bytes
        // included.
        EXPECT_EQ(std::memcmp(&record, &own, sizeof own), 0);
    }
    // A null record is refused rather than compared.
    EXPECT_EQ(CallSlot<HRESULT>(video, 14, static_cast<void*>(nullptr)), E_INVALIDARG);
    Release(video);
    Release(file);
}

TEST_F(ReadClip, DuplicateIsAnUnopenedCopyThatOpensAndReadsAlike) {
    // Code 3 at 25/1 with one pair, so the copy must give the same two streams.
    Card card(DifCases[2], 1);
    void* file = OpenCard(card);
    ASSERT_NE(file, nullptr);
    void* copy = nullptr;
    // Slot 8 gives a copy of the file object, which the test releases separately.
    ASSERT_EQ(CallSlot<HRESULT>(file, 8, &copy), S_OK);
    ASSERT_NE(copy, nullptr);
    // The copy is not open yet: slot 10 answers S_FALSE until slot 11 opens it.
    EXPECT_EQ(CallSlot<HRESULT>(copy, 10), S_FALSE);
    char16_t path[512] = {};
    // Slot 13 gives the copy's path, which is the original's, as its wide form.
    ASSERT_EQ(CallSlot<HRESULT>(copy, 13, static_cast<char16_t*>(path), LONG(512)), S_OK);
    EXPECT_EQ(std::u16string(path), Wide(card.Video()));
    ASSERT_EQ(CallSlot<HRESULT>(copy, 11), S_OK);
    EXPECT_EQ(CallSlot<HRESULT>(copy, 10), S_OK);
    EXPECT_EQ(StreamCount(copy), StreamCount(file));
    void* video = Stream(file, 0);
    void* copyVideo = Stream(copy, 0);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(copyVideo, nullptr);
    // The copy's streams are objects of their own, not shared with the original.
    EXPECT_NE(video, copyVideo);
    SfFrameRecord record{}, copyRecord{};
    const std::vector<uint8_t> picture = ReadFrame(video, 2, 0.5, &record);
    EXPECT_TRUE(ReadFrame(copyVideo, 2, 0.5, &copyRecord) == picture);
    // The copy gone, the original reads on.
    Release(copyVideo);
    // Releasing the copy drops its last reference, and the original's stream keeps reading the
    // same picture after.
    EXPECT_EQ(Release(copy), 0u);
    EXPECT_TRUE(ReadFrame(video, 2, 0.5, &record) == picture);
    // A null place for the copy is refused.
    EXPECT_EQ(CallSlot<HRESULT>(file, 8, static_cast<void**>(nullptr)), E_INVALIDARG);
    Release(video);
    Release(file);
}

} // namespace
