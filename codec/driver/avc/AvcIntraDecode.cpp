#include "AvcIntraDecode.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include "Engine.h"

namespace {

struct ContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// The decoder sets these for pictures it had to conceal or could not complete.
bool FrameDamaged(const AVFrame& frame) {
    return frame.decode_error_flags != 0 || (frame.flags & AV_FRAME_FLAG_CORRUPT) != 0;
}

// With slice threads the H.264 decoder conceals a broken slice and hands the picture back without
// an error code or flag; the only sign of it is the error it logs. So every context of the glue is
// registered here, and an error logged for one of them marks its frame as damaged. Messages still
// go on to libavcodec's own printer.
std::mutex watchMutex;
std::set<const void*>& Watched() {
    static std::set<const void*> contexts;
    return contexts;
}

void WatchingLogCallback(void* context, int level, const char* format, va_list arguments) {
    if (level <= AV_LOG_ERROR && context) {
        std::lock_guard<std::mutex> lock(watchMutex);
        if (Watched().count(context)) {
            auto* damaged = static_cast<std::atomic<bool>*>(static_cast<AVCodecContext*>(context)->opaque);
            damaged->store(true);
        }
    }
    av_log_default_callback(context, level, format, arguments);
}

// Called by every decoder's constructor: the registry is then built before any decoder, and so
// outlives even the process-wide one at exit.
void InstallLogWatch() {
    static std::once_flag once;
    std::call_once(once, [] {
        Watched();
        av_log_set_callback(WatchingLogCallback);
    });
}

} // namespace

void ShowAvcDecoderMessages(bool shown) {
    av_log_set_level(shown ? AV_LOG_INFO : AV_LOG_QUIET);
}

namespace {

// A slice that is missing altogether leaves no trace in the decoder's answers. So one luma sample
// of each field of every macroblock (column 8, rows 8 and 9 of each 16 x 16 block: no deblocking of
// a neighbour reaches them) starts out as 0xFFFF, which no 10-bit decode writes; one left standing
// after the decode marks a macroblock that was never decoded.
constexpr uint16_t UnwrittenSample = 0xFFFF;

template <typename F> void ForEachMarker(const AVFrame& frame, F visit) {
    for (int y = 8; y < frame.height; y += 16)
        for (int row = y; row < y + 2 && row < frame.height; ++row) {
            auto* line = reinterpret_cast<uint16_t*>(frame.data[0] + ptrdiff_t(row) * frame.linesize[0]);
            for (int x = 8; x < frame.width; x += 16)
                visit(line[x]);
        }
}

int GetMarkedBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
    const int rc = avcodec_default_get_buffer2(context, frame, flags);
    if (rc < 0)
        return rc;
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (format && format->comp[0].depth > 8 && frame->data[0] && frame->linesize[0] > 0)
        ForEachMarker(*frame, [](uint16_t& sample) { sample = UnwrittenSample; });
    return rc;
}

bool MacroblocksMissing(const AVFrame& frame) {
    bool missing = false;
    ForEachMarker(frame, [&](uint16_t& sample) { missing |= sample > 1023; });
    return missing;
}

// The visible part of a decoded frame: the decoder leaves the cropping to us, so that the marker
// samples above keep their places on the macroblock grid.
struct Visible {
    const uint8_t* data[3] = {};
    int linesize[3] = {};
    int width = 0;
    int height = 0;
};

bool Crop(const AVFrame& frame, int chromaShiftX, int chromaShiftY, int planes, Visible& v) {
    if (frame.width <= 0 || frame.height <= 0 || frame.crop_left + frame.crop_right >= size_t(frame.width) ||
        frame.crop_top + frame.crop_bottom >= size_t(frame.height))
        return false;
    v.width = frame.width - int(frame.crop_left + frame.crop_right);
    v.height = frame.height - int(frame.crop_top + frame.crop_bottom);
    for (int p = 0; p < planes; ++p) {
        const size_t x = p ? frame.crop_left >> chromaShiftX : frame.crop_left;
        const size_t y = p ? frame.crop_top >> chromaShiftY : frame.crop_top;
        if (!frame.data[p] || frame.linesize[p] <= 0 || frame.linesize[p] % 2 != 0)
            return false;
        v.data[p] = frame.data[p] + y * size_t(frame.linesize[p]) + 2 * x;
        v.linesize[p] = frame.linesize[p];
    }
    return true;
}

