/*
 * Support code for the driver tests. A reference frame is built by running a seeded random 64 x 48
 * picture through the proxy encoder and appending a reference block. Descriptors are counted from
 * /proc/self/fd, and bitmap headers are filled in. RegistryEnvironment points both this process's
 * registry layer and a driver's copy of it at one temporary folder before Prepare runs.
 * OpenCodecTest opens the codec through ICOpen and closes it after each test.
 */
#include "driver_test_support.h"

#include <dirent.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>

#include "FrameFormat.h"
#include "ProxyCodec.h"
#include "ReferenceBlock.h"
#include "winapi/registry.h"
#include "winapi/vfw.h"

namespace drivertest {

std::vector<uint8_t> MakeReferenceFrame(int frameFormat, const std::string& path, uint64_t offset,
                                        uint32_t sourceSize) {
    constexpr int width = 64, height = 48;
    std::vector<uint8_t> picture(size_t(width) * height * 4);
    // The seed depends only on format and offset, so the same arguments give the same frame.
    std::mt19937 random(uint32_t(frameFormat) * 7919u + uint32_t(offset));
    for (auto& b : picture)
        b = uint8_t(random());
    std::vector<uint8_t> frame(ProxyMaxFrameLength(width, height) + ReferenceBlockBytes);
    // The encoder is given the buffer minus ReferenceBlockBytes, so the block always has room
    // after the picture.
    uint32_t length = encodeProxy(frame.data(), frame.size() - ReferenceBlockBytes, picture.data(), width,
                                  height, 4, frameFormat, sourceSize);
    if (length < ReferenceMixEnd)
        throw std::runtime_error("proxy picture too short for the test");
    const uint8_t tail[4] = {1, 0, 4, uint8_t(frameFormat)};
    // A return of 0 means the block was refused; otherwise resize trims the frame to the packed
    // length.
    size_t total = PackReferenceBlock(frame.data(), frame.size(), length, offset, path, tail);
    if (total == 0)
        throw std::runtime_error("reference block refused");
    frame.resize(total);
    return frame;
}

int OpenDescriptorCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        // Counts include the "." and ".." entries and this directory's own descriptor, so a count
        // is only meaningful beside another one. The count is 0 when the directory can't be
        // opened.
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

BITMAPINFOHEADER BitmapHeader(LONG width, LONG height, WORD bits, DWORD compression) {
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = compression;
    return h;
}

BITMAPINFOHEADER PictureHeader(LONG width, LONG height, WORD bits, DWORD compression) {
    BITMAPINFOHEADER h = BitmapHeader(width, height, bits, compression);
    // The absolute height is used, so a negative (top-down) height gives the same size.
    h.biSizeImage = DibRowBytes(width, bits) * DWORD(height < 0 ? -height : height);
    return h;
}

void RegistryEnvironment::SetUp() {
    m_folder = std::make_unique<TempFolder>();
    // Set before Prepare, so everything written in Prepare lands in the folder a loaded driver
    // reads.
    setenv("QUENLITH_REGISTRY", m_folder->Path().c_str(), 1);
    winapi::SetRegistryFolder(m_folder->Path().string());
    Prepare();
}

void RegistryEnvironment::TearDown() {
    m_folder.reset();
}

void OpenCodecTest::SetUp() {
    hic = ICOpen(m_type, MakeFourCC('Q', 'N', 'L', 'T'), ICMODE_DECOMPRESS);
    ASSERT_NE(hic, nullptr);
}

void OpenCodecTest::TearDown() {
    // A failed ICOpen leaves hic null, and then nothing is closed.
    if (hic) {
        EXPECT_EQ(ICClose(hic), ICERR_OK);
    }
}

} // namespace drivertest
