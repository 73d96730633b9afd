// The export's plan of a chunk (edit rate, conversions, their messages, the binary-group word) and
// the binary-group and timecode stamping of the frames it writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "export/BGinfo.h"
#include "export/FrameProcesser.h"
#include "MxfSource.h"

namespace {

// Records each ShowMessage text in order instead of showing a box, so a test can compare the
// planner's messages with the exact list it expects.
class TellingCaller : public CCaller {
public:
    void OnAbstract() override {}
    void ShowMessage(const ORVString& text, int, bool) override { told.push_back(text.GetText()); }
    std::vector<std::u16string> told;
};

// The plan as the road fills it from the source before the planner runs.
ExportPlan PlanFor(int format, int rate, int64_t frames = 100) {
    // The 480000 bytes per frame equal the 40-sequence DIF frame of format 1 used further down (40
    // × 12000).
    ExportPlan plan;
    plan.sourceFormat = plan.outputFormat = format;
    plan.projectRoundedRate = plan.targetRoundedRate = rate;
    plan.frameCount = frames;
    plan.outputFrameBytes = plan.nextOutputFrameBytes = 480000;
    plan.widescreen = 1;
    return plan;
}

// One row of the planner table holds the inputs (format, rounded rate, progressive source, options
// to switch on) and everything PlanConversion must leave in the plan and say through the caller.
struct PlanCase {
    const char* name;
    int format;
    int rate;
    bool progressiveSource;
    void (*options)(ExportPlan&);
    // Expected:
    int rateNumerator;
    int rateDenominator;
    int outputFormat;
    int64_t frames;
    int recompress;
    std::vector<std::u16string> told;
    uint32_t binaryGroup;
};

void NoOptions(ExportPlan&) {}

class PlanTable : public testing::TestWithParam<PlanCase> {};

// Each row builds a fresh plan, applies its options and plans once. It then checks the edit rate,
// output format, frame count, recompress flag, messages in order and binary-group word; in every
// row cameraFrameRate keeps the input rate.
TEST_P(PlanTable, RateFormatMessagesAndBinaryGroup) {
    const PlanCase& c = GetParam();
    ExportPlan plan = PlanFor(c.format, c.rate);
    c.options(plan);
    MxfSource source;
    source.progressive = c.progressiveSource ? 1 : 0;
    TellingCaller caller;
    // The planner writes its decisions into the plan through this pointer; the last argument is
    // null in every plan test.
    FrameProcesser processer(&caller, &source, &plan, nullptr);
    ASSERT_TRUE(processer.PlanConversion());
    EXPECT_EQ(plan.rateNumerator, c.rateNumerator);
    EXPECT_EQ(plan.rateDenominator, c.rateDenominator);
    EXPECT_EQ(plan.outputFormat, c.outputFormat);
    // Adding pulldown scales the count: 100 frames at 24 become 250 on format 2 (2:3, 60000/1001)
    // and 125 on format 1 (2:3:3:2, 30000/1001); every other row keeps 100.
    EXPECT_EQ(plan.frameCount, c.frames);
    EXPECT_EQ(plan.recompress, c.recompress);
    EXPECT_EQ(caller.told, c.told);
    // Without pulldown, rows of the same rate share a word whatever the format or field order
    // (0x8E300F98 at 30, 0xAE250FB7 at 25); at 24, adding pulldown gives 0x8E2400E7 and the failed
    // removal gives 0x8E240F94.
    EXPECT_EQ(plan.binaryGroup, c.binaryGroup) << std::hex << plan.binaryGroup;
    EXPECT_EQ(plan.cameraFrameRate, c.rate);
}

const std::u16string AddMessage = u"Tessmor cannot add pulldown to this format\r\n";

INSTANTIATE_TEST_SUITE_P(
    Export, PlanTable,
    testing::Values(
        PlanCase{"Hd1080At2997Defaults", 1, 30, true, NoOptions, 30000, 1001, 1, 100, 0, {}, 0x8E300F98},
        // The host's field order does not reach the word: an interlaced source is marked
        // progressive as well, the word equipment reading the clip XML expects.
        PlanCase{"Hd1080At2997Interlaced", 1, 30, false, NoOptions, 30000, 1001, 1, 100, 0, {}, 0x8E300F98},
        PlanCase{"Pal50iInterlaced", 3, 25, false, NoOptions, 25, 1, 3, 100, 0, {}, 0xAE250FB7},
        PlanCase{"Hd720At50", 4, 50, true, NoOptions, 50, 1, 4, 100, 0, {}, 0xAE500F58},
        PlanCase{"Hd720At25", 4, 25, true, NoOptions, 25, 1, 4, 100, 0, {}, 0xAE250FB7},
        PlanCase{"AvcIntra1080pCannotAddPulldown",
                 34,
                 30,
                 true,
                 [](ExportPlan& p) { p.addPulldown = 1; },
                 30000,
                 1001,
                 34,
                 100,
                 0,
                 {AddMessage},
                 0x8E300F98},
        PlanCase{"Hd720At23976AddsTwoThree",
                 2,
                 24,
                 true,
                 [](ExportPlan& p) { p.addPulldown = 1; },
                 60000,
                 1001,
                 2,
                 250,
                 0,
                 {u"Tessmor will add 2:3 pulldown\r\n"},
                 0x8E2400E7},
        PlanCase{"Hd1080At23976AddsAdvanced",
                 1,
                 24,
                 true,
                 [](ExportPlan& p) { p.addPulldown = 1; },
                 30000,
                 1001,
                 1,
                 125,
                 1,
                 {u"Tessmor will add 2:3:3:2 pulldown\r\n"},
                 0x8E2400E7},
        PlanCase{"RemovalUndetermined",
                 1,
                 24,
                 true,
                 [](ExportPlan& p) { p.removePulldown = 1; },
                 24000,
                 1001,
                 1,
                 100,
                 0,
                 {u"Tessmor could not determine an appropriate pulldown removal for this file\r\n"},
                 0x8E240F94},
        PlanCase{"RotationOfAvcIntra720",
                 36,
                 60,
                 true,
                 [](ExportPlan& p) { p.rotation = 1; },
                 60000,
                 1001,
                 2,
                 100,
                 1,
                 {u"Tessmor will rotate image if possible\r\n",
                  u"Tessmor by default will change the video format to 720-line DVCPROHD\r\n"},
                 0x8E600FA8},
        PlanCase{"RotationOfDvcproHd720",
                 2,
                 60,
                 true,
                 [](ExportPlan& p) { p.rotation = 1; },
                 60000,
                 1001,
                 2,
                 100,
                 0,
                 {u"Tessmor will rotate image if possible\r\n"},
                 0x8E600FA8},
        PlanCase{"DesiredSizeCropsSd43",
                 8,
                 30,
                 true,
                 [](ExportPlan& p) {
                     // An SD 4:3 source asked for size 1 moves to format 1 with recompress set,
                     // and the planner announces the format change before the crop.
                     p.desiredFrameSize = 1;
                     p.widescreen = 0;
                 },
                 30000,
                 1001,
                 1,
                 100,
                 1,
                 {u"Tessmor will change the video format to 1080-line DVCPROHD\r\n",
                  u"Tessmor will crop 4:3 to 16:9 to fit the widescreen format\r\n"},
                 0x8E300F98}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST(ExportPlanner, PlansCarryTheirSideEffects) {
    // Removal on 23.976 clears the cadence options but keeps the request itself.
    ExportPlan plan = PlanFor(1, 24);
    plan.removePulldown = plan.remove32 = plan.removeAdvanced = 1;
    MxfSource source;
    source.progressive = 1;
    TellingCaller caller;
    // The FrameProcesser is a temporary, but its effects outlive it because they are written into
    // plan.
    ASSERT_TRUE(FrameProcesser(&caller, &source, &plan, nullptr).PlanConversion());
    EXPECT_EQ(plan.removePulldown, 1);
    EXPECT_EQ(plan.remove32, 0);
    EXPECT_EQ(plan.removeAdvanced, 0);

    // 23.976 pulldown added at 1080/59.94i: a quarter more frames, played 1.25 times as fast.
    plan = PlanFor(1, 24);
    plan.addPulldown = 1;
    ASSERT_TRUE(FrameProcesser(&caller, &source, &plan, nullptr).PlanConversion());
    EXPECT_FLOAT_EQ(plan.speedFactor, 1.25f);
    EXPECT_EQ(std::u16string(plan.pulldownText), u"2:3:3:2");

    // On format 2 the same request gives 2.5, matching the 250 frames of the table's 2:3 row.
    plan = PlanFor(2, 24);
    plan.addPulldown = 1;
    ASSERT_TRUE(FrameProcesser(&caller, &source, &plan, nullptr).PlanConversion());
    EXPECT_FLOAT_EQ(plan.speedFactor, 2.5f);

    // The SD picture cropped to 16:9 takes the HD frame size.
    plan = PlanFor(8, 30);
    plan.desiredFrameSize = 1;
    plan.widescreen = 0;
    // These are SD frames of 240000 bytes; planning replaces both sizes with 480000, the HD size
    // PlanFor uses.
    plan.outputFrameBytes = plan.nextOutputFrameBytes = 240000;
    ASSERT_TRUE(FrameProcesser(&caller, &source, &plan, nullptr).PlanConversion());
    EXPECT_EQ(plan.widescreen, 1);
    EXPECT_EQ(plan.cropToWidescreen, 1);
    EXPECT_EQ(plan.outputFrameBytes, 480000);
    EXPECT_EQ(plan.nextOutputFrameBytes, 480000);
}

// Each desired-size code names one output format and forces recompression with exactly one
// message. For code 2, a 29.97 source gets format 2 with no pulldown text, while a 25 source gets
// format 4 and "unchanged".
TEST(ExportPlanner, DesiredFrameSizeNamesTheOutputFormat) {
    struct Case {
        int code;
        int source, rate; // a 1080 source at 29.97 or at 25
        int output;
        const char16_t* pulldown;
    };
    // A 29.97 source is carried as 2:2 already, except into 720 lines (no pulldown text at all);
    // a 25 source takes 2:2 where the size names it.
    const Case cases[] = {
        {1, 1, 30, 1, u"2:2"},        {1, 3, 25, 3, u"2:2"}, {2, 1, 30, 2, nullptr},
        {2, 3, 25, 4, u"unchanged"},  {3, 1, 30, 8, u"2:2"}, {3, 3, 25, 8, u"unchanged"},
        {4, 1, 30, 7, u"2:2"},        {4, 3, 25, 7, u"2:2"}, {5, 1, 30, 10, u"2:2"},
        {5, 3, 25, 10, u"unchanged"}, {6, 3, 25, 9, u"2:2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " from format " << c.source);
        ExportPlan plan = PlanFor(c.source, c.rate);
        plan.desiredFrameSize = c.code;
        MxfSource source;
        source.progressive = 1;
        TellingCaller caller;
        ASSERT_TRUE(FrameProcesser(&caller, &source, &plan, nullptr).PlanConversion());
        EXPECT_EQ(plan.outputFormat, c.output);
        EXPECT_EQ(plan.recompress, 1);
        // pulldownText may be null, so both sides map to "(none)" before comparing.
        EXPECT_EQ(plan.pulldownText ? std::u16string(plan.pulldownText) : u"(none)",
                  c.pulldown ? std::u16string(c.pulldown) : u"(none)");
        EXPECT_EQ(caller.told.size(), 1u);
    }
}

// Refused pairs make PlanConversion fail with one message naming the rounded rate. The second list
// checks accepted pairs straight through IsP2Rate, without the planner.
TEST(ExportPlanner, RatesNoP2FormatHasAreRefused) {
    struct Case {
        int format;
        int rate;
    };
    for (const Case c : {Case{1, 60}, Case{1, 50}, Case{3, 50}, Case{38, 60}, Case{2, 50}, Case{4, 60},
                         Case{8, 25}, Case{7, 30}}) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " at " << c.rate);
        ExportPlan plan = PlanFor(c.format, c.rate);
        MxfSource source;
        source.progressive = 1;
        TellingCaller caller;
        EXPECT_FALSE(FrameProcesser(&caller, &source, &plan, nullptr).PlanConversion());
        // The expected text is built with the same Format call, so the rate appears as the case's
        // integer.
        ORVString expected;
        expected.Format(u"Tessmor cannot export %d frames per second in this format\r\n", c.rate);
        ASSERT_EQ(caller.told.size(), 1u);
        EXPECT_EQ(caller.told[0], expected.GetText());
    }
    for (const Case c : {Case{1, 30}, Case{1, 24}, Case{2, 60}, Case{2, 24}, Case{3, 25}, Case{4, 50},
                         Case{4, 25}, Case{7, 25}, Case{10, 30}, Case{35, 25}, Case{43, 50}}) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " at " << c.rate);
        EXPECT_TRUE(IsP2Rate(c.format, c.rate));
    }
}