// Whether both chroma planes of a 4:2:0 picture hold only the mid value.
bool NeutralChroma(const Visible& v, int width, int height) {
    for (int plane = 1; plane <= 2; ++plane)
        for (int y = 0; y < height; ++y) {
            const auto* row =
                reinterpret_cast<const uint16_t*>(v.data[plane] + ptrdiff_t(y) * v.linesize[plane]);
            if (!std::all_of(row, row + width, [](uint16_t s) { return s == 512; }))
                return false;
        }
    return true;
}

// Copies rows of `width` samples from a plane with the decoder's stride into a gapless plane.
void CopyPlane(uint16_t* to, const uint16_t* from, ptrdiff_t stride, int width, int height) {
    for (int y = 0; y < height; ++y) {
        std::memcpy(to, from, size_t(width) * 2);
        to += width;
        from += stride;
    }
}

// Neither side of a picture goes beyond this.
constexpr int MaxAvcPictureSide = 8192;

// The chroma of a grey picture: one row of mid values, read for every row.
const uint16_t* GreyChromaRow() {
    static const std::vector<uint16_t> row(size_t(MaxAvcPictureSide + 1) / 2, uint16_t(512));
    return row.data();
}

} // namespace

struct AvcIntraDecoder::Codec {
    std::unique_ptr<AVCodecContext, ContextDeleter> context;
    std::unique_ptr<AVPacket, PacketDeleter> packet{av_packet_alloc()};
    std::unique_ptr<AVFrame, FrameDeleter> frame{av_frame_alloc()};
    std::atomic<bool> damaged{false};

    void Watch() {
        context->opaque = &damaged;
        std::lock_guard<std::mutex> lock(watchMutex);
        Watched().insert(context.get());
    }
    ~Codec() {
        std::lock_guard<std::mutex> lock(watchMutex);
        Watched().erase(context.get());
    }
};

const char* AvcDecodeStatusText(AvcDecodeStatus status) {
    switch (status) {
    case AvcDecodeStatus::Ok:
        return "ok";
    case AvcDecodeStatus::BadArguments:
        return "bad arguments";
    case AvcDecodeStatus::BadFrameSize:
        return "bad AVC-Intra frame size";
    case AvcDecodeStatus::DecoderUnavailable:
        return "H.264 decoder unavailable";
    case AvcDecodeStatus::DecodeFailed:
        return "AVC-Intra frame damaged";
    case AvcDecodeStatus::NoPicture:
        return "AVC-Intra frame holds no picture";
    case AvcDecodeStatus::UnsupportedFormat:
        return "unsupported AVC-Intra picture format";
    case AvcDecodeStatus::PictureTooLarge:
        return "AVC-Intra picture too large";
    }
    return "unknown";
}

AvcIntraDecoder::AvcIntraDecoder(int threads) {
    InstallLogWatch();
    m_threads = threads > 0 ? threads : CountProcessors();
    if (m_threads > 32)
        m_threads = 32;
}

AvcIntraDecoder::~AvcIntraDecoder() = default;

bool AvcIntraDecoder::SetUp() {
    TearDown();
    const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!h264)
        return false;
    auto codec = std::make_unique<Codec>();
    codec->context.reset(avcodec_alloc_context3(h264));
    if (!codec->context || !codec->packet || !codec->frame)
        return false;
    AVCodecContext& c = *codec->context;
    // Every picture is intra and self-contained: slices in parallel within one picture, and each
    // picture handed back from its own packet instead of after a reordering delay.
    c.thread_count = m_threads;
    c.thread_type = FF_THREAD_SLICE;
    c.flags |= AV_CODEC_FLAG_LOW_DELAY;
    // A damaged frame must come back as a failure, not as a concealed picture.
    c.err_recognition |= AV_EF_EXPLODE;
    c.get_buffer2 = GetMarkedBuffer;
    c.apply_cropping = 0;
    codec->Watch();
    if (avcodec_open2(&c, h264, nullptr) < 0)
        return false;
    m_codec = std::move(codec);
    ++m_setupCount;
    return true;
}

