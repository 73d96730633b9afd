/*
 * Supplies the decode tests' reference data and comparisons. Fixture frames come from
 * dif-<format>.dif files, made once by a script under a file lock and cut into whole frames.
 * libavcodec's dvvideo decoder turns a frame into a planar YuvPicture, and Psnr scores the squared
 * errors against it. FormulaRgb repeats the writers' fixed-point colour arithmetic, and
 * CountMode248Blocks counts one mode bit per checked block in every video block.
 */
#include "engine_test_support.h"
#include "test_tools.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "FrameFormat.h"

namespace enginetest {

namespace {

std::string FixturePath(int frameFormat) {
    return std::string(ORV_FIXTURE_DIR) + "/dif-" + std::to_string(frameFormat) + ".dif";
}

// All ten formats must exist; one missing file makes MakeFixtures run the script.
bool FixturesPresent() {
    for (int f = 1; f <= 10; ++f) {
        std::ifstream in(FixturePath(f), std::ios::binary);
        if (!in)
            return false;
    }
    return true;
}

void MakeFixtures() {
    // Checked first without the lock, so the usual case costs no locking.
    if (FixturesPresent())
        return;
    // Test processes may run side by side; one makes the fixtures while the others wait.
    const std::string lockPath = std::string(ORV_FIXTURE_DIR) + "/.dif-fixtures.lock";
    const int fd = ::open(lockPath.c_str(), O_CREAT | O_RDWR, 0644);
    // If the lock file cannot be opened, the script runs without the lock.
    if (fd >= 0)
        ::flock(fd, LOCK_EX);
    // Checked again under the lock: a process that waited finds the files another made and skips
    // the script.
    if (!FixturesPresent()) {
        const std::string command =
            std::string(ORV_SOURCE_DIR) + "/scripts/make-dif-fixtures '" + ORV_FIXTURE_DIR + "'";
        // A failure is only printed; loading carries on.
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "make-dif-fixtures failed\n");
    }
    if (fd >= 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
}

} // namespace

std::vector<std::vector<uint8_t>> LoadFixtureFrames(int frameFormat) {
    MakeFixtures();
    std::vector<std::vector<uint8_t>> frames;
    const std::vector<uint8_t> all = testtools::ReadBytes(FixturePath(frameFormat));
    const size_t bytes = size_t(FrameBytesTable[frameFormat]);
    // Trailing bytes short of a whole frame are dropped, e.g. two and a half frames' worth gives
    // 2. bytes > 0 keeps a zero table entry from looping forever.
    for (size_t at = 0; bytes > 0 && at + bytes <= all.size(); at += bytes)
        frames.emplace_back(all.begin() + long(at), all.begin() + long(at + bytes));
    return frames;
}

bool LavDecode(const std::vector<uint8_t>& frame, YuvPicture& out, std::string& error) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    if (!codec) {
        error = "no dvvideo decoder";
        return false;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* pic = av_frame_alloc();
    bool ok = false;
    std::vector<uint8_t> padded(frame);
    // libavcodec needs AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes readable past the data; pkt->size
    // still gives the real length.
    padded.resize(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        error = "avcodec_open2";
    } else {
        pkt->data = padded.data();
        pkt->size = int(frame.size());
        if (avcodec_send_packet(ctx, pkt) < 0 || avcodec_receive_frame(ctx, pic) < 0) {
            error = "decode failed";
        } else {
            const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(pic->format));
            out.width = pic->width;
            out.height = pic->height;
            // Subsampling comes from the pixel format, e.g. 4:1:1 at 720 wide has chromaShiftX 2
            // and 180 chroma columns.
            out.chromaShiftX = d->log2_chroma_w;
            out.chromaShiftY = d->log2_chroma_h;
            const int cw = out.chromaWidth(),
                      ch = (out.height + (1 << out.chromaShiftY) - 1) >> out.chromaShiftY;
            out.y.resize(size_t(out.width) * out.height);
            out.u.resize(size_t(cw) * ch);
            out.v.resize(size_t(cw) * ch);
            // Copied row by row because linesize can exceed the width.
            for (int l = 0; l < out.height; ++l)
                std::copy_n(pic->data[0] + size_t(l) * pic->linesize[0], out.width,
                            out.y.begin() + long(l) * out.width);
            for (int l = 0; l < ch; ++l) {
                std::copy_n(pic->data[1] + size_t(l) * pic->linesize[1], cw, out.u.begin() + long(l) * cw);
                std::copy_n(pic->data[2] + size_t(l) * pic->linesize[2], cw, out.v.begin() + long(l) * cw);
            }
            ok = true;
        }
    }
    // Freed on every path, whether the decode succeeded or failed.
    av_frame_free(&pic);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return ok;
}

double Psnr(double squaredErrorSum, double samples) {
    // Zero error gives 99 dB instead of an infinite value.
    if (squaredErrorSum <= 0)
        return 99.0;
    // E.g. 100 samples with an error sum of 100, a mean squared error of 1, give 10 *
    // log10(65025), about 48.13 dB.
    return 10.0 * std::log10(255.0 * 255.0 * samples / squaredErrorSum);
}

namespace {
int Sat16(int v) {
    return std::clamp(v, -32768, 32767);
}
uint8_t Clamp8(int v) {
    return uint8_t(std::clamp(v, 0, 255));
}
} // namespace

// Fixed point throughout. For mid grey (128, 128, 128), BT.601 gives yl = 3216 >> 5 = 100 and ys =
// 7400, so each channel is 7432 >> 6 = 116. BT.709 gives yl = 128 and ys = 8192, so each channel
// is 128.
void FormulaRgb(int y, int u, int v, bool bt709, uint8_t bgr[3]) {
    const int KY = bt709 ? 32 : 29, KO = bt709 ? 4096 : 3216, KL = bt709 ? 64 : 74;
    const int KRV = bt709 ? 100 : 102, KBU = bt709 ? 118 : 129, KGU = bt709 ? -12 : -25,
              KGV = bt709 ? -29 : -52;
    const int yt = y - 128, cb = u - 128, cr = v - 128;
    const int yl = Sat16(yt * KY + KO) >> 5;
    const int ys = yl * KL;
    bgr[2] = Clamp8(Sat16(cr * KRV + ys + 32) >> 6);
    bgr[0] = Clamp8(Sat16(cb * KBU + ys + 32) >> 6);
    bgr[1] = Clamp8(Sat16(cr * KGV + ys + cb * KGU + 32) >> 6);
}

int CountMode248Blocks(const std::vector<uint8_t>& frame, int frameFormat) {
    // Formats 7 and 8 check four block starts per video block; the others check six.
    const bool dv50 = frameFormat == 7 || frameFormat == 8;
    static const int areas411[6] = {4, 18, 32, 46, 60, 70};
    static const int areas422[4] = {4, 32, 60, 70};
    const int* areas = dv50 ? areas422 : areas411;
    const int blocks = dv50 ? 4 : 6;
    const int sequences = SequencesPerChannelTable[frameFormat] * ChannelTable[frameFormat];
    int count = 0;
    for (int s = 0; s < sequences; ++s)
        for (uint32_t b = 0; b < 135; ++b) {
            const uint8_t* dif = frame.data() + size_t(s) * DifSequenceBytes + VideoBlockOffset(b);
            for (int i = 0; i < blocks; ++i)
                count += (dif[areas[i] + 1] >> 6) & 1;
        }
    return count;
}

} // namespace enginetest