// A DIF frame of FrameFormat 1 (40 sequences) with binary-group packs in subcode and VAUX blocks, a
// timecode pack, and a pack of another kind whose data bytes look like a binary-group header.
struct DifFrame {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(480000);
    DifFrame() {
        // Every byte first gets a position-dependent value, so any write outside the expected
        // packs changes bytes the comparison can see.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 7 + 3);
        // Within each 12000-byte sequence, subcode pack headers sit at 86 + 80·block + 8·pack (2
        // blocks of 6) and VAUX headers at 243 + 80·block + 5·pack (3 blocks of 15).
        for (size_t s = 0; s < 40; ++s) {
            uint8_t* q = bytes.data() + s * 12000;
            // Every pack header another kind first (the fill pattern would hit 0x14 here and there).
            for (int b = 0; b < 2; ++b)
                for (int k = 0; k < 6; ++k)
                    q[86 + 80 * b + 8 * k] = 0x50;
            for (int b = 0; b < 3; ++b)
                for (int k = 0; k < 15; ++k)
                    q[243 + 80 * b + 5 * k] = 0x50;
            q[86 + 8 * 1] = 0x14;           // subcode block 0, pack 1
            q[86 + 80 + 8 * 5] = 0x64;      // subcode block 1, pack 5
            q[86 + 8 * 0] = 0x13;           // a timecode pack
            q[243 + 5 * 14] = 0x14;         // VAUX block 0, last pack
            q[243 + 160 + 5 * 3] = 0x64;    // VAUX block 2, pack 3
            q[243 + 80 + 5 * 2] = 0x62;     // another pack ...
            q[243 + 80 + 5 * 2 + 1] = 0x14; // ... whose data starts like a binary group
        }
    }
};

