// The pieces of frame decompression on their own: recognising frames, the border, the proxy
// scaling, the fingerprint, the FastBuffer ring and the texts drawn into pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "oracle_skip.h"
#include "BurnIn.h"
#include "DecompressRoutes.h"
#include "DriverState.h"
#include "driver_test_support.h"
#include "FastBuffer.h"
#include "PictureFingerprint.h"
#include "QuenlithDecompress.h"
#include "TextCanvas.h"
#include "winapi/png.h"

using namespace drivertest;

namespace {

std::vector<uint8_t> DifHeadWith(uint8_t byte448, uint8_t byte451) {
    std::vector<uint8_t> frame(480, 0x11);
    frame[448] = byte448;
    frame[451] = byte451;
    return frame;
}

// Picture of width x |height| at a depth, rows padded as DIB rows are.
struct Picture {
    std::vector<uint8_t> bytes;
    OutputPicture out;
    Picture(int width, int height, int depth, uint8_t fill = 0x55) {
        out = OutputPicture{nullptr, width, height, depth};
        bytes.assign(out.Bytes(), fill);
        out.data = bytes.data();
    }
    const uint8_t* Pixel(int x, int row) const {
        return bytes.data() + size_t(row) * out.Stride() + size_t(x) * size_t(out.bitDepth / 8);
    }
    uint32_t Word(int x, int row) const {
        const uint8_t* p = Pixel(x, row);
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    bool White(int x, int row) const {
        const uint8_t* p = Pixel(x, row);
        return out.bitDepth == 16 ? p[0] == 235 : p[0] == 255 && p[1] == 255 && p[2] == 255;
    }
    // Rows holding at least one white pixel.
    std::vector<int> WhiteRows() const {
        std::vector<int> rows;
        int count = out.height < 0 ? -out.height : out.height;
        for (int y = 0; y < count; ++y)
            for (int x = 0; x < out.width; ++x)
                if (White(x, y)) {
                    rows.push_back(y);
                    break;
                }
        return rows;
    }
};

std::string FixturePng(const std::string& name) {
    return std::string(ORV_FIXTURE_DIR) + "/" + name;
}

} // namespace

TEST(FrameKinds, DecidedOnTheFirstFourBytes) {
    struct Case {
        std::vector<uint8_t> head;
        FrameKind kind;
    } cases[] = {
        {{0, 0, 0, 38}, FrameKind::AvcIntra},
        {{0x11, 0x11, 0x11, 2}, FrameKind::Reference},
        {{0x30, 0x30, 0x30, 2}, FrameKind::Reference},
        {{0x05, 0x05, 0x05, 0}, FrameKind::Dif}, // equal bytes without bit 0x10
        {{0x11, 0x11, 0x12, 0}, FrameKind::Dif},
        {{0x1F, 0x07, 0x00, 0x3F}, FrameKind::Dif},
        {{0, 0, 0}, FrameKind::Unknown}, // too short to tell
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyFrame(c.head.data(), c.head.size()), c.kind) << int(c.head[0]);
    EXPECT_EQ(ClassifyFrame(nullptr, 100), FrameKind::Unknown);
}

TEST(FrameKinds, DifFrameFormatFromTheSourcePack) {
    struct Case {
        uint8_t byte451;
        int format;
    } cases[] = {{0x38, 4}, {0x18, 2}, {0x24, 7}, {0x04, 8}, {0x20, 9}, {0x00, 10},
                 {0x14, 1}, {0x34, 3}, {0x01, 1}, {0x3F, 3}, {0xDF, 1}, {0xFF, 3}};
    for (const Case& c : cases) {
        std::vector<uint8_t> frame = DifHeadWith(0x60, c.byte451);
        EXPECT_EQ(DifFrameFormat(frame.data(), frame.size()), c.format) << int(c.byte451);
    }
    std::vector<uint8_t> frame = DifHeadWith(0x62, 0x38);
    EXPECT_EQ(DifFrameFormat(frame.data(), frame.size()), -1);
    frame = DifHeadWith(0x60, 0x38);
    EXPECT_EQ(DifFrameFormat(frame.data(), 451), -1); // the pack's data byte lies beyond the frame
}

// The 525/59.94 fixtures are the two kinds of 25 Mbit/s frame: DVCPRO frames carry the application
// ids 001 in every DIF sequence's header block (APT, then AP1-AP3), IEC DV frames 000, and nothing
// else tells them apart. Both are FrameFormat 10, to the driver and to the engine's detection.
TEST(FrameKinds, Dvcpro525AndIecDv525FramesAreBothFormat10) {
    if (!HaveTool("ffmpeg"))
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    const std::vector<std::vector<uint8_t>> dvcpro = DifFrames(10), iec = DifFrames(5);
    ASSERT_EQ(dvcpro.size(), 3u);
    ASSERT_EQ(iec.size(), 3u);
    for (size_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(dvcpro[n].size(), 120000u);
        ASSERT_EQ(iec[n].size(), 120000u);
        std::vector<uint8_t> a = dvcpro[n], b = iec[n];
        for (size_t at = 0; at < a.size(); at += 12000) {
            EXPECT_EQ(a[at], 0x1F) << at;
            EXPECT_EQ(b[at], 0x1F) << at;
            for (size_t i = 4; i < 8; ++i) {
                EXPECT_EQ(a[at + i] & 7, 1) << "DVCPRO byte " << at + i;
                EXPECT_EQ(b[at + i] & 7, 0) << "IEC DV byte " << at + i;
                a[at + i] &= 0xF8;
                b[at + i] &= 0xF8;
            }
        }
        EXPECT_TRUE(a == b) << "the frames differ beyond their application ids";
        for (const std::vector<uint8_t>* frame : {&dvcpro[n], &iec[n]}) {
            EXPECT_EQ(DifFrameFormat(frame->data(), frame->size()), 10);
            EXPECT_EQ(DetectFrameFormat(frame->data(), frame->size(), 480), 10);
        }
    }
}

TEST(QualityBorder, ColoursByDepthAndQuality) {
    struct Case {
        int depth;
        BorderKind kind;
        bool firstAC;
        uint32_t word; // 32-bit and YUY2: the word; 24-bit: B, G, R in the low bytes
    } cases[] = {
        {32, BorderKind::Green, false, 0x0000FF00}, {32, BorderKind::Red, true, 0x00FF0000},
        {32, BorderKind::Plain, false, 0x00FFFF00}, {16, BorderKind::Green, false, 0x22813681},
        {16, BorderKind::Red, false, 0xF0425A42},   {16, BorderKind::Plain, false, 0x92C210C2},
        {24, BorderKind::Red, true, 0xFFFF00},      {24, BorderKind::Red, false, 0xFF0000},
        {24, BorderKind::Green, false, 0x00FF00},   {24, BorderKind::Plain, false, 0x000000},
        {24, BorderKind::Plain, true, 0xFFFF00},
    };
    for (const Case& c : cases) {
        Picture p(10, 6, c.depth);
        DrawQualityBorder(p.out, c.kind, c.firstAC);
        auto at = [&](int x, int y) {
            uint32_t w = p.Word(x, y);
            return c.depth == 24 ? (w & 0xFFFFFF) : w;
        };
        int last = c.depth == 16 ? 8 : 9; // YUY2 marks the last pixel pair
        for (int y : {0, 5})
            for (int x = 0; x <= last; x += (c.depth == 16 ? 2 : 1))
                EXPECT_EQ(at(x, y), c.word) << c.depth << " row " << y << " x " << x;
        for (int y = 1; y < 5; ++y) {
            EXPECT_EQ(at(0, y), c.word) << c.depth;
            EXPECT_EQ(at(last, y), c.word) << c.depth;
        }
        EXPECT_EQ(p.Pixel(4, 2)[0], 0x55) << "inside untouched";
    }
}

// Green and Blocky both set: the 24-bit border has its red byte too (yellow); the other depths keep
// the Green colour.
TEST(QualityBorder, GreenWithBlockyIsYellowIn24Bits) {
    Picture p24(10, 6, 24);
    DrawQualityBorder(p24.out, BorderKind::Green, false, true);
    EXPECT_EQ(p24.Word(0, 0) & 0xFFFFFF, 0xFFFF00u);
    Picture p32(10, 6, 32);
    DrawQualityBorder(p32.out, BorderKind::Green, false, true);
    EXPECT_EQ(p32.Word(0, 0), 0x0000FF00u);
}

TEST(ProxyScaling, NearestNeighbourRowsAndRotation) {
    // A 4 x 2 proxy (first row = bottom line), 3 bytes a pixel; pixel (x, r) = (10r + x, x, r).
    std::vector<uint8_t> proxy(4 * 3 * 2);
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = &proxy[size_t(r) * 12 + size_t(x) * 3];
            p[0] = uint8_t(10 * r + x), p[1] = uint8_t(x), p[2] = uint8_t(r);
        }
    struct Case {
        int height;
        bool rotate;
        bool reversedRows;
    } cases[] = {{4, false, false}, {-4, false, true}, {4, true, true}, {-4, true, false}};
    for (const Case& c : cases) {
        Picture out(8, c.height, 24);
        ScaleProxyToOutput(out.out, proxy.data(), proxy.size(), 4, 2, 3, c.rotate, false, false);
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 8; ++i) {
                int row = c.reversedRows ? 3 - k : k;
                int x = c.rotate ? 7 - i : i;
                const uint8_t* p = out.Pixel(x, row);
                EXPECT_EQ(p[0], 10 * (k / 2) + i / 2) << c.height << c.rotate << " k " << k << " i " << i;
            }
    }
    // Red mark, and nothing read from a proxy buffer that is shorter than its size says.
    Picture marked(8, 4, 32);
    ScaleProxyToOutput(marked.out, proxy.data(), proxy.size(), 4, 2, 3, false, false, true);
    EXPECT_EQ(marked.Word(0, 0), 0x00FF0000u);
    Picture untouched(8, 4, 32);
    ScaleProxyToOutput(untouched.out, proxy.data(), proxy.size() - 1, 4, 2, 3, false, false, false);
    EXPECT_EQ(untouched.Word(3, 2), 0x55555555u);
}

