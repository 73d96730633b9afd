// libFuzzer entry: the conversion of a decoded AVC-Intra picture into the codec's outputs, on its own
// (no decoder in front of it, so every run converts). The input makes the picture and the output:
//   bytes 0-1  picture width, bytes 2-3 picture height (each 1 to 256)
//   bytes 4-5  output width, bytes 6-7 output height (1 to 512)
//   byte 8     bits 0-1 converter (YUY2 4:2:2, YUY2 4:2:0, RGB, RGB), bit 2 rotate, bit 3 top-down,
//              bit 4 BT.709, bit 5 32-bit RGB, bit 6 two threads, bit 7 a chroma stride of 0
//   byte 9     bit 0 4:2:0 planes, bit 1 grey, bits 2-3 extra samples a row (0-3), bit 4 an output
//              buffer one byte short of its rows, bit 5 gapless planes (SetPacked), bit 6 an
//              AVC-Intra size instead (1920x1080, 1440x1080, 1280x720 or 960x720, by the low bits of
//              the two sizes given)
//   the rest   the samples (little-endian), laid end to end to fill the planes (10-bit values, any 16
//              bits allowed)
// Planes and output are allocated to their exact sizes, so a read or write past either shows.
// Seeds (with ORV_FUZZ_SEEDS): small pictures of each converter, reduced, rotated, uncovered.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "AvcIntraConvert.h"
#include "AvcPicture.h"
#include "fuzz_seeds.h"
#include "winapi/byteorder.h"

namespace {

constexpr size_t HeaderBytes = 10;

// A plane of exactly the samples it holds, left uncleared: the fill writes every one.
struct Plane {
    std::unique_ptr<uint16_t[]> samples;
    size_t size = 0;
    void Allocate(size_t n) {
        samples.reset(new uint16_t[std::max<size_t>(n, 1)]);
        size = n;
    }
};
constexpr int AvcSizes[][2] = {{1920, 1080}, {1440, 1080}, {1280, 720}, {960, 720}};

std::vector<uint8_t> Seed(uint16_t width, uint16_t height, uint16_t outWidth, uint16_t outHeight,
                          uint8_t flags, uint8_t layout) {
    std::vector<uint8_t> seed(HeaderBytes);
    winapi::WriteBE16(&seed[0], width);
    winapi::WriteBE16(&seed[2], height);
    winapi::WriteBE16(&seed[4], outWidth);
    winapi::WriteBE16(&seed[6], outHeight);
    seed[8] = flags;
    seed[9] = layout;
    // A ramp of samples around the 10-bit range, a few out of it.
    for (int i = 0; i < 96; ++i) {
        const uint16_t v = uint16_t(i * 11 + (i % 7 == 0 ? 1000 : 0));
        seed.push_back(uint8_t(v));
        seed.push_back(uint8_t(v >> 8));
    }
    return seed;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzseeds::OneProcessor();
    const std::string folder = fuzzseeds::Folder();
    if (folder.empty())
        return 0;
    fuzzseeds::Write(folder, "yuy2-422", Seed(64, 32, 64, 32, 0x00, 0x00));
    fuzzseeds::Write(folder, "yuy2-420-half", Seed(96, 64, 48, 32, 0x01, 0x01));
    fuzzseeds::Write(folder, "rgb24-quarter-rotated", Seed(128, 64, 32, 16, 0x06, 0x04));
    fuzzseeds::Write(folder, "rgb32-709-topdown", Seed(40, 30, 40, 30, 0x3A, 0x20));
    fuzzseeds::Write(folder, "rgb-uncovered-threads", Seed(33, 17, 50, 40, 0x4B, 0x0D));
    fuzzseeds::Write(folder, "grey-stride0", Seed(24, 24, 12, 12, 0x82, 0x02));
    fuzzseeds::Write(folder, "avc-720-eighth", Seed(1, 3, 160, 90, 0x02, 0x61));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HeaderBytes)
        return 0;
    int width = 1 + winapi::ReadBE16(data) % 256;
    int height = 1 + winapi::ReadBE16(data + 2) % 256;
    if (data[9] & 64) {
        const int* avc = AvcSizes[(width ^ height) & 3];
        width = avc[0];
        height = avc[1];
    }
    const int outputWidth = 1 + winapi::ReadBE16(data + 4) % 512;
    const int outputHeight = 1 + winapi::ReadBE16(data + 6) % 512;
    const uint8_t flags = data[8], layout = data[9];
    const int converter = flags & 3;
    const bool rotate = (flags & 4) != 0, topDown = (flags & 8) != 0, bt709 = (flags & 16) != 0;
    const int bytesPerPixel = (flags & 32) ? 4 : 3;
    const int threads = (flags & 64) ? 2 : 1;
    const bool stillChroma = (flags & 128) != 0;
    const bool packed = (layout & 32) != 0;

