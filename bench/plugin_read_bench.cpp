// Frame reads of the 64-bit plug-in against libavcodec+swscale: a DVCPRO HD 1080/59.94 clip (ffmpeg's
// textured frames wrapped by the MXF writer) read at full size through the loaded module, as the
// editor reads it (slot 17 into a memory token, 1920 x 1080 RGB24), and the same frames decoded by
// libavcodec and converted by swscale to the same picture. One thread (the process bound to one
// processor, so the engine starts one worker) and all processors, each in a process of its own,
// both in the same run.
//
// Usage: quenlith_plugin_read_bench [seconds] [fixture folder]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchFixtures.h"
#include "BenchTiming.h"
#include "LavDifToRgb.h"
#include "FrameFormat.h"
#include "hostsdk/SfRecords.h"
#include "temp_folder.h"
#include "test_host.h"
#include "test_tools.h"
#include "vegas64_test_support.h"
#include "write_support.h"

namespace {

using vegas64test::CallSlot;

// clang-format off
constexpr CLSID PluginClsid = {0x6A58CBE1, 0x1DE4, 0x4EAD, {0x80, 0x3B, 0x04, 0x9D, 0x79, 0x6B, 0x27, 0x52}};
// clang-format on
constexpr int Code = 1;
constexpr int Width = 1920, Height = 1080;
constexpr int ClipFrames = 30;

// The plug-in's side: frames of the opened clip read in turn.
struct PluginSide {
    void* readClass = nullptr;
    void* file = nullptr;
    void* video = nullptr;
    std::vector<uint8_t> picture = std::vector<uint8_t>(size_t(Width) * 3 * Height);
    LONGLONG next = 0;
    bool failed = false;

    bool Open(const vegas64test::TestHost& host, const std::string& clip) {
        if (host.Create(PluginClsid, IID_ISfReadFileClass, &readClass) != S_OK)
            return false;
        const std::u16string path(clip.begin(), clip.end());
        if (CallSlot<HRESULT>(readClass, 15, path.c_str(), DWORD(1), &file) != S_OK || !file)
            return false;
        return CallSlot<HRESULT>(file, 20, &video, DWORD(2), LONG(0)) == S_OK && video;
    }
    long Step() {
        for (int i = 0; i < ClipFrames; ++i) {
            SfFrameRequest request{sizeof(SfFrameRequest), 0, 1.0};
            SfFrameRecord record{};
            SfMemoryToken token{picture.data(), picture.size(), picture.size(), 0, 0};
            LONG bytes = 0;
            failed |=
                CallSlot<HRESULT>(video, 17, next, static_cast<const void*>(&request),
                                  static_cast<void*>(&token), static_cast<void*>(&record), &bytes) != S_OK;
            next = (next + 1) % ClipFrames;
        }
        return ClipFrames;
    }
};

// One process: bound to one processor when threads is 1. Prints its row.
int Run(int threads, double seconds, const std::string& clip,
        const std::vector<std::vector<uint8_t>>& source) {
    if (threads == 1)
        bench::UseOneProcessor();
    vegas64test::TestHost host(QUENLITH_VEGAS64_PATH);
    PluginSide plugin;
    if (!host.Loaded() || !plugin.Open(host, clip)) {
        std::fprintf(stderr, "the plug-in could not open the clip\n");
        return 1;
    }
    bench::LavDifToRgb lav(source, ClipFrames, threads == 1 ? 1 : 0, Width, Height);
    plugin.Step();
    lav.Step();
    bench::Rate ours, theirs;
    for (int round = 0; round < 5; ++round) {
        bench::MeasureRound(
            seconds / 5, [&] { return plugin.Step(); }, ours);
        bench::MeasureRound(
            seconds / 5, [&] { return lav.Step(); }, theirs);
    }
    const double oursFps = plugin.failed ? 0.0 : threads == 1 ? ours.cpu : ours.wall;
    const double lavFps = lav.failed ? 0.0 : threads == 1 ? theirs.cpu : theirs.wall;
    std::printf("%-8s %14.1f %20.1f %7.2fx\n", threads == 1 ? "1" : "all", oursFps, lavFps,
                lavFps > 0 ? oursFps / lavFps : 0.0);
    std::fflush(stdout); // the process ends with _exit
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const std::string folder = argc > 2 ? argv[2] : ORV_FIXTURE_DIR;
    if (!bench::MakeFixtures("make-dif-fixtures", folder))
        return 1;
    av_log_set_level(AV_LOG_ERROR);
    const std::vector<std::vector<uint8_t>> source =
        bench::LoadDifFrames(folder + "/dif-1-textured.dif", size_t(FrameBytesTable[Code]));
    if (source.empty()) {
        std::fprintf(stderr, "no DVCPRO HD frames in %s\n", folder.c_str());
        return 1;
    }
    testtools::TempFolder card;
    std::filesystem::create_directories(card.Path() / "CONTENTS" / "VIDEO");
    const std::string clip = card.Path().string() + "/CONTENTS/VIDEO/0001AB.MXF";
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < ClipFrames; ++i)
        frames.push_back(source[size_t(i) % source.size()]);
    mxfwrite::ClipOptions options;
    options.format = Code;
    if (!mxfwrite::WriteVideoClip(clip, frames, options)) {
        std::fprintf(stderr, "could not write the clip\n");
        return 1;
    }
    std::printf("DVCPRO HD 1080/59.94 (textured) read at full size to 1920x1080 RGB24, frames per second\n"
                "%-8s %14s %20s %8s\n",
                "threads", "plug-in", "libavcodec+swscale", "ratio");
    std::fflush(stdout);
    for (int threads : {1, 0}) {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(Run(threads, seconds, clip, source));
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return 0;
}