TEST(ProxyScaling, Yuy2FromTheSourcePixel) {
    std::vector<uint8_t> proxy = {255, 255, 255, 0, 0, 0, 0, 0, 255, 255, 0, 0}; // white, black, red, blue
    Picture out(4, 1, 16);
    ScaleProxyToOutput(out.out, proxy.data(), proxy.size(), 4, 1, 3, false, false, false);
    // BT.601 constants: Y = ((27B + 142G) >> 4 + (72R) >> 4) >> 4 + 4.
    EXPECT_EQ(out.bytes[0], ((27 * 255 + 142 * 255) / 16 + 72 * 255 / 16) / 16 + 4);
    EXPECT_EQ(out.bytes[1], 128); // white carries no colour
    EXPECT_EQ(out.bytes[2], 4);
    EXPECT_EQ(out.bytes[3], 128);
    EXPECT_EQ(out.bytes[4], (72 * 255 / 16) / 16 + 4);
    EXPECT_EQ(out.bytes[5], 128 + ((-38 * 255) >> 8)); // U of red
    EXPECT_EQ(out.bytes[6], (27 * 255 / 16) / 16 + 4);
    EXPECT_EQ(out.bytes[7], 128 + ((-18 * 255) >> 8)); // V of blue
}

TEST(Fingerprint, SamplesEveryEighthPixelAwayFromTheEdges) {
    EXPECT_EQ(PictureFingerprint(std::vector<uint8_t>(64 * 20 * 4, 9).data(), 64, 20, 32), 0u);
    // A top-down picture's negative height counts as 20 or less.
    EXPECT_EQ(PictureFingerprint(std::vector<uint8_t>(64 * 40 * 4, 9).data(), 64, -40, 32), 0u);
    EXPECT_NE(PictureFingerprint(std::vector<uint8_t>(64 * 40 * 4, 9).data(), 64, 40, 32), 0u);
    for (int depth : {24, 32}) {
        int width = 37, height = 45;
        Picture p(width, height, depth, 0);
        uint64_t expected = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* px = const_cast<uint8_t*>(p.Pixel(x, y));
                px[0] = uint8_t(x), px[1] = uint8_t(y), px[2] = uint8_t(x + y);
                if (y >= 8 && y % 8 == 0 && y < height - 12 && x >= 8 && x % 8 == 0 && x < width - 12)
                    expected += uint64_t(x) + 256u * uint64_t(y) + 65536u * uint64_t(x + y);
            }
        EXPECT_EQ(PictureFingerprint(p.bytes.data(), width, height, depth), expected) << depth;
        EXPECT_NE(expected, 0u);
    }
}

