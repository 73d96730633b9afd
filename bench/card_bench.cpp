// Writes a self-contained DVCPRO HD 1080 AVI (a sample-card clip converted by the clip conversion
// worker) to a virtual card with the Cardwright program, run as a user runs it (the whole program,
// with a registry of its own), and prints its time against cp of the same AVI on the same machine in
// the same run: the card writer copies frames, so it should come close to a plain copy (at least 0.8
// times its speed).
// Usage: quenlith_card_bench [--frames=N] [--runs=N]   (default 600 frames, best of 3 runs)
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
#include "winapi/msgbox.h"
#include "winapi/registry.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv) {
    int frames = 600, runs = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--frames=", 0) == 0)
            frames = std::atoi(arg.c_str() + 9);
        else if (arg.rfind("--runs=", 0) == 0)
            runs = std::atoi(arg.c_str() + 7);
    }
    if (frames < 1 || frames > 100000 || runs < 1 || runs > 100) {
        std::fprintf(stderr, "usage: quenlith_card_bench [--frames=1..100000] [--runs=1..100]\n");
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

    StartHDEngine();
    const std::string card = (work / "card").string();
    std::string error;
    std::printf("making a %d-frame DVCPRO HD 1080 clip (29.97 Hz) and its self-contained AVI...\n", frames);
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
    const std::string avi = aviFolder + "/0001AA.avi";

    double best = 1e30, cp = 1e30;
    bool ok = true;
    const std::string command = "QUENLITH_REGISTRY='" + (work / "registry").string() +
                                "' '" CARDWRIGHT_PATH "' --card-size=32 --output-folder='" + cards + "' '" +
                                avi + "' >/dev/null";
    for (int r = 0; r < runs; ++r) {
        std::error_code ignored;
        fs::remove_all(cards + "/P2Cards", ignored);
        fs::remove(cards + "/P2Stat.txt", ignored);
        auto start = Clock::now();
        ok = std::system(command.c_str()) == 0 && ok;
        best = std::min(best, Seconds(start));

        const std::string copy = (work / "copy.avi").string();
        fs::remove(copy, ignored);
        start = Clock::now();
        if (std::system(("cp '" + avi + "' '" + copy + "'").c_str()) != 0)
            ok = false;
        cp = std::min(cp, Seconds(start));
    }
    const double mib = double(fs::file_size(avi)) / (1 << 20);
    std::printf("AVI: %d frames, %.1f MiB; best of %d runs\n", frames, mib, runs);
    std::printf("card writer: %7.3f s  %7.1f frames/s  %7.1f MiB/s\n", best, frames / best, mib / best);
    std::printf("cp of the AVI: %5.3f s  %7.1f MiB/s\n", cp, mib / cp);
    std::printf("card writer speed: %.2fx that of cp (target at least 0.80)\n", cp / best);
    if (!ok)
        std::fprintf(stderr, "a card job or the copy failed\n");
    winapi::SetRegistryFolder("");
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return ok ? 0 : 1;
}
