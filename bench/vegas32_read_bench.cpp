// Frame reads of the 32-bit plug-in's video stream against libavcodec+swscale: a DVCPRO HD
// 1080/59.94 clip (ffmpeg's textured frames wrapped by the MXF writer) read at full size through the
// stream, as the host reads it (ReadFrame and ReleaseFrame, 1920 x 1080 RGB24 decoded by the codec
// driver loaded through Video for Windows), and the same frames decoded by libavcodec and converted
// by swscale to the same picture. One thread (the process bound to one processor, so the codec's
// engine starts one worker) and all processors, each in a process of its own, both in the same run.
//
// Usage: quenlith_vegas32_read_bench [seconds] [fixture folder]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchFixtures.h"
#include "BenchTiming.h"
#include "FrameFormat.h"
#include "LavDifToRgb.h"
#include "ReadVideoStream.h"
#include "fake_owner.h"
#include "temp_folder.h"
#include "write_support.h"
#include "winapi/registry.h"
#include "winapi/vfw.h"

namespace {

constexpr int Code = 1;
constexpr int Width = 1920, Height = 1080;
constexpr int ClipFrames = 30;

// The stream's side: frames of the clip read in turn and given back.
struct StreamSide {
    vegas32test::FakeOwner owner;
    vegas32::CFfpExampleReadVideoStream* stream = nullptr;
    LONGLONG next = 0;
    bool failed = false;

    bool Open(const std::string& clip) {
        return vegas32::CFfpExampleReadVideoStream::Open(&owner, clip.c_str(), 0, 0, 2, 0, &stream) == S_OK;
    }
    ~StreamSide() {
        if (stream)
            stream->Detach();
    }
    long Step() {
        for (int i = 0; i < ClipFrames; ++i) {
            void* buffer = nullptr;
            const BITMAPINFOHEADER* format = nullptr;
            const BYTE* record = nullptr;
            LONGLONG position = 0;
            if (stream->ReadFrame(next, &buffer, &format, &record, &position, 0) != S_OK ||
                format->biWidth != Width || format->biHeight != Height || format->biBitCount != 24)
                failed = true;
            stream->ReleaseFrame(buffer);
            next = (next + 1) % ClipFrames;
        }
        return ClipFrames;
    }
};

// One process: bound to one processor when threads is 1. Prints its row.
int Run(int threads, double seconds, const std::string& clip, const std::vector<std::vector<uint8_t>>& source) {
    if (threads == 1)
        bench::UseOneProcessor();
    StreamSide ours;
    if (!ours.Open(clip)) {
        std::fprintf(stderr, "the stream could not open the clip\n");
        return 1;
    }
    bench::LavDifToRgb lav(source, ClipFrames, threads == 1 ? 1 : 0, Width, Height);
    ours.Step();
    lav.Step();
    bench::Rate oursRate, lavRate;
    for (int round = 0; round < 5; ++round) {
        bench::MeasureRound(
            seconds / 5, [&] { return ours.Step(); }, oursRate);
        bench::MeasureRound(
            seconds / 5, [&] { return lav.Step(); }, lavRate);
    }
    const double oursFps = ours.failed ? 0.0 : threads == 1 ? oursRate.cpu : oursRate.wall;
    const double lavFps = lav.failed ? 0.0 : threads == 1 ? lavRate.cpu : lavRate.wall;
    std::printf("%-8s %14.1f %20.1f %7.2fx\n", threads == 1 ? "1" : "all", oursFps, lavFps,
                lavFps > 0 ? oursFps / lavFps : 0.0);
    std::fflush(stdout); // the process ends with _exit
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const std::string folder = argc > 2 ? argv[2] : ORV_FIXTURE_DIR;
    // A registry store of the benchmark's own, with the codec driver in its driver table.
    testtools::TempFolder registry;
    setenv("QUENLITH_REGISTRY", registry.Path().c_str(), 1);
    winapi::SetRegistryFolder(registry.Path().string());
    if (!winapi::InstallDriver("vidc", "QNLT", QUENLITH_APEX_PATH)) {
        std::fprintf(stderr, "could not enter the codec driver\n");
        return 1;
    }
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
    std::printf("DVCPRO HD 1080/59.94 (textured) read through the 32-bit plug-in's video stream at full size\n"
                "to 1920x1080 RGB24, frames per second\n%-8s %14s %20s %8s\n",
                "threads", "stream", "libavcodec+swscale", "ratio");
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