TEST(FastRing, FourthRecordOverwritesTheFirstAndMatchesNeedTheShape) {
    Buffers().fastBuffer.reset();
    ASSERT_TRUE(EnsureFastBuffer());
    EXPECT_EQ(FastBufferWritePosition(), 0u);
    std::vector<uint8_t> frame(120000);
    // Fingerprints further apart than the match tolerance.
    auto print = [](int i) { return uint64_t(1 << 20) + uint64_t(i) * 4096; };
    for (int i = 0; i < 4; ++i) {
        std::fill(frame.begin(), frame.end(), uint8_t(i + 1));
        ASSERT_TRUE(WriteFastRecord({print(i), 7, 720, 576, 24}, frame.data(), frame.size()));
        EXPECT_EQ(FastBufferWritePosition(), size_t((i + 1) % 3) * FastBufferRecordBytes);
    }
    EXPECT_EQ(FindFastRecord({print(0), 7, 720, 576, 24}), nullptr);
    const uint8_t* fourth = FindFastRecord({print(3), 7, 720, 576, 24});
    ASSERT_NE(fourth, nullptr);
    EXPECT_EQ(fourth[0], 4);
    EXPECT_EQ(fourth, Buffers().fastBuffer.get() + FastRecordHeaderBytes);
    // The same fingerprint of a picture of another shape is another frame.
    for (FastRecordKey key :
         {FastRecordKey{print(3), 8, 720, 576, 24}, FastRecordKey{print(3), 7, 360, 576, 24},
          FastRecordKey{print(3), 7, 720, -576, 24}, FastRecordKey{print(3), 7, 720, 576, 32}})
        EXPECT_EQ(FindFastRecord(key), nullptr);
    EXPECT_FALSE(WriteFastRecord({1, 1, 1, 1, 24}, frame.data(), FastBufferRecordBytes));
    Buffers().fastBuffer.reset();
    EXPECT_FALSE(WriteFastRecord({1, 1, 1, 1, 24}, frame.data(), 10));
}

