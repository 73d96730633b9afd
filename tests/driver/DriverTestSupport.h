// Helpers of the codec driver tests: temporary folders, files as bytes, reference frames with a real
// proxy picture, the ffmpeg-made DIF fixtures and running the oracles.
#pragma once

#include "TestTools.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace drivertest {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

using testtools::DifFrames;
using testtools::HaveTool;
using testtools::Quote;
using testtools::ReadBytes;
using testtools::RunCommand;
using testtools::WriteBytes;

// A reference frame: a proxy picture of a 64 x 48 pattern made by the proxy encoder (longer than
// 1968 bytes), followed by the block naming path and offset. sourceSize goes into the proxy header.
std::vector<uint8_t> MakeReferenceFrame(int frameFormat, const std::string& path, uint64_t offset,
                                        uint32_t sourceSize = 0);

// Descriptors open in this process.
int OpenDescriptorCount();

} // namespace drivertest
