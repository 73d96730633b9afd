// The codec as editors use it from several threads: each thread opens an instance of its own with
// ICOpen and decompresses (DIF frames, reference frames into a P2 file, self-contained AVC-Intra
// frames) or compresses, all at once. The instances share the driver's buffers, settings and the
// engine's pools, so every picture and every frame must still be the one a lone thread gets.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "MxfWriter.h"
#include "QuenlithSettings.h"
#include "avc_test_support.h"
#include "driver_test_support.h"
#include "oracle_skip.h"
#include "write_support.h"
#include "winapi/registry.h"
#include "winapi/vfw.h"

using namespace drivertest;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr FOURCC QNLT = MakeFourCC('Q', 'N', 'L', 'T');
constexpr FOURCC YUY2 = MakeFourCC('Y', 'U', 'Y', '2');
constexpr FOURCC Vidc = MakeFourCC('v', 'i', 'd', 'c');

class CodecEnvironment : public RegistryEnvironment {
    void Prepare() override {
        ASSERT_TRUE(winapi::InstallDriver("vidc", "QNLT", QUENLITH_APEX_PATH));
        // Compression writes self-contained frames: a side file is one per process at a time.
        QuenlithSettings s(0);
        s.SetSelfContainedAvi(1);
        ASSERT_TRUE(s.Save());
    }
};
testing::Environment* const codecEnvironment = testing::AddGlobalTestEnvironment(new CodecEnvironment);

// One frame to decompress, and the shape of the picture asked for.
struct DecodeItem {
    std::string what;
    Bytes frame;
    LONG width, height; // the input header's
    LONG outWidth, outHeight;
    WORD bits;
};

Bytes Decompress(HIC hic, const DecodeItem& item) {
    BITMAPINFOHEADER in = PictureHeader(item.width, item.height, 24, QNLT);
    in.biSizeImage = DWORD(item.frame.size());
    BITMAPINFOHEADER out =
        PictureHeader(item.outWidth, item.outHeight, item.bits, item.bits == 16 ? YUY2 : BI_RGB);
    Bytes picture(out.biSizeImage, 0x5A);
    Bytes copy = item.frame;
    ICSendMessage(hic, ICM_DECOMPRESS_BEGIN, DWORD_PTR(&in), DWORD_PTR(&out));
    EXPECT_EQ(ICDecompress(hic, 0, &in, copy.data(), &out, picture.data()), ICERR_OK) << item.what;
    return picture;
}

// The items in order from `first` on, round to the start: every thread meets the kinds in another
// order.
std::vector<Bytes> DecompressAll(const std::vector<DecodeItem>& items, size_t first) {
    std::vector<Bytes> pictures(items.size());
    HIC hic = ICOpen(Vidc, QNLT, ICMODE_DECOMPRESS);
    EXPECT_NE(hic, nullptr);
    if (!hic)
        return pictures;
    for (size_t n = 0; n < items.size(); ++n) {
        const size_t k = (first + n) % items.size();
        pictures[k] = Decompress(hic, items[k]);
    }
    ICSendMessage(hic, ICM_DECOMPRESS_END, 0, 0);
    EXPECT_EQ(ICClose(hic), ICERR_OK);
    return pictures;
}

// A bottom-up RGB24 picture with ramps, different for every seed.
Bytes RampPicture(LONG width, LONG height, int seed) {
    Bytes p(DibRowBytes(width, 24) * size_t(height));
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) {
            uint8_t* px = p.data() + size_t(y) * DibRowBytes(width, 24) + size_t(x) * 3;
            px[0] = uint8_t(x + seed * 17);
            px[1] = uint8_t(y * 2 + seed * 5);
            px[2] = uint8_t((x + y) / 3 + seed * 29);
        }
    return p;
}

// Renders a few RGB24 pictures of width x height as an editor does; the frames made.
std::vector<Bytes> Compress(LONG width, LONG height, int frames) {
    std::vector<Bytes> out;
    HIC hic = ICOpen(Vidc, QNLT, ICMODE_COMPRESS);
    EXPECT_NE(hic, nullptr);
    if (!hic)
        return out;
    BITMAPINFOHEADER in = PictureHeader(width, height, 24, BI_RGB), format{};
    EXPECT_EQ(ICCompressGetFormat(hic, &in, &format), ICERR_OK);
    const LRESULT size = ICCompressGetSize(hic, &in, &format);
    EXPECT_EQ(ICCompressBegin(hic, &in, &format), ICERR_OK);
    Bytes buffer(size_t(std::max<LRESULT>(size, 576000)));
    for (int i = 0; i < frames; ++i) {
        Bytes picture = RampPicture(width, height, i);
        BITMAPINFOHEADER header = format;
        DWORD chunkId = 0, flags = 0;
        EXPECT_EQ(ICCompress(hic, 0, &header, buffer.data(), &in, picture.data(), &chunkId, &flags, i, 0,
                             10000, nullptr, nullptr),
                  ICERR_OK)
            << width << "x" << height << " frame " << i;
        out.emplace_back(buffer.begin(),
                         buffer.begin() + std::min<size_t>(header.biSizeImage, buffer.size()));
    }
    EXPECT_EQ(ICCompressEnd(hic), ICERR_OK);
    EXPECT_EQ(ICClose(hic), ICERR_OK);
    return out;
}

