// Renders raw BGRA frames to DVCPRO HD 1080/59.94 with the quenlith-render program (the whole
// program, through the loaded 64-bit plug-in, as a user runs it) and encodes the same frames with
// ffmpeg's dvvideo encoder into an MXF file, on the same processors in the same run: the render
// should reach at least 1.3 times ffmpeg's speed.
//
// The machine may be busy, so the two sides take turns, round after round (which of them goes first
// alternates); every round is printed with its processor times, and the speed ratio (ffmpeg's time
// over the render's) as the median of the rounds' ratios. The processors are the ones the bench may
// use (run it under taskset to choose them); both sides get all of them.
// Usage: quenlith_render_bench [--frames=N] [--rounds=N] [--input=PATH] [--render=PATH [--module=PATH]]
//   (default 300 frames, 5 rounds; --input keeps the raw frames made at PATH, or uses the ones there;
//   --render and --module time another build's program and plug-in)
#include <sched.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchTiming.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int Width = 1920, Height = 1080;
constexpr uint64_t FrameBytes = uint64_t(Width) * Height * 4;

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

int Processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

} // namespace

int main(int argc, char** argv) {
    int frames = 300, rounds = 5;
    std::string keptInput, program = QUENLITH_RENDER_PATH, module;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--frames=", 0) == 0)
            frames = std::atoi(arg.c_str() + 9);
        else if (arg.rfind("--rounds=", 0) == 0)
            rounds = std::atoi(arg.c_str() + 9);
        else if (arg.rfind("--input=", 0) == 0)
            keptInput = fs::absolute(arg.substr(8)).string();
        else if (arg.rfind("--render=", 0) == 0)
            program = arg.substr(9);
        else if (arg.rfind("--module=", 0) == 0)
            module = arg.substr(9);
        else
            frames = -1;
    }
    if (frames < 2 || frames > 10000 || rounds < 1 || rounds > 100) {
        std::fprintf(stderr,
                     "usage: quenlith_render_bench [--frames=2..10000] [--rounds=1..100] [--input=PATH]\n");
        return 2;
    }
    std::string pattern = (fs::temp_directory_path() / "render-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    std::error_code ignored;
    struct RemoveAtEnd {
        fs::path folder;
        ~RemoveAtEnd() {
            std::error_code e;
            fs::remove_all(folder, e);
        }
    } removeWork{work};

    // A moving test picture with detail in it, as raw BGRA frames, top row first.
    const std::string input = keptInput.empty() ? (work / "in.bgra").string() : keptInput;
    if (!fs::is_regular_file(input) || fs::file_size(input) < FrameBytes * uint64_t(frames)) {
        std::printf("making %d raw %dx%d BGRA frames...\n", frames, Width, Height);
        bool made = true;
        bench::TimedCommand(
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v " +
                std::to_string(frames) + " -f rawvideo -pix_fmt bgra " + Quote(input),
            made);
        if (!made) {
            std::fprintf(stderr, "ffmpeg could not make the frames\n");
            return 1;
        }
    }

    // The render: "Project Default" at 1920x1080 and 29.97 frames a second is DVCPRO HD 1080/59.94,
    // with a registry of its own so that no setting of the user's takes part.
    const std::string registry = (work / "registry").string();
    fs::create_directories(registry);
    const std::string renderOut = (work / "render" / "out.mxf").string();
    const std::string render = "QUENLITH_REGISTRY=" + Quote(registry) + " " + Quote(program) +
                               (module.empty() ? std::string() : " --module " + Quote(module)) +
                               " --raw 1920x1080 --rate 30000/1001 --size 1920x1080 -t 0 --frames " +
                               std::to_string(frames) + " " + Quote(input) + " " + Quote(renderOut) +
                               " >/dev/null";
    // ffmpeg: the same frames, narrowed to the format's 1280 coded columns and to 4:2:2, encoded.
    const std::string ffmpegOut = (work / "ffmpeg.mxf").string();
    const std::string ffmpeg = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgra -video_size 1920x1080 "
                               "-framerate 30000/1001 -i " +
                               Quote(input) + " -frames:v " + std::to_string(frames) +
                               " -vf scale=1280:1080 -pix_fmt yuv422p -c:v dvvideo -f mxf " +
                               Quote(ffmpegOut);
    const auto clean = [&] {
        fs::remove_all(work / "render", ignored);
        fs::remove(ffmpegOut, ignored);
    };

    std::printf("%d frames, %d rounds, %d processors; load average %s\n", frames, rounds, Processors(),
                LoadAverage().c_str());
    bool ok = true;
    clean();
    bench::TimedCommand(render, ok); // once each first: the frames are in the page cache for both
    clean();
    bench::TimedCommand(ffmpeg, ok);
    if (!ok) {
        std::fprintf(stderr, "a first run failed:\n  %s\n  %s\n", render.c_str(), ffmpeg.c_str());
        return 1;
    }

    bench::Rate ours, theirs;
    std::printf("round  quenlith-render s (user+sys)   ffmpeg s (user+sys)   ratio\n");
    for (int r = 0; r < rounds; ++r) {
        bench::CommandRun a, b;
        for (int side = 0; side < 2; ++side) {
            clean();
            if ((side == 0) == (r % 2 == 0))
                a = bench::TimedCommand(render, ok);
            else
                b = bench::TimedCommand(ffmpeg, ok);
        }
        if (!ok) {
            std::fprintf(stderr, "round %d failed\n", r + 1);
            return 1;
        }
        ours.rounds.push_back(frames / a.wall);
        theirs.rounds.push_back(frames / b.wall);
        std::printf("%5d  %8.2f (%6.2f)              %8.2f (%6.2f)        %.2f\n", r + 1, a.wall,
                    a.user + a.sys, b.wall, b.user + b.sys, b.wall / a.wall);
        std::fflush(stdout);
    }
    clean();
    std::printf("quenlith-render to ffmpeg dvvideo, speed, median of %d rounds: %.2f (aim: at least 1.3)\n",
                rounds, bench::MedianRatio(ours, theirs));
    std::printf("load average at the end %s\n", LoadAverage().c_str());
    return 0;
}
