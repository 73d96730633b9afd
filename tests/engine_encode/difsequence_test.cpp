/*
 * Tests WriteDifSequence, which writes the blocks around the video blocks of one 12000-byte
 * sequence inside a channel's buffer. It fills the first six blocks at offsets 0 to 400 and the
 * nine audio blocks every 1280 bytes from 480, and leaves the video blocks as they were. The
 * timecode it stamps into the packs is process-wide state set by StoreDifTimecodeState, so each
 * test holds a TimecodeGuard. ReadDVTimecodePack is checked against hand-made packs, and a final
 * test hands real ffmpeg frames to ffmpeg and ffprobe after the rewrite.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "oracle_skip.h"
#include "DifSequence.h"
#include "FrameFormat.h"
#include "oracle.h"
#include "test_tools.h"

namespace {

// "1F 07 00 FF*72": hex bytes, each optionally repeated.
std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string item;
    // Tokens are split on whitespace. A token without '*' gives one byte; "FF*72" gives 72 bytes
    // of 0xFF.
    while (in >> item) {
        const auto star = item.find('*');
        const int count = star == std::string::npos ? 1 : std::stoi(item.substr(star + 1));
        // With no star, substr(0, npos) takes the whole token; std::stoul throws on text that is
        // not hex.
        const auto value = uint8_t(std::stoul(item.substr(0, star), nullptr, 16));
        out.insert(out.end(), size_t(count), value);
    }
    return out;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
    // at + n must not pass v.size().
    return std::vector<uint8_t>(v.begin() + long(at), v.begin() + long(at + n));
}

// Puts the process-wide timecode back to its start value when a test ends.
struct TimecodeGuard {
    // Storing the start value on entry as well means a test begins from it even if state was left
    // behind.
    TimecodeGuard() { StoreDifTimecodeState({}); }
    ~TimecodeGuard() { StoreDifTimecodeState({}); }
};

// Each field splits into its decimal digits, e.g. 59 minutes gives tens 5 and units 9.
DifTimecodeState Timecode(int h, int m, int s, int f, bool drop) {
    DifTimecodeState t;
    t.hourTens = h / 10, t.hourUnits = h % 10, t.minuteTens = m / 10, t.minuteUnits = m % 10;
    t.secondTens = s / 10, t.secondUnits = s % 10, t.frameTens = f / 10, t.frameUnits = f % 10;
    t.dropFrame = drop ? 1 : 0;
    return t;
}

TEST(WriteDifSequence, ByteTableOfSequenceZeroOf1080i) {
    TimecodeGuard tc;
    // The 0xAA fill shows every byte the call does not write.
    std::vector<uint8_t> seq(12000, 0xAA);
    ASSERT_TRUE(WriteDifSequence(seq.data(), seq.size(), 0, 0, FormatHD1080_5994));
    EXPECT_EQ(Slice(seq, 0, 80), Hex("1F 07 00 3F F9 79 79 79 FF*72"));
    EXPECT_EQ(Slice(seq, 80, 80),
              Hex("3F 07 00 "
                  "9F E0 FF 13 00 00 00 00  FF F1 FF 14 FF FF FF FF  FF F2 FF 13 00 00 00 00 "
                  "FF E3 FF 13 00 00 00 00  FF F4 FF 14 FF FF FF FF  FF F5 FF 13 00 00 00 00 "
                  "FF*29"));
    EXPECT_EQ(Slice(seq, 160, 80),
              Hex("3F 07 01 "
                  "9F E6 FF 13 00 00 00 00  FF F7 FF 14 FF FF FF FF  FF F8 FF 13 00 00 00 00 "
                  "FF E9 FF 13 00 00 00 00  FF FA FF 14 FF FF FF FF  9F FB FF 13 00 00 00 00 "
                  "FF*29"));
    EXPECT_EQ(Slice(seq, 240, 80), Hex("5F 07 00 FF*77"));
    EXPECT_EQ(Slice(seq, 320, 80), Hex("5F 07 01 FF*77"));
    EXPECT_EQ(Slice(seq, 400, 80), Hex("5F 07 02 FF*45 60 FF FF D4 7F  61 3F CA FC FF  62 FF 1F FF FF "
                                       "63 00 00 00 00  64 FF FF FF FF  FF*5 FF FF"));
    // Audio blocks sit 1280 bytes apart from 480. In this sequence only blocks 3 and 4 carry packs
    // after their 3-byte ID, and the other 72 bytes of each block are zeroed.
    for (int k = 0; k < 9; ++k) {
        const std::string packs = k == 3 ? "50 54 10 C3 C0" : k == 4 ? "51 3C CF F8 FF" : "FF*5";
        char ids[16];
        std::snprintf(ids, sizeof ids, "7F 07 %02X ", k);
        EXPECT_EQ(Slice(seq, 480 + 1280 * size_t(k), 80), Hex(ids + packs + " 00*72")) << "audio block " << k;
    }
    // The video blocks are not touched.
    for (int b = 0; b < 135; ++b)
        ASSERT_EQ(Slice(seq, VideoBlockOffset(uint32_t(b)), 80), Hex("AA*80")) << "video block " << b;
}

// Sequence 1 needs a buffer of two sequences. It carries at offset 240, and in audio blocks 0 and
// 1, the packs that sequence 0 carries at 400 and in audio blocks 3 and 4.
TEST(WriteDifSequence, OddSequenceCarriesItsPacksFirst) {
    TimecodeGuard tc;
    std::vector<uint8_t> frame(2 * 12000, 0xAA);
    ASSERT_TRUE(WriteDifSequence(frame.data(), frame.size(), 0, 1, FormatHD1080_50));
    const std::vector<uint8_t> seq = Slice(frame, 12000, 12000);
    EXPECT_EQ(Slice(frame, 0, 12000), Hex("AA*12000")) << "sequence 0 is not this call's";
    EXPECT_EQ(Slice(seq, 0, 8), Hex("1F 17 00 BF F9 79 79 79"));
    EXPECT_EQ(Slice(seq, 240, 80), Hex("5F 17 00 60 FF FF F4 7F  61 3F CA FC FF  62 FF 1F FF FF "
                                       "63 00 00 00 00  64 FF FF FF FF  FF*50 FF FF"));
    EXPECT_EQ(Slice(seq, 400, 80), Hex("5F 17 02 FF*77"));
    EXPECT_EQ(Slice(seq, 480, 8), Hex("7F 17 00 50 58 10 E3 C0"));
    EXPECT_EQ(Slice(seq, 480 + 1280, 8), Hex("7F 17 01 51 3C CF F8 FF"));
    EXPECT_EQ(Slice(seq, 480 + 3 * 1280, 8), Hex("7F 17 03 FF FF FF FF FF"));
}

// Each field is the expected byte at a fixed offset checked below. 450, 451 and 455 fall in the
// packs that start at 448 and 453 of the block at 400.
struct FormatCase {
    int format;
    uint8_t headerByte3, headerByte4, ssyb0Id0, byte451, sourcePc2, controlPc2, aauxPc1, aauxPc3;
};

TEST(WriteDifSequence, PerFormatSettings) {
    TimecodeGuard tc;
    const FormatCase cases[] = {
        {1, 0x3F, 0xF9, 0x9F, 0xD4, 0xFF, 0xCA, 0x54, 0xC3},
        {2, 0x3F, 0xF9, 0x9F, 0xD8, 0xFF, 0xCA, 0x54, 0xC3},
        {3, 0xBF, 0xF9, 0x9F, 0xF4, 0xFF, 0xCA, 0x58, 0xE3},
        {4, 0xBF, 0xF9, 0x9F, 0xF8, 0xFF, 0xCA, 0x58, 0xE3},
        {5, 0x3F, 0xF8, 0x8F, 0xC0, 0xFD, 0xC8, 0x54, 0xC3},
        {7, 0xBF, 0xF9, 0x9F, 0xE4, 0xFD, 0xC8, 0x58, 0xE3},
        {8, 0x3F, 0xF9, 0x9F, 0xC4, 0xFD, 0xC8, 0x54, 0xC3},
        {9, 0xBF, 0xF9, 0x9F, 0xE0, 0xFD, 0xC8, 0x58, 0xE3},
        {10, 0x3F, 0xF9, 0x9F, 0xC0, 0xFD, 0xC8, 0x54, 0xC3},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        std::vector<uint8_t> seq(12000, 0xAA);
        ASSERT_TRUE(WriteDifSequence(seq.data(), seq.size(), 0, 0, c.format));
        EXPECT_EQ(seq[3], c.headerByte3);
        EXPECT_EQ(seq[4], c.headerByte4);
        // Byte 5 must equal byte 4 with its top bit cleared.
        EXPECT_EQ(seq[5], uint8_t(c.headerByte4 & 0x7F));
        EXPECT_EQ(seq[83], c.ssyb0Id0);
        EXPECT_EQ(seq[451], c.byte451);
        EXPECT_EQ(seq[450], c.sourcePc2);
        EXPECT_EQ(seq[455], c.controlPc2);
        // 4323 = 480 + 3 * 1280 + 3: the first pack of audio block 3, after its ID.
        EXPECT_EQ(Slice(seq, 4323, 5), (std::vector<uint8_t>{0x50, c.aauxPc1, 0x10, c.aauxPc3, 0xC0}));
    }
}

// The top bit of ID0 in each subcode sync block is 1 for sequences below a per-format bound and 0
// from it on; the pairs of cases sit on either side of that bound.
TEST(WriteDifSequence, FirstHalfFlagFollowsTheBound) {
    TimecodeGuard tc;
    // (format, sequence, expected FR bit)
    const int cases[][3] = {{1, 4, 1}, {1, 5, 0}, {3, 5, 1}, {3, 6, 0},
                            {4, 4, 1}, {4, 5, 0}, {7, 5, 1}, {9, 6, 0}};
    for (const auto& c : cases) {
        // The buffer holds exactly the sequences up to the one written.
        std::vector<uint8_t> frame(size_t(c[1] + 1) * 12000, 0);
        ASSERT_TRUE(WriteDifSequence(frame.data(), frame.size(), 0, c[1], c[0]));
        const uint8_t* seq = frame.data() + size_t(c[1]) * 12000;
        for (int s = 0; s < 12; ++s) {
            // The subcode blocks at 80 and 160 each hold six 8-byte sync blocks after a 3-byte ID.
            // For example, s = 7 gives 80 + 80 + 3 + 8 = 171.
            const uint8_t id0 = seq[80 + 80 * (s / 6) + 3 + 8 * (s % 6)];
            EXPECT_EQ(id0 >> 7, c[2]) << "format " << c[0] << " sequence " << c[1] << " ssyb " << s;
        }
    }
}

TEST(WriteDifSequence, ChannelBitsOfEveryBlock) {
    TimecodeGuard tc;
    // DVCPRO50 525 channel 1: the DV form gives the same bytes as the DVCPRO HD form.
    for (int s = 0; s < 10; ++s) {
        std::vector<uint8_t> channel(10 * 12000, 0);
        ASSERT_TRUE(WriteDifSequence(channel.data(), channel.size(), 1, s, FormatDV50_525));
        const uint8_t* seq = channel.data() + size_t(s) * 12000;
        // For example, sequence 3 expects 0x3F.
        const uint8_t expected = uint8_t(s << 4 | 0x0F);
        for (const int at : {0, 80, 160, 240, 320, 400})
            EXPECT_EQ(seq[at + 1], expected) << s << " at " << at;
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(seq[480 + 1280 * k + 1], expected) << s << " audio " << k;
    }
    // DVCPRO HD channels 0-3.
    const uint8_t low[4] = {0x7, 0xF, 0x3, 0xB};
    for (int c = 0; c < 4; ++c) {
        std::vector<uint8_t> seq(12000, 0);
        ASSERT_TRUE(WriteDifSequence(seq.data(), seq.size(), c, 0, FormatHD720_5994));
        EXPECT_EQ(seq[1], low[c]);
        EXPECT_EQ(seq[480 + 1], low[c]);
    }
}

TEST(WriteDifSequence, RefusesWhatItCannotWrite) {
    std::vector<uint8_t> frame(2 * 12000, 0x5A);
    const std::vector<uint8_t> before = frame;
    // Each refusal must leave the buffer untouched, which the check at the end confirms.
    EXPECT_FALSE(WriteDifSequence(frame.data(), frame.size(), 0, 0, FormatDV625))
        << "IEC DV 625 is never written";
    EXPECT_FALSE(WriteDifSequence(frame.data(), frame.size(), 0, 0, 0));
    EXPECT_FALSE(WriteDifSequence(frame.data(), frame.size(), 0, 0, 11));
    EXPECT_FALSE(WriteDifSequence(frame.data(), frame.size(), 0, 0, 40));
    EXPECT_FALSE(WriteDifSequence(frame.data(), frame.size(), 1, 0, FormatDV525)) << "one channel only";
    EXPECT_FALSE(WriteDifSequence(frame.data(), frame.size(), 2, 0, FormatDV50_625));
    EXPECT_FALSE(WriteDifSequence(frame.data(), frame.size(), 4, 0, FormatHD1080_5994));
    EXPECT_FALSE(WriteDifSequence(frame.data(), frame.size(), 0, 2, FormatHD1080_5994)) << "past the buffer";
    // One byte short of the two sequences that sequence 1 needs.
    EXPECT_FALSE(WriteDifSequence(frame.data(), 23999, 0, 1, FormatHD1080_5994));
    EXPECT_FALSE(WriteDifSequence(frame.data(), frame.size(), 0, -1, FormatHD1080_5994));
    EXPECT_FALSE(WriteDifSequence(nullptr, frame.size(), 0, 0, FormatHD1080_5994));
    EXPECT_EQ(frame, before);
    // The same buffer and format are accepted, so each refusal came from the argument changed.
    EXPECT_TRUE(WriteDifSequence(frame.data(), frame.size(), 0, 1, FormatHD1080_5994));
}

TEST(WriteDifSequence, BinaryGroupDataClearedOrKept) {
    TimecodeGuard tc;
    // The 0x3C fill would show through any pack byte that was not written.
    std::vector<uint8_t> seq(12000, 0x3C);
    ASSERT_TRUE(WriteDifSequence(seq.data(), seq.size(), 0, 0, FormatDV50_625));
    // Subcode sync blocks 1, 4, 7, 10 and the VAUX 0x64 pack of an even sequence.
    const size_t packs[] = {86 + 8, 86 + 32, 166 + 8, 166 + 32, 400 + 3 + 5 * 13};
    for (const size_t at : packs) {
        EXPECT_EQ(seq[at], at < 400 ? 0x14 : 0x64) << at;
        EXPECT_EQ(Slice(seq, at + 1, 4), Hex("FF FF FF FF")) << "no leftover bytes at " << at;
    }
    // A stamped frame keeps its binary groups when its structure is written again.
    for (const size_t at : packs)
        std::memcpy(&seq[at + 1], "\x8E\x30\x0F\x98", 4);
    // Keep preserves the four bytes after each pack ID while the pack IDs are written again.
    ASSERT_TRUE(WriteDifSequence(seq.data(), seq.size(), 0, 0, FormatDV50_625, BinaryGroupData::Keep));
    for (const size_t at : packs)
        EXPECT_EQ(Slice(seq, at, 5), Hex(at < 400 ? "14 8E 30 0F 98" : "64 8E 30 0F 98"));
}

TEST(WriteDifSequence, StampsTheTimecodeState) {
    TimecodeGuard tc;
    StoreDifTimecodeState(Timecode(23, 59, 58, 29, true));
    std::vector<uint8_t> seq(12000, 0);
    ASSERT_TRUE(WriteDifSequence(seq.data(), seq.size(), 0, 0, FormatDVCPRO525));
    const std::vector<uint8_t> pack = Hex("13 69 58 59 23");
    for (const int s : {0, 2, 3, 5, 6, 8, 9, 11})
        EXPECT_EQ(Slice(seq, size_t(86 + 80 * (s / 6) + 8 * (s % 6)), 5), pack) << "ssyb " << s;
    EXPECT_EQ(Slice(seq, 400 + 3 + 5 * 12, 5), Hex("63 69 58 59 23"));
    int32_t h = -1, m = -1, s = -1, f = -1, d = -1;
    ASSERT_EQ(ReadDVTimecodePack(&h, &m, &s, &f, &d, seq.data(), seq.size()), 1);
    EXPECT_EQ(h, 23);
    EXPECT_EQ(m, 59);
    EXPECT_EQ(s, 58);
    EXPECT_EQ(f, 29);
    // The drop-frame output is the flag bit's own value, 64, not 1.
    EXPECT_EQ(d, 64);
}

TEST(ReadDVTimecodePack, ReadsTheDigitsAndKeepsTheFlagBit) {
    std::vector<uint8_t> frame(12000, 0);
    // Offset 110 is the pack of subcode sync block 3 (86 + 3 * 8).
    std::memcpy(&frame[110], "\x13\x65\x34\x12\x21", 5);
    int32_t h = 0, m = 0, s = 0, f = 0, d = 0;
    ASSERT_EQ(ReadDVTimecodePack(&h, &m, &s, &f, &d, frame.data(), frame.size()), 1);
    // 0x65: tens bits 0x30 give 2, units 5, and 0x40 is the flag.
    EXPECT_EQ(f, 25) << "bit 6 is the flag, not part of the tens digit";
    EXPECT_EQ(d, 64);
    EXPECT_EQ(s, 34);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(h, 21);
    // Bits above the digits are ignored.
    std::memcpy(&frame[110], "\x13\x80\xC5\x97\xE3", 5);
    ASSERT_EQ(ReadDVTimecodePack(&h, &m, &s, &f, &d, frame.data(), frame.size()), 1);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(s, 45);
    EXPECT_EQ(m, 17);
    EXPECT_EQ(h, 23);
}

TEST(ReadDVTimecodePack, OtherPacksAndShortFramesLeaveOutputsAlone) {
    std::vector<uint8_t> frame(12000, 0);
    // Pack ID 0x14 is not a timecode pack, so nothing is read.
    std::memcpy(&frame[110], "\x14\x65\x34\x12\x21", 5);
    int32_t h = 7, m = 7, s = 7, f = 7, d = 7;
    EXPECT_EQ(ReadDVTimecodePack(&h, &m, &s, &f, &d, frame.data(), frame.size()), 0);
    frame[110] = 0x13;
    // 114 bytes end before the pack's last byte at 114.
    EXPECT_EQ(ReadDVTimecodePack(&h, &m, &s, &f, &d, frame.data(), 114), 0);
    EXPECT_EQ(ReadDVTimecodePack(&h, &m, &s, &f, &d, nullptr, 12000), 0);
    for (const int32_t v : {h, m, s, f, d})
        EXPECT_EQ(v, 7);
}

// Frames made by ffmpeg's DV encoder get our non-video blocks; ffmpeg must then find the format,
// decode the very same picture and read our timecode, and our ID bytes must be the ones ffmpeg wrote.
struct OracleCase {
    int format;
    const char* size;
    const char* rate;
    const char* pixfmt;
    const char* expectedTimecode;
};

TEST(WriteDifSequence, FfmpegReadsOurStructureAndTimecode) {
    // Marks the test as skipped rather than failed when the tools are absent.
    if (!oracle::HaveTool("ffmpeg") || !oracle::HaveTool("ffprobe"))
        ORV_ORACLE_MISSING() << "ffmpeg/ffprobe not on PATH";
    TimecodeGuard tc;
    oracle::TempDir dir;
    const OracleCase cases[] = {
        {5, "720x480", "30000/1001", "yuv411p", "01:23:45;12"},
        {7, "720x576", "25", "yuv422p", "01:23:45:12"},
        {8, "720x480", "30000/1001", "yuv422p", "01:23:45;12"},
        {9, "720x576", "25", "yuv411p", "01:23:45:12"},
        {1, "1280x1080", "30000/1001", "yuv422p", "01:23:45;12"},
        {3, "1440x1080", "25", "yuv422p", "01:23:45:12"},
        // 720p timecode counts frame pairs: ffmpeg shows the frame number of the first of the pair.
        {2, "960x720", "60000/1001", "yuv422p", "01:23:45;24"},
        {4, "960x720", "50", "yuv422p", "01:23:45:24"},
    };
    auto source = [&](const OracleCase& c) { return dir.file("source" + std::to_string(c.format) + ".dv"); };
    auto ours = [&](const OracleCase& c) { return dir.file("ours" + std::to_string(c.format) + ".dv"); };
    auto hashes = [&](const OracleCase& c, const char* which) {
        return dir.file(std::string(which) + std::to_string(c.format) + ".md5");
    };

    // One ffmpeg run makes a frame of every format (each run costs more than the work itself).
    std::string make = "ffmpeg -v error -y";
    for (const OracleCase& c : cases)
        make += std::string(" -f lavfi -i testsrc2=size=") + c.size + ":rate=" + c.rate;
    for (size_t i = 0; i < std::size(cases); ++i)
        make += " -map " + std::to_string(i) + " -frames:v 1 -pix_fmt " + cases[i].pixfmt +
                " -c:v dvvideo -f dv " + source(cases[i]);
    int status = 0;
    oracle::Run(make, &status);
    ASSERT_EQ(status, 0) << make;

    // Set once, and stamped into every format's frame.
    StoreDifTimecodeState(Timecode(1, 23, 45, 12, true));
    for (const OracleCase& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        std::vector<uint8_t> frame = testtools::ReadBytes(source(c));
        ASSERT_EQ(frame.size(), size_t(FrameBytesTable[c.format]));
        const std::vector<uint8_t> original = frame;
        const int channels = ChannelTable[c.format];
        const size_t channelBytes = frame.size() / size_t(channels);
        for (int slot = 0; slot < channels; ++slot) {
            // A frame holds its channels one after another, each of channelBytes.
            uint8_t* start = frame.data() + size_t(slot) * channelBytes;
            // The channel as the frame's first video block names it.
            const uint8_t low = start[561] & 0x0F;
            const int channel = IsHDFormat(c.format) ? (low == 0x7   ? 0
                                                        : low == 0xF ? 1
                                                        : low == 0x3 ? 2
                                                                     : 3)
                                                     : slot;
            // Every sequence of the channel is rewritten.
            const int sequences = int(channelBytes / 12000);
            for (int s = 0; s < sequences; ++s)
                ASSERT_TRUE(WriteDifSequence(start, channelBytes, channel, s, c.format));
        }
        // Every ID is what ffmpeg wrote: section type, sequence, channel and block number (the low
        // nibble of ID0 is free for any value).
        for (size_t at = 0; at < frame.size(); at += 80) {
            // Only the high nibble of ID0 is compared, as the comment above allows.
            ASSERT_EQ(frame[at] & 0xF0, original[at] & 0xF0) << "block at " << at;
            ASSERT_EQ(Slice(frame, at + 1, 2), Slice(original, at + 1, 2)) << "block at " << at;
        }
        oracle::WriteFile(ours(c), frame);

        const std::string probe = oracle::Run(
            "ffprobe -v error -show_entries format_tags=timecode:stream=codec_name,width,height,sample_rate "
            "-of default=nw=1 " +
                ours(c) + " 2>/dev/null",
            &status);
        EXPECT_EQ(status, 0);
        std::string size = c.size;
        // "1280x1080" splits into "1280" and "1080".
        const std::string width = size.substr(0, size.find('x')), height = size.substr(size.find('x') + 1);
        for (const std::string& line :
             {std::string("TAG:timecode=") + c.expectedTimecode, std::string("codec_name=dvvideo"),
              "width=" + width, "height=" + height, std::string("sample_rate=48000")})
            EXPECT_NE(probe.find(line + "\n"), std::string::npos) << line << " in\n" << probe;
    }

    // The pictures decode alike: our blocks around ffmpeg's video blocks change nothing for its decoder.
    std::string hash = "ffmpeg -v error -y";
    for (const OracleCase& c : cases)
        hash += " -i " + source(c) + " -i " + ours(c);
    for (size_t i = 0; i < std::size(cases); ++i)
        hash += " -map " + std::to_string(2 * i) + ":v -f framemd5 " + hashes(cases[i], "theirs") + " -map " +
                std::to_string(2 * i + 1) + ":v -f framemd5 " + hashes(cases[i], "ours");
    oracle::Run(hash + " 2>/dev/null", &status);
    ASSERT_EQ(status, 0);
    for (const OracleCase& c : cases) {
        // Drops empty lines and '#' header lines, so only the hash lines are compared.
        auto lines = [](const std::vector<uint8_t>& text) {
            std::string s(text.begin(), text.end()), kept;
            std::istringstream in(s);
            for (std::string line; std::getline(in, line);)
                if (!line.empty() && line[0] != '#')
                    kept += line + "\n";
            return kept;
        };
        const std::string theirs = lines(testtools::ReadBytes(hashes(c, "theirs")));
        // Guards against two empty files passing as equal.
        EXPECT_FALSE(theirs.empty()) << c.format;
        EXPECT_EQ(lines(testtools::ReadBytes(hashes(c, "ours"))), theirs) << c.format;
    }
}

} // namespace
