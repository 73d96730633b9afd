/*
 * Test helpers for the AVI writer tests: a uniquely named temporary folder deleted with its
 * contents, a reader that decodes little-endian numbers and text at any file offset, whole-file
 * reading and writing, shell commands with their exit status, shell quoting, DIF fixture frames
 * made by a script, and a BITMAPINFOHEADER builder. FileReader::Bytes is the single read path
 * under LE, U32, U16 and Text. Each read uses pread at an explicit offset, so no file position is
 * shared between calls. DifFrames runs the fixture script before its first read.
 */
#include "AviTestSupport.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "winapi/vfw.h"

namespace avitest {

TempFolder::TempFolder() {
    std::random_device random;
    // create_directory returns false when the name already exists, so a clash just draws another
    // random number and tries again.
    for (;;) {
        m_path = std::filesystem::temp_directory_path() /
                 ("aviwriter-" + std::to_string(getpid()) + "-" + std::to_string(random()));
        if (std::filesystem::create_directory(m_path))
            break;
    }
}

TempFolder::~TempFolder() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

// A failed open leaves m_fd at -1, which IsOpen and Size report.
FileReader::FileReader(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

FileReader::~FileReader() {
    if (m_fd >= 0)
        ::close(m_fd);
}

int64_t FileReader::Size() const {
    struct stat st {};
    return m_fd >= 0 && fstat(m_fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

std::vector<uint8_t> FileReader::Bytes(int64_t at, size_t n) const {
    std::vector<uint8_t> b(n);
    size_t got = 0;
    // pread may return fewer bytes than asked, so the loop goes on at the advanced offset. End of
    // file (0) or an error throws instead of returning a short vector. n == 0 reads nothing.
    while (got < n) {
        const ssize_t r = ::pread(m_fd, b.data() + got, n - got, off_t(at + int64_t(got)));
        if (r <= 0)
            throw std::runtime_error("read past the end at " + std::to_string(at));
        got += size_t(r);
    }
    return b;
}

uint64_t FileReader::LE(int64_t at, int n) const {
    const std::vector<uint8_t> b = Bytes(at, size_t(n));
    uint64_t v = 0;
    // Bytes are taken from the highest byte down. For example, 10 27 00 00 with n = 4 gives
    // 0x2710, which is 10000.
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | b[size_t(i)];
    return v;
}

std::string FileReader::Text(int64_t at, size_t n) const {
    const std::vector<uint8_t> b = Bytes(at, n);
    return std::string(b.begin(), b.end());
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector, not an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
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
    std::array<char, 4096> chunk;
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        out.append(chunk.data(), n);
    const int rc = pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

bool HaveTool(const std::string& name) {
    int status = 0;
    // command -v exits with 0 only when the shell finds the name.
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
    // The script runs once per process. If it throws, the flag stays unset and the next call tries
    // again.
    std::call_once(made, [] {
        int status = 0;
        RunCommand(Quote(std::string(ORV_SOURCE_DIR) + "/scripts/make-dif-fixtures") + " " +
                       Quote(ORV_FIXTURE_DIR) + " 2>&1",
                   &status);
        if (status != 0)
            throw std::runtime_error("make-dif-fixtures failed");
    });
    // Each fixture file holds three frames of one size.
    const std::vector<uint8_t> all =
        ReadBytes(std::string(ORV_FIXTURE_DIR) + "/dif-" + std::to_string(format) + ".dif");
    // Integer division drops any remainder, so 301 bytes gives three 100-byte frames. A missing
    // file gives 0, and then no frames.
    const size_t frameBytes = all.size() / 3;
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; frameBytes && at + frameBytes <= all.size(); at += frameBytes)
        frames.emplace_back(all.begin() + long(at), all.begin() + long(at + frameBytes));
    return frames;
}

BITMAPINFOHEADER VideoFormat(LONG width, LONG height, const char* fourcc, DWORD frameSize) {
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    // A null fourcc leaves biCompression at 0.
    h.biCompression = fourcc ? MakeFourCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]) : 0;
    h.biSizeImage = frameSize;
    h.biXPelsPerMeter = 50000;
    h.biYPelsPerMeter = 50000;
    return h;
}

} // namespace avitest
