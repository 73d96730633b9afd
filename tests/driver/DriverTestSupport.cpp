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
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status)
            *status = -1;
        return out;
    }
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, n);
    int rc = pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

bool HaveTool(const std::string& name) {
    int status = 0;
    RunCommand("command -v " + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

std::string Quote(const std::string& path) {
    std::string q = "'";
    for (char c : path)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::vector<std::vector<uint8_t>> DifFrames(int format) {
    static std::once_flag made;
    std::call_once(made, [] {
        int status = 0;
        RunCommand(Quote(std::string(ORV_SOURCE_DIR) + "/scripts/make-dif-fixtures") + " " +
                       Quote(ORV_FIXTURE_DIR) + " 2>&1",
                   &status);
        if (status != 0)
            throw std::runtime_error("make-dif-fixtures failed");
    });
    std::vector<uint8_t> all =
        ReadBytes(std::string(ORV_FIXTURE_DIR) + "/dif-" + std::to_string(format) + ".dif");
    size_t frameBytes = size_t(FrameBytesTable[format]);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; frameBytes && at + frameBytes <= all.size(); at += frameBytes)
        frames.emplace_back(all.begin() + long(at), all.begin() + long(at + frameBytes));
    return frames;
}

std::vector<uint8_t> MakeReferenceFrame(int frameFormat, const std::string& path, uint64_t offset,
                                        uint32_t sourceSize) {
    constexpr int width = 64, height = 48;
    std::vector<uint8_t> picture(size_t(width) * height * 4);
    std::mt19937 random(uint32_t(frameFormat) * 7919u + uint32_t(offset));
    for (auto& b : picture)
        b = uint8_t(random());
    std::vector<uint8_t> frame(ProxyMaxFrameLength(width, height) + ReferenceBlockBytes);
    uint32_t length = encodeProxy(frame.data(), frame.size() - ReferenceBlockBytes, picture.data(), width,
                                  height, 4, frameFormat, sourceSize);
    if (length < ReferenceMixEnd)
        throw std::runtime_error("proxy picture too short for the test");
    const uint8_t tail[4] = {1, 0, 4, uint8_t(frameFormat)};
    size_t total = PackReferenceBlock(frame.data(), frame.size(), length, offset, path, tail);
    if (total == 0)
        throw std::runtime_error("reference block refused");
    frame.resize(total);
    return frame;
}

int OpenDescriptorCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

} // namespace drivertest