struct CompressJob {
    LONG width, height;
};
// A DVCPRO HD frame narrowed from the display width, and a DVCPRO50 one.
const CompressJob CompressJobs[] = {{1920, 1080}, {720, 480}};
constexpr int CompressedFrames = 2;
constexpr int DecodeThreads = 3;

TEST(CodecInstances, ThreadsDecodingAndCompressingAtOnceGetALoneThreadsResults) {
    if (!avctest::HaveTools())
        ORV_ORACLE_MISSING() << "x264 or ffmpeg not on PATH";
    avctest::EnsureFixtures();
    TempFolder folder;
    const std::vector<Bytes> hd = DifFrames(1), dv50 = DifFrames(8);
    ASSERT_EQ(hd.size(), 3u);
    ASSERT_EQ(dv50.size(), 3u);
    // A P2 file for the reference frames, holding the HD frames.
    const std::string clip = folder.File("0001AB.MXF");
    mxfwrite::ClipOptions options;
    options.format = 1;
    ASSERT_TRUE(mxfwrite::WriteVideoClip(clip, std::vector<Bytes>(hd), options));
    auto reference = [&](int n) {
        return MakeReferenceFrame(1, clip, uint64_t(MxfWriter::EssenceOffset) + uint64_t(n) * 480000u,
                                  480000);
    };
    // Self-contained AVC-Intra frames: the code in place of the start code's last byte.
    std::vector<Bytes> avc = avctest::LoadStream(43).frames;
    ASSERT_EQ(avc.size(), 2u);
    for (Bytes& f : avc)
        f[3] = 43;

    // clang-format off
    const std::vector<DecodeItem> items = {
        {"HD DIF frame 0",          hd[0],        1280, 1080, 1280,  1080, 32},
        {"DVCPRO50 DIF frame 1",    dv50[1],      720,  480,  720,   480,  24},
        {"reference to frame 2",    reference(2), 1280, 1080, 640,   540,  24},
        {"AVC-Intra frame 0",       avc[0],       1280, 720,  1280,  720,  32},
        {"HD DIF frame 2, halved",  hd[2],        1280, 1080, 640,  -540,  16},
        {"DVCPRO50 DIF frame 2",    dv50[2],      720,  480,  360,  -240,  16},
        {"AVC-Intra frame 1, YUY2", avc[1],       1280, 720,  1280, -720,  16},
        {"reference to frame 0",    reference(0), 1280, 1080, 640,   540,  16},
    };
    // clang-format on

    // What one thread alone gets.
    const std::vector<Bytes> alone = DecompressAll(items, 0);
    // The HD encoder's workers carry their quantiser numbers from frame to frame, so the lone
    // rendering is the second of two: it begins where the renderings at once will begin.
    std::vector<std::vector<Bytes>> aloneFrames(std::size(CompressJobs));
    for (int pass = 0; pass < 2; ++pass)
        for (size_t j = 0; j < std::size(CompressJobs); ++j)
            aloneFrames[j] = Compress(CompressJobs[j].width, CompressJobs[j].height, CompressedFrames);
    for (size_t k = 0; k < items.size(); ++k)
        ASSERT_NE(alone[k], Bytes(alone[k].size(), 0x5A)) << items[k].what << ": nothing written";
    for (const auto& frames : aloneFrames)
        ASSERT_EQ(frames.size(), size_t(CompressedFrames));

    // All of them at once, each thread with its instance.
    std::vector<std::vector<Bytes>> pictures(DecodeThreads);
    std::vector<std::vector<Bytes>> frames(std::size(CompressJobs));
    std::latch start(DecodeThreads + std::ptrdiff_t(std::size(CompressJobs)));
    std::vector<std::thread> threads;
    for (int t = 0; t < DecodeThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            pictures[size_t(t)] = DecompressAll(items, size_t(3 * t));
        });
    for (size_t j = 0; j < std::size(CompressJobs); ++j)
        threads.emplace_back([&, j] {
            start.arrive_and_wait();
            frames[j] = Compress(CompressJobs[j].width, CompressJobs[j].height, CompressedFrames);
        });
    for (std::thread& t : threads)
        t.join();

    for (int t = 0; t < DecodeThreads; ++t)
        for (size_t k = 0; k < items.size(); ++k)
            EXPECT_TRUE(pictures[size_t(t)][k] == alone[k]) << "thread " << t << ": " << items[k].what;
    for (size_t j = 0; j < std::size(CompressJobs); ++j)
        EXPECT_TRUE(frames[j] == aloneFrames[j]) << CompressJobs[j].width << "x" << CompressJobs[j].height;
}

} // namespace
