// AVC-Intra 100 1080 and AVC-Intra 50 1080 decode to an RGB24 picture of the coded size: the codec's
// AVC-Intra glue (decode, then its own conversion reading the decoder's planes in place) against libavcodec's
// decode plus swscale alone, at the same thread count, on x264's frames. The glue's conversion uses
// the BT.709 constants.
// Usage: quenlith_avc_bench [seconds-per-case] [fixture-folder]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "AvcIntraConvert.h"
#include "AvcIntraDecode.h"
#include "Engine.h"

namespace {

using bench::Clock;
using bench::Measure;
using Bytes = std::vector<uint8_t>;

struct Case {
    const char* name;
    int code;
    int width, height;
};
// clang-format off
constexpr Case Cases[] = {
    {"AVC-Intra 100 1080", 38, 1920, 1080}, // 1080/59.94i
    {"AVC-Intra 50 1080",  32, 1440, 1080}, // 4:2:0 at the reduced width
};
// clang-format on

// The stream's frames, split at its access unit delimiters.
double GlueFps(const Case& c, const std::vector<Bytes>& frames, int threads, double seconds) {
    const int width = c.width, height = c.height;
    AvcIntraDecoder decoder(threads);
    std::vector<uint8_t> rgb(AvcOutputStride(width, 3) * height);
    bool failed = false;
    const double fps = Measure(frames, seconds, [&](const Bytes& f) {
        const AvcDecodeResult r = decoder.Decode(f.data(), f.size(), c.code);
        failed |= !r.Ok() || !AvcToRgb24(r.picture, rgb.data(), rgb.size(), width, height, 3, false, false,
                                         true, threads);
    });
    return failed ? 0.0 : fps;
}

double LavFps(const Case& c, const std::vector<Bytes>& frames, int threads, double seconds) {
    const int width = c.width, height = c.height;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = threads;
    ctx->thread_type = FF_THREAD_SLICE;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(ctx, codec, nullptr) < 0)
        return 0;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* pic = av_frame_alloc();
    std::vector<uint8_t> rgb(size_t(width) * 3 * height);
    SwsContext* sws = nullptr;
    bool failed = false;
    // The packets are padded as the decoder wants, once, outside the measured loop.
    std::vector<Bytes> padded = frames;
    for (auto& f : padded)
        f.resize(f.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::vector<int> sizes;
    for (const auto& f : frames)
        sizes.push_back(int(f.size()));
    size_t next = 0;
    const double fps = Measure(padded, seconds, [&](const Bytes& f) {
        pkt->data = const_cast<uint8_t*>(f.data());
        pkt->size = sizes[next++ % sizes.size()];
        if (avcodec_send_packet(ctx, pkt) < 0 || avcodec_receive_frame(ctx, pic) < 0) {
            failed = true;
            return;
        }
        if (!sws)
            sws = sws_getContext(pic->width, pic->height, AVPixelFormat(pic->format), width, height,
                                 AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t* dst[1] = {rgb.data()};
        const int stride[1] = {width * 3};
        sws_scale(sws, pic->data, pic->linesize, 0, pic->height, dst, stride);
        av_frame_unref(pic);
    });
    sws_freeContext(sws);
    av_frame_free(&pic);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return failed ? 0.0 : fps;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const std::string folder = argc > 2 ? argv[2] : ORV_FIXTURE_DIR;
    if (!bench::MakeFixtures("make-avci-fixtures", folder))
        return 1;
    const int all = CountProcessors();
    for (const Case& c : Cases) {
        const std::vector<Bytes> frames = bench::LoadAvcFrames(folder, c.code);
        if (frames.empty()) {
            std::fprintf(stderr, "no %s frames in %s\n", c.name, folder.c_str());
            return 1;
        }
        std::printf("%s decode to %d x %d RGB24, frames per second\n", c.name, c.width, c.height);
        std::printf("%8s %12s %22s %8s\n", "threads", "glue", "libavcodec+swscale", "ratio");
        for (int threads : {1, all}) {
            const double ours = GlueFps(c, frames, threads, seconds);
            const double lav = LavFps(c, frames, threads, seconds);
            std::printf("%8d %12.1f %22.1f %7.2fx\n", threads, ours, lav, lav > 0 ? ours / lav : 0.0);
            if (threads == all)
                break;
        }
    }
    return 0;
}
