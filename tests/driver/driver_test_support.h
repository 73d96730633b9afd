// Helpers of the codec driver tests: temporary folders, files as bytes, reference frames with a real
// proxy picture, the ffmpeg-made DIF fixtures, running the oracles, bitmap headers and a registry
// store of the test program's own.
#pragma once

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "test_tools.h"
#include "winapi/gdi.h"
#include "winapi/vfw.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace drivertest {

using testtools::DifFrames;
using testtools::HaveTool;
using testtools::Quote;
using testtools::ReadBytes;
using testtools::RunCommand;
using testtools::TempFolder;
using testtools::WriteBytes;

// A reference frame: a proxy picture of a 64 x 48 pattern made by the proxy encoder (longer than
// 1968 bytes), followed by the block naming path and offset. sourceSize goes into the proxy header.
std::vector<uint8_t> MakeReferenceFrame(int frameFormat, const std::string& path, uint64_t offset,
                                        uint32_t sourceSize = 0);

// Descriptors open in this process.
int OpenDescriptorCount();

// A picture's header as a host fills it in, biSizeImage left 0 for the driver to fill.
BITMAPINFOHEADER BitmapHeader(LONG width, LONG height, WORD bits, DWORD compression);
// The same with biSizeImage holding the picture's bytes, as for a buffer the host has made.
BITMAPINFOHEADER PictureHeader(LONG width, LONG height, WORD bits, DWORD compression);

// For a whole test program: a registry store of its own in a temporary folder, used by this
// process's layer and (through QUENLITH_REGISTRY) by a loaded driver's own copy of it. Prepare runs
// once the store is in place, for what the program needs in it before any test.
class RegistryEnvironment : public testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

protected:
    virtual void Prepare() {}

private:
    std::unique_ptr<TempFolder> m_folder;
};

// A test with the codec opened for decompression through ICOpen, as a host opens it; closed after.
class OpenCodecTest : public testing::Test {
protected:
    explicit OpenCodecTest(FOURCC type = ICTYPE_VIDEO) : m_type(type) {}
    void SetUp() override;
    void TearDown() override;

    HIC hic = nullptr;

private:
    FOURCC m_type;
};

} // namespace drivertest