void AvcIntraDecoder::TearDown() {
    m_codec.reset();
}

AvcDecodeResult AvcIntraDecoder::Fail(AvcDecodeStatus status) {
    // Decoder and code go together: whoever asks CurrentCode() next sends the header again.
    TearDown();
    m_currentCode = 0;
    AvcDecodeResult result;
    result.status = status;
    return result;
}

AvcDecodeResult AvcIntraDecoder::Decode(const uint8_t* data, size_t size, int code) {
    if (!data || !IsAvcIntraCode(code))
        return Fail(AvcDecodeStatus::BadArguments);
    if (size == 0 || size > MaxAvcIntraFrameBytes)
        return Fail(AvcDecodeStatus::BadFrameSize);

    if (!m_codec || code != m_currentCode) {
        m_currentCode = 0;
        if (!SetUp())
            return Fail(AvcDecodeStatus::DecoderUnavailable);
        m_currentCode = code;
    }
    AVCodecContext* context = m_codec->context.get();
    AVPacket* packet = m_codec->packet.get();
    AVFrame* frame = m_codec->frame.get();

    // The decoder reads a little past the end of its input: the frame goes into a packet with
    // zeroed padding instead of being handed over in place.
    av_packet_unref(packet);
    if (av_new_packet(packet, int(size)) < 0)
        return Fail(AvcDecodeStatus::DecoderUnavailable);
    std::memcpy(packet->data, data, size);
    packet->flags |= AV_PKT_FLAG_KEY;

    m_codec->damaged.store(false);
    int rc = avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    if (rc < 0)
        return Fail(AvcDecodeStatus::DecodeFailed);
    av_frame_unref(frame);
    rc = avcodec_receive_frame(context, frame);
    if (rc == AVERROR(EAGAIN))
        return Fail(AvcDecodeStatus::NoPicture);
    if (rc < 0)
        return Fail(AvcDecodeStatus::DecodeFailed);
    // From here a failure tears the decoder down, which releases the frame with it.
    // An AVC-Intra frame is one picture. A damaged slice header can make the decoder see a second
    // one, which would otherwise come out as the picture of the next frame.
    AVFrame* extra = av_frame_alloc();
    const bool more = extra && avcodec_receive_frame(context, extra) == 0;
    av_frame_free(&extra);
    if (more || m_codec->damaged.load() || FrameDamaged(*frame))
        return Fail(AvcDecodeStatus::DecodeFailed);

    AvcPicture picture;
    int planeCount = 3;
    switch (frame->format) {
    case AV_PIX_FMT_YUV420P10:
        picture.layout = AvcChromaLayout::Yuv420;
        break;
    case AV_PIX_FMT_YUV422P10:
        picture.layout = AvcChromaLayout::Yuv422;
        break;
    case AV_PIX_FMT_GRAY10:
        picture.layout = AvcLayoutOfCode(code);
        picture.grey = true;
        planeCount = 1;
        break;
    default:
        return Fail(AvcDecodeStatus::UnsupportedFormat);
    }
    if (MacroblocksMissing(*frame))
        return Fail(AvcDecodeStatus::DecodeFailed);
    Visible visible;
    if (!Crop(*frame, 1, picture.layout == AvcChromaLayout::Yuv420 ? 1 : 0, planeCount, visible))
        return Fail(AvcDecodeStatus::UnsupportedFormat);
    picture.width = visible.width;
    picture.height = visible.height;
    if (picture.width > MaxAvcPictureSide || picture.height > MaxAvcPictureSide)
        return Fail(AvcDecodeStatus::PictureTooLarge);
    // The decoder hands a 4:0:0 picture out as 4:2:0 with neutral chroma; for a 4:2:2 code it is
    // still a grey picture, given chroma planes of the code's shape.
    if (picture.layout == AvcChromaLayout::Yuv420 && AvcLayoutOfCode(code) == AvcChromaLayout::Yuv422 &&
        NeutralChroma(visible, picture.ChromaWidth(), picture.ChromaHeight())) {
        picture.layout = AvcChromaLayout::Yuv422;
        picture.grey = true;
        planeCount = 1;
    }
    if (picture.layout != AvcLayoutOfCode(code))
        return Fail(AvcDecodeStatus::UnsupportedFormat);

    // The picture takes its own reference to the frame's buffers: the decoder draws the next
    // picture into fresh ones, so this one stays readable after the decoder has moved on, on any
    // thread, until the last copy of the picture goes.
    std::shared_ptr<AVFrame> kept(av_frame_clone(frame), FrameDeleter());
    av_frame_unref(frame);
    if (!kept)
        return Fail(AvcDecodeStatus::DecoderUnavailable);
    picture.luma = reinterpret_cast<const uint16_t*>(visible.data[0]);
    picture.lumaStride = visible.linesize[0] / 2;
    if (picture.grey) {
        picture.cb = picture.cr = GreyChromaRow();
        picture.chromaStride = 0;
    } else {
        picture.cb = reinterpret_cast<const uint16_t*>(visible.data[1]);
        picture.cr = reinterpret_cast<const uint16_t*>(visible.data[2]);
        picture.chromaStride = visible.linesize[1] / 2;
        // Both chroma planes are read through one stride.
        if (visible.linesize[2] != visible.linesize[1])
            return Fail(AvcDecodeStatus::UnsupportedFormat);
    }
    picture.holder = std::move(kept);
    AvcDecodeResult result;
    result.status = AvcDecodeStatus::Ok;
    result.picture = std::move(picture);
    return result;
}