// Only the four data bytes after each binary-group header change, in all 40 sequences. The
// timecode pack and the look-alike pack keep their bytes.
TEST(BGinfoStamp, DifPacksOfBothKindsInEverySequenceAndNothingElse) {
    DifFrame frame;
    std::vector<uint8_t> expected = frame.bytes;
    const uint8_t data[4] = {0x8E, 0x30, 0x0F, 0x98};
    // Offsets 94, 206, 313 and 418 are the four headers DifFrame sets; each header's data starts
    // one byte after it.
    for (size_t s = 0; s < 40; ++s)
        for (size_t at : {86 + 8, 86 + 80 + 40, 243 + 70, 243 + 160 + 15})
            std::memcpy(expected.data() + s * 12000 + at + 1, data, 4);
    BGinfo info;
    BinaryGroupCadence cadence{30, 1, 0, 0, 0};
    // Stamping returns 0. Called with no buffer, zero length and true, it returns the word itself,
    // the same 0x8E300F98 the planner gives 1080 at 29.97.
    EXPECT_EQ(info.StampDifFrame(frame.bytes.data(), frame.bytes.size(), 1, cadence, false), 0u);
    EXPECT_EQ(frame.bytes, expected);
    EXPECT_EQ(info.StampDifFrame(nullptr, 0, 1, cadence, true), 0x8E300F98u);
}