TEST(FastRing, NearestFingerprintWithinTheToleranceLaterOnATie) {
    Buffers().fastBuffer.reset();
    ASSERT_TRUE(EnsureFastBuffer());
    std::vector<uint8_t> frame(1000);
    const uint64_t prints[3] = {100000, 100000, 102000};
    for (int i = 0; i < 3; ++i) {
        std::fill(frame.begin(), frame.end(), uint8_t(i + 1));
        ASSERT_TRUE(WriteFastRecord({prints[i], 1, 1280, 1080, 32}, frame.data(), frame.size()));
    }
    struct Case {
        uint64_t key;
        int record; // 0 for none
    };
    // Distances are compared after dropping their low 10 bits.
    for (Case c : {Case{100000, 2}, Case{100000 + 1023, 3}, Case{100000 - 1023, 2}, Case{102000, 3},
                   Case{102000 + 1023, 3}, Case{102000 + 1024, 0}, Case{100000 - 1024, 0}, Case{101000, 3}}) {
        const uint8_t* found = FindFastRecord({c.key, 1, 1280, 1080, 32});
        if (c.record == 0)
            EXPECT_EQ(found, nullptr) << c.key;
        else
            EXPECT_TRUE(found && found[0] == c.record) << c.key;
    }
    Buffers().fastBuffer.reset();
}

TEST(BurnIn, TimecodeTextFromTheDvPackAndTheAvcHeader) {
    std::vector<uint8_t> dif(480, 0);
    dif[110] = 0x13;
    dif[111] = 0x45 | 0x40; // frames 05, drop-frame flag
    dif[112] = 0x32;
    dif[113] = 0x21;
    dif[114] = 0x10;
    EXPECT_EQ(BurnInTimecodeText(dif.data(), dif.size(), 1, 0), "10;21;32;05");
    dif[111] = 0x05;
    EXPECT_EQ(BurnInTimecodeText(dif.data(), dif.size(), 1, 0), "10:21:32:05");
    dif[110] = 0;
    EXPECT_EQ(BurnInTimecodeText(dif.data(), dif.size(), 1, 0), "00:00:00:00");
    EXPECT_EQ(BurnInTimecodeText(dif.data(), 20, 38, 1), "00:00:00:00"); // header beyond the frame
}

