// Decode speed of the engine against libavcodec's DV decoder plus swscale, on the same ffmpeg-made
// frames and to the same RGB24 picture, at one thread and at all processors. DVCPRO HD frames are
// widened to their display width on both sides; the engine's quarter-size decode is set against
// libavcodec's full decode alone. Every table runs on two contents of scripts/make-dif-fixtures:
// "test pattern" (testsrc2, mostly flat: most blocks carry a DC coefficient alone, which flatters
// per-block overheads) and "textured" (the same with temporal noise, as camera footage: nearly
// every block carries AC coefficients, so the variable-length codes and transforms show).
// Usage: quenlith_decode_bench [--busy=N] [--rounds=N] [seconds-per-case] [fixture-folder] [sections]
// Each row is the best of five (or --rounds) alternating rounds of the two sides: at one thread
// frames per processor second, at all processors frames per elapsed second. --busy=N runs N spinning threads
// of another process beside both sides on the same processors, as an editor's host and other
// programs do; every row is then frames per elapsed second, which is what the load takes away, and
// rows at all processors also give the engine at one thread, measured in the same rounds, and the
// medians over the rounds of the ratios within a round (many short rounds hold best on a machine
// whose speed swings from minute to minute).
// sections picks the tables to run by letter: s (DV and DVCPRO50), h (DVCPRO HD full), q (quarter
// size); all three by default. The letters p (test pattern) and t (textured) pick the content; both
// when neither is given. Profiling one table at a time keeps the others out of the samples.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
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
#include "HDDecode.h"
#include "QuenlithDecompress.h"

