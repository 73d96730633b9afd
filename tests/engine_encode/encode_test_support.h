// Pictures for the DV-family encoder tests, libavcodec's dvvideo encoder as the reference, and the
// comparisons of libavcodec's decode of our frames with the source.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "engine_test_support.h"

namespace encodetest {

// The DV-family frame formats both the structure and the encode tests go through.
inline constexpr int AllFormats[] = {1, 2, 3, 4, 5, 7, 8, 9, 10};

// A top-down YUY2 picture and the planes it stands for.
struct Yuy2Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes; // Y0 U Y1 V ...
    uint8_t Y(int x, int y) const { return bytes[(size_t(y) * width + x) * 2]; }
    uint8_t U(int x, int y) const { return bytes[(size_t(y) * width + (x & ~1)) * 2 + 1]; }
    uint8_t V(int x, int y) const { return bytes[(size_t(y) * width + (x | 1)) * 2 + 1]; }
};

// Each 8x8 luma block flat, each 16x16 chroma tile flat, neighbours all different: a block coded
// into the wrong place shows as a wrong value.
inline uint8_t BlockLuma(int bx, int by) {
    return uint8_t(24 + (bx * 37 + by * 73 + (bx * by) % 11 * 13) % 200);
}
inline uint8_t TileU(int tx, int ty) {
    return uint8_t(48 + (tx * 29 + ty * 53) % 160);
}
inline uint8_t TileV(int tx, int ty) {
    return uint8_t(48 + (tx * 71 + ty * 31 + 17) % 160);
}

inline Yuy2Picture MakeBlockPattern(int width, int height) {
    Yuy2Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 2)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &p.bytes[(size_t(y) * width + x) * 2];
            px[0] = BlockLuma(x / 8, y / 8);
            px[1] = (x & 1) ? TileV(x / 16, y / 16) : TileU(x / 16, y / 16);
        }
    return p;
}

// A smooth picture with some detail: what a camera gives, for quality comparisons.
// textured adds fine texture and grain, so that the bit budget, not the arithmetic, decides.
inline Yuy2Picture MakeNaturalPattern(int width, int height, bool textured) {
    Yuy2Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 2)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / width, fy = double(y) / height;
            double l = 110 + 60 * std::sin(x / 23.0 + y / 41.0) * std::cos(y / 17.0) + 40 * fx - 20 * fy;
            if (((x / 64) + (y / 48)) % 5 == 0)
                l += 30; // some edges
            if (textured) {
                l += 14 * std::sin(x / 2.3 + std::sin(y / 9.0)) * std::sin(y / 3.1);
                l += double((uint32_t(x * 73856093u ^ y * 19349663u) * 2654435761u) >> 29) - 3.5;
            }
            const double u = 128 + 50 * std::sin(fx * 6.0 + fy * 2.0);
            const double v = 128 + 45 * std::cos(fx * 3.0 - fy * 5.0);
            uint8_t* px = &p.bytes[(size_t(y) * width + x) * 2];
            px[0] = uint8_t(std::clamp(int(std::lround(l)), 16, 235));
            px[1] = uint8_t(std::clamp(int(std::lround((x & 1) ? v : u)), 16, 240));
        }
    return p;
}

// The planes libavcodec's encoder is given for a YUY2 picture: 4:2:2 as is, 4:1:1 with each chroma
// sample the mean of its two pairs.
inline void ToPlanes(const Yuy2Picture& p, int chromaShift, std::vector<uint8_t>& y, std::vector<uint8_t>& u,
                     std::vector<uint8_t>& v) {
    const int cw = p.width >> chromaShift;
    y.resize(size_t(p.width) * p.height);
    u.resize(size_t(cw) * p.height);
    v.resize(size_t(cw) * p.height);
    for (int l = 0; l < p.height; ++l) {
        for (int x = 0; x < p.width; ++x)
            y[size_t(l) * p.width + x] = p.Y(x, l);
        for (int c = 0; c < cw; ++c) {
            const int step = 1 << chromaShift;
            int su = 0, sv = 0;
            for (int x = c * step; x < (c + 1) * step; x += 2)
                su += p.U(x, l), sv += p.V(x, l);
            const int n = step / 2;
            u[size_t(l) * cw + c] = uint8_t((su + n / 2) / n);
            v[size_t(l) * cw + c] = uint8_t((sv + n / 2) / n);
        }
    }
}

