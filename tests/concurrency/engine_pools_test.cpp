// The engine's pools driven by several callers at once: each pool has one dispatcher at a time, but
// the decode and encode pools of the two halves are driven from different threads together, and
// all of them share the stretch pool. Every result must be the one a lone caller gets.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "DV50Decode.h"
#include "DV50Encode.h"
#include "Engine.h"
#include "FrameFormat.h"
#include "HDDecode.h"
#include "HDEncode.h"
#include "oracle_skip.h"
#include "test_tools.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A bottom-up RGB24 picture with ramps in each colour, different for every seed.
Bytes RampPicture(int width, int height, int seed) {
    Bytes p(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = p.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
            px[0] = uint8_t(x + seed * 17);
            px[1] = uint8_t(y * 2 + seed * 5);
            px[2] = uint8_t((x + y) / 3 + seed * 29);
        }
    return p;
}

// One caller's work: a few frames through one pool, each answer kept.
struct Caller {
    const char* name;
    std::function<Bytes(int frame)> run;
};

// Enough frames a caller that the callers' runs overlap for many frames, not only at their edges.
constexpr int FramesPerCaller = 8;

// Each call of run counted while it runs: the most callers seen inside at once.
struct Overlap {
    std::atomic<int> inside{0}, most{0};
};

std::vector<Bytes> RunAll(const Caller& c, Overlap* overlap = nullptr) {
    std::vector<Bytes> out;
    for (int i = 0; i < FramesPerCaller; ++i) {
        if (overlap) {
            const int now = ++overlap->inside;
            for (int seen = overlap->most; now > seen && !overlap->most.compare_exchange_weak(seen, now);)
                ;
        }
        out.push_back(c.run(i));
        if (overlap)
            --overlap->inside;
    }
    return out;
}

class EnginePools : public testing::Test {
protected:
    void SetUp() override {
        // At least two workers a pool, so that every dispatch posts to a worker thread as well as
        // taking a share itself, whatever the machine's processor count.
        SetProcessorCountOverride(4);
        StartHDEngine();
        StartDV50Engine();
    }
    void TearDown() override { SetProcessorCountOverride(0); }
};

// DVCPRO50 decode with Rotate (its mirror on the stretch pool), DVCPRO HD decode widened to the
// display width (through the stretch pool), and both encoders (the HD one narrowing on the stretch
// pool), all four on threads of their own at once: every frame equals a lone caller's.
TEST_F(EnginePools, FourCallersOnFourPoolsAtOnceGetALoneCallersResults) {
    if (!testtools::HaveTool("ffmpeg"))
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    const std::vector<Bytes> dv50 = testtools::DifFrames(8);
    const std::vector<Bytes> hd = testtools::DifFrames(1);
    ASSERT_FALSE(dv50.empty());
    ASSERT_FALSE(hd.empty());
    const Bytes sdPicture = RampPicture(720, 480, 1), hdPicture = RampPicture(1920, 1080, 2);
    // Each caller's scratch, made once: it is only ever touched by its own caller.
    Bytes decodeScratch(size_t(DVOutputStride(1920, 32)) * 1080),
        encodeScratch(HDEncodeInputBytes(1280, 1080, 3));

    const std::vector<Caller> callers = {
        {"DVCPRO50 decode",
         [&](int i) {
             Bytes out(size_t(DVOutputStride(720, 24)) * 480, 0x5A);
             const Bytes& f = dv50[size_t(i) % dv50.size()];
             EXPECT_EQ(DecodeDV50(out.data(), out.size(), 720, 480, f.data(), f.size(), nullptr, 1, 0, 0, 8,
                                  24, 1, 1),
                       EngineOk);
             return out;
         }},
        {"DVCPRO HD decode",
         [&](int i) {
             Bytes out(size_t(DVOutputStride(1920, 32)) * 1080, 0x5A);
             const Bytes& f = hd[size_t(i) % hd.size()];
             EXPECT_EQ(DecodeHD({.out = out.data(),
                                 .outSize = out.size(),
                                 .outWidth = 1920,
                                 .outHeight = -1080,
                                 .bitsPerPixel = 32,
                                 .frame = f.data(),
                                 .frameLength = f.size(),
                                 .frameFormat = 1,
                                 .scratch = decodeScratch.data(),
                                 .scratchSize = decodeScratch.size(),
                                 .maxQuality = 1}),
                       EngineOk);
             return out;
         }},
        {"DVCPRO50 encode",
         [&](int i) {
             Bytes out(size_t(FrameBytesTable[8]), 0xA5);
             EXPECT_TRUE(encodeDV50(out.data(), out.size(), nullptr, sdPicture.data(), sdPicture.size(), 720,
                                    480, 0, 0, 8, i, 3, i % 2, 1));
             return out;
         }},
        {"DVCPRO HD encode",
         [&](int i) {
             Bytes out(size_t(FrameBytesTable[1]), 0xA5);
             EXPECT_TRUE(encodeHD(out.data(), out.size(), encodeScratch.data(), encodeScratch.size(),
                                  hdPicture.data(), hdPicture.size(), 1920, 1080, 0, 0, 1, i, 3, i % 2, 1));
             return out;
         }},
    };

    // The HD encoder's workers carry their quantiser numbers from frame to frame, so the lone run
    // is the second of two: it begins where the run at once will begin, after the same frames.
    std::vector<std::vector<Bytes>> alone(callers.size());
    for (int pass = 0; pass < 2; ++pass)
        for (size_t k = 0; k < callers.size(); ++k)
            alone[k] = RunAll(callers[k]);

    // The callers start together, so that none has finished before the last begins.
    std::vector<std::vector<Bytes>> together(callers.size());
    std::latch start(std::ptrdiff_t(callers.size()));
    Overlap overlap;
    std::vector<std::thread> threads;
    for (size_t k = 0; k < callers.size(); ++k)
        threads.emplace_back([&, k] {
            start.arrive_and_wait();
            together[k] = RunAll(callers[k], &overlap);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_GE(overlap.most.load(), 2) << "the callers never ran at once";

    for (size_t k = 0; k < callers.size(); ++k) {
        ASSERT_EQ(together[k].size(), size_t(FramesPerCaller)) << callers[k].name;
        for (int i = 0; i < FramesPerCaller; ++i)
            EXPECT_TRUE(together[k][size_t(i)] == alone[k][size_t(i)]) << callers[k].name << " frame " << i;
    }
}

} // namespace