TEST(BGinfoStamp, ShortDifBufferStampsOnlyWholeSequences) {
    DifFrame frame;
    std::vector<uint8_t> expected = frame.bytes;
    BGinfo info;
    BinaryGroupCadence cadence{30, 1, 0, 0, 0};
    // 11999 bytes is one byte short of a sequence, so no sequence is whole and the frame must come
    // back unchanged.
    info.StampDifFrame(frame.bytes.data(), 11999, 1, cadence, false);
    EXPECT_EQ(frame.bytes, expected);
}

TEST(BGinfoStamp, AdvancedCadenceRepeatsEveryFiveFrames) {
    // flags, rate, phase, check of the AVC-Intra header's packs at 24 with 2:3:3:2 added.
    const uint8_t expected[5][4] = {{0xC2, 0x24, 0, 0xB3},
                                    {0xC2, 0x24, 1, 0xB2},
                                    {0xC1, 0x24, 2, 0xB2},
                                    {0xC0, 0x24, 3, 0xB2},
                                    {0xC2, 0x24, 4, 0xBF}};
    for (int n = 0; n < 10; ++n) {
        uint8_t out[4];
        // Ten frames against five rows: frame n must match row n % 5, so frames 5 to 9 repeat
        // frames 0 to 4.
        BGinfo::PackBytes(BinaryGroupCadence{24, 1, 1, 1, n}, false, out);
        EXPECT_EQ(0, std::memcmp(out, expected[n % 5], 4)) << "frame " << n;
    }
}