TEST(BurnIn, BoxesInTheirRowsAndClippedToSmallOutputs) {
    std::vector<uint8_t> dif(480, 0);
    dif[110] = 0x13, dif[111] = 0x12, dif[112] = 0x34, dif[113] = 0x56, dif[114] = 0x01;
    for (int height : {480, -480}) {
        for (int depth : {32, 24, 16}) {
            Picture p(720, height, depth, 0x40);
            BurnInText(p.out, dif.data(), dif.size(), 1, "/clips/0001AB.MXF", 0, true, true);
            std::vector<int> rows = p.WhiteRows();
            ASSERT_FALSE(rows.empty());
            int base = height > 0 ? 120 : 360;
            int nameFirst = height > 0 ? base - 32 : base + 32;
            for (int r : rows)
                EXPECT_TRUE((r >= base && r < base + 40) || (r >= nameFirst && r < nameFirst + 40))
                    << depth << " row " << r;
            // The timecode box is at least 160 wide and centred, black around the digits.
            // (A row the file name box, 32 rows away and as high, does not reach.)
            int left = 0, right = 719;
            while (left < 720 && p.Pixel(left, base + 20)[0] == 0x40)
                ++left;
            while (right >= 0 && p.Pixel(right, base + 20)[0] == 0x40)
                --right;
            EXPECT_GE(right - left + 1, 160) << depth;
            EXPECT_NEAR((left + right + 1) / 2.0, 360, 1) << depth;
            EXPECT_EQ(p.Pixel(left, base + 20)[0], depth == 16 ? 16 : 0);
            if (depth == 32 && height > 0) {
                EXPECT_TRUE(winapi::WritePng(FixturePng("decompress-burn-in.png"), p.bytes.data(),
                                             p.bytes.size(), 720, 480, 32));
            }
        }
    }
    // Outputs smaller than the boxes take what fits.
    for (auto [w, h] : {std::pair{40, 12}, std::pair{2, 2}, std::pair{170, -30}}) {
        Picture p(w, h, 24, 0x40);
        BurnInText(p.out, dif.data(), dif.size(), 1, "/a/long/path/to/a/clip/0001AB.MXF", 0, true, true);
    }
}

// Every pixel of the timecode's text reaches the picture, the last digit too, with a black margin
// on its right: the same text drawn alone on a wide canvas is the measure.
TEST(BurnIn, TheTimecodeIsDrawnWhole) {
    std::vector<uint8_t> dif(480, 0);
    dif[110] = 0x13, dif[112] = 0x58, dif[113] = 0x59, dif[114] = 0x23;
    for (uint8_t frames : {0x28, 0x28 | 0x40}) {
        dif[111] = frames;
        const std::string text = BurnInTimecodeText(dif.data(), dif.size(), 1, 0);
        SCOPED_TRACE(text);
        TextCanvas alone(400, 40);
        alone.Text(4, 4, text.c_str());
        std::vector<uint8_t> bits(400 * 40 * 4);
        ASSERT_TRUE(alone.ReadBack(bits.data(), bits.size(), 32));
        int ink = 0, inkRight = 0;
        for (size_t i = 0; i < bits.size(); i += 4)
            if (bits[i] != 0) {
                ++ink;
                inkRight = std::max(inkRight, int(i / 4 % 400));
            }
        ASSERT_GT(ink, 0);
        Picture p(720, 480, 24, 0x40);
        BurnInText(p.out, dif.data(), dif.size(), 1, "", 0, true, false);
        int drawn = 0, boxRight = -1;
        for (int y = 120; y < 160; ++y)
            for (int x = 0; x < 720; ++x) {
                drawn += p.White(x, y);
                if (p.Pixel(x, y)[0] != 0x40)
                    boxRight = std::max(boxRight, x);
            }
        EXPECT_EQ(drawn, ink);
        int boxLeft = 0;
        while (boxLeft < 720 && p.Pixel(boxLeft, 140)[0] == 0x40)
            ++boxLeft;
        EXPECT_GE(boxRight - boxLeft, inkRight + 3);
    }
}

TEST(ErrorPicture, BlackWithWhiteTextInEveryDepth) {
    for (int depth : {32, 24, 16}) {
        Picture p(720, 480, depth, 0x77);
        DrawErrorPicture(p.out, "Could not open MXF file", "File moved or deleted?", "/clips/0001AB.MXF");
        std::vector<int> rows = p.WhiteRows();
        ASSERT_FALSE(rows.empty()) << depth;
        // Bottom-up rows: text drawn from y = 100 to about 290 from the top.
        EXPECT_GE(rows.front(), 480 - 300);
        EXPECT_LE(rows.back(), 480 - 100);
        for (size_t i = 0; i < p.bytes.size(); ++i) {
            uint8_t b = p.bytes[i];
            if (depth == 16) {
                ASSERT_TRUE(i % 2 ? b == 128 : (b == 16 || b == 235)) << "YUY2 byte " << i;
            } else if (depth == 24 || i % 4 != 3) {
                ASSERT_TRUE(b == 0 || b == 255) << depth << " byte " << i;
            }
        }
        if (depth == 24) {
            EXPECT_TRUE(winapi::WritePng(FixturePng("decompress-error.png"), p.bytes.data(), p.bytes.size(),
                                         720, 480, 24));
        }
    }
}
