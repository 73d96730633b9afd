// The video stream's pictures and start times against the outside tools: ffmpeg's decode of the
// same frames and ffprobe's reading of their timecode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "video_test_support.h"

using namespace vegas32test;

namespace {

// The codec's conversion of one 8-bit Y, Cb, Cr sample to B, G, R (its BT.601 colour sums).
void ColourSums(int y, int cb, int cr, double bgr[3]) {
    const int ys = (((y - 128) * 29 + 3216) >> 5) * 74, cbt = cb - 128, crt = cr - 128;
    bgr[0] = std::clamp((cbt * 129 + ys + 32) >> 6, 0, 255);
    bgr[1] = std::clamp((crt * -52 + ys + cbt * -25 + 32) >> 6, 0, 255);
    bgr[2] = std::clamp((crt * 102 + ys + 32) >> 6, 0, 255);
}

} // namespace

// At full size the picture is ffmpeg's decode of the same frame, turned into RGB by the codec's own
// colour sums: coded widths through "Native", so neither picture is resampled. A picture from the
// wrong frame, rows or chroma falls far below these bounds, and its mean moves.
TEST_F(VideoStream, FullSizePictureIsFfmpegsDecode) {
    // The bounds are about 1 dB under what is measured: the chroma of 4:2:2 and 4:1:1 pictures is
    // spread over the pixels a little differently by the two decoders.
    struct Case {
        int code;
        int native;
        double psnr;
    } cases[] = {{8, 0, 33.0}, {1, 1, 34.8}, {4, 1, 33.7}, {9, 0, 28.9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        SaveSettings(c.native, 0, 1);
        auto clip = MakeClip(c.code, 3, ClipXml("", "16:9"));
        ASSERT_TRUE(clip);
        Stream stream(clip->video);
        auto frame = stream.Read(2);
        ASSERT_TRUE(frame);
        const size_t w = size_t(frame->first.biWidth), h = size_t(frame->first.biHeight);
        WriteBytes(clip->folder.File("f.dv"), clip->frames[2]);
        int status = 0;
        RunCommand("ffmpeg -hide_banner -loglevel error -y -f dv -i " + Quote(clip->folder.File("f.dv")) +
                       " -frames:v 1 -pix_fmt yuv444p -f rawvideo " + Quote(clip->folder.File("f.yuv")),
                   &status);
        ASSERT_EQ(status, 0);
        const std::vector<uint8_t> planes = ReadBytes(clip->folder.File("f.yuv"));
        ASSERT_EQ(planes.size(), w * h * 3) << w << "x" << h;
        double squares = 0, sum = 0;
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                const size_t at = y * w + x;
                double bgr[3];
                ColourSums(planes[at], planes[w * h + at], planes[2 * w * h + at], bgr);
                const uint8_t* got = frame->second.data() + ((h - 1 - y) * w + x) * 3; // rows bottom first
                for (int k = 0; k < 3; ++k) {
                    const double d = got[k] - bgr[k];
                    squares += d * d;
                    sum += d;
                }
            }
        const double count = double(w * h * 3);
        const double psnr = 10.0 * std::log10(255.0 * 255.0 / std::max(squares / count, 1e-9));
        std::printf("code %d: PSNR %.2f dB, mean %.3f\n", c.code, psnr, sum / count);
        EXPECT_GT(psnr, c.psnr);
        EXPECT_LT(std::abs(sum / count), 0.4);
    }
}

// The start time from the first frame's DV timecode pack, which ffprobe reads as the clip's timecode.
TEST_F(VideoStream, StartTimeFromTheDvPack) {
    if (!HaveTool("ffprobe"))
        ORV_ORACLE_MISSING() << "ffprobe not on PATH";
    struct Case {
        int code;
        DifTimecodeState timecode;
        const char* probed;
        int64_t start; // 100 ns
        int64_t end;
    } cases[] = {
        // 25 frames a second: 10:00:00 + 12/25 s; the end two frames on.
        {7, Timecode(10, 0, 0, 12), "10:00:00:12", 360004800000, 360004800000 + 800000},
        // 30000/1001 without drop frame: (1 h 2 min 3 s + 4/30 s) x 1.001.
        {8, Timecode(1, 2, 3, 4, false), "01:02:03:04", 37268564666, 37268564666 + 667333},
        // With drop frame the count is taken as it stands.
        {8, Timecode(1, 2, 3, 4, true), "01:02:03;04", 37231333333, 37231333333 + 667333},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probed);
        auto clip = MakeClip(c.code, 3, ClipXml("", "16:9"), c.timecode);
        ASSERT_TRUE(clip);
        if (c.timecode.dropFrame) {
            // The writer stamps its frames without the flag: the first frame's packs get it here.
            std::vector<uint8_t> bytes = ReadBytes(clip->video);
            for (size_t sequence = 0; sequence < clip->frames[0].size() / 12000; ++sequence)
                for (size_t block = 0; block < 2; ++block)
                    for (size_t pack = 0; pack < 6; ++pack) {
                        const size_t at = sequence * 12000 + 80 + 80 * block + 6 + 8 * pack;
                        if (clip->frames[0][at] == 0x13) {
                            clip->frames[0][at + 1] |= 0x40;
                            bytes[32768 + at + 1] |= 0x40;
                        }
                    }
            WriteBytes(clip->video, bytes);
        }
        WriteBytes(clip->folder.File("f.dv"), clip->frames[0]);
        const std::string probed =
            RunCommand("ffprobe -v error -show_entries stream_tags=timecode:format_tags=timecode -of "
                       "default=nw=1:nk=1 " +
                       Quote(clip->folder.File("f.dv")));
        EXPECT_NE(probed.find(c.probed), std::string::npos) << probed;
        Stream stream(clip->video);
        stream.Input();
        EXPECT_EQ(stream.owner.timesSet, 1);
        EXPECT_NEAR(double(stream.owner.start), double(c.start), 2.0);
        EXPECT_NEAR(double(stream.owner.end), double(c.end), 2.0);
    }
}
