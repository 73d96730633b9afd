/*
 * A positional file reader for checking numbers and text at offsets in written AVIs, plus Sound,
 * which builds deterministic 16-bit stereo PCM for the audio chunks.
 */
#include "avi_test_support.h"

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
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | b[size_t(i)];
    return v;
}

std::string FileReader::Text(int64_t at, size_t n) const {
    const std::vector<uint8_t> b = Bytes(at, n);
    return std::string(b.begin(), b.end());
}

std::vector<uint8_t> Sound(int i, size_t sampleFrames) {
    // Each sample frame takes 4 bytes: two channels of two bytes each.
    std::vector<uint8_t> b(sampleFrames * 4);
    for (size_t s = 0; s < sampleFrames * 2; ++s) {
        // Even s is the left channel and odd s the right, which is offset by 20000. The factor i
        // shifts the ramp per chunk, and the value wraps modulo 65536.
        const uint16_t v = uint16_t(i * 977 + s * 31 + (s % 2) * 20000);
        // The low byte goes first, making the samples little-endian.
        b[2 * s] = uint8_t(v);
        b[2 * s + 1] = uint8_t(v >> 8);
    }
    return b;
}

} // namespace avitest
