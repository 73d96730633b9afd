/*
 * Builds and reads the AVC-Intra test inputs and the reference decode. EnsureFixtures checks for
 * the fixture streams and, when any is absent, runs the fixture script under a file lock.
 * LoadStream then reads one file, and SplitAccessUnits cuts it at access unit delimiters into
 * per-frame byte vectors. OracleDecode feeds those frames one packet each to a single-threaded
 * libavcodec H.264 decoder and copies every returned picture into one gapless Planes buffer. A
 * global test environment silences libavcodec logging before any test runs.
 */
#include "avc_test_support.h"
#include "test_tools.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

namespace avctest {

namespace {
// Damaged frames make the decoder complain on standard error by design; the tests check results.
class QuietDecoder : public ::testing::Environment {
    void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};
// Registering during static initialization puts the environment in place before any test;
// googletest owns the object and calls SetUp before the first test.
const auto* const quiet = ::testing::AddGlobalTestEnvironment(new QuietDecoder);
} // namespace

const std::string& FixtureDir() {
    // Initialized once from the build-time fixture path, so every caller gets the same string.
    static const std::string dir = ORV_FIXTURE_DIR;
    return dir;
}

int RunCommand(const std::string& command) {
    return std::system(command.c_str());
}

bool HaveTools() {
    // Exits with 0 only when both ffmpeg and x264 are found on PATH.
    return RunCommand("command -v ffmpeg >/dev/null && command -v x264 >/dev/null") == 0;
}

void EnsureFixtures() {
    static bool done = false;
    if (done)
        return;
    // Set before the check, so a process checks and generates at most once, even if the script
    // fails.
    done = true;
    bool all = true;
    for (int code = 32; code <= 43; ++code)
        all = all && std::filesystem::exists(FixtureDir() + "/avci-" + std::to_string(code) + ".264");
    all = all && std::filesystem::exists(FixtureDir() + "/avci-43-30.264");
    if (all)
        return;
    // The folder must exist before the lock file can be created in it.
    std::filesystem::create_directories(FixtureDir());
    // Other test programs make the same files; the lock keeps them from writing at once.
    int lock = open((FixtureDir() + "/.avci-fixtures.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    // If open fails, the script still runs, just without the lock.
    if (lock >= 0)
        flock(lock, LOCK_EX);
    // The script's exit status is not checked here.
    RunCommand(std::string(ORV_SOURCE_DIR) + "/scripts/make-avci-fixtures " + FixtureDir() + " >/dev/null");
    // Closing the descriptor releases the flock for the next waiting process.
    if (lock >= 0)
        close(lock);
}

std::vector<Bytes> SplitAccessUnits(const Bytes& stream) {
    std::vector<size_t> starts;
    // Only the four-byte start code 00 00 00 01 followed by a NAL header of type 9 (access unit
    // delimiter) starts a frame, and i + 4 < size keeps that header byte in range. Bytes before
    // the first delimiter belong to no frame, and a stream without any delimiter gives an empty
    // vector.
    for (size_t i = 0; i + 4 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
            (stream[i + 4] & 0x1F) == 9)
            starts.push_back(i);
    std::vector<Bytes> frames;
    for (size_t k = 0; k < starts.size(); ++k) {
        // Each frame runs up to the next delimiter, and the last one runs to the end of the
        // stream.
        size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        frames.emplace_back(stream.begin() + long(starts[k]), stream.begin() + long(end));
    }
    return frames;
}

Stream LoadStream(int code, int frames) {
    Stream s;
    s.code = code;
    const std::string name =
        "/avci-" + std::to_string(code) + (frames == 2 ? "" : "-" + std::to_string(frames));
    s.frames = SplitAccessUnits(testtools::ReadBytes(FixtureDir() + name + ".264"));
    return s;
}

std::vector<Planes> OracleDecode(const std::vector<Bytes>& frames) {
    std::vector<Planes> out;
    const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(h264);
    // Must be set before avcodec_open2 to take effect.
    c->thread_count = 1;
    // A decoder that fails to open gives no planes at all.
    if (avcodec_open2(c, h264, nullptr) < 0) {
        avcodec_free_context(&c);
        return out;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto take = [&]() {
        // Drains every frame the decoder has ready and stops on any nonzero return, such as EAGAIN
        // or end of stream.
        while (avcodec_receive_frame(c, frame) == 0) {
            const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
            Planes p;
            p.width = frame->width;
            p.height = frame->height;
            // Chroma sizes round up: a 1439-wide frame with log2_chroma_w of 1 has 720 chroma
            // columns.
            p.chromaWidth = AV_CEIL_RSHIFT(frame->width, d->log2_chroma_w);
            p.chromaHeight = AV_CEIL_RSHIFT(frame->height, d->log2_chroma_h);
            for (int plane = 0; plane < 3; ++plane) {
                const int w = plane ? p.chromaWidth : p.width, h = plane ? p.chromaHeight : p.height;
                for (int y = 0; y < h; ++y) {
                    // Rows are read as 16-bit samples and copied without the linesize padding,
                    // luma then Cb then Cr, so samples holds width*height +
                    // 2*chromaWidth*chromaHeight values.
                    const uint16_t* row =
                        reinterpret_cast<const uint16_t*>(frame->data[plane] + y * frame->linesize[plane]);
                    p.samples.insert(p.samples.end(), row, row + w);
                }
            }
            out.push_back(std::move(p));
            // Unreferenced before the next receive so the same AVFrame can be reused.
            av_frame_unref(frame);
        }
    };
    for (const Bytes& f : frames) {
        // av_new_packet allocates the payload; the unref after sending frees it before the next
        // frame.
        av_new_packet(packet, int(f.size()));
        std::memcpy(packet->data, f.data(), f.size());
        avcodec_send_packet(c, packet);
        av_packet_unref(packet);
        take();
    }
    // A null packet puts the decoder into draining, so the last take collects the frames it still
    // held.
    avcodec_send_packet(c, nullptr);
    take();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return out;
}

} // namespace avctest
