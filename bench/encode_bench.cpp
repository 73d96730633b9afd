// Encode speed and quality of the engine's DVCPRO HD, DVCPRO50 and DVCPRO (4:1:1) encoders against
// libavcodec's dvvideo encoder plus swscale, from the same RGB24 picture in the same run: frames per
// second, the ratio, and the PSNR of each against the source (each decoded by libavcodec and turned
// back into RGB the way its own side's decoder does it).
// Usage: quenlith_encode_bench [--busy=N] [--rounds=N] [seconds-per-case] [threads...];
// QUENLITH_BENCH_ONLY=text
// picks cases. --busy=N runs N spinning threads of another process beside both sides on the same
// processors; every rate is then per elapsed second, which is what the load takes away, and rows
// at several threads also give the engine at one thread, measured in the same rounds, and the
// medians over the rounds (five, or --rounds) of the ratios within a round.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "BenchTiming.h"
#include "DV50Encode.h"
#include "Engine.h"
#include "FrameFormat.h"
#include "HDEncode.h"

namespace {

using bench::Rate;

// A camera-like RGB24 picture, top-down: gradients, texture and edges.
std::vector<uint8_t> MakePicture(int width, int height) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / width, fy = double(y) / height;
            const double t = 40 * std::sin(x / 9.0 + y / 13.0) * std::cos(y / 7.0 - x / 31.0);
            const bool edge = ((x / 96) + (y / 72)) % 4 == 0;
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(std::clamp(int(90 + 100 * fx + t + (edge ? 40 : 0)), 0, 255));       // B
            p[1] = uint8_t(std::clamp(int(60 + 120 * fy + t), 0, 255));                         // G
            p[2] = uint8_t(std::clamp(int(200 - 120 * fx * fy + t - (edge ? 50 : 0)), 0, 255)); // R
        }
    return rgb;
}

struct LavEncoder {
    AVCodecContext* ctx = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    std::vector<uint8_t> out;

    bool Open(int width, int height, int srcWidth, AVRational rate, int threads, AVPixelFormat format) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
        if (!codec)
            return false;
        ctx = avcodec_alloc_context3(codec);
        ctx->width = width;
        ctx->height = height;
        ctx->pix_fmt = format;
        ctx->time_base = {rate.den, rate.num};
        ctx->framerate = rate;
        ctx->thread_count = threads;
        if (avcodec_open2(ctx, codec, nullptr) < 0)
            return false;
        sws = sws_getContext(srcWidth, height, AV_PIX_FMT_BGR24, width, height, format, SWS_BILINEAR, nullptr,
                             nullptr, nullptr);
        frame = av_frame_alloc();
        frame->format = ctx->pix_fmt;
        frame->width = width;
        frame->height = height;
        pkt = av_packet_alloc();
        return sws && av_frame_get_buffer(frame, 32) == 0;
    }
    void Encode(const uint8_t* rgb, int srcWidth) {
        const uint8_t* planes[1] = {rgb};
        const int strides[1] = {srcWidth * 3};
        av_frame_make_writable(frame);
        sws_scale(sws, planes, strides, 0, frame->height, frame->data, frame->linesize);
        if (avcodec_send_frame(ctx, frame) == 0 && avcodec_receive_packet(ctx, pkt) == 0) {
            out.assign(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    }
    ~LavEncoder() {
        av_packet_free(&pkt);
        av_frame_free(&frame);
        sws_freeContext(sws);
        avcodec_free_context(&ctx);
    }
};

// libavcodec's decode of a DIF frame as planes.
bool Decode(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& y, std::vector<uint8_t>& u,
            std::vector<uint8_t>& v, int& width, int& height, int& chromaWidth) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* pic = av_frame_alloc();
    std::vector<uint8_t> padded(bytes);
    padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    bool ok = false;
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
        pkt->data = padded.data();
        pkt->size = int(bytes.size());
        if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, pic) == 0) {
            width = pic->width;
            height = pic->height;
            chromaWidth = pic->format == AV_PIX_FMT_YUV411P ? width / 4 : width / 2;
            y.resize(size_t(width) * height);
            u.resize(size_t(chromaWidth) * height);
            v.resize(size_t(chromaWidth) * height);
            for (int l = 0; l < height; ++l) {
                std::copy_n(pic->data[0] + size_t(l) * pic->linesize[0], width, &y[size_t(l) * width]);
                std::copy_n(pic->data[1] + size_t(l) * pic->linesize[1], chromaWidth,
                            &u[size_t(l) * chromaWidth]);
                std::copy_n(pic->data[2] + size_t(l) * pic->linesize[2], chromaWidth,
                            &v[size_t(l) * chromaWidth]);
            }
            ok = true;
        }
    }
    av_frame_free(&pic);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return ok;
}

