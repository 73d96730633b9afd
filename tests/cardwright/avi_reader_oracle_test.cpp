// The AVI reader against ffmpeg: AVIs of our own AVI writer (self-contained and reference frames,
// with and without sound, one past 4 GiB) and AVIs made by ffmpeg (its DV encoder under our FOURCC
// and as plain dvsd, and long ones that go on in AVIX segments) read back frame by frame equal to
// ffmpeg's stream copy, and their sound equal to ffmpeg's s16le copy of what lies before the last
// frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "oracle_skip.h"
#include "AviReader.h"
#include "AviWriter.h"
#include "CardAudio.h"
#include "ProxyCodec.h"
#include "ReferenceBlock.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "video_format.h"

namespace {

using testtools::DifFrames;
using testtools::HaveTool;
using testtools::Quote;
using testtools::ReadBytes;
using testtools::RunCommand;
using testtools::TempFolder;
using testtools::WriteBytes;
using Bytes = std::vector<uint8_t>;

constexpr size_t FrameBuffer = 1 << 20;

// What the reader gives for a whole file: each frame's hash (and the frames themselves when asked),
// and the sound of channels 1 and 2 interleaved again.
// The Adler-32 of a frame, as ffmpeg's framehash prints it: cheap enough for gigabytes of frames
// also in the sanitized build, where a cryptographic hash of every frame took minutes.
std::string Adler32Hex(const uint8_t* data, size_t n) {
    constexpr uint32_t Base = 65521;
    constexpr size_t Run = 5552; // the longest run whose sums cannot overflow 32 bits
    uint32_t a = 1, b = 0;
    while (n > 0) {
        const size_t run = std::min(n, Run);
        for (size_t i = 0; i < run; ++i) {
            a += data[i];
            b += a;
        }
        a %= Base, b %= Base;
        data += run, n -= run;
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08x", (b << 16) | a);
    return text;
}

struct ReadBack {
    int result = -1;
    DWORD frames = 0;
    int second = 0;
    std::vector<std::string> hashes;
    Bytes video;
    Bytes sound;
};

ReadBack ReadWithOurReader(const std::string& path, bool keepVideo) {
    ReadBack r;
    std::array<Bytes, 2> channels;
    const CardAudioWriter previous =
        SetCardAudioWriter([&](int channel, const uint8_t* data, uint32_t bytes) {
            if (channel < 2)
                channels[size_t(channel)].insert(channels[size_t(channel)].end(), data, data + bytes);
        });
    r.result = AviOpen(path.c_str(), r.frames, r.second);
    if (r.result == AviOpenOk) {
        Bytes buffer(FrameBuffer);
        std::string zeroHash;
        size_t zeroLength = 0;
        for (DWORD i = 0; i < r.frames; ++i) {
            const DWORD n = AviReadFrame(buffer.data(), buffer.size());
            if (n == 0) {
                ADD_FAILURE() << "frame " << i << " not read";
                break;
            }
            // Long runs of zero frames (the sparse file) are hashed once.
            const bool zero = buffer[0] == 0 && std::memcmp(buffer.data(), buffer.data() + 1, n - 1) == 0;
            if (zero && zeroLength == n) {
                r.hashes.push_back(zeroHash);
            } else {
                r.hashes.push_back(Adler32Hex(buffer.data(), n));
                if (zero)
                    zeroHash = r.hashes.back(), zeroLength = n;
            }
            if (keepVideo)
                r.video.insert(r.video.end(), buffer.begin(), buffer.begin() + n);
        }
    }
    AviClose();
    SetCardAudioWriter(previous);
    EXPECT_EQ(channels[0].size(), channels[1].size());
    for (size_t i = 0; i + 1 < channels[0].size(); i += 2) {
        r.sound.insert(r.sound.end(),
                       {channels[0][i], channels[0][i + 1], channels[1][i], channels[1][i + 1]});
    }
    return r;
}

// ffmpeg's per-packet Adler-32 of the video stream copy.
std::vector<std::string> FfmpegFrameHashes(const std::string& path) {
    std::istringstream lines(RunCommand("ffmpeg -hide_banner -v error -i " + Quote(path) +
                                        " -map 0:v -c copy -f framehash -hash adler32 - 2>/dev/null"));
    std::vector<std::string> hashes;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.rfind(',');
        hashes.push_back(line.substr(comma + 2));
    }
    return hashes;
}

class AviReaderOracle : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe"})
            if (!HaveTool(tool))
                ORV_ORACLE_MISSING() << tool << " not on PATH";
    }

    // Our reader against ffmpeg's copies. Small files are compared byte for byte through rawvideo,
    // large ones frame by frame through the hashes.
    void ExpectSameAsFfmpeg(const std::string& path, bool small, bool sound) {
        const ReadBack ours = ReadWithOurReader(path, small);
        ASSERT_EQ(ours.result, AviOpenOk) << AviOpenResultText(ours.result);
        const std::vector<std::string> theirs = FfmpegFrameHashes(path);
        ASSERT_EQ(ours.frames, theirs.size());
        ASSERT_EQ(ours.hashes.size(), theirs.size());
        for (size_t i = 0; i < theirs.size(); ++i)
            ASSERT_EQ(ours.hashes[i], theirs[i]) << "frame " << i;
        const std::string video = m_folder.File("video.raw"), audio = m_folder.File("audio.raw");
        int status = 1;
        if (small) {
            RunCommand("ffmpeg -hide_banner -v error -y -i " + Quote(path) +
                           " -map 0:v -c copy -f rawvideo " + Quote(video) + " 2>&1",
                       &status);
            ASSERT_EQ(status, 0);
            EXPECT_TRUE(ReadBytes(video) == ours.video) << "frames differ from ffmpeg's stream copy";
        }
        if (!sound) {
            EXPECT_TRUE(ours.sound.empty());
            return;
        }
        RunCommand("ffmpeg -hide_banner -v error -y -i " + Quote(path) + " -map 0:a -c copy -f s16le " +
                       Quote(audio) + " 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
        // All of it, the sound ffmpeg puts after the last frame included.
        const Bytes expected = ReadBytes(audio);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ours.sound.size(), expected.size());
        EXPECT_TRUE(ours.sound == expected) << "sound differs from ffmpeg's s16le copy";
    }

    TempFolder m_folder;
};

