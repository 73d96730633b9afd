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

    bool Next(FrameStamp& stamp) {
        while (next < pictures && std::find(lost.begin(), lost.end(), next) != lost.end()) {
            ++next;
            errors += errorAtLoss;
        }
        if (next >= pictures)
            return false;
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
    ASSERT_TRUE(log.NextStamp(stamp));
    EXPECT_FALSE(stamp.hasPts);
    EXPECT_FALSE(log.NextStamp(stamp));
    log.Finish();
    EXPECT_EQ(log.Errors(),
              "[matroska,webm @ 0x2] 0x00 at pos 271927 invalid\n    Last message repeated 2 times\n");
}

} // namespace
