// The libavcodec+swscale side of the plug-in read benchmarks: DIF frames decoded by libavcodec and
// converted by swscale to one BGR24 picture of the size the plug-in delivers; and the binding of a
// benchmark process to one processor, so that every worker pool it starts has one worker.
#pragma once

#include <sched.h>

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace bench {

struct LavDifToRgb {
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* pic = av_frame_alloc();
    SwsContext* sws = nullptr;
    std::vector<std::vector<uint8_t>> frames;
    int width, height;
    std::vector<uint8_t> rgb;
    bool failed = false;

    // count frames from source in turn, each decoded to width x height; threads 0: all processors.
    LavDifToRgb(const std::vector<std::vector<uint8_t>>& source, int count, int threads, int w, int h)
        : width(w), height(h), rgb(size_t(w) * 3 * size_t(h)) {
        for (int i = 0; i < count; ++i) {
            frames.push_back(source[size_t(i) % source.size()]);
            frames.back().resize(frames.back().size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        }
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
        ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = threads;
        ctx->thread_type = FF_THREAD_SLICE;
        failed = avcodec_open2(ctx, codec, nullptr) < 0;
    }
    ~LavDifToRgb() {
        sws_freeContext(sws);
        av_frame_free(&pic);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
    LavDifToRgb(const LavDifToRgb&) = delete;
    LavDifToRgb& operator=(const LavDifToRgb&) = delete;

    long Step() {
        for (const auto& f : frames) {
            if (failed)
                break;
            pkt->data = const_cast<uint8_t*>(f.data());
            pkt->size = int(f.size() - AV_INPUT_BUFFER_PADDING_SIZE);
            if (avcodec_send_packet(ctx, pkt) < 0 || avcodec_receive_frame(ctx, pic) < 0) {
                failed = true;
                break;
            }
            if (!sws)
                sws = sws_getContext(pic->width, pic->height, AVPixelFormat(pic->format), width, height,
                                     AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
            uint8_t* dst[1] = {rgb.data()};
            const int stride[1] = {width * 3};
            sws_scale(sws, pic->data, pic->linesize, 0, pic->height, dst, stride);
            av_frame_unref(pic);
        }
        return long(frames.size());
    }
};

// Binds the process to the first processor it may run on.
inline void UseOneProcessor() {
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

} // namespace bench
