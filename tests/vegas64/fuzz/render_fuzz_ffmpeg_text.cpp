// libFuzzer entry: any bytes as ffprobe's flat text of an input and as ffmpeg's log while it decodes
// it, taken as the render program takes them: the stamps the log gives are placed on the probed
// rate's grid and picked for a few rendered frames and fields.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FfmpegText.h"
#include "SourceTiming.h"
#include "fuzz_seeds.h"

// What ffprobe and ffmpeg say of a 59.94 Matroska file that loses two pictures in its middle.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // With no seed folder set, no seed file is written and the entry only returns.
    const std::string folder = fuzzseeds::Folder();
    if (folder.empty())
        return 0;
    std::string text =
        "streams.stream.0.field_order=\"progressive\"\n"
        "streams.stream.0.r_frame_rate=\"19001/317\"\n"
        "streams.stream.0.avg_frame_rate=\"19001/317\"\n"
        "streams.stream.0.time_base=\"1/1000\"\n"
        "streams.stream.0.start_pts=0\n"
        "streams.stream.0.duration=\"N/A\"\n"
        "streams.stream.0.tags.DURATION=\"00:00:00.201000000\"\n"
        "format.duration=\"0.201000\"\n"
        "[Parsed_showinfo_0 @ 0x5600] [info] config in time_base: 1/1000, frame_rate: 19001/317\n";
    // Twelve showinfo lines are written, except pictures 5 and 6; a demuxer error line takes the
    // place where picture 5 would be.
    for (int n = 0; n < 12; ++n) {
        if (n == 5)
            text += "[matroska,webm @ 0x5600] [error] 0x00 at pos 271927 invalid as first byte of an EBML "
                    "number\n";
        if (n == 5 || n == 6)
            continue;
        // Each pts is n·1001/60 rounded to the nearest whole, in the stated 1/1000 time base;
        // picture 1 gets (1001 + 30) / 60 = 17.
        text += "[Parsed_showinfo_0 @ 0x5600] [info] n: " + std::to_string(n) +
                " pts: " + std::to_string((n * 1001 + 30) / 60) + " pts_time:0 pos: 588 fmt:bgr0 sar:1/1\n";
    }
    fuzzseeds::Write(folder, "lost-pictures", std::vector<uint8_t>(text.begin(), text.end()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const renderhost::ProbedVideo video = renderhost::ParseProbe(text);
    // Aborts mark results ParseProbe must never give: a rate with a nonzero numerator that is not
    // valid, negative seconds, or a field order outside 0 to 2.
    if ((video.rate.num != 0 && !video.rate.Valid()) || video.seconds < 0 || video.fieldOrder < 0 ||
        video.fieldOrder > 2)
        std::abort();

    bool near = false;
    // Either count may be -1, but nothing below it.
    if (renderhost::ParseCount(text) < -1 || renderhost::StatedPictures(video, &near) < -1)
        std::abort();
    // The result is not kept; the call runs so its parsing meets every input.
    renderhost::HasSound(text);

    std::vector<renderhost::FrameStamp> stamps;
    renderhost::Ratio timeBase;
    int64_t errors = 0;
    bool damaged = false;
    for (size_t at = 0; at < text.size();) {
        // With no newline left, find gives npos, so min clamps the line's end to the text's end,
        // and the step past it ends the loop.
        const size_t end = std::min(text.find('\n', at), text.size());
        const renderhost::LogLine line = renderhost::ParseLogLine(text.substr(at, end - at));
        at = end + 1;
        if (line.kind == renderhost::LogLine::TimeBase) {
            if (!line.timeBase.Valid())
                std::abort();
            timeBase = line.timeBase;
        } else if (line.kind == renderhost::LogLine::Error) {
            ++errors;
            damaged = damaged || line.pictureDamaged;
        } else if (line.kind == renderhost::LogLine::Stamp) {
            // A stamp carries its pts only when the line had one and a valid time base came before
            // it; it also carries the error count so far and any damage since the last stamp.
            stamps.push_back({line.hasPts && timeBase.Valid(), line.pts, timeBase, errors, damaged});
            // Clearing this ties each damage report to the next stamp only.
            damaged = false;
        }
    }

    renderhost::SourcePictures::Setup setup;
    // An unusable probed rate falls back to 25 frames a second.
    setup.sourceRate = video.rate.Valid() ? video.rate : renderhost::Ratio{25, 1};
    setup.outputRate = {30000, 1001};
    setup.hasOrigin = video.StartKnown();
    setup.origin = video.startPts;
    setup.originBase = video.timeBase;
    // The input's length picks one of three field settings.
    setup.fields = size % 3;
    setup.width = 1;
    setup.height = 2;
    setup.frames = 16;
    int64_t firstPlace = 0;
    if (!stamps.empty())
        renderhost::PlaceFirstPicture(stamps.front(), video, setup.sourceRate, &firstPlace);
    size_t next = 0, read = 0;
    renderhost::SourcePictures pictures(
        setup,
        [&](renderhost::FrameStamp& stamp) {
            // Stamps are handed over in log order; false once all are taken.
            if (next >= stamps.size())
                return false;
            stamp = stamps[next++];
            return true;
        },
        [&](uint8_t* to) {
            // A picture may only be read after its stamp.
            if (read >= next)
                std::abort(); // a picture read before its stamp was taken
            to[0] = uint8_t(read++);
            return true;
        });
    uint8_t frame[8];
    // The loop ends at sixteen frames or at the first picture that fails.
    for (int64_t n = 0; n < setup.frames && pictures.Picture(n, frame, sizeof frame); ++n) {
    }
    return 0;
}
