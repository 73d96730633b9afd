// Writes a self-contained DVCPRO HD 1080 AVI (a sample-card clip converted by the clip conversion
// worker) to a virtual card with the Cardwright program, run as a user runs it (the whole program,
// with a registry of its own), and prints its time against cp of the same AVI on the same machine in
// the same run: the card writer copies frames, so it should come close to a plain copy (at least 0.8
// times its speed).
//
// The machine may be busy, so the two sides take turns, round after round (which of them goes first
// alternates), and every run is printed with its processor times; the ratio is given for the best
// and the median runs of each side.
// Usage: quenlith_card_bench [--frames=N] [--runs=N] [--avi=PATH]
//   (default 1200 frames, the size the target was set for, 5 rounds; --avi keeps the AVI made at PATH, or
//   uses the one there)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "AviReader.h"
#include "BenchTiming.h"
#include "Engine.h"
#include "FrameFormat.h"
#include "QuenlithSettings.h"
#include "QuietHost.h"
#include "RegistryValues.h"
#include "SampleCard.h"
#include "winapi/msgbox.h"
#include "winapi/registry.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<double> Walls(const std::vector<bench::CommandRun>& runs) {
    std::vector<double> walls;
    for (const bench::CommandRun& r : runs)
        walls.push_back(r.wall);
    return walls;
}

double MinWall(const std::vector<bench::CommandRun>& runs) {
    const std::vector<double> walls = Walls(runs);
    return *std::min_element(walls.begin(), walls.end());
}

} // namespace

int main(int argc, char** argv) {
    int frames = 1200, runs = 5;
    std::string keptAvi;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--frames=", 0) == 0)
            frames = std::atoi(arg.c_str() + 9);
        else if (arg.rfind("--runs=", 0) == 0)
            runs = std::atoi(arg.c_str() + 7);
        else if (arg.rfind("--avi=", 0) == 0)
            keptAvi = fs::absolute(arg.substr(6)).string();
    }
    if (frames < 1 || frames > 100000 || runs < 1 || runs > 100) {
        std::fprintf(stderr,
                     "usage: quenlith_card_bench [--frames=1..100000] [--runs=1..100] [--avi=PATH]\n");
        return 2;
    }
    std::string pattern = (fs::temp_directory_path() / "card-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    winapi::SetRegistryFolder((work / "registry").string());
    const std::string aviFolder = (work / "avi").string(), cards = (work / "cards").string();
    fs::create_directories(aviFolder);
    fs::create_directories(cards);
    RegWriteValue(HKEY_CURRENT_USER, aviFolder.c_str(), RegKindText, DWORD(aviFolder.size()), "OutputFolder",
                  "SOFTWARE\\ORVANE\\Clipforge");
    const int never = 1;
    RegWriteValue(HKEY_CURRENT_USER, &never, RegKindInteger, 0, "RemoveOption",
                  "SOFTWARE\\ORVANE\\Clipforge");
    {
        QuenlithSettings settings(0);
        settings.SetSelfContainedAvi(1);
        settings.SetOutputFolder(cards.c_str());
        settings.Save();
    }
    winapi::SetMessageBoxSink([](const winapi::MessageBoxRequest&) { return IDOK; });

    std::error_code ignored;
    std::string avi = aviFolder + "/0001AA.avi";
    if (!keptAvi.empty() && fs::is_regular_file(keptAvi)) {
        avi = keptAvi;
        DWORD count = 0;
        int second = 0;
        if (AviOpen(avi.c_str(), count, second) != AviOpenOk) {
            std::fprintf(stderr, "%s is no AVI the card writer reads\n", avi.c_str());
            return 1;
        }
        AviClose();
        frames = int(count);
        std::printf("using the %d-frame AVI %s\n", frames, avi.c_str());
    } else {
        StartHDEngine();
        const std::string card = (work / "card").string();
        std::string error;
        std::printf("making a %d-frame DVCPRO HD 1080 clip (29.97 Hz) and its self-contained AVI...\n",
                    frames);
        if (!samplecard::WriteClip(card, {"0001AA", FormatHD1080_5994, frames}, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const std::string clip = samplecard::VideoPath(card, "0001AA");
        QuietHost host;
        const char* paths[] = {clip.c_str()};
        if (!ConvertClips(1, paths, host).AllConverted()) {
            std::fprintf(stderr, "conversion failed:\n%s", host.Log().c_str());
            return 1;
        }
        fs::remove_all(card, ignored);
        if (!keptAvi.empty()) {
            fs::copy_file(avi, keptAvi, ignored);
            if (ignored) {
                std::fprintf(stderr, "cannot keep the AVI at %s: %s\n", keptAvi.c_str(),
                             ignored.message().c_str());
                return 1;
            }
            fs::remove(avi, ignored);
            avi = keptAvi;
        }
    }

    bool ok = true;
    const std::string copy = (work / "copy.avi").string();
    const std::string writer = "QUENLITH_REGISTRY='" + (work / "registry").string() +
                               "' '" CARDWRIGHT_PATH "' --card-size=32 --output-folder='" + cards + "' '" +
                               avi + "' >/dev/null";
    const std::string cp = "cp '" + avi + "' '" + copy + "'";
    std::vector<bench::CommandRun> writerRuns, cpRuns;
    const auto runWriter = [&] {
        fs::remove_all(cards + "/P2Cards", ignored);
        fs::remove(cards + "/P2Stat.txt", ignored);
        writerRuns.push_back(bench::TimedCommand(writer, ok));
    };
    const auto runCp = [&] {
        fs::remove(copy, ignored);
        cpRuns.push_back(bench::TimedCommand(cp, ok));
    };
    // A first copy of each side, not counted, so both find the AVI in the system's cache.
    runCp();
    runWriter();
    writerRuns.clear();
    cpRuns.clear();
    for (int r = 0; r < runs; ++r) {
        if (r % 2 == 0) {
            runWriter();
            runCp();
        } else {
            runCp();
            runWriter();
        }
    }
    const double mib = double(fs::file_size(avi)) / (1 << 20);
    std::printf("AVI: %d frames, %.1f MiB; %d rounds\n", frames, mib, runs);
    std::printf("round   card writer: wall   user    sys      cp: wall   user    sys\n");
    for (int r = 0; r < runs; ++r) {
        const bench::CommandRun& w = writerRuns[size_t(r)];
        const bench::CommandRun& c = cpRuns[size_t(r)];
        std::printf("%5d   %17.3f %6.3f %6.3f  %14.3f %6.3f %6.3f\n", r + 1, w.wall, w.user, w.sys, c.wall,
                    c.user, c.sys);
    }
    const double writerMin = MinWall(writerRuns), cpMin = MinWall(cpRuns);
    const double writerMedian = Median(Walls(writerRuns)), cpMedian = Median(Walls(cpRuns));
    std::printf("card writer: min %7.3f s (%7.1f frames/s, %7.1f MiB/s), median %7.3f s\n", writerMin,
                frames / writerMin, mib / writerMin, writerMedian);
    std::printf("cp of the AVI: min %5.3f s (%7.1f MiB/s), median %7.3f s\n", cpMin, mib / cpMin, cpMedian);
    std::printf("card writer speed: %.2fx that of cp by the best runs, %.2fx by the medians (target at least "
                "0.80)\n",
                cpMin / writerMin, cpMedian / writerMedian);
    if (!ok)
        std::fprintf(stderr, "a card job or the copy failed\n");
    winapi::SetRegistryFolder("");
    fs::remove_all(work, ignored);
    return ok ? 0 : 1;
}
