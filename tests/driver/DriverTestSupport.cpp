/*
 * Test helpers: TempFolder creates a unique folder with mkdtemp and deletes it with its contents
 * when destroyed. MakeReferenceFrame encodes a seeded random 64 x 48 picture as a proxy and
 * appends a reference block. OpenDescriptorCount counts the entries of /proc/self/fd.
 */
#include "DriverTestSupport.h"

#include <dirent.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>

#include "FrameFormat.h"
#include "ProxyCodec.h"
#include "ReferenceBlock.h"

namespace drivertest {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qnlt-driver-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable buffer.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempFolder::~TempFolder() {
    // Errors are dropped so that the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::vector<uint8_t> MakeReferenceFrame(int frameFormat, const std::string& path, uint64_t offset,
                                        uint32_t sourceSize) {
    constexpr int width = 64, height = 48;
    std::vector<uint8_t> picture(size_t(width) * height * 4);
    // The seed comes from the format and the offset, so equal arguments give equal pictures; for
    // example, format 1 at offset 0 seeds 7919.
    std::mt19937 random(uint32_t(frameFormat) * 7919u + uint32_t(offset));
    for (auto& b : picture)
        b = uint8_t(random());
    std::vector<uint8_t> frame(ProxyMaxFrameLength(width, height) + ReferenceBlockBytes);
    uint32_t length = encodeProxy(frame.data(), frame.size() - ReferenceBlockBytes, picture.data(), width,
                                  height, 4, frameFormat, sourceSize);
    if (length < ReferenceMixEnd)
        throw std::runtime_error("proxy picture too short for the test");
    const uint8_t tail[4] = {1, 0, 4, uint8_t(frameFormat)};
    // A result of 0 means the block was refused; otherwise it is the frame's full length, and the
    // vector is cut to it.
    size_t total = PackReferenceBlock(frame.data(), frame.size(), length, offset, path, tail);
    if (total == 0)
        throw std::runtime_error("reference block refused");
    frame.resize(total);
    return frame;
}

int OpenDescriptorCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        // The count includes "." and ".." and the descriptor opendir holds, so only differences
        // between calls are meaningful; it is 0 if the folder cannot be opened.
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

} // namespace drivertest
