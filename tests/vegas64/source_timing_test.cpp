// Which source picture each rendered frame shows: every source rate into every template rate, with
// stamps as containers round them, against the rule (the picture on screen at the frame's moment, and
// at each field's moment for a progressive source into interlaced frames); lost pictures against a
// source that holds its picture longer; and what ffprobe's and ffmpeg's text give.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FfmpegText.h"
#include "SourceTiming.h"

namespace {

using renderhost::FrameStamp;
using renderhost::Ratio;
using renderhost::SourcePictures;

const Ratio SourceRates[] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                             {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
const Ratio TemplateRates[] = {{24000, 1001}, {25, 1}, {30000, 1001}, {50, 1}, {60000, 1001}};

std::string Name(Ratio rate) {
    return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

// A decoded source: picture k carries k in its bytes (two rows of one pixel: each field its own
// row), stamped as a container with the given time base stores it (to the nearest tick).
struct FakeSource {
    Ratio rate, timeBase{1, 1000};
    int64_t pictures = 0;
    std::vector<int64_t> lost;    // pictures the decoding loses
    bool errorAtLoss = true;      // and says so
    int64_t next = 0, errors = 0; // the next picture to give
    int64_t reads = 0;
    std::vector<int64_t> damaged{}; // pictures the decoding gives, saying they are damaged

    bool Next(FrameStamp& stamp) {
        while (next < pictures && std::find(lost.begin(), lost.end(), next) != lost.end()) {
            ++next;
            errors += errorAtLoss;
        }
        if (next >= pictures)
            return false;
        stamp.reportedDamaged = std::find(damaged.begin(), damaged.end(), next) != damaged.end();
        errors += stamp.reportedDamaged;
        stamp.hasPts = true;
        stamp.timeBase = timeBase;
        // k / rate in ticks, to the nearest.
        const double ticks = double(next) * rate.den * timeBase.den / (double(rate.num) * timeBase.num);
        stamp.pts = std::llround(ticks);
        stamp.errorsBefore = errors;
        return true;
    }
    bool Read(uint8_t* to) {
        const uint32_t value = uint32_t(next++);
        for (int row = 0; row < 2; ++row)
            std::memcpy(to + row * 4, &value, 4);
        ++reads;
        return true;
    }
};

SourcePictures::Setup SetupFor(Ratio source, Ratio output, int fields, int64_t frames) {
    SourcePictures::Setup setup;
    setup.sourceRate = source;
    setup.outputRate = output;
    setup.hasOrigin = true;
    setup.origin = 0;
    setup.originBase = {1, 1000};
    setup.fields = fields;
    setup.width = 1;
    setup.height = 2;
    setup.frames = frames;
    return setup;
}

// The picture in a frame's row (rows bottom-up: row 1 is the top line).
int64_t Shown(const uint8_t* frame, int row) {
    uint32_t value;
    std::memcpy(&value, frame + row * 4, 4);
    return value;
}

// Every source rate into every template rate, as whole frames and as fields (the top or the bottom
// one first): each frame shows the picture of its moment, each field that of its own, for two seconds
// of millisecond stamps and of stamps in the source's own ticks.
TEST(SourceTiming, EveryRateIntoEveryTemplateShowsThePictureOfEachMoment) {
    for (const Ratio source : SourceRates)
        for (const Ratio output : TemplateRates)
            for (int fields = 0; fields <= 2; ++fields)
                for (const Ratio timeBase : {Ratio{1, 1000}, Ratio{source.den, source.num}}) {
                    SCOPED_TRACE(Name(source) + " into " + Name(output) + " fields " +
                                 std::to_string(fields) + " ticks " + Name(timeBase));
                    FakeSource fake{source, timeBase, 2 * source.num / source.den, {}};
                    const int64_t frames =
                        renderhost::OutputFrames(fake.pictures, source, output, fields != 0);
                    SourcePictures pictures(
                        SetupFor(source, output, fields, frames), [&](FrameStamp& s) { return fake.Next(s); },
                        [&](uint8_t* to) { return fake.Read(to); });
                    uint8_t frame[8];
                    for (int64_t n = 0; n < frames; ++n) {
                        ASSERT_TRUE(pictures.Picture(n, frame, sizeof frame)) << "frame " << n;
                        // floor(moment x source rate), the moment n / output (+ half a frame).
                        const auto at = [&](int field) {
                            return int64_t((2 * n + field) * source.num * output.den /
                                           (2 * source.den * output.num));
                        };
                        const int64_t first = at(0), second = fields ? at(1) : first;
                        // Row 1 is the top line: the first field's when the top one comes first.
                        const int64_t top = fields == 2 ? second : first,
                                      bottom = fields == 2 ? first : second;
                        ASSERT_EQ(Shown(frame, 1), top) << "frame " << n;
                        ASSERT_EQ(Shown(frame, 0), bottom) << "frame " << n;
                    }
                    // The last frame's moments still fall inside the source, and no frame was left.
                    EXPECT_LE(fake.reads, fake.pictures);
                    EXPECT_GE(fake.reads, fake.pictures - 2);
                }
}

// The cadences the rates give, spelled out: the stutter of rounded stamps would break them.
TEST(SourceTiming, CadencesAreRegular) {
    struct Case {
        Ratio source, output;
        int fields;
        std::vector<int64_t> shown; // per frame, or per field in time order
    } cases[] = {
        {{60000, 1001}, {30000, 1001}, 0, {0, 2, 4, 6, 8, 10, 12, 14}},
        {{60000, 1001}, {30000, 1001}, 1, {0, 1, 2, 3, 4, 5, 6, 7}},
        {{24000, 1001}, {60000, 1001}, 0, {0, 0, 0, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4, 5, 5}},
        {{24000, 1001}, {30000, 1001}, 1, {0, 0, 0, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4, 5, 5, 6}},
        {{50, 1}, {25, 1}, 2, {0, 1, 2, 3, 4, 5}},
        {{25, 1}, {30000, 1001}, 0, {0, 0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.source) + " into " + Name(c.output));
        FakeSource fake{c.source, {1, 1000}, 40, {}};
        const int64_t frames = int64_t(c.shown.size()) / (c.fields ? 2 : 1);
        SourcePictures pictures(
            SetupFor(c.source, c.output, c.fields, frames), [&](FrameStamp& s) { return fake.Next(s); },
            [&](uint8_t* to) { return fake.Read(to); });
        std::vector<int64_t> shown;
        uint8_t frame[8];
        for (int64_t n = 0; n < frames; ++n) {
            ASSERT_TRUE(pictures.Picture(n, frame, sizeof frame));
            const int64_t top = Shown(frame, 1), bottom = Shown(frame, 0);
            if (!c.fields)
                shown.push_back(top);
            else if (c.fields == 1)
                shown.insert(shown.end(), {top, bottom});
            else
                shown.insert(shown.end(), {bottom, top});
        }
        EXPECT_EQ(shown, c.shown);
    }
}

// Pictures the decoding lost (it said so) end the frame that would show them, naming them; a source
// that leaves a place on its grid without a picture and without an error holds the one before (a
// variable rate); a source that ends early ends the frame after its last.
TEST(SourceTiming, LostPicturesAreNamedAndHeldOnesShown) {
    uint8_t frame[8];
    {
        FakeSource fake{{25, 1}, {1, 1000}, 75, {34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47}};
        SourcePictures pictures(
            SetupFor({25, 1}, {25, 1}, 0, 75), [&](FrameStamp& s) { return fake.Next(s); },
            [&](uint8_t* to) { return fake.Read(to); });
        for (int64_t n = 0; n < 34; ++n) {
            ASSERT_TRUE(pictures.Picture(n, frame, sizeof frame));
            ASSERT_EQ(Shown(frame, 0), n);
        }
        EXPECT_FALSE(pictures.Picture(34, frame, sizeof frame));
        EXPECT_EQ(pictures.Failure(), SourcePictures::Problem::Lost);
        EXPECT_EQ(pictures.MissingFirst(), 34);
        EXPECT_EQ(pictures.MissingLast(), 47);
    }
    {
        FakeSource fake{{25, 1}, {1, 1000}, 10, {4, 5}, false};
        SourcePictures pictures(
            SetupFor({25, 1}, {25, 1}, 0, 10), [&](FrameStamp& s) { return fake.Next(s); },
            [&](uint8_t* to) { return fake.Read(to); });
        std::vector<int64_t> shown;
        for (int64_t n = 0; n < 10; ++n) {
            ASSERT_TRUE(pictures.Picture(n, frame, sizeof frame)) << n;
            shown.push_back(Shown(frame, 0));
        }
        EXPECT_EQ(shown, (std::vector<int64_t>{0, 1, 2, 3, 3, 3, 6, 7, 8, 9}));
    }
    {
        FakeSource fake{{25, 1}, {1, 1000}, 5, {}};
        SourcePictures pictures(
            SetupFor({25, 1}, {50, 1}, 0, 12), [&](FrameStamp& s) { return fake.Next(s); },
            [&](uint8_t* to) { return fake.Read(to); });
        for (int64_t n = 0; n < 10; ++n)
            ASSERT_TRUE(pictures.Picture(n, frame, sizeof frame)) << n;
        EXPECT_FALSE(pictures.Picture(10, frame, sizeof frame));
        EXPECT_EQ(pictures.Failure(), SourcePictures::Problem::Ended);
    }
    {
        // The first picture lost: nothing to show at the start.
        FakeSource fake{{25, 1}, {1, 1000}, 5, {0, 1}};
        SourcePictures pictures(
            SetupFor({25, 1}, {25, 1}, 0, 5), [&](FrameStamp& s) { return fake.Next(s); },
            [&](uint8_t* to) { return fake.Read(to); });
        EXPECT_FALSE(pictures.Picture(0, frame, sizeof frame));
        EXPECT_EQ(pictures.Failure(), SourcePictures::Problem::Lost);
        EXPECT_EQ(pictures.MissingFirst(), 0);
        EXPECT_EQ(pictures.MissingLast(), 1);
    }
}

// One troubled picture in the middle of two seconds, for every source rate into every template rate,
// as whole frames and as fields: every frame before the first that reads as far as it shows the
// picture of its moment, and that frame fails naming it, whether a frame shows the picture or not
// (a faster source skips some). A loss without a report is a source holding its picture longer: the
// picture before it is shown in its place.
TEST(SourceTiming, ATroubledPictureEndsTheRenderAtEveryRate) {
    enum Trouble { LostReported, LostQuietly, Damaged, EndsThere };
    for (const Trouble trouble : {LostReported, LostQuietly, Damaged, EndsThere})
        for (const Ratio source : SourceRates)
            for (const Ratio output : TemplateRates)
                for (int fields = 0; fields <= 2; ++fields) {
                    SCOPED_TRACE("trouble " + std::to_string(trouble) + ": " + Name(source) + " into " +
                                 Name(output) + " fields " + std::to_string(fields));
                    const int64_t pictures = 2 * source.num / source.den, troubled = pictures / 2 + 1;
                    FakeSource fake{source, {source.den, source.num}, pictures, {}};
                    if (trouble == LostReported || trouble == LostQuietly)
                        fake.lost = {troubled};
                    fake.errorAtLoss = trouble == LostReported;
                    if (trouble == Damaged)
                        fake.damaged = {troubled};
                    if (trouble == EndsThere)
                        fake.pictures = troubled;
                    const int64_t frames = renderhost::OutputFrames(pictures, source, output, fields != 0);
                    SourcePictures shown(
                        SetupFor(source, output, fields, frames), [&](FrameStamp& s) { return fake.Next(s); },
                        [&](uint8_t* to) { return fake.Read(to); });
                    const auto at = [&](int64_t n, int field) {
                        return renderhost::SourcePictureAt(n, field, source, output);
                    };
                    // The first frame that reads as far as the troubled picture.
                    int64_t failing = 0;
                    while (at(failing, fields ? 1 : 0) < troubled)
                        ++failing;
                    uint8_t frame[8];
                    for (int64_t n = 0; n < frames; ++n) {
                        const bool good = shown.Picture(n, frame, sizeof frame);
                        if (trouble != LostQuietly && n == failing) {
                            ASSERT_FALSE(good) << "frame " << n;
                            const auto expected = trouble == LostReported ? SourcePictures::Problem::Lost
                                                  : trouble == Damaged    ? SourcePictures::Problem::Damaged
                                                                          : SourcePictures::Problem::Ended;
                            EXPECT_EQ(shown.Failure(), expected);
                            EXPECT_EQ(shown.MissingFirst(), troubled);
                            if (trouble != EndsThere) {
                                EXPECT_EQ(shown.MissingLast(), troubled);
                            }
                            break;
                        }
                        ASSERT_TRUE(good) << "frame " << n;
                        const auto held = [&](int64_t place) {
                            return place == troubled ? place - 1 : place;
                        };
                        const int64_t first = held(at(n, 0)), second = held(fields ? at(n, 1) : at(n, 0));
                        ASSERT_EQ(Shown(frame, 1), fields == 2 ? second : first) << "frame " << n;
                        ASSERT_EQ(Shown(frame, 0), fields == 2 ? first : second) << "frame " << n;
                    }
                }
}

// Reports before the first picture are of pictures the decoding never gave (a stream that starts
// inside a group of pictures): the render starts at the first picture, unless ffmpeg said that very
// picture is damaged.
TEST(SourceTiming, ReportsBeforeTheFirstPictureCountOnlyForIt) {
    for (const bool firstDamaged : {false, true}) {
        SCOPED_TRACE(firstDamaged);
        FakeSource fake{{25, 1}, {1, 1000}, 5, {}};
        fake.errors = 7;
        if (firstDamaged)
            fake.damaged = {0};
        SourcePictures pictures(
            SetupFor({25, 1}, {25, 1}, 0, 5), [&](FrameStamp& s) { return fake.Next(s); },
            [&](uint8_t* to) { return fake.Read(to); });
        uint8_t frame[8];
        EXPECT_EQ(pictures.Picture(0, frame, sizeof frame), !firstDamaged);
        if (firstDamaged) {
            EXPECT_EQ(pictures.Failure(), SourcePictures::Problem::Damaged);
            EXPECT_EQ(pictures.MissingFirst(), 0);
            continue;
        }
        for (int64_t n = 1; n < 5; ++n)
            ASSERT_TRUE(pictures.Picture(n, frame, sizeof frame)) << n;
    }
}

// The length: the frames whose moments (both fields' with fields) fall inside the source.
TEST(SourceTiming, OutputFramesEndWithTheSource) {
    EXPECT_EQ(renderhost::OutputFrames(36, {24, 1}, {25, 1}, false), 38);
    EXPECT_EQ(renderhost::OutputFrames(36, {24, 1}, {25, 1}, true), 37);
    EXPECT_EQ(renderhost::OutputFrames(25, {50, 1}, {25, 1}, true), 12);
    EXPECT_EQ(renderhost::OutputFrames(25, {25, 1}, {25, 1}, true), 25);
    EXPECT_EQ(renderhost::OutputFrames(120, {60000, 1001}, {30000, 1001}, false), 60);
    EXPECT_EQ(renderhost::OutputFrames(1, {60, 1}, {24, 1}, false), 1);
    EXPECT_EQ(renderhost::OutputFrames(0, {25, 1}, {25, 1}, false), 0);
}

TEST(SourceTiming, GridPlacesRoundToTheNearestPicture) {
    int64_t place = -1;
    // 59.94 in milliseconds: 17, 33, 50, 67 ms are pictures 1 to 4.
    for (int64_t k = 0; k < 1000; ++k) {
        const int64_t ms = std::llround(double(k) * 1001 / 60);
        ASSERT_TRUE(renderhost::GridPlace(ms, {1, 1000}, 0, {1, 1000}, {60000, 1001}, &place));
        ASSERT_EQ(place, k);
    }
    // From a start that is not 0, the start given in another time base.
    ASSERT_TRUE(renderhost::GridPlace(90000 * 2 + 3600 * 3, {1, 90000}, 2000, {1, 1000}, {25, 1}, &place));
    EXPECT_EQ(place, 3);
    EXPECT_FALSE(renderhost::GridPlace(int64_t(1) << 60, {1, 1000}, 0, {1, 1000}, {25, 1}, &place));
    EXPECT_FALSE(renderhost::GridPlace(0, {0, 1000}, 0, {1, 1000}, {25, 1}, &place));
}

// Stamps, origins and time bases at the ends of what files can hold: every product is bounded before
// it is formed (a time base of (2^31-1)/1 would overflow 128 bits), and what lies beyond is refused,
// never wrapped into another place.
TEST(SourceTiming, ExtremeStampsAreRefusedOrPlacedExactly) {
    constexpr int64_t Big = int64_t(1) << 50, Tick = (int64_t(1) << 31) - 1;
    struct Case {
        const char* name;
        int64_t pts;
        Ratio timeBase;
        int64_t origin;
        Ratio originBase, rate;
        bool placed;
        int64_t place;
    } cases[] = {
        {"largest stamp, a second a tick", Big, {1, 1}, 0, {1, 1}, {1, 1}, true, Big},
        {"largest stamp from the lowest origin", Big, {1, 1}, -Big, {1, 1}, {1, 1}, false, 0},
        {"the longest tick", Big, {Tick, 1}, 0, {Tick, 1}, {60000, 1001}, false, 0},
        {"the longest tick, one tick", 1, {Tick, 1}, 0, {Tick, 1}, {1, Tick}, true, 1},
        {"the longest tick at the highest rate", 1, {Tick, 1}, 0, {Tick, 1}, {Tick, 1}, false, 0},
        {"an origin in the longest ticks", 0, {1, Tick}, Big, {Tick, 1}, {25, 1}, false, 0},
        {"that origin at the highest rate", -Big, {1, Tick}, Big, {Tick, 1}, {Tick, 1}, false, 0},
        {"an origin in the shortest ticks", Big, {Tick, 1}, Big, {1, Tick}, {1, Tick}, true, Big},
        {"the shortest tick at the highest rate", Big, {1, Tick}, 0, {1, Tick}, {Tick, 1}, true, Big},
        {"a day in 90 kHz from 1 s", 90000LL * 86401, {1, 90000}, 1000, {1, 1000}, {25, 1}, true, 2160000},
        {"beyond the largest stamp", Big + 1, {1, 1000}, 0, {1, 1000}, {25, 1}, false, 0},
        {"below the lowest origin", 0, {1, 1000}, -Big - 1, {1, 1000}, {25, 1}, false, 0},
        {"a negative stamp", -Big, {1, 1}, 0, {1, 1}, {1, 1}, true, -Big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t place = -7;
        EXPECT_EQ(renderhost::GridPlace(c.pts, c.timeBase, c.origin, c.originBase, c.rate, &place), c.placed);
        if (c.placed) {
            EXPECT_EQ(place, c.place);
        }
    }
    // A source whose stamp cannot be placed ends at the picture before it, saying which stamp.
    FakeSource fake{{25, 1}, {1, 1000}, 10, {}};
    int64_t given = 0;
    SourcePictures pictures(
        SetupFor({25, 1}, {25, 1}, 0, 10),
        [&](FrameStamp& s) {
            if (!fake.Next(s))
                return false;
            if (given++ == 3) {
                s.pts = Big;
                s.timeBase = {Tick, 1};
            }
            return true;
        },
        [&](uint8_t* to) { return fake.Read(to); });
    uint8_t frame[8];
    for (int64_t n = 0; n < 3; ++n)
        ASSERT_TRUE(pictures.Picture(n, frame, sizeof frame)) << n;
    EXPECT_FALSE(pictures.Picture(3, frame, sizeof frame));
    EXPECT_EQ(pictures.Failure(), SourcePictures::Problem::Unplaced);
    EXPECT_EQ(pictures.RefusedStamp().pts, Big);
    EXPECT_EQ(pictures.RefusedStamp().timeBase.num, Tick);
}

TEST(FfmpegText, ProbeGivesRateStartLengthAndFieldOrder) {
    const renderhost::ProbedVideo video =
        renderhost::ParseProbe("streams.stream.0.field_order=\"tb\"\n"
                               "streams.stream.0.r_frame_rate=\"19001/317\"\n"
                               "streams.stream.0.avg_frame_rate=\"19001/317\"\n"
                               "streams.stream.0.time_base=\"1/1000\"\n"
                               "streams.stream.0.start_pts=33\n"
                               "streams.stream.0.duration=\"N/A\"\n"
                               "streams.stream.0.tags.DURATION=\"00:01:00.500\"\n"
                               "format.duration=\"70.000000\"\n");
    EXPECT_TRUE(video.found);
    EXPECT_EQ(video.rate.num, 60000); // a short file's guess taken as the rate it comes near
    EXPECT_EQ(video.rate.den, 1001);
    EXPECT_EQ(video.timeBase.den, 1000);
    EXPECT_TRUE(video.hasStart);
    EXPECT_EQ(video.startPts, 33);
    EXPECT_DOUBLE_EQ(video.seconds, 60.5 - 0.033); // the tag is where the stream ends
    EXPECT_EQ(video.fieldOrder, 2);

    const renderhost::ProbedVideo sound = renderhost::ParseProbe("format.duration=\"3.000000\"\n");
    EXPECT_FALSE(sound.found);
    const renderhost::ProbedVideo odd = renderhost::ParseProbe("streams.stream.0.r_frame_rate=\"0/0\"\n"
                                                               "streams.stream.0.avg_frame_rate=\"15/1\"\n"
                                                               "streams.stream.0.start_pts=N/A\n"
                                                               "streams.stream.0.duration=\"-1\"\n"
                                                               "format.duration=\"2.0\"\n");
    EXPECT_EQ(odd.rate.num, 15);
    EXPECT_FALSE(odd.hasStart);
    EXPECT_DOUBLE_EQ(odd.seconds, 2.0);
    EXPECT_EQ(odd.fieldOrder, 0);
}

// A length beyond a day is no length this program takes from a file (a forged or broken header): the
// render then has none to go by.
TEST(FfmpegText, NoLengthBeyondADay) {
    struct Case {
        const char* duration;
        double seconds;
    };
    for (const Case c : {Case{"86400.000000", 86400}, Case{"23:59:59.5", 86399.5}, Case{"86400.5", 0},
                         Case{"172800.000000", 0}, Case{"30:00:00", 0}, Case{"604000", 0}}) {
        const renderhost::ProbedVideo video = renderhost::ParseProbe(
            "streams.stream.0.r_frame_rate=\"25/1\"\nformat.duration=\"" + std::string(c.duration) + "\"\n");
        EXPECT_DOUBLE_EQ(video.seconds, c.seconds) << c.duration;
    }
}

TEST(FfmpegText, LogLinesGiveStampsTimeBasesAndErrors) {
    using renderhost::LogLine;
    LogLine line = renderhost::ParseLogLine("[Parsed_showinfo_2 @ 0x5600] [info] n:  12 pts:    480 "
                                            "pts_time:0.48    pos:   101205 fmt:bgr0 sar:1/1");
    EXPECT_EQ(line.kind, LogLine::Stamp);
    EXPECT_TRUE(line.hasPts);
    EXPECT_EQ(line.pts, 480);
    line = renderhost::ParseLogLine("[Parsed_showinfo_0 @ 0x5600] [info] n:   0 pts:NOPTS pts_time:NOPTS");
    EXPECT_EQ(line.kind, LogLine::Stamp);
    EXPECT_FALSE(line.hasPts);
    line = renderhost::ParseLogLine(
        "[Parsed_showinfo_0 @ 0x5600] [info] config in time_base: 1001/60000, frame_rate: 60000/1001");
    EXPECT_EQ(line.kind, LogLine::TimeBase);
    EXPECT_EQ(line.timeBase.num, 1001);
    EXPECT_EQ(line.timeBase.den, 60000);
    line = renderhost::ParseLogLine("[matroska,webm @ 0x55d6] [error] 0x00 at pos 271927 invalid");
    EXPECT_EQ(line.kind, LogLine::Error);
    EXPECT_EQ(line.text, "[matroska,webm @ 0x55d6] 0x00 at pos 271927 invalid");
    EXPECT_EQ(renderhost::ParseLogLine("[error] Conversion failed!").kind, LogLine::Error);
    EXPECT_EQ(renderhost::ParseLogLine("[info]   Stream #0:0: Video: ffv1").kind, LogLine::Other);
    EXPECT_EQ(renderhost::ParseLogLine("[Parsed_showinfo_0 @ 0x5] [info] color_range:pc").kind,
              LogLine::Other);
    EXPECT_EQ(renderhost::ParseLogLine("    Last message repeated 3 times").kind, LogLine::Continued);
    EXPECT_EQ(renderhost::ParseLogLine("[warning] n: 1 pts: 5").kind, LogLine::Other);
    // Damage, at whatever level ffmpeg reports it; the sound filter's stamps in seconds.
    struct {
        const char* line;
        LogLine::Kind kind;
        bool pictureDamaged;
    } damage[] = {
        {"[warning] file:d.ts: corrupt decoded frame in stream 0", LogLine::Error, true},
        {"[vist#0:0/h264 @ 0x55] [warning] corrupt decoded frame", LogLine::Error, true},
        {"[h264 @ 0x5573] [info] concealing 96 DC, 96 AC, 96 MV errors in I frame", LogLine::Error, false},
        {"[h264 @ 0x5573] [error] error while decoding MB 13 12, bytestream -43", LogLine::Error, false},
        {"[warning] Error while decoding stream #0:1: Invalid data found", LogLine::Error, false},
        {"[h264 @ 0x5573] [warning] concealment of nothing", LogLine::Other, false},
        {"[Parsed_ashowinfo_0 @ 0x55] [info] n:41 pts:86400 pts_time:1.8 fmt:s16", LogLine::SoundStamp,
         false},
    };
    for (const auto& d : damage) {
        SCOPED_TRACE(d.line);
        line = renderhost::ParseLogLine(d.line);
        EXPECT_EQ(line.kind, d.kind);
        EXPECT_EQ(line.pictureDamaged, d.pictureDamaged);
    }
    EXPECT_DOUBLE_EQ(renderhost::ParseLogLine(damage[6].line).seconds, 1.8);
}

// The log read as ffmpeg writes it, in pieces that cut its lines: the stamps in order with the time
// base of the filter and the count of errors before each, the error lines (and what goes on from them)
// kept without their level.
TEST(FfmpegText, TheLogGivesStampsInOrderAndKeepsTheErrors) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    renderhost::FfmpegLog log(fds[0]);
    const std::string text =
        "[info] Input #0, matroska,webm, from 'a.mkv':\n"
        "[Parsed_showinfo_0 @ 0x1] [info] config in time_base: 1/1000, frame_rate: 25/1\n"
        "[Parsed_showinfo_0 @ 0x1] [info] n:   0 pts:      0 pts_time:0\n"
        "[Parsed_showinfo_0 @ 0x1] [info] color_range:pc color_space:gbr\n"
        "[matroska,webm @ 0x2] [error] 0x00 at pos 271927 invalid\n"
        "    Last message repeated 2 times\n"
        "[warning] Guessed Channel Layout\n"
        "[Parsed_showinfo_0 @ 0x1] [info] n:   1 pts:    600 pts_time:0.6\r\n"
        "[warning] a.mkv: corrupt decoded frame in stream 0\n"
        "[Parsed_showinfo_0 @ 0x1] [info] n:   2 pts:NOPTS pts_time:NOPTS";
    for (size_t at = 0; at < text.size(); at += 7)
        ASSERT_EQ(write(fds[1], text.data() + at, std::min<size_t>(7, text.size() - at)),
                  ssize_t(std::min<size_t>(7, text.size() - at)));
    close(fds[1]);
    FrameStamp stamp;
    ASSERT_TRUE(log.NextStamp(stamp));
    EXPECT_TRUE(stamp.hasPts);
    EXPECT_EQ(stamp.pts, 0);
    EXPECT_EQ(stamp.timeBase.den, 1000);
    EXPECT_EQ(stamp.errorsBefore, 0);
    ASSERT_TRUE(log.NextStamp(stamp));
    EXPECT_EQ(stamp.pts, 600);
    EXPECT_EQ(stamp.errorsBefore, 1);
    EXPECT_FALSE(stamp.reportedDamaged);
    ASSERT_TRUE(log.NextStamp(stamp));
    EXPECT_FALSE(stamp.hasPts);
    EXPECT_EQ(stamp.errorsBefore, 2);
    EXPECT_TRUE(stamp.reportedDamaged);
    EXPECT_FALSE(log.NextStamp(stamp));
    log.Finish();
    EXPECT_EQ(log.Errors(), "[matroska,webm @ 0x2] 0x00 at pos 271927 invalid\n    Last message repeated 2 "
                            "times\na.mkv: corrupt decoded frame in stream 0\n");
}

// A sound log keeps the moment of the sound decoded before its first error, and no picture stamps.
TEST(FfmpegText, TheSoundLogSaysWhenItsFirstErrorCame) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    renderhost::FfmpegLog log(fds[0], renderhost::FfmpegLog::Stream::Sound);
    const std::string text = "[h264 @ 0x3] [error] non-existing PPS 0 referenced\n"
                             "[info] Stream mapping:\n"
                             "[Parsed_ashowinfo_0 @ 0x1] [info] n:0 pts:0 pts_time:1.4 fmt:fltp\n"
                             "[Parsed_showinfo_0 @ 0x1] [info] n:   0 pts:      0 pts_time:0\n"
                             "[Parsed_ashowinfo_0 @ 0x1] [info] n:1 pts:1152 pts_time:1.424 fmt:fltp\n"
                             "[mp2 @ 0x2] [error] Header missing\n"
                             "[Parsed_ashowinfo_0 @ 0x1] [info] n:2 pts:2304 pts_time:1.496 fmt:fltp\n"
                             "[mp2 @ 0x2] [error] Header missing\n";
    ASSERT_EQ(write(fds[1], text.data(), text.size()), ssize_t(text.size()));
    close(fds[1]);
    FrameStamp stamp;
    EXPECT_FALSE(log.NextStamp(stamp));
    log.Finish();
    double after = 0;
    EXPECT_TRUE(log.SoundError(&after));
    EXPECT_DOUBLE_EQ(after, 1.424);
    EXPECT_EQ(log.Errors(), "[mp2 @ 0x2] Header missing\n[mp2 @ 0x2] Header missing\n");
}

} // namespace
