// DecompressFrame called directly, where the driver's process-wide state must be seen: the
// FastBuffer records a decompressed frame leaves for a later re-compression.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "oracle_skip.h"
#include "CodecInstance.h"
#include "Decompress.h"
#include "DriverState.h"
#include "driver_test_support.h"
#include "Engine.h"
#include "FastBuffer.h"
#include "PictureFingerprint.h"
#include "QuenlithSettings.h"
#include "winapi/registry.h"

using namespace drivertest;

namespace {

class FrameEnvironment : public RegistryEnvironment {
    void Prepare() override {
        // Saved before the driver's settings object is first built, so it starts with them.
        QuenlithSettings settings(0);
        settings.SetNoRecompress(1);
        ASSERT_TRUE(settings.Save());
        ASSERT_EQ(DriverSettings().GetNoRecompress(), 1);
        StartDV50Engine();
    }
};
testing::Environment* const frameEnvironment = testing::AddGlobalTestEnvironment(new FrameEnvironment);

} // namespace

TEST(FastBufferRecords, OnlyFullSizeRgbFramesAreKept) {
    if (!HaveTool("ffmpeg"))
        ORV_ORACLE_MISSING() << "ffmpeg not on PATH";
    std::vector<std::vector<uint8_t>> frames = DifFrames(8);
    ASSERT_EQ(frames.size(), 3u);
    CodecInstance instance;
    {
        std::lock_guard lock(FrameBufferMutex());
        Buffers().fastBuffer.reset();
    }
    auto decompress = [&](const std::vector<uint8_t>& frame, LONG width, LONG height, WORD bits) {
        BITMAPINFOHEADER in = PictureHeader(720, 480, 24, FourCC_QNLT);
        in.biSizeImage = DWORD(frame.size());
        BITMAPINFOHEADER out = PictureHeader(width, height, bits, bits == 16 ? FourCC_YUY2 : BI_RGB);
        std::vector<uint8_t> picture(out.biSizeImage);
        ICDECOMPRESSEX ex{};
        ex.lpbiSrc = &in;
        ex.lpSrc = const_cast<uint8_t*>(frame.data());
        ex.lpbiDst = &out;
        ex.lpDst = picture.data();
        EXPECT_EQ(DecompressFrame(instance, ex), ICERR_OK);
        return picture;
    };

    // Half size and YUY2 leave no record (the ring is still made).
    decompress(frames[0], 360, 240, 24);
    decompress(frames[0], 720, 480, 16);
    {
        std::lock_guard lock(FrameBufferMutex());
        ASSERT_TRUE(Buffers().fastBuffer);
        EXPECT_EQ(FastBufferWritePosition(), 0u);
    }
    // Full-size RGB frames: each record holds the frame and the fingerprint of its picture.
    std::vector<uint64_t> prints;
    for (int i = 0; i < 4; ++i) {
        WORD bits = i % 2 ? 32 : 24;
        std::vector<uint8_t> picture = decompress(frames[size_t(i % 3)], 720, 480, bits);
        prints.push_back(PictureFingerprint(picture.data(), 720, 480, bits));
        std::lock_guard lock(FrameBufferMutex());
        EXPECT_EQ(FastBufferWritePosition(), size_t((i + 1) % 3) * FastBufferRecordBytes);
        const uint8_t* kept = FindFastRecord({prints.back(), 8, 720, 480, bits});
        ASSERT_NE(kept, nullptr) << i;
        EXPECT_EQ(std::memcmp(kept, frames[size_t(i % 3)].data(), 240000), 0) << i;
        // Same picture, other depth: not this record.
        EXPECT_EQ(FindFastRecord({prints.back(), 8, 720, 480, WORD(bits == 24 ? 32 : 24)}), nullptr);
    }
    std::lock_guard lock(FrameBufferMutex());
    EXPECT_EQ(FindFastRecord({prints[0], 8, 720, 480, 24}), nullptr)
        << "the fourth record took the first's place";
    Buffers().fastBuffer.reset();
}