// An AVC-Intra frame's header: timecode pack at 34, binary groups at 42 and 66.
std::vector<uint8_t> AvcFrame(bool first) {
    std::vector<uint8_t> frame(2048, 0xAB);
    // The header starts 512 bytes in when first is set, at 0 otherwise; everything else keeps
    // 0xAB, so untouched bytes stay recognisable.
    const size_t base = first ? 512 : 0;
    frame[base + 34] = 0x13;
    frame[base + 42] = 0x14;
    frame[base + 66] = 0x64;
    return frame;
}

TEST(BGinfoStamp, AvcHeaderGetsTimecodeAndGroupsAndKeepsTheRest) {
    BGinfo info;
    info.SetRunningTimecode(1, 2, 3, 4);
    std::vector<uint8_t> frame = AvcFrame(true);
    info.StampAvcFrame(frame.data(), frame.size(), true, 30, BinaryGroupCadence{30, 1, 0, 0, 0});
    // Timecode 1:02:03:04 lands as 04, 03, 02, 01 at pack offsets 2, 3, 5 and 6; offsets 4 and 7
    // keep 0xAB.
    const uint8_t timecode[8] = {0x13, 0xFF, 0x04, 0x03, 0xAB, 0x02, 0x01, 0xAB};
    const uint8_t group[8] = {0x14, 0xFF, 0x82, 0x30, 0xFF, 0x0F, 0x94, 0xAB};
    const uint8_t group2[8] = {0x64, 0xFF, 0x82, 0x30, 0xFF, 0x0F, 0x94, 0xAB};
    EXPECT_EQ(0, std::memcmp(frame.data() + 512 + 34, timecode, 8));
    EXPECT_EQ(0, std::memcmp(frame.data() + 512 + 42, group, 8));
    EXPECT_EQ(0, std::memcmp(frame.data() + 512 + 66, group2, 8));
    EXPECT_EQ(frame[512 + 33], 0xAB);
    EXPECT_EQ(frame[512 + 50], 0xAB);
    int h, m, s, f;
    info.GetRunningTimecode(&h, &m, &s, &f);
    // Each stamp advances the running timecode one frame, so 4 becomes 5.
    EXPECT_EQ(f, 5);
}