// PSNR of a decoded picture against the planes it was made from (all three planes together).
inline double PlanesPsnr(const enginetest::YuvPicture& d, const std::vector<uint8_t>& y,
                         const std::vector<uint8_t>& u, const std::vector<uint8_t>& v) {
    double sum = 0;
    for (size_t i = 0; i < y.size() && i < d.y.size(); ++i)
        sum += (double(d.y[i]) - y[i]) * (double(d.y[i]) - y[i]);
    for (size_t i = 0; i < u.size() && i < d.u.size(); ++i)
        sum += (double(d.u[i]) - u[i]) * (double(d.u[i]) - u[i]);
    for (size_t i = 0; i < v.size() && i < d.v.size(); ++i)
        sum += (double(d.v[i]) - v[i]) * (double(d.v[i]) - v[i]);
    return enginetest::Psnr(sum, double(y.size() + u.size() + v.size()));
}

// Frame rate of each FrameFormat, for libavcodec's profile choice.
inline AVRational FormatRate(int format) {
    switch (format) {
    case 1:
    case 5:
    case 8:
    case 10:
        return {30000, 1001};
    case 2:
        return {60000, 1001};
    case 4:
        return {50, 1};
    default:
        return {25, 1};
    }
}

// libavcodec's dvvideo encoder on planes; answers the frame or an empty vector.
inline std::vector<uint8_t> LavEncode(int format, int width, int height, int chromaShift,
                                      const std::vector<uint8_t>& y, const std::vector<uint8_t>& u,
                                      const std::vector<uint8_t>& v, int threads = 1) {
    std::vector<uint8_t> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
    if (!codec)
        return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = chromaShift == 2 ? AV_PIX_FMT_YUV411P : AV_PIX_FMT_YUV422P;
    const AVRational rate = FormatRate(format);
    ctx->time_base = {rate.den, rate.num};
    ctx->framerate = rate;
    ctx->thread_count = threads;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
        frame->format = ctx->pix_fmt;
        frame->width = width;
        frame->height = height;
        if (av_frame_get_buffer(frame, 32) == 0) {
            const int cw = width >> chromaShift;
            for (int l = 0; l < height; ++l) {
                std::copy_n(&y[size_t(l) * width], width, frame->data[0] + size_t(l) * frame->linesize[0]);
                std::copy_n(&u[size_t(l) * cw], cw, frame->data[1] + size_t(l) * frame->linesize[1]);
                std::copy_n(&v[size_t(l) * cw], cw, frame->data[2] + size_t(l) * frame->linesize[2]);
            }
            if (avcodec_send_frame(ctx, frame) == 0 && avcodec_receive_packet(ctx, pkt) == 0)
                out.assign(pkt->data, pkt->data + pkt->size);
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

// Blocks (8x8 luma) and tiles (16x16 chroma) of a block-pattern picture that libavcodec's decode
// of our frame puts in the wrong place: mean off by more than the tolerance. rotated: the frame
// should hold the picture turned by 180 degrees.
struct Misplaced {
    int luma = 0;
    int chroma = 0;
    std::string first;
};
inline Misplaced CountMisplaced(const enginetest::YuvPicture& d, const Yuy2Picture& src, bool rotated) {
    Misplaced m;
    const int W = src.width, H = src.height;
    for (int by = 0; by < H / 8; ++by)
        for (int bx = 0; bx < W / 8; ++bx) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += d.Y(bx * 8 + x, by * 8 + y);
            const int sx = rotated ? W / 8 - 1 - bx : bx, sy = rotated ? H / 8 - 1 - by : by;
            const double want = BlockLuma(sx, sy);
            if (std::abs(sum / 64 - want) > 3) {
                if (m.luma++ == 0)
                    m.first = "luma block " + std::to_string(bx) + "," + std::to_string(by) + " got " +
                              std::to_string(sum / 64) + " want " + std::to_string(want);
            }
        }
    // Chroma tiles compare means: a turned picture's tiles need not line up with the tile grid
    // (1080 lines are not a whole number of tiles), so the expected mean is taken pixel by pixel.
    for (int ty = 0; ty < H / 16; ++ty)
        for (int tx = 0; tx < W / 16; ++tx) {
            double su = 0, sv = 0, wu = 0, wv = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const int X = tx * 16 + x, Y = ty * 16 + y;
                    su += d.U(X, Y), sv += d.V(X, Y);
                    const int sx = rotated ? W - 1 - X : X, sy = rotated ? H - 1 - Y : Y;
                    wu += TileU(sx / 16, sy / 16), wv += TileV(sx / 16, sy / 16);
                }
            if (std::abs(su - wu) / 256 > 4 || std::abs(sv - wv) / 256 > 4) {
                if (m.chroma++ == 0 && m.first.empty())
                    m.first = "chroma tile " + std::to_string(tx) + "," + std::to_string(ty) + " got " +
                              std::to_string(su / 256) + "/" + std::to_string(sv / 256) + " want " +
                              std::to_string(wu / 256) + "/" + std::to_string(wv / 256);
            }
        }
    return m;
}

} // namespace encodetest