namespace {

struct Header {
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biBitCount;
};

// The frames of fixture dif-<format><suffix>.dif; a partial frame at the end is left out.
std::vector<std::vector<uint8_t>> LoadFrames(const std::string& folder, int format,
                                             const std::string& suffix) {
    const std::string path = folder + "/dif-" + std::to_string(format) + suffix + ".dif";
    std::ifstream in(path, std::ios::binary);
    std::vector<std::vector<uint8_t>> frames;
    if (!in)
        return frames;
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t bytes = size_t(FrameBytesTable[format]);
    for (size_t at = 0; at + bytes <= all.size(); at += bytes) {
        frames.emplace_back(all.begin() + long(at), all.begin() + long(at + bytes));
        frames.back().resize(bytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    }
    return frames;
}

// The engine through its decode entry, to an outWidth x outHeight RGB24 picture.
class EngineSide {
public:
    EngineSide(const std::vector<std::vector<uint8_t>>& frames, int format, int threads, int outWidth,
               int outHeight)
        : m_frames(frames),
          m_format(format), m_in{CodedWidthTable[format], FrameHeightTable[format], 24}, m_out{outWidth,
                                                                                               -outHeight,
                                                                                               24},
          m_picture(size_t(DVOutputStride(outWidth, 24)) * outHeight), m_scratch(ScratchBufferBytes),
          m_threads(threads) {
        Start();
    }
    // Every frame once; answers how many.
    long Step() {
        UseThreads();
        const size_t frameBytes = size_t(FrameBytesTable[m_format]);
        for (const auto& f : m_frames)
            m_failed |= QuenlithDecompress(&m_out, m_picture.data(), m_picture.size(), &m_in, f.data(),
                                           frameBytes, m_scratch.data(), 0, 1, 0, 0) != EngineOk;
        return long(m_frames.size());
    }
    bool Failed() const { return m_failed; }

private:
    const std::vector<std::vector<uint8_t>>& m_frames;
    int m_format;
    Header m_in, m_out;
    std::vector<uint8_t> m_picture, m_scratch;
    int m_threads;
    bool m_failed = false;

    // Two sides of different thread counts take turns in one run; the pools keep the workers
    // the larger count started.
    void UseThreads() {
        if (ProcessorCount != m_threads)
            Start();
    }
    void Start() {
        SetProcessorCountOverride(m_threads);
        StartDV50Engine();
        StartHDEngine();
    }
};

// Both sides after a warm-up, in alternating rounds (five, or --rounds), each side's best: at one
// thread by processor time, which a busy machine disturbs least, else by elapsed time. Answers 0
// for a side that failed. With oursOneThread the engine at one thread takes its turn in the same rounds as a
// third side, so that several threads are set against one under the same load.
bool elapsedOnly = false; // set under a competing load
int rounds = 5;

// The median ratios of the rounds, set under a competing load: the engine to libavcodec, and to the
// engine at one thread.
struct RoundRatios {
    double toLav = 0, toSingle = 0;
};

void Compare(const std::vector<std::vector<uint8_t>>& frames, int format, int threads, double seconds, int w,
             int h, bool lavDecodeOnly, double& oursFps, double& lavFps, double* oursOneThread = nullptr,
             RoundRatios* ratios = nullptr) {
    EngineSide ours(frames, format, threads, w, h);
    std::unique_ptr<EngineSide> single;
    if (oursOneThread)
        single = std::make_unique<EngineSide>(frames, format, 1, w, h);
    bench::LavSide lav(frames, FrameBytesTable[format], threads, lavDecodeOnly ? 0 : w,
                       lavDecodeOnly ? 0 : h);
    ours.Step();
    lav.Step();
    if (single)
        single->Step();
    bench::Rate oursRate, lavRate, singleRate;
    for (int round = 0; round < rounds; ++round) {
        bench::MeasureRound(
            seconds / rounds, [&] { return ours.Step(); }, oursRate);
        bench::MeasureRound(
            seconds / rounds, [&] { return lav.Step(); }, lavRate);
        if (single)
            bench::MeasureRound(
                seconds / rounds, [&] { return single->Step(); }, singleRate);
    }
    if (ratios)
        *ratios = {bench::MedianRatio(oursRate, lavRate), bench::MedianRatio(oursRate, singleRate)};
    const bool byCpu = threads == 1 && !elapsedOnly;
    oursFps = ours.Failed() ? 0.0 : byCpu ? oursRate.cpu : oursRate.wall;
    lavFps = lav.Failed() ? 0.0 : byCpu ? lavRate.cpu : lavRate.wall;
    if (single)
        *oursOneThread = single->Failed() ? 0.0 : singleRate.wall;
}

struct Content {
    char letter;
    const char* suffix; // of the fixture's file name
    const char* label;
};
constexpr Content Contents[] = {{'p', "", "test pattern"}, {'t', "-textured", "textured"}};

struct Case {
    int format;
    const char* name;
};

// What one table decodes to: a picture of widths[format] x FrameHeightTable[format], both divided by
// divisor, and whether libavcodec's side stops at the decode (the quarter-size table) or converts
// to the same picture.
struct Table {
    const int32_t* widths;
    int divisor;
    bool lavDecodeOnly;
};

// One row a format, content and thread count.
void RunTable(const std::string& folder, std::span<const Case> cases,
              std::span<const Content* const> contents, const Table& table, double seconds) {
    const int all = CountProcessors();
    for (const Case& c : cases)
        for (const Content* content : contents) {
            const auto frames = LoadFrames(folder, c.format, content->suffix);
            if (frames.empty()) {
                std::printf("%-22s %-12s no frames\n", c.name, content->label);
                continue;
            }
            const int w = table.widths[c.format] / table.divisor,
                      h = FrameHeightTable[c.format] / table.divisor;
            for (int threads : {1, all}) {
                double ours = 0, lav = 0, single = 0;
                RoundRatios ratios;
                const bool withSingle = elapsedOnly && threads > 1;
                Compare(frames, c.format, threads, seconds, w, h, table.lavDecodeOnly, ours, lav,
                        withSingle ? &single : nullptr, &ratios);
                std::printf("%-22s %-12s %7d %11.1f %19.1f %7.2fx", c.name, content->label, threads, ours,
                            lav, lav > 0 ? ours / lav : 0.0);
                if (withSingle)
                    std::printf("  (engine at 1 thread in the same rounds %.1f, %d threads %.2fx; medians of "
                                "the %d rounds' ratios: to libavcodec %.2fx, to 1 thread %.2fx)",
                                single, threads, single > 0 ? ours / single : 0.0, rounds, ratios.toLav,
                                ratios.toSingle);
                std::printf("\n");
                if (threads == all)
                    break;
            }
        }
}

void PrintHeading(const char* title, const char* engineColumn, const char* lavColumn) {
    std::printf("%s\n%-22s %-12s %7s %11s %19s %8s\n", title, "format", "content", "threads", engineColumn,
                lavColumn, "ratio");
}

} // namespace

int main(int argc, char** argv) {
    const int busy = bench::TakeBusyOption(argc, argv);
    rounds = bench::TakeRoundsOption(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    const std::string folder = argc > 2 ? argv[2] : ORV_FIXTURE_DIR;
    if (!bench::MakeFixtures("make-dif-fixtures", folder))
        return 1;
    av_log_set_level(AV_LOG_ERROR);
    // Started before any thread of this process, and ended when main returns.
    const bench::BusyLoad load(busy);
    if (busy > 0) {
        if (!load.Running())
            return 1;
        elapsedOnly = true;
        std::printf("Beside %d busy thread%s of another process on the same %d processor%s; every row per "
                    "elapsed second\n\n",
                    busy, busy == 1 ? "" : "s", CountProcessors(), CountProcessors() == 1 ? "" : "s");
    }
    const std::string sections = argc > 3 ? argv[3] : "shq";
    const auto wanted = [&](char section) { return sections.find(section) != std::string::npos; };
    std::vector<const Content*> contents;
    for (const Content& content : Contents)
        if (wanted(content.letter))
            contents.push_back(&content);
    if (contents.empty())
        for (const Content& content : Contents)
            contents.push_back(&content);

    const Case sdCases[] = {
        {7, "DVCPRO50 625/50"}, {8, "DVCPRO50 525/59.94"}, {9, "DVCPRO 625/50"}, {5, "DV 525/59.94"}};
    const Case hdCases[] = {
        {1, "DVCPRO HD 1080/59.94i"}, {3, "DVCPRO HD 1080/50i"}, {2, "DVCPRO HD 720/59.94p"}};
    const char* gap = "";
    if (wanted('s')) {
        PrintHeading("Full-quality decode to 720-wide RGB24 (MaxQuality), frames per second", "engine",
                     "libavcodec+swscale");
        RunTable(folder, sdCases, contents, {CodedWidthTable.data(), 1, false}, seconds);
        gap = "\n";
    }
    if (wanted('h')) {
        std::printf("%s", gap);
        PrintHeading(
            "DVCPRO HD full-quality decode widened to display width RGB24 (MaxQuality), frames per second",
            "engine", "libavcodec+swscale");
        RunTable(folder, hdCases, contents, {DisplayWidthTable.data(), 1, false}, seconds);
        gap = "\n";
    }
    if (wanted('q')) {
        std::printf("%s", gap);
        PrintHeading(
            "DVCPRO HD quarter-size decode (display width / 4, RGB24) against libavcodec's full decode alone",
            "engine 1/4", "libavcodec full");
        RunTable(folder, hdCases, contents, {DisplayWidthTable.data(), 4, true}, seconds);
    }
    return 0;
}