    AvcPicture picture;
    picture.width = width;
    picture.height = height;
    picture.layout = (layout & 1) ? AvcChromaLayout::Yuv420 : AvcChromaLayout::Yuv422;
    picture.grey = (layout & 2) != 0;
    const int extra = packed ? 0 : (layout >> 2) & 3;
    const size_t lumaStride = size_t(width) + size_t(extra);
    const size_t chromaStride = size_t(picture.ChromaWidth()) + size_t(extra);
    const size_t chromaRows = stillChroma ? 1 : size_t(picture.ChromaHeight());
    // Each plane its own allocation of exactly the samples it holds (the last row without its extra).
    const size_t lumaSamples = lumaStride * size_t(height - 1) + size_t(width);
    const size_t chromaSamples = chromaStride * (chromaRows - 1) + size_t(picture.ChromaWidth());
    const uint8_t* samples = data + HeaderBytes;
    const size_t sampleBytes = size - HeaderBytes;
    // The samples laid end to end until the plane is full: the first copy, then the plane doubled
    // onto itself (an AVC-Intra picture's planes hold millions of samples; a run must stay quick).
    const size_t given = sampleBytes / 2;
    auto fill = [&](Plane& plane, size_t offset) {
        const size_t n = plane.size;
        if (n == 0)
            return;
        size_t at = 0;
        if (given == 0) {
            plane.samples[0] = 512;
            at = 1;
        } else {
            // One period: the samples from where this plane's run starts, round to there.
            size_t from = offset % given;
            while (at < n && at < given) {
                const size_t run = std::min({given - from, n - at, given - at});
                std::memcpy(plane.samples.get() + at, samples + 2 * from, 2 * run);
                at += run;
                from = (from + run) % given;
            }
        }
        // The pattern so far repeats with a period of at (given or 1), so doubling keeps it.
        while (at < n) {
            const size_t run = std::min(at, n - at);
            std::memcpy(plane.samples.get() + at, plane.samples.get(), 2 * run);
            at += run;
        }
    };
    Plane gapless, luma, cb, cr;
    if (packed) {
        gapless.Allocate(picture.Bytes() / 2);
        fill(gapless, 0);
        picture.SetPacked(gapless.samples.get());
    } else {
        luma.Allocate(lumaSamples);
        cb.Allocate(chromaSamples);
        cr.Allocate(chromaSamples);
        fill(luma, 0);
        fill(cb, lumaSamples);
        fill(cr, lumaSamples + chromaSamples);
        picture.luma = luma.samples.get();
        picture.cb = cb.samples.get();
        picture.cr = cr.samples.get();
        picture.lumaStride = ptrdiff_t(lumaStride);
        picture.chromaStride = stillChroma ? 0 : ptrdiff_t(chromaStride);
    }

    const int outputBytesPerPixel = converter < 2 ? 2 : bytesPerPixel;
    size_t outputBytes = AvcOutputStride(outputWidth, outputBytesPerPixel) * size_t(outputHeight);
    if (layout & 16)
        outputBytes -= 1;
    std::vector<uint8_t> output(outputBytes);
    bool converted = false;
    switch (converter) {
    case 0:
        converted = AvcToYuy2_422(picture, output.data(), output.size(), outputWidth, outputHeight, rotate,
                                  topDown, threads);
        break;
    case 1:
        converted = AvcToYuy2_420(picture, output.data(), output.size(), outputWidth, outputHeight, rotate,
                                  topDown, threads);
        break;
    default:
        converted = AvcToRgb24(picture, output.data(), output.size(), outputWidth, outputHeight,
                               bytesPerPixel, rotate, topDown, bt709, threads);
        break;
    }
    // A buffer short of its rows is refused, whatever else the picture is.
    if (converted && (layout & 16))
        std::abort();
    return 0;
}
