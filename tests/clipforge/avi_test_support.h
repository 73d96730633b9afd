// Helpers of the AVI writer tests: temporary folders, reading numbers out of written files, running
// the oracles, and the ffmpeg-made DIF frames.
#pragma once

#include "temp_folder.h"
#include "test_tools.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "winapi/gdi.h"
#include "video_format.h"

namespace avitest {

using testtools::TempFolder;

// Reads pieces of a file at any offset, so files of many GiB need not be loaded whole.
class FileReader {
public:
    explicit FileReader(const std::string& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    bool IsOpen() const { return m_fd >= 0; }
    int64_t Size() const;
    std::vector<uint8_t> Bytes(int64_t at, size_t n) const; // throws when the file is shorter
    uint64_t LE(int64_t at, int n) const;
    uint32_t U32(int64_t at) const { return uint32_t(LE(at, 4)); }
    uint16_t U16(int64_t at) const { return uint16_t(LE(at, 2)); }
    std::string Text(int64_t at, size_t n) const;

private:
    int m_fd = -1;
};

// The chunk id of the sound stream (stream 01, wave bytes).
inline constexpr FOURCC AudioId = MakeFourCC('0', '1', 'w', 'b');

using testtools::DifFrames;
using testtools::HaveTool;
using testtools::Quote;
using testtools::ReadBytes;
using testtools::RunCommand;
using testtools::StreamField;
using testtools::WriteBytes;

// Interleaved 16-bit stereo samples of chunk i: a ramp that differs per chunk and per channel.
std::vector<uint8_t> Sound(int i, size_t sampleFrames);

using testtools::VideoFormat;

} // namespace avitest
