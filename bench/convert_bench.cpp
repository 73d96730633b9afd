// Converts a 1080 DVCPRO HD clip (made by the sample-card maker) to a reference AVI and to a
// self-contained AVI with the clip conversion worker, and prints frames per second against real
// time (reference AVIs, which decode a proxy of every frame) and against cp of the MXF file
// (self-contained AVIs, which copy the frames) and against cp followed by a sync of the copy, since
// the converter flushes the AVI to the disk before it takes its name. Pulldown removal is off so
// every frame is written.
// Usage: quenlith_convert_bench [--frames=N] [--runs=N] [--self-contained-only]
//   (default 300 frames, best of 3 runs; the last option leaves out the reference AVI, for profiling)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "QuietHost.h"
#include "Engine.h"
#include "FrameFormat.h"
#include "QuenlithSettings.h"
#include "RegistryValues.h"
#include "SampleCard.h"
#include "winapi/registry.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double Convert(const std::string& clip, const std::string& outFolder, int runs, bool& ok) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        // The last run's AVI goes before the clock starts, as the copy's does.
        for (const auto& entry : std::filesystem::directory_iterator(outFolder))
            std::filesystem::remove(entry.path());
        QuietHost host;
        const char* paths[] = {clip.c_str()};
        const auto start = Clock::now();
        const ConvertSummary summary = ConvertClips(1, paths, host);
        best = std::min(best, Seconds(start));
        if (!summary.AllConverted()) {
            std::fprintf(stderr, "conversion failed:\n%s", host.Log().c_str());
            ok = false;
        }
    }
    return best;
}

// cp of the file; with sync, cp followed by a flush of the copy to the disk (as the converter does
// before it gives the AVI its name).
double Copy(const std::string& from, const std::string& to, int runs, bool sync) {
    double best = 1e30;
    const std::string command = "cp '" + from + "' '" + to + "'" + (sync ? " && sync '" + to + "'" : "");
    for (int r = 0; r < runs; ++r) {
        std::filesystem::remove(to);
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0)
            return -1;
        best = std::min(best, Seconds(start));
    }
    return best;
}

void SetSelfContained(int value) {
    QuenlithSettings settings(0);
    settings.SetSelfContainedAvi(value);
    settings.Save();
}

} // namespace

int main(int argc, char** argv) {
    int frames = 300, runs = 3;
    bool selfContainedOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--frames=", 0) == 0)
            frames = std::atoi(arg.c_str() + 9);
        else if (arg.rfind("--runs=", 0) == 0)
            runs = std::atoi(arg.c_str() + 7);
        else if (arg == "--self-contained-only")
            selfContainedOnly = true;
    }
    if (frames < 1 || frames > 100000 || runs < 1 || runs > 100) {
        std::fprintf(stderr, "usage: quenlith_convert_bench [--frames=1..100000] [--runs=1..100]\n");
        return 2;
    }
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "convert-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    // A registry of the run's own: the options below and nothing of the user's.
    winapi::SetRegistryFolder((work / "registry").string());
    const std::string out = (work / "avi").string();
    fs::create_directories(out);
    RegWriteValue(HKEY_CURRENT_USER, out.c_str(), RegKindText, DWORD(out.size()), "OutputFolder",
                  "SOFTWARE\\ORVANE\\Clipforge");
    const int never = 1;
    RegWriteValue(HKEY_CURRENT_USER, &never, RegKindInteger, 0, "RemoveOption",
                  "SOFTWARE\\ORVANE\\Clipforge");

    StartHDEngine();
    StartDV50Engine();
    const std::string card = (work / "card").string();
    std::string error;
    std::printf("making a %d-frame DVCPRO HD 1080 clip (29.97 Hz)...\n", frames);
    if (!samplecard::WriteClip(card, {"0001AA", FormatHD1080_5994, frames}, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::string clip = samplecard::VideoPath(card, "0001AA");
    const double seconds = frames * 1001.0 / 30000.0;
    bool ok = true;

    SetSelfContained(0);
    const double reference = selfContainedOnly ? 0.0 : Convert(clip, out, runs, ok);
    SetSelfContained(1);
    const double whole = Convert(clip, out, runs, ok);
    const double cp = Copy(clip, (work / "copy.MXF").string(), runs, false);
    const double cpSync = Copy(clip, (work / "copy.MXF").string(), runs, true);

    const double mib = double(fs::file_size(clip)) / (1 << 20);
    std::printf("clip: %d frames (%.1f s of video), MXF %.1f MiB; best of %d runs\n", frames, seconds, mib,
                runs);
    std::printf("reference AVI (1/4-size proxies): %7.3f s  %7.1f frames/s  %5.2fx real time\n", reference,
                frames / reference, seconds / reference);
    std::printf("self-contained AVI:               %7.3f s  %7.1f frames/s  %5.2fx the time of cp\n", whole,
                frames / whole, cp > 0 ? whole / cp : 0.0);
    std::printf("cp of the MXF file:               %7.3f s  %7.1f MiB/s\n", cp, cp > 0 ? mib / cp : 0.0);
    std::printf(
        "cp and sync of the copy:          %7.3f s  %7.1f MiB/s; self-contained AVI %5.2fx its time\n",
        cpSync, cpSync > 0 ? mib / cpSync : 0.0, cpSync > 0 ? whole / cpSync : 0.0);
    winapi::SetRegistryFolder("");
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return ok ? 0 : 1;
}