TEST(BGinfoStamp, AvcFrameWithoutTheHeaderPacksIsLeftAsItCame) {
    BGinfo info;
    std::vector<uint8_t> frame(2048, 0x00);
    frame[0] = 0x00;
    // The frame opens with 00 00 00 01 and holds no pack header byte anywhere, so it must stay
    // byte for byte as it was.
    frame[3] = 0x01; // an access unit starting with its parameter sets
    const std::vector<uint8_t> before = frame;
    info.StampAvcFrame(frame.data(), frame.size(), false, 30, BinaryGroupCadence{30, 1, 0, 0, 0});
    EXPECT_EQ(frame, before);
    std::vector<uint8_t> tiny = AvcFrame(false);
    // Cut to 70 bytes, the group pack at 66 no longer fits its 8 bytes, and the frame is left
    // whole, even the packs at 34 and 42 that would fit.
    tiny.resize(70);
    const std::vector<uint8_t> tinyBefore = tiny;
    info.StampAvcFrame(tiny.data(), tiny.size(), false, 30, BinaryGroupCadence{30, 1, 0, 0, 0});
    EXPECT_EQ(tiny, tinyBefore);
}

// Frames that repeat their parameter sets (as x264's do) carry the header 512 bytes in on every
// frame: it is stamped there, and the parameter sets at the start are left alone.
TEST(BGinfoStamp, HeaderBehindRepeatedParameterSetsIsFoundOnLaterFrames) {
    BGinfo info;
    info.SetRunningTimecode(0, 0, 10, 2);
    std::vector<uint8_t> frame = AvcFrame(true);
    // Byte 34 at the start also reads 0x13, yet only the header at 512 is stamped and this byte
    // stays.
    frame[34] = 0x13; // a parameter set byte that looks like a timecode pack header on its own
    std::vector<uint8_t> expected = frame;
    // Fields are BCD: second 10 is stored as 0x10 and frame 2 as 0x02.
    const uint8_t timecode[8] = {0x13, 0xFF, 0x02, 0x10, 0xAB, 0x00, 0x00, 0xAB};
    std::memcpy(expected.data() + 512 + 34, timecode, 8);
    const uint8_t group[8] = {0x14, 0xFF, 0x82, 0x30, 0xFF, 0x0F, 0x94, 0xAB};
    std::memcpy(expected.data() + 512 + 42, group, 8);
    // The second group pack keeps its 0x64 header and takes 0xFF plus the same five data bytes as
    // the first; its last byte keeps 0xAB.
    expected[512 + 66 + 1] = 0xFF;
    std::memcpy(expected.data() + 512 + 66 + 2, group + 2, 5);
    info.StampAvcFrame(frame.data(), frame.size(), false, 30, BinaryGroupCadence{30, 1, 0, 0, 1});
    EXPECT_EQ(frame, expected);
}

TEST(BGinfoStamp, RunningTimecodeAt50CountsEvenFramesAndCarries) {
    BGinfo info;
    info.SetRunningTimecode(23, 59, 59, 23);
    std::vector<int> frames;
    for (int n = 0; n < 5; ++n) {
        std::vector<uint8_t> frame = AvcFrame(false);
        // The timecode base is 25 while the cadence runs at 50, so the frame field advances only
        // after frames of even phase.
        info.StampAvcFrame(frame.data(), frame.size(), false, 25, BinaryGroupCadence{50, 1, 0, 0, n});
        // Byte 36 is the frame field of the timecode pack at 34.
        frames.push_back(frame[36]);
    }
    // Stamped before counting: 23, 24, 24, 00 (carried into a new day), 00.
    EXPECT_EQ(frames, (std::vector<int>{0x23, 0x24, 0x24, 0x00, 0x00}));
    int h, m, s, f;
    info.GetRunningTimecode(&h, &m, &s, &f);
    // Frame 24 plus one wraps to 00 and carries through 59 seconds, 59 minutes and hour 23 to
    // 00:00:00, and the last even-phase frame leaves frame 1.
    EXPECT_EQ(h, 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(f, 1);
}

} // namespace
