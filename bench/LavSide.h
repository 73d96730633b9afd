// libavcodec's DV decoder as the benchmarks run it against the engine: frames decoded one after
// another, then converted by swscale to the picture the engine makes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace bench {

// Decodes with the given thread count (slice threads), then converts to an outWidth x outHeight
// picture of pixelFormat in rows of stride bytes (0: three bytes a pixel), bilinear when the size
// changes, as the engine's reducing and widening filters; outWidth 0 measures the decode alone.
// Frames must carry libavcodec's input padding after their frameBytes.
class LavSide {
public:
    LavSide(const std::vector<std::vector<uint8_t>>& frames, int frameBytes, int threads, int outWidth,
            int outHeight, AVPixelFormat pixelFormat = AV_PIX_FMT_BGR24, int stride = 0)
        : m_frames(frames), m_frameBytes(frameBytes), m_w(outWidth), m_h(outHeight),
          m_pixelFormat(pixelFormat), m_stride(stride > 0 ? stride : 3 * std::max(outWidth, 1)),
          m_picture(size_t(m_stride) * size_t(std::max(outHeight, 1))) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
        m_ctx = avcodec_alloc_context3(codec);
        m_ctx->thread_count = threads;
        m_ctx->thread_type = FF_THREAD_SLICE;
        m_failed = avcodec_open2(m_ctx, codec, nullptr) < 0;
        m_pkt = av_packet_alloc();
        m_pic = av_frame_alloc();
    }
    ~LavSide() {
        sws_freeContext(m_sws);
        av_frame_free(&m_pic);
        av_packet_free(&m_pkt);
        avcodec_free_context(&m_ctx);
    }
    LavSide(const LavSide&) = delete;
    LavSide& operator=(const LavSide&) = delete;
    // Every frame once; answers how many.
    long Step() {
        for (const auto& f : m_frames)
            if (!m_failed)
                Decode(f);
        return long(m_frames.size());
    }
    bool Failed() const { return m_failed; }

private:
    void Decode(const std::vector<uint8_t>& f) {
        m_pkt->data = const_cast<uint8_t*>(f.data());
        m_pkt->size = m_frameBytes;
        if (avcodec_send_packet(m_ctx, m_pkt) < 0 || avcodec_receive_frame(m_ctx, m_pic) < 0) {
            m_failed = true;
            return;
        }
        if (m_w == 0) {
            av_frame_unref(m_pic);
            return;
        }
        if (!m_sws)
            m_sws = sws_getContext(m_pic->width, m_pic->height, AVPixelFormat(m_pic->format), m_w, m_h,
                                   m_pixelFormat, m_w == m_pic->width ? SWS_POINT : SWS_BILINEAR, nullptr,
                                   nullptr, nullptr);
        uint8_t* dst[1] = {m_picture.data()};
        const int stride[1] = {m_stride};
        sws_scale(m_sws, m_pic->data, m_pic->linesize, 0, m_pic->height, dst, stride);
        av_frame_unref(m_pic);
    }

    const std::vector<std::vector<uint8_t>>& m_frames;
    int m_frameBytes, m_w, m_h;
    AVPixelFormat m_pixelFormat;
    int m_stride;
    std::vector<uint8_t> m_picture;
    AVCodecContext* m_ctx = nullptr;
    AVPacket* m_pkt = nullptr;
    AVFrame* m_pic = nullptr;
    SwsContext* m_sws = nullptr;
    bool m_failed = false;
};

} // namespace bench