AvcDecodeResult AvcIntraDecoder::Decode(const uint8_t* data, size_t size, void* output, size_t outputBytes,
                                        int code) {
    if (!output || reinterpret_cast<uintptr_t>(output) % alignof(uint16_t) != 0)
        return Fail(AvcDecodeStatus::BadArguments);
    AvcDecodeResult result = Decode(data, size, code);
    if (!result.Ok())
        return result;
    const AvcPicture& from = result.picture;
    if (from.Bytes() > outputBytes)
        return Fail(AvcDecodeStatus::PictureTooLarge);
    AvcPicture packed;
    packed.width = from.width;
    packed.height = from.height;
    packed.layout = from.layout;
    packed.grey = from.grey;
    uint16_t* planes = static_cast<uint16_t*>(output);
    packed.SetPacked(planes);
    CopyPlane(planes, from.luma, from.lumaStride, from.width, from.height);
    uint16_t* cb = planes + packed.LumaSamples();
    uint16_t* cr = cb + packed.ChromaSamples();
    if (from.grey) {
        std::fill(cb, cr + packed.ChromaSamples(), uint16_t(512));
    } else {
        CopyPlane(cb, from.cb, from.chromaStride, packed.ChromaWidth(), packed.ChromaHeight());
        CopyPlane(cr, from.cr, from.chromaStride, packed.ChromaWidth(), packed.ChromaHeight());
    }
    result.picture = packed;
    return result;
}

namespace {
std::mutex processDecoderMutex;
AvcIntraDecoder& ProcessDecoder() {
    // Lives until the process ends, as the decoder of the codec always has.
    static AvcIntraDecoder decoder;
    return decoder;
}
} // namespace

AvcDecodeResult DecodeAvcIntraFrame(const uint8_t* data, size_t size, int code) {
    std::lock_guard<std::mutex> lock(processDecoderMutex);
    return ProcessDecoder().Decode(data, size, code);
}

AvcDecodeResult DecodeAvcIntraFrame(const uint8_t* data, size_t size, void* output, size_t outputBytes,
                                    int code) {
    std::lock_guard<std::mutex> lock(processDecoderMutex);
    return ProcessDecoder().Decode(data, size, output, outputBytes, code);
}

int AvcIntraCurrentCode() {
    std::lock_guard<std::mutex> lock(processDecoderMutex);
    return ProcessDecoder().CurrentCode();
}
