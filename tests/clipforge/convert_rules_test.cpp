// The conversion's decisions as tables: FOURCC, rate and scale per format code, nominal reference
// frame sizes, the pulldown pattern, the repeat accumulator, sound chunk sizes, start times, the
// chosen and final rates, output paths and the sniffing of files that are not MXF.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>

#include "ConvertRules.h"
#include "convert_test_support.h"
#include "fifo_guard.h"

using namespace clipforge;

namespace {

// Takes the FOURCC low byte first, so a packed 'QNLT' reads as "QNLT". A value of 0 prints as
// "none", the text used for codes with no codec.
std::string FourCCText(FOURCC f) {
    if (f == 0)
        return "none";
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += char((f >> (8 * i)) & 0xFF);
    return s;
}

struct CodeCase {
    int code;
    const char* withSD;    // UseQuenlithForSD set
    const char* withoutSD; // not set
    float mxfRate;
    DWORD rate, scale;
    bool reference;
    DWORD nominal;
};

// Reference sizes are a proxy of w × h × 3 bytes plus 264; for code 1, 160 × 135 × 3 + 264 =
// 65064. Codes 0 and 11 use reference frames but have a nominal size of 0. Codes 5 to 10 keep a DV
// FOURCC without UseQuenlithForSD, except 6, which is dvsd either way.
const CodeCase CodeCases[] = {
    {0, "QNLT", "none", 29.97f, 30000, 1001, true, 0},
    {1, "QNLT", "QNLT", 29.97f, 30000, 1001, true, 160 * 135 * 3 + 264},
    {2, "QNLT", "QNLT", 59.94f, 60000, 1001, true, 240 * 180 * 3 + 264},
    {3, "QNLT", "QNLT", 25.0f, 25000, 1000, true, 180 * 135 * 3 + 264},
    {4, "QNLT", "QNLT", 50.0f, 50000, 1000, true, 240 * 180 * 3 + 264},
    {5, "QNLT", "dvsd", 29.97f, 30000, 1001, false, 0},
    {6, "dvsd", "dvsd", 25.0f, 25000, 1000, false, 0},
    {7, "QNLT", "dv50", 25.0f, 25000, 1000, false, 0},
    {8, "QNLT", "dv50", 29.97f, 30000, 1001, false, 0},
    {9, "QNLT", "dv25", 25.0f, 25000, 1000, false, 0},
    {10, "QNLT", "dv25", 29.97f, 30000, 1001, false, 0},
    {11, "QNLT", "none", 29.97f, 30000, 1001, true, 0},
    {32, "QNLT", "QNLT", 29.97f, 30000, 1001, true, 180 * 135 * 3 + 264},
    {33, "QNLT", "QNLT", 25.0f, 25000, 1000, true, 180 * 135 * 3 + 264},
    {34, "QNLT", "QNLT", 29.97f, 30000, 1001, true, 180 * 135 * 3 + 264},
    {35, "QNLT", "QNLT", 25.0f, 25000, 1000, true, 180 * 135 * 3 + 264},
    {36, "QNLT", "QNLT", 59.94f, 60000, 1001, true, 240 * 180 * 3 + 264},
    {37, "QNLT", "QNLT", 50.0f, 50000, 1000, true, 240 * 180 * 3 + 264},
    {38, "QNLT", "QNLT", 29.97f, 30000, 1001, true, 240 * 135 * 3 + 264},
    {39, "QNLT", "QNLT", 25.0f, 25000, 1000, true, 240 * 135 * 3 + 264},
    {40, "QNLT", "QNLT", 29.97f, 30000, 1001, true, 240 * 135 * 3 + 264},
    {41, "QNLT", "QNLT", 25.0f, 25000, 1000, true, 240 * 135 * 3 + 264},
    {42, "QNLT", "QNLT", 59.94f, 60000, 1001, true, 320 * 180 * 3 + 264},
    {43, "QNLT", "QNLT", 50.0f, 50000, 1000, true, 320 * 180 * 3 + 264},
};

TEST(ConvertRules, FourccRateScaleAndNominalSizePerCode) {
    for (const auto& c : CodeCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(FourCCText(determineCodec(c.code, true)), c.withSD);
        EXPECT_EQ(FourCCText(determineCodec(c.code, false)), c.withoutSD);
        const RateScale rs = AviRateScale(c.mxfRate, c.code);
        EXPECT_EQ(rs.rate, c.rate);
        EXPECT_EQ(rs.scale, c.scale);
        EXPECT_EQ(UsesReferenceFrames(c.code), c.reference);
        EXPECT_EQ(NominalReferenceFrameSize(c.code), c.nominal);
    }
}

// Zero, negative, far too small and far too large rates all give rate 0. 23.976 with code 34 gives
// 24000 even though code 34's row uses 29.97, so the rate follows the MXF value, not the code.
TEST(ConvertRules, RatesTheFileCannotMeanGiveNoRate) {
    for (float r : {0.0f, -25.0f, 0.4f, 1e9f})
        EXPECT_EQ(AviRateScale(r, 1).rate, 0u) << r;
    EXPECT_EQ(AviRateScale(23.976f, 34).rate, 24000u);
}

// All 44 codes are checked at three rates; only the six listed codes at 30000 allow removal. In
// the pattern, frames 2 and 7 drop, one in every five, so 30 frames a second become 24.
TEST(ConvertRules, PulldownOnlyFor60iCodesAt30000) {
    for (int code = 0; code < 44; ++code) {
        const bool expected = code == 1 || code == 5 || code == 8 || code == 10 || code == 32 || code == 38;
        EXPECT_EQ(PulldownRemovable(30000, code), expected) << code;
        EXPECT_FALSE(PulldownRemovable(24000, code)) << code;
        EXPECT_FALSE(PulldownRemovable(60000, code)) << code;
    }
    // Frames 0, 1, 3, 4, 5, 6, 8, 9, ... stay.
    std::vector<int> kept;
    for (int n = 0; n < 12; ++n)
        if (!PulldownDropsFrame(n))
            kept.push_back(n);
    EXPECT_EQ(kept, (std::vector<int>{0, 1, 3, 4, 5, 6, 8, 9, 10, 11}));
}

// Removal needs a matching code and rate: 2, 36 and 42 at 60000, or 4, 37 and 43 at 50000. Code 2
// at 50000, code 4 at 60000 and other codes are refused.
TEST(ConvertRules, ExtraFrameRemovalFor720pAtNativeRates) {
    struct Case {
        int code;
        DWORD rate;
        bool removable;
    } cases[] = {{2, 60000, true},  {36, 60000, true}, {42, 60000, true},  {4, 50000, true},
                 {37, 50000, true}, {43, 50000, true}, {2, 50000, false},  {4, 60000, false},
                 {1, 60000, false}, {3, 50000, false}, {36, 30000, false}, {33, 50000, false}};
    for (const auto& c : cases)
        EXPECT_EQ(ExtraFramesRemovable(c.code, c.rate), c.removable) << c.code << " " << c.rate;
}

// The recording rate of frame 0's binary group (0: no valid group) against the removals: a clip
// recorded at 30 frames a second has no 2:3:3:2 pulldown, one recorded at its own 60 or 50 repeats
// no frame; 24p pictures, and clips without a group, keep the rules of the format and rate.
TEST(ConvertRules, TheFirstFramesRecordingRateRulesOutRemovals) {
    struct Case {
        int groupRate;
        DWORD rate;
        bool noPulldown, noExtraFrames;
    } cases[] = {
        {0, 30000, false, false}, {24, 30000, false, false}, {30, 30000, true, true},
        {60, 60000, true, true},  {50, 50000, true, true},   {24, 60000, false, false},
        {30, 60000, true, false}, {25, 50000, true, false},  {0, 60000, false, false},
        {60, 50000, true, false},
    };
    // In this table, pulldown is ruled out for group rates 25, 30, 50 and 60, but not for 0 or 24.
    // Extra frames are ruled out only when the group rate equals the stream rate / 1000, so 30 at
    // 60000 still allows them.
    for (const Case& c : cases) {
        EXPECT_EQ(GroupRulesOutPulldown(c.groupRate), c.noPulldown) << c.groupRate;
        EXPECT_EQ(GroupRulesOutExtraFrames(c.groupRate, c.rate), c.noExtraFrames)
            << c.groupRate << " " << c.rate;
    }
}

// Invalid frames are never written and leave the sum as it was (steps 4 and 6). After each write
// the sum is back at 0. The bits do not add up as plain numbers: 2 from a sum of 0 leaves 1
// unwritten (step 8).
TEST(ConvertRules, RepeatAccumulatorWritesWhenTheSumPassesOne) {
    // (valid, bits) -> written
    struct Step {
        bool valid;
        uint32_t bits;
        bool written;
        int sumAfter;
    } steps[] = {
        {true, 0, false, 0},  {true, 1, false, 1}, {true, 2, true, 0},   {true, 3, true, 0},
        {false, 3, false, 0}, {true, 1, false, 1}, {false, 3, false, 1}, {true, 1, true, 0},
        {true, 2, false, 1},  {true, 0, false, 1}, {true, 3, true, 0},
    };
    RepeatAccumulator acc;
    int i = 0;
    for (const auto& s : steps) {
        EXPECT_EQ(acc.TakeFrame(s.valid, s.bits), s.written) << "step " << i;
        EXPECT_EQ(acc.Sum(), s.sumAfter) << "step " << i;
        ++i;
    }
}

TEST(ConvertRules, SoundSamplesPerFrame) {
    struct Case {
        int code;
        DWORD rate, samples;
    } cases[] = {{1, 30000, 1601}, {1, 24000, 2002},  {2, 60000, 800},  {3, 25000, 1920},
                 {4, 50000, 960},  {6, 25000, 1920},  {7, 25000, 1920}, {9, 25000, 1921},
                 {5, 30000, 1601}, {33, 25000, 1921}, {1, 0, 0},        {1, 999, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(SoundSamplesPerFrame(c.code, c.rate), c.samples) << c.code << " " << c.rate;
}

// Run to the end, the count is 100 plus the missing samples divided by the chunk size and rounded
// up. For example, 12 frames need 12 × 1601.6 = 19219.2, rounded up to 19220; that is 8 more than
// the 19212 written, so one extra chunk makes 101. Rate 0 gives just the 100.
TEST(ConvertRules, SoundTailReachesTheEndOfTheSound) {
    struct Case {
        int64_t frames;
        DWORD rate, scale;
        int64_t written;
        DWORD perChunk;
        bool ranToTheEnd;
        int64_t chunks;
    } cases[] = {
        // Short clips: the 100 chunks are enough.
        {12, 30000, 1001, 19212, 1601, true, 101},
        {25, 25000, 1000, 48000, 1920, true, 100},
        // One hour at 59.94: 0.8 of a sample short per frame, 172627 samples, 216 chunks of 800.
        {215784, 60000, 1001, 215784LL * 800, 800, true, 100 + 216},
        // Stopped clips keep the 100 of their frames' sound.
        {215784, 60000, 1001, 1000LL * 800, 800, false, 100},
        // The length is rounded up to a whole sample, so one chunk more may look for a last sample.
        {23, 30000, 1001, 36836, 2002, true, 101},
        {23, 30000, 1001, 36837, 2002, true, 100},
        {10, 0, 1001, 0, 1601, true, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SoundTailChunks(c.frames, c.rate, c.scale, c.written, c.perChunk, c.ranToTheEnd), c.chunks)
            << c.frames << " @" << c.rate;
}

// Results are in 100 ns units, 10000000 a second. Non-drop frames at a 1001 scale last 1001/30000
// s, hence × 10010000 / 30. At 60000 the timecode still counts 30 frames a second: 1 s and 15
// frames is 45. The 24000 row adds 12/24 s = 5000000.
TEST(ConvertRules, StartTimes) {
    struct Case {
        Timecode tc;
        DWORD rate;
        bool fifty;
        int64_t expected;
    } cases[] = {
        // 29.97 non-drop 01:00:00:00: 108000 frames of 1001/30000 s.
        {{1, 0, 0, 0, false}, 30000, false, int64_t(108000) * 10010000 / 30},
        // Drop frame counts in exact seconds.
        {{1, 0, 0, 0, true}, 30000, false, int64_t(108000) * 10000000 / 30},
        {{0, 0, 1, 15, false}, 60000, false, int64_t(45) * 10010000 / 30},
        {{10, 0, 0, 0, false}, 25000, true, int64_t(36000) * 10000000},
        {{0, 0, 2, 12, false}, 50000, true, int64_t(62) * 10000000 / 25},
        {{0, 1, 0, 12, false}, 24000, false, int64_t(60) * 10000000 + 12 * 10000000000LL / 24000},
        // The frames field is limited to rate / 1000 - 1.
        {{0, 0, 0, 45, false}, 25000, true, int64_t(24) * 10000000 / 25},
        {{0, 0, 0, 45, false}, 30000, false, int64_t(29) * 10010000 / 30},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StartTime(c.tc, c.rate, c.fifty), c.expected)
            << c.tc.hours << ":" << c.tc.minutes << ":" << c.tc.seconds << ":" << c.tc.frames << " @"
            << c.rate;
}

// The 23.976, 29.97 and 59.94 rates map to x/1001. Whole rates get scale 1000, and any rate of
// zero or below gives 0/0.
TEST(ConvertRules, ChosenRates) {
    struct Case {
        double desired;
        DWORD rate, scale;
    } cases[] = {{23.976, 24000, 1001},
                 {25, 25000, 1000},
                 {29.97, 30000, 1001},
                 {50, 50000, 1000},
                 {59.94, 60000, 1001},
                 {24, 24000, 1000},
                 {30, 30000, 1000},
                 {0, 0, 0},
                 {-5, 0, 0}};
    for (const auto& c : cases) {
        const RateScale rs = ChosenRate(c.desired);
        EXPECT_EQ(rs.rate, c.rate) << c.desired;
        EXPECT_EQ(rs.scale, c.scale) << c.desired;
    }
}

// The base is rate × unique / total: 60000 × 24 / 60 = 24000. 399/1000 gives 23940 and 501/1000
// gives 30060; both snap, to 24000 and 30000. 700/1000 gives 42000, which is near neither and
// stays.
TEST(ConvertRules, RateAfterRemovalSnapsNearTheFilmRates) {
    struct Case {
        int64_t unique, total;
        DWORD rate, scale, expected;
    } cases[] = {
        {24, 60, 60000, 1001, 24000},    // exactly 24000
        {399, 1000, 60000, 1001, 24000}, // 23940, close to 24000
        {500, 1000, 60000, 1001, 30000}, {501, 1000, 60000, 1001, 30000},
        {700, 1000, 60000, 1001, 42000}, // not near either
        {24, 50, 50000, 1000, 24000},    // scale 1000 is never snapped
        {399, 1000, 60000, 1000, 23940}, {0, 10, 60000, 1001, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RateAfterRemoval(c.unique, c.total, c.rate, c.scale), c.expected)
            << c.unique << "/" << c.total << " of " << c.rate << "/" << c.scale;
}

// The extension after the last dot in the file name is replaced; a dot in a folder name, as in
// v.1, is ignored and the extension is appended. An empty folder keeps the input's folder.
// Backslash paths keep backslashes.
TEST(ConvertRules, OutputPaths) {
    struct Case {
        const char* input;
        const char* folder;
        const char* ext;
        const char* expected;
    } cases[] = {
        {"/card/CONTENTS/VIDEO/0001AB.MXF", "", "avi", "/card/CONTENTS/VIDEO/0001AB.avi"},
        {"/card/CONTENTS/VIDEO/0001AB.MXF", "/out", "avi", "/out/0001AB.avi"},
        {"/card/CONTENTS/VIDEO/0001AB.MXF", "/out/", "wav", "/out/0001AB.wav"},
        {"C:\\card\\VIDEO\\0001AB.MXF", "D:\\out", "avi", "D:\\out\\0001AB.avi"},
        {"/card/v.1/clip", "", "avi", "/card/v.1/clip.avi"},
        {"clip.mxf", "", "avi", "clip.avi"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputPath(c.input, c.folder, c.ext), c.expected) << c.input;
}

// A taken name gets _ plus the card folder, the one above CONTENTS/VIDEO in either case, with the
// folder name's own case kept. With no such folder (relative, .., elsewhere), or when that name is
// taken too, the first free _2, _3 … is used.
TEST(ConvertRules, OutputPathsTakenEarlierInTheRunGetAnotherName) {
    const std::set<std::string> taken = {"/out/0001AB.avi",   "/out/0001AB_CARD2.avi", "/out/0002CD.avi",
                                         "/out/0002CD_2.avi", "D:\\out\\0001AB.avi",   "/out/clip"};
    struct Case {
        const char* output;
        const char* input;
        const char* expected;
    } cases[] = {
        {"/out/0003EF.avi", "/cards/CARD1/CONTENTS/VIDEO/0003EF.MXF", "/out/0003EF.avi"}, // free
        {"/out/0001AB.avi", "/cards/CARD1/CONTENTS/VIDEO/0001AB.MXF", "/out/0001AB_CARD1.avi"},
        {"/out/0001AB.avi", "/cards/card3/contents/video/0001AB.MXF", "/out/0001AB_card3.avi"},
        {"/out/0001AB.avi", "/cards/CARD2/CONTENTS/VIDEO/0001AB.MXF", "/out/0001AB_2.avi"}, // card name taken
        {"/out/0001AB.avi", "/elsewhere/0001AB.MXF", "/out/0001AB_2.avi"},                  // not on a card
        {"/out/0001AB.avi", "CONTENTS/VIDEO/0001AB.MXF", "/out/0001AB_2.avi"},
        {"/out/0001AB.avi", "/cards/../CONTENTS/VIDEO/0001AB.MXF", "/out/0001AB_2.avi"},
        {"/out/0002CD.avi", "/x/0002CD.MXF", "/out/0002CD_3.avi"},
        {"D:\\out\\0001AB.avi", "E:\\CARD4\\CONTENTS\\VIDEO\\0001AB.MXF", "D:\\out\\0001AB_CARD4.avi"},
        {"/out/clip", "/x/clip", "/out/clip_2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DistinctOutputPath(c.output, c.input, taken), c.expected) << c.output << " " << c.input;
}

// Any other head is Readable, as is a missing file; those go on to the reader, whose reason ends
// up in the log.
TEST(ConvertRules, SniffingQuickTimeAndJfif) {
    converttest::TempFolder folder;
    struct Case {
        std::string head;
        SniffResult expected;
    } cases[] = {
        {std::string("\0\0\0\x18"
                     "ftypqt  ",
                     12),
         SniffResult::QuickTime},
        {std::string("\0\0\0\x08"
                     "moov",
                     8),
         SniffResult::QuickTime},
        {std::string("\0\0\0\x08"
                     "wide",
                     8),
         SniffResult::QuickTime},
        {std::string("\xFF\xD8\xFF\xE0\0\x10"
                     "JFIF\0",
                     11),
         SniffResult::Jfif},
        {std::string("\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01", 10), SniffResult::Readable},
        {std::string("abc"), SniffResult::Readable},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string path = folder.File("f" + std::to_string(i++));
        // The temporary ofstream is flushed and closed at the end of this statement, so the sniff
        // sees the whole head.
        std::ofstream(path, std::ios::binary) << c.head;
        EXPECT_EQ(SniffInputFile(path.c_str()), c.expected) << i;
    }
    EXPECT_EQ(SniffInputFile(folder.File("missing").c_str()), SniffResult::Readable);
}

// A FIFO or a folder named like a clip is not read (the reader gives the reason), and nothing waits
// on it.
TEST(ConvertRules, SniffingReadsOnlyRegularFiles) {
    converttest::TempFolder folder;
    const std::string fifo = folder.File("0001AA.MXF");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, folder.Path().string()}) {
        // The result starts as QuickTime so that Readable can only come from the sniff itself.
        // Opening a FIFO for reading would block with no writer, which ReturnsWithoutWaitingOn
        // detects.
        SniffResult result = SniffResult::QuickTime;
        EXPECT_TRUE(testtools::ReturnsWithoutWaitingOn(fifo, [&] { result = SniffInputFile(path.c_str()); }))
            << path;
        EXPECT_EQ(result, SniffResult::Readable) << path;
    }
}

} // namespace
