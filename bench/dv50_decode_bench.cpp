// One-thread decode speed of DV and DVCPRO50 at every output the decoder has (YUY2, RGB24, RGB32)
// and every scale (1, 2, 4, 8, 16), against libavcodec's DV decoder plus swscale to the same
// picture (bilinear when the size changes), on the frames of scripts/make-dif-fixtures: "test
// pattern" and "textured" (see decode_bench.cpp). Pin it to one processor (taskset -c N).
// Usage: quenlith_dv50_decode_bench [seconds-per-case] [fixture-folder] [contents: p, t or both]
// Each row is the best of five alternating rounds of the two sides, in frames per processor second.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "BenchFixtures.h"
#include "BenchTiming.h"
#include "LavSide.h"
#include "DV50Decode.h"
#include "Engine.h"
#include "FrameFormat.h"

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

// The frames of fixture dif-<format><suffix>.dif, each padded as libavcodec asks.
Frames LoadFrames(const std::string& folder, int format, const std::string& suffix) {
    std::ifstream in(folder + "/dif-" + std::to_string(format) + suffix + ".dif", std::ios::binary);
    Frames frames;
    if (!in)
        return frames;
    const std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t bytes = size_t(FrameBytesTable[format]);
    for (size_t at = 0; at + bytes <= all.size(); at += bytes) {
        frames.emplace_back(all.begin() + long(at), all.begin() + long(at + bytes));
        frames.back().resize(bytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    }
    return frames;
}

struct Output {
    int bits;
    AVPixelFormat lavFormat; // the same bytes in libavcodec's terms
    const char* name;
};
constexpr Output Outputs[] = {
    {16, AV_PIX_FMT_YUYV422, "YUY2"}, {24, AV_PIX_FMT_BGR24, "RGB24"}, {32, AV_PIX_FMT_BGR0, "RGB32"}};

// One row: the engine's DecodeDV50 (full quality, top-down) against libavcodec+swscale.
void Row(const Frames& frames, int format, const Output& output, int scale, double seconds, double& ours,
         double& lav) {
    const int w = CodedWidthTable[format] / scale, h = FrameHeightTable[format] / scale;
    std::vector<uint8_t> picture(size_t(DVOutputStride(w, output.bits)) * size_t(h));
    bool failed = false;
    const auto engineStep = [&] {
        for (const auto& f : frames)
            failed |=
                DecodeDV50(picture.data(), picture.size(), w, -h, f.data(), size_t(FrameBytesTable[format]),
                           nullptr, 1, output.bits == 16, 0, format, output.bits, scale, 0) != EngineOk;
        return long(frames.size());
    };
    bench::LavSide lavSide(frames, FrameBytesTable[format], 1, w, h, output.lavFormat,
                           DVOutputStride(w, output.bits));
    engineStep();
    lavSide.Step();
    bench::Rate oursRate, lavRate;
    for (int round = 0; round < 5; ++round) {
        bench::MeasureRound(seconds / 5, engineStep, oursRate);
        bench::MeasureRound(
            seconds / 5, [&] { return lavSide.Step(); }, lavRate);
    }
    ours = failed ? 0.0 : oursRate.cpu;
    lav = lavSide.Failed() ? 0.0 : lavRate.cpu;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    const std::string folder = argc > 2 ? argv[2] : ORV_FIXTURE_DIR;
    const std::string contents = argc > 3 ? argv[3] : "pt";
    if (!bench::MakeFixtures("make-dif-fixtures", folder))
        return 1;
    av_log_set_level(AV_LOG_ERROR);
    SetProcessorCountOverride(1);
    StartDV50Engine();
    struct Case {
        int format;
        const char* name;
    };
    const Case cases[] = {
        {7, "DVCPRO50 625/50"}, {8, "DVCPRO50 525/59.94"}, {9, "DVCPRO 625/50"}, {5, "DV 525/59.94"}};
    struct Content {
        char letter;
        const char* suffix;
        const char* label;
    };
    const Content kinds[] = {{'p', "", "test pattern"}, {'t', "-textured", "textured"}};
    std::printf(
        "One-thread decode (MaxQuality), frames per processor second\n%-20s %-12s %-6s %5s %9s %19s %8s\n",
        "format", "content", "output", "scale", "engine", "libavcodec+swscale", "ratio");
    for (const Case& c : cases)
        for (const Content& kind : kinds) {
            if (contents.find(kind.letter) == std::string::npos)
                continue;
            const Frames frames = LoadFrames(folder, c.format, kind.suffix);
            if (frames.empty()) {
                std::printf("%-20s %-12s no frames\n", c.name, kind.label);
                continue;
            }
            for (const Output& output : Outputs)
                for (int scale : {1, 2, 4, 8, 16}) {
                    double ours = 0, lav = 0;
                    Row(frames, c.format, output, scale, seconds, ours, lav);
                    std::printf("%-20s %-12s %-6s %5d %9.1f %19.1f %7.2fx\n", c.name, kind.label, output.name,
                                scale, ours, lav, lav > 0 ? ours / lav : 0.0);
                    std::fflush(stdout);
                }
        }
    return 0;
}