Bytes SoundChunk(int i, size_t pairs) {
    Bytes b(pairs * 4);
    for (size_t k = 0; k < pairs; ++k) {
        const uint16_t l = uint16_t(i * 3000 + int(k)), r = uint16_t(0x8000 ^ l);
        b[4 * k] = uint8_t(l), b[4 * k + 1] = uint8_t(l >> 8), b[4 * k + 2] = uint8_t(r),
              b[4 * k + 3] = uint8_t(r >> 8);
    }
    return b;
}

// A reference frame of the converter's kind: a proxy picture of a gradient that moves with i, then
// the block naming frame i of a clip.
Bytes ReferenceFrame(int i) {
    const int width = 160, height = 135;
    Bytes picture(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                picture[(size_t(y) * width + size_t(x)) * 4 + size_t(c)] = uint8_t(x * (c + 1) + y + i * 9);
    Bytes frame(ProxyMaxFrameLength(width, height) + ReferenceBlockBytes);
    const uint32_t proxy = EncodeProxyWithWorkers(frame.data(), frame.size() - ReferenceBlockBytes,
                                                  picture.data(), width, height, 4, 1, 480000, 1);
    const uint8_t tail[4] = {0, 0, 0, 0};
    const size_t length = PackReferenceBlock(frame.data(), frame.size(), proxy, 32768 + uint64_t(i) * 480000,
                                             "/card/CONTENTS/VIDEO/0001AA.MXF", tail);
    frame.resize(length);
    return frame;
}

// Our writer, self-contained DVCPRO HD frames and reference frames, each with and without sound.
// A small nominal frame size makes segments of a few frames, so the reader crosses AVIX segments.
TEST_F(AviReaderOracle, OurWriterSelfContainedAndReferenceWithAndWithoutSound) {
    const auto dif = DifFrames(3);
    ASSERT_EQ(dif.size(), 3u);
    for (bool reference : {false, true}) {
        for (bool silent : {false, true}) {
            SCOPED_TRACE(std::string(reference ? "reference" : "self-contained") +
                         (silent ? " silent" : " sound"));
            const std::string path = m_folder.File("ours.avi");
            const int frames = 17;
            ASSERT_TRUE(
                AviWriterOpen(path.c_str(), frames, 1, 25, 16.0f / 9, "/card/CONTENTS/VIDEO/0001AA.MXF", 0,
                              testtools::VideoFormat(1440, 1080, "QNLT", avi::SegmentDataLimit / 5), silent));
            for (int i = 0; i < frames; ++i) {
                if (!silent) {
                    const Bytes sound = SoundChunk(i, 1920);
                    ASSERT_TRUE(AviWriteAudioChunk(MakeFourCC('0', '1', 'w', 'b'), sound.data(),
                                                   DWORD(sound.size())));
                }
                const Bytes frame = reference ? ReferenceFrame(i) : dif[size_t(i % 3)];
                ASSERT_TRUE(AviWriteVideoFrame(frame.data(), DWORD(frame.size())));
            }
            ASSERT_TRUE(AviWriterClose());
            DWORD count = 0;
            int second = 0;
            ASSERT_EQ(AviOpen(path.c_str(), count, second), AviOpenOk);
            EXPECT_EQ(second, 1);
            EXPECT_STREQ(AviVideo().fccHandler, "QNLT");
            AviClose();
            ExpectSameAsFfmpeg(path, true, !silent);
        }
    }
}

// Past 4 GiB: the frames between the first and the last are zero, which the writer leaves as holes.
TEST_F(AviReaderOracle, OurWriterSparseFilePastFourGiB) {
    const auto dif = DifFrames(3);
    ASSERT_EQ(dif.size(), 3u);
    const DWORD frameSize = DWORD(dif[0].size());
    const int frames = int((int64_t(4) << 30) / frameSize) + 50;
    const std::string path = m_folder.File("big.avi");
    const Bytes zero(frameSize, 0);
    ASSERT_TRUE(AviWriterOpen(path.c_str(), DWORD(frames), 1, 25, 16.0f / 9, "BIG.MXF", 0,
                              testtools::VideoFormat(1440, 1080, "QNLT", frameSize), true));
    for (int i = 0; i < frames; ++i) {
        const uint8_t* data = i == 0 ? dif[0].data() : i == frames - 1 ? dif[1].data() : zero.data();
        ASSERT_TRUE(AviWriteVideoFrame(data, frameSize)) << i;
    }
    ASSERT_TRUE(AviWriterClose());
    ASSERT_GT(std::stoll(RunCommand("stat -c %s " + Quote(path))), int64_t(4) << 30);
    ExpectSameAsFfmpeg(path, false, false);
}

// ffmpeg's DV encoder: DVCPRO HD under our FOURCC and plain dvsd, with sound.
TEST_F(AviReaderOracle, FfmpegEncodedQnltAndDvsd) {
    struct Case {
        const char* name;
        const char* source;
        const char* options;
    };
    const Case cases[] = {
        {"qnlt", "testsrc2=size=1440x1080:rate=25",
         "-pix_fmt yuv422p -c:v dvvideo -vtag QNLT -strict unofficial"},
        {"dvsd", "testsrc2=size=720x576:rate=25", "-pix_fmt yuv420p -c:v dvvideo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_folder.File(std::string(c.name) + ".avi");
        int status = 1;
        RunCommand(std::string("ffmpeg -hide_banner -v error -y -f lavfi -i ") + c.source +
                       " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.6 " + c.options +
                       " -c:a pcm_s16le -ac 2 " + Quote(path) + " 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
        ExpectSameAsFfmpeg(path, true, true);
    }
}

// Long ffmpeg AVIs go on in AVIX segments past 1 GiB: made by stream copy of ffmpeg-encoded DIF
// frames, under our FOURCC and as dvsd.
TEST_F(AviReaderOracle, FfmpegAvixSegments) {
    struct Case {
        int format;
        const char* options;
    };
    const Case cases[] = {{3, "-vtag QNLT -strict unofficial"}, {6, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const auto dif = DifFrames(c.format);
        ASSERT_EQ(dif.size(), 3u);
        Bytes three;
        for (const Bytes& f : dif)
            three.insert(three.end(), f.begin(), f.end());
        const std::string source = m_folder.File("three.dif"), path = m_folder.File("long.avi");
        WriteBytes(source, three);
        const int loops = int((int64_t(1) << 30) / int64_t(three.size())) + 20;
        int status = 1;
        RunCommand("ffmpeg -hide_banner -v error -y -stream_loop " + std::to_string(loops) + " -f dv -i " +
                       Quote(source) +
                       " -f lavfi -i sine=sample_rate=48000 -shortest -map 0:v -map 1:a -c:v copy " +
                       c.options + " -c:a pcm_s16le -ac 2 " + Quote(path) + " 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
        DWORD frames = 0;
        int second = 0;
        ASSERT_EQ(AviOpen(path.c_str(), frames, second), AviOpenOk);
        AviClose();
        EXPECT_EQ(second, 1) << "the file has no AVIX segment";
        ExpectSameAsFfmpeg(path, false, true);
        std::remove(path.c_str());
    }
}

} // namespace