// The suite's own YUV-to-RGB step for BT.601 (the decoders' fixed-point formulas).
void SuiteRgb(int y, int u, int v, uint8_t bgr[3]) {
    auto sat = [](int x) { return std::clamp(x, -32768, 32767); };
    const int yl = sat((y - 128) * 29 + 3216) >> 5;
    const int ys = yl * 74;
    const int cb = u - 128, cr = v - 128;
    bgr[2] = uint8_t(std::clamp(sat(cr * 102 + ys + 32) >> 6, 0, 255));
    bgr[0] = uint8_t(std::clamp(sat(cb * 129 + ys + 32) >> 6, 0, 255));
    bgr[1] = uint8_t(std::clamp(sat(cr * -52 + ys + cb * -25 + 32) >> 6, 0, 255));
}

// PSNR of a decoded frame against the coded-width source, in RGB. ours: the suite's formulas;
// otherwise swscale's, as libavcodec's users would.
double RgbPsnr(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& source, bool ours) {
    std::vector<uint8_t> y, u, v;
    int w = 0, h = 0, cw = 0;
    if (!Decode(frame, y, u, v, w, h, cw))
        return 0;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    if (ours) {
        const int shift = w / cw == 4 ? 2 : 1;
        for (int l = 0; l < h; ++l)
            for (int x = 0; x < w; ++x) {
                const size_t c = size_t(l) * cw + (x >> shift);
                SuiteRgb(y[size_t(l) * w + x], u[c], v[c], &rgb[(size_t(l) * w + x) * 3]);
            }
    } else {
        SwsContext* sws = sws_getContext(w, h, cw * 4 == w ? AV_PIX_FMT_YUV411P : AV_PIX_FMT_YUV422P, w, h,
                                         AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
        const int strides[3] = {w, cw, cw};
        uint8_t* dst[1] = {rgb.data()};
        const int dstStride[1] = {w * 3};
        sws_scale(sws, planes, strides, 0, h, dst, dstStride);
        sws_freeContext(sws);
    }
    double sum = 0;
    for (size_t i = 0; i < rgb.size() && i < source.size(); ++i)
        sum += (double(rgb[i]) - source[i]) * (rgb[i] - source[i]);
    return sum > 0 ? 10 * std::log10(255.0 * 255.0 * double(rgb.size()) / sum) : 99;
}

bool elapsedOnly = false; // set under a competing load
int rounds = 5;

void RunCase(const char* name, int format, int inputWidth, double seconds, int threads) {
    // QUENLITH_BENCH_ONLY=text runs only the cases whose name holds the text (for profiling).
    const char* only = std::getenv("QUENLITH_BENCH_ONLY");
    if (only && std::string(name).find(only) == std::string::npos)
        return;
    const int coded = CodedWidthTable[format], height = FrameHeightTable[format];
    const std::vector<uint8_t> rgb = MakePicture(inputWidth, height);
    std::vector<uint8_t> frame(static_cast<size_t>(FrameBytesTable[format]));
    std::vector<uint8_t> scratch(size_t(coded) * height * 3);

    // Two thread counts may take turns in one run; the pools keep the workers the larger started.
    const auto start = [](int count) {
        SetProcessorCountOverride(count);
        StartHDEngine();
        StartDV50Engine();
    };
    const auto useThreads = [&](int count) {
        if (ProcessorCount != count)
            start(count);
    };
    start(threads);
    const int bt601 = 0; // as swscale converts by default
    auto ours = [&] {
        if (IsHDFormat(format))
            encodeHD(frame.data(), frame.size(), scratch.data(), scratch.size(), rgb.data(), rgb.size(),
                     inputWidth, -height, 0, 0, format, 0, 3, 0, 1, bt601);
        else
            encodeDV50(frame.data(), frame.size(), nullptr, rgb.data(), rgb.size(), inputWidth, -height, 0, 0,
                       format, 0, 3, 0, 1, bt601);
    };
    ours(); // warm up
    const std::vector<uint8_t> oursFrame = frame;

    LavEncoder lav;
    const AVRational rate = format == 1 || format == 5 || format == 8 || format == 10
                                ? AVRational{30000, 1001}
                                : AVRational{25, 1};
    const bool is411 = format == 5 || format == 9 || format == 10;
    if (!lav.Open(coded, height, inputWidth, rate, threads,
                  is411 ? AV_PIX_FMT_YUV411P : AV_PIX_FMT_YUV422P)) {
        std::printf("%-34s threads %2d: libavcodec encoder unavailable\n", name, threads);
        return;
    }
    lav.Encode(rgb.data(), inputWidth); // warm up
    // Under a load, several threads are also set against the engine's one thread in the same rounds.
    const bool withSingle = elapsedOnly && threads > 1;
    Rate oursRate, lavRate, singleRate;
    for (int round = 0; round < rounds; ++round) {
        bench::MeasureRound(
            seconds / rounds, [&] { return (useThreads(threads), ours(), 1L); }, oursRate);
        bench::MeasureRound(
            seconds / rounds, [&] { return (lav.Encode(rgb.data(), inputWidth), 1L); }, lavRate);
        if (withSingle)
            bench::MeasureRound(
                seconds / rounds, [&] { return (useThreads(1), ours(), 1L); }, singleRate);
    }

    // Quality against the source at the coded width (only measured when no narrowing happened).
    double oursPsnr = 0, lavPsnr = 0;
    if (inputWidth == coded) {
        oursPsnr = RgbPsnr(oursFrame, rgb, true);
        lavPsnr = RgbPsnr(lav.out, rgb, false);
    }
    // One thread: frames per processor second, which a busy machine disturbs least.
    const bool byCpu = threads == 1 && !elapsedOnly;
    const double oursFps = byCpu ? oursRate.cpu : oursRate.wall;
    const double lavFps = byCpu ? lavRate.cpu : lavRate.wall;
    std::printf("%-34s threads %2d: ours %7.1f fps, libavcodec %7.1f fps, ratio %5.2f (%s)", name, threads,
                oursFps, lavFps, oursFps / lavFps, byCpu ? "per processor second" : "elapsed");
    if (inputWidth == coded)
        std::printf(", PSNR ours %.2f dB, libavcodec %.2f dB", oursPsnr, lavPsnr);
    if (withSingle)
        std::printf(", ours at 1 thread in the same rounds %.1f fps, %d threads %.2fx; medians of the %d "
                    "rounds' ratios: to libavcodec %.2fx, to 1 thread %.2fx",
                    singleRate.wall, threads, singleRate.wall > 0 ? oursRate.wall / singleRate.wall : 0.0,
                    rounds, bench::MedianRatio(oursRate, lavRate), bench::MedianRatio(oursRate, singleRate));
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    const int busy = bench::TakeBusyOption(argc, argv);
    rounds = bench::TakeRoundsOption(argc, argv);
    // Started before any thread of this process, and ended when main returns.
    const bench::BusyLoad load(busy);
    if (busy > 0) {
        if (!load.Running())
            return 1;
        elapsedOnly = true;
        std::printf("Beside %d busy thread%s of another process on the same %d processor%s\n", busy,
                    busy == 1 ? "" : "s", CountProcessors(), CountProcessors() == 1 ? "" : "s");
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    std::vector<int> threads;
    for (int i = 2; i < argc; ++i)
        threads.push_back(std::atoi(argv[i]));
    if (threads.empty())
        threads = {1, CountProcessors()};
    for (int t : threads) {
        RunCase("DVCPRO HD 1080/59.94 from 1280 RGB", 1, 1280, seconds, t);
        RunCase("DVCPRO HD 1080/59.94 from 1920 RGB", 1, 1920, seconds, t);
        RunCase("DVCPRO50 625 from 720 RGB", 7, 720, seconds, t);
        RunCase("DVCPRO 625 (4:1:1) from 720 RGB", 9, 720, seconds, t);
    }
    SetProcessorCountOverride(0);
    return 0;
}
