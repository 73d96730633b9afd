// Frame reads of the 64-bit plug-in against libavcodec+swscale: a DVCPRO HD 1080/59.94 clip (ffmpeg's
// textured frames wrapped by the MXF writer) read at full size through the loaded module, as the
// editor reads it (slot 17 into a memory token, 1920 x 1080 RGB24), and the same frames decoded by
// libavcodec and converted by swscale to the same picture. One thread (the process bound to one
// processor, so the engine starts one worker) and all processors, each in a process of its own,
// both in the same run.
//
// Usage: quenlith_plugin_read_bench [seconds] [fixture folder]
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "BenchFixtures.h"
#include "BenchTiming.h"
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

std::vector<std::vector<uint8_t>> TexturedFrames(const std::string& folder) {
    const std::vector<uint8_t> all = testtools::ReadBytes(folder + "/dif-1-textured.dif");
    const size_t bytes = size_t(FrameBytesTable[Code]);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at + bytes <= all.size(); at += bytes)
        frames.emplace_back(all.begin() + long(at), all.begin() + long(at + bytes));
    return frames;
}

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

// libavcodec's decode and swscale's conversion to the same 1920 x 1080 BGR24 picture.
struct LavSide {
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* pic = av_frame_alloc();
    SwsContext* sws = nullptr;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> rgb = std::vector<uint8_t>(size_t(Width) * 3 * Height);
    bool failed = false;

    LavSide(const std::vector<std::vector<uint8_t>>& source, int threads) {
        for (int i = 0; i < ClipFrames; ++i) {
            frames.push_back(source[size_t(i) % source.size()]);
            frames.back().resize(frames.back().size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        }
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
        ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = threads;
        ctx->thread_type = FF_THREAD_SLICE;
        failed = avcodec_open2(ctx, codec, nullptr) < 0;
    }
    ~LavSide() {
        sws_freeContext(sws);
        av_frame_free(&pic);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
    long Step() {
        for (const auto& f : frames) {
            if (failed)
                break;
            pkt->data = const_cast<uint8_t*>(f.data());
            pkt->size = int(FrameBytesTable[Code]);
            if (avcodec_send_packet(ctx, pkt) < 0 || avcodec_receive_frame(ctx, pic) < 0) {
                failed = true;
                break;
            }
            if (!sws)
                sws = sws_getContext(pic->width, pic->height, AVPixelFormat(pic->format), Width, Height,
                                     AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
            uint8_t* dst[1] = {rgb.data()};
            const int stride[1] = {Width * 3};
            sws_scale(sws, pic->data, pic->linesize, 0, pic->height, dst, stride);
            av_frame_unref(pic);
        }
        return long(frames.size());
    }
};

// One process: bound to one processor when threads is 1. Prints its row.
int Run(int threads, double seconds, const std::string& clip,
        const std::vector<std::vector<uint8_t>>& source) {
    if (threads == 1) {
        cpu_set_t set;
        CPU_ZERO(&set);
        sched_getaffinity(0, sizeof set, &set);
        int first = 0;
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &set))
            ++first;
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    vegas64test::TestHost host(QUENLITH_VEGAS64_PATH);
    PluginSide plugin;
    if (!host.Loaded() || !plugin.Open(host, clip)) {
        std::fprintf(stderr, "the plug-in could not open the clip\n");
        return 1;
    }
    LavSide lav(source, threads == 1 ? 1 : 0);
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
    const std::vector<std::vector<uint8_t>> source = TexturedFrames(folder);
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
