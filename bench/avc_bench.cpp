// AVC-Intra 100 1080 and AVC-Intra 50 1080 decode to an RGB24 picture of the coded size: the codec's
// AVC-Intra glue (decode, then its own conversion reading the decoder's planes in place) against libavcodec's
// decode plus swscale alone, at the same thread count, on x264's frames. The glue's conversion uses
// the BT.709 constants.
// Usage: quenlith_avc_bench [seconds-per-case] [fixture-folder] [glue|lav|breakdown]
//   glue, lav: one side alone, for profiling. breakdown: at one thread, the time of each call of both
//   sides, frame by frame in turn so that a busy machine slows both alike, and a plain copy of the
//   picture's bytes, the least any conversion of them costs.
#include <algorithm>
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

// libavcodec's H.264 decoder and swscale as they come, set up as a player would for intra pictures.
struct LavSide {
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* pic = av_frame_alloc();
    SwsContext* sws = nullptr;
    int width, height;
    std::vector<uint8_t> rgb;
    // The packets are padded as the decoder wants, once, outside the measured calls.
    std::vector<Bytes> padded;
    std::vector<int> sizes;

    LavSide(const Case& c, const std::vector<Bytes>& frames, int threads)
        : width(c.width), height(c.height), rgb(size_t(c.width) * 3 * c.height), padded(frames) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = threads;
        ctx->thread_type = FF_THREAD_SLICE;
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(ctx, codec, nullptr) < 0)
            avcodec_free_context(&ctx);
        for (auto& f : padded) {
            sizes.push_back(int(f.size()));
            f.resize(f.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        }
    }
    ~LavSide() {
        sws_freeContext(sws);
        av_frame_free(&pic);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
    bool Decode(size_t frame) {
        pkt->data = padded[frame].data();
        pkt->size = sizes[frame];
        return ctx && avcodec_send_packet(ctx, pkt) >= 0 && avcodec_receive_frame(ctx, pic) >= 0;
    }
    void Convert() {
        if (!sws)
            sws = sws_getContext(pic->width, pic->height, AVPixelFormat(pic->format), width, height,
                                 AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t* dst[1] = {rgb.data()};
        const int stride[1] = {width * 3};
        sws_scale(sws, pic->data, pic->linesize, 0, pic->height, dst, stride);
        av_frame_unref(pic);
    }
};

double LavFps(const Case& c, const std::vector<Bytes>& frames, int threads, double seconds) {
    LavSide lav(c, frames, threads);
    bool failed = false;
    size_t next = 0;
    const double fps = Measure(frames, seconds, [&](const Bytes&) {
        if (!lav.Decode(next++ % frames.size())) {
            failed = true;
            return;
        }
        lav.Convert();
    });
    return failed ? 0.0 : fps;
}

// Milliseconds per frame of each call at one thread, the best of rounds over all frames, both sides
// taking each frame in turn.
bool Breakdown(const Case& c, const std::vector<Bytes>& frames, double seconds) {
    AvcIntraDecoder decoder(1);
    LavSide lav(c, frames, 1);
    std::vector<uint8_t> rgb(AvcOutputStride(c.width, 3) * c.height);
    std::vector<uint8_t> copy;
    enum { GlueDecode, GlueConvert, LavDecode, LavConvert, PlainCopy, Stages };
    const char* const names[Stages] = {"glue: AvcIntraDecoder::Decode", "glue: AvcToRgb24",
                                       "libavcodec: send_packet + receive_frame", "swscale: sws_scale",
                                       "memcpy of the picture's samples"};
    std::vector<double> best(Stages, 1e30);
    const auto now = [] { return Clock::now(); };
    const auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    const auto start = now();
    for (int round = 0; round < 3 || ms(start, now()) < seconds * 1000; ++round) {
        std::vector<double> sum(Stages, 0.0);
        for (size_t i = 0; i < frames.size(); ++i) {
            auto t0 = now();
            const AvcDecodeResult r = decoder.Decode(frames[i].data(), frames[i].size(), c.code);
            auto t1 = now();
            if (!r.Ok() ||
                !AvcToRgb24(r.picture, rgb.data(), rgb.size(), c.width, c.height, 3, false, false, true, 1))
                return false;
            auto t2 = now();
            sum[GlueDecode] += ms(t0, t1);
            sum[GlueConvert] += ms(t1, t2);
            // The same bytes as the conversion reads, copied once.
            const size_t lumaBytes = size_t(r.picture.width) * 2,
                         chromaBytes = size_t(r.picture.ChromaWidth()) * 2;
            copy.resize(r.picture.Bytes());
            t0 = now();
            uint8_t* to = copy.data();
            for (int y = 0; y < r.picture.height; ++y, to += lumaBytes)
                std::memcpy(to, r.picture.LumaRow(y), lumaBytes);
            for (int y = 0; y < r.picture.ChromaHeight(); ++y, to += 2 * chromaBytes) {
                std::memcpy(to, r.picture.CbRow(y), chromaBytes);
                std::memcpy(to + chromaBytes, r.picture.CrRow(y), chromaBytes);
            }
            t1 = now();
            sum[PlainCopy] += ms(t0, t1);
            t0 = now();
            if (!lav.Decode(i))
                return false;
            t1 = now();
            lav.Convert();
            t2 = now();
            sum[LavDecode] += ms(t0, t1);
            sum[LavConvert] += ms(t1, t2);
        }
        for (int k = 0; k < Stages; ++k)
            best[k] = std::min(best[k], sum[k] / double(frames.size()));
    }
    std::printf("%s at one thread, milliseconds per frame (best of rounds)\n", c.name);
    for (int k = 0; k < Stages; ++k)
        std::printf("  %-42s %7.3f\n", names[k], best[k]);
    const double ours = best[GlueDecode] + best[GlueConvert], theirs = best[LavDecode] + best[LavConvert];
    std::printf("  glue %.3f, libavcodec+swscale %.3f: %.2fx; with a conversion that cost nothing %.2fx\n",
                ours, theirs, theirs / ours, theirs / best[GlueDecode]);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const std::string folder = argc > 2 ? argv[2] : ORV_FIXTURE_DIR;
    const std::string mode = argc > 3 ? argv[3] : "";
    if (!mode.empty() && mode != "glue" && mode != "lav" && mode != "breakdown") {
        std::fprintf(stderr, "usage: quenlith_avc_bench [seconds] [fixture-folder] [glue|lav|breakdown]\n");
        return 2;
    }
    if (!bench::MakeFixtures("make-avci-fixtures", folder))
        return 1;
    const int all = CountProcessors();
    for (const Case& c : Cases) {
        const std::vector<Bytes> frames = bench::LoadAvcFrames(folder, c.code);
        if (frames.empty()) {
            std::fprintf(stderr, "no %s frames in %s\n", c.name, folder.c_str());
            return 1;
        }
        if (mode == "breakdown") {
            if (!Breakdown(c, frames, seconds)) {
                std::fprintf(stderr, "%s: a frame failed to decode\n", c.name);
                return 1;
            }
            continue;
        }
        std::printf("%s decode to %d x %d RGB24, frames per second\n", c.name, c.width, c.height);
        std::printf("%8s %12s %22s %8s\n", "threads", "glue", "libavcodec+swscale", "ratio");
        for (int threads : {1, all}) {
            const double ours = mode != "lav" ? GlueFps(c, frames, threads, seconds) : 0.0;
            const double theirs = mode != "glue" ? LavFps(c, frames, threads, seconds) : 0.0;
            std::printf("%8d %12.1f %22.1f %7.2fx\n", threads, ours, theirs,
                        theirs > 0 ? ours / theirs : 0.0);
            if (threads == all)
                break;
        }
    }
    return 0;
}
