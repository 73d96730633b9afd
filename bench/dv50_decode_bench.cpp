// One-thread decode speed of DV and DVCPRO50 at every output the decoder has (YUY2, RGB24, RGB32)
// and every scale (1, 2, 4, 8, 16), against libavcodec's DV decoder plus swscale to the same
// picture (bilinear when the size changes), on the frames of scripts/make-dif-fixtures: "test
// pattern" and "textured" (see decode_bench.cpp). Pin it to one processor (taskset -c N).
// Usage: quenlith_dv50_decode_bench [seconds-per-case] [fixture-folder] [contents: p, t or both]
// Each row is the best of five alternating rounds of the two sides, in frames per processor second.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
#include "DV50Decode.h"
#include "Engine.h"
#include "FrameFormat.h"

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

// The frames of fixture dif-<format><suffix>.dif, each padded as libavcodec asks.
Frames LoadFrames(const std::string& folder, int format, const std::string& suffix) {
    std::ifstream in(folder + "/dif-" + std::to_string(format) + suffix + ".dif", std::ios::binary);
    Frames frames;
    if (!in)
        return frames;
    const std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t bytes = size_t(FrameBytesTable[format]);
    for (size_t at = 0; at + bytes <= all.size(); at += bytes) {
        frames.emplace_back(all.begin() + long(at), all.begin() + long(at + bytes));
        frames.back().resize(bytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    }
    return frames;
}

struct Output {
    int bits;
    AVPixelFormat lavFormat; // the same bytes in libavcodec's terms
    const char* name;
};
constexpr Output Outputs[] = {
    {16, AV_PIX_FMT_YUYV422, "YUY2"}, {24, AV_PIX_FMT_BGR24, "RGB24"}, {32, AV_PIX_FMT_BGR0, "RGB32"}};

class LavSide {
public:
    LavSide(const Frames& frames, int format, const Output& output, int w, int h)
        : m_frames(frames), m_frameBytes(FrameBytesTable[format]), m_output(output), m_w(w), m_h(h),
          m_picture(size_t(DVOutputStride(w, output.bits)) * size_t(h)) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
        m_ctx = avcodec_alloc_context3(codec);
        m_ctx->thread_count = 1;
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
        if (!m_sws)
            m_sws = sws_getContext(m_pic->width, m_pic->height, AVPixelFormat(m_pic->format), m_w, m_h,
                                   m_output.lavFormat, m_w == m_pic->width ? SWS_POINT : SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
        uint8_t* dst[1] = {m_picture.data()};
        const int stride[1] = {DVOutputStride(m_w, m_output.bits)};
        sws_scale(m_sws, m_pic->data, m_pic->linesize, 0, m_pic->height, dst, stride);
        av_frame_unref(m_pic);
    }

    const Frames& m_frames;
    int m_frameBytes;
    Output m_output;
    int m_w, m_h;
    std::vector<uint8_t> m_picture;
    AVCodecContext* m_ctx = nullptr;
    AVPacket* m_pkt = nullptr;
    AVFrame* m_pic = nullptr;
    SwsContext* m_sws = nullptr;
    bool m_failed = false;
};

// One row: the engine's DecodeDV50 (full quality, top-down) against libavcodec+swscale.
void Row(const Frames& frames, int format, const Output& output, int scale, double seconds, double& ours,
         double& lav) {
    const int w = CodedWidthTable[format] / scale, h = FrameHeightTable[format] / scale;
    std::vector<uint8_t> picture(size_t(DVOutputStride(w, output.bits)) * size_t(h));
    bool failed = false;
    const auto engineStep = [&] {
        for (const auto& f : frames)
            failed |=
                DecodeDV50(picture.data(), picture.size(), w, -h, f.data(), size_t(FrameBytesTable[format]),
                           nullptr, 1, output.bits == 16, 0, format, output.bits, scale, 0) != EngineOk;
        return long(frames.size());
    };
    LavSide lavSide(frames, format, output, w, h);
    engineStep();
    lavSide.Step();
    bench::Rate oursRate, lavRate;
    for (int round = 0; round < 5; ++round) {
        bench::MeasureRound(seconds / 5, engineStep, oursRate);
        bench::MeasureRound(
            seconds / 5, [&] { return lavSide.Step(); }, lavRate);
    }
    ours = failed ? 0.0 : oursRate.cpu;
    lav = lavSide.Failed() ? 0.0 : lavRate.cpu;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    const std::string folder = argc > 2 ? argv[2] : ORV_FIXTURE_DIR;
    const std::string contents = argc > 3 ? argv[3] : "pt";
    if (!bench::MakeFixtures("make-dif-fixtures", folder))
        return 1;
    av_log_set_level(AV_LOG_ERROR);
    SetProcessorCountOverride(1);
    StartDV50Engine();
    struct Case {
        int format;
        const char* name;
    };
    const Case cases[] = {
        {7, "DVCPRO50 625/50"}, {8, "DVCPRO50 525/59.94"}, {9, "DVCPRO 625/50"}, {5, "DV 525/59.94"}};
    struct Content {
        char letter;
        const char* suffix;
        const char* label;
    };
    const Content kinds[] = {{'p', "", "test pattern"}, {'t', "-textured", "textured"}};
    std::printf(
        "One-thread decode (MaxQuality), frames per processor second\n%-20s %-12s %-6s %5s %9s %19s %8s\n",
        "format", "content", "output", "scale", "engine", "libavcodec+swscale", "ratio");
    for (const Case& c : cases)
        for (const Content& kind : kinds) {
            if (contents.find(kind.letter) == std::string::npos)
                continue;
            const Frames frames = LoadFrames(folder, c.format, kind.suffix);
            if (frames.empty()) {
                std::printf("%-20s %-12s no frames\n", c.name, kind.label);
                continue;
            }
            for (const Output& output : Outputs)
                for (int scale : {1, 2, 4, 8, 16}) {
                    double ours = 0, lav = 0;
                    Row(frames, c.format, output, scale, seconds, ours, lav);
                    std::printf("%-20s %-12s %-6s %5d %9.1f %19.1f %7.2fx\n", c.name, kind.label, output.name,
                                scale, ours, lav, lav > 0 ? ours / lav : 0.0);
                    std::fflush(stdout);
                }
        }
    return 0;
}
