/*
 * Reads frames of 4 bytes per pixel from a file with positioned reads, flipping the row order so
 * the file's top row lands last in the output, with no state kept between frames beyond the open
 * descriptor; FileStart reads the head of any file.
 */
#include "RawFrames.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "winapi/file.h"

namespace renderhost {

std::string FileStart(const std::string& path, size_t most) {
    std::string text(most, '\0');
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A failed open gives an empty string; otherwise the string is cut to the count ReadUpTo
    // answers.
    text.resize(fd >= 0 ? winapi::ReadUpTo(fd, text.data(), text.size()) : 0);
    if (fd >= 0)
        close(fd);
    return text;
}

RawFrames::~RawFrames() {
    if (m_fd >= 0)
        close(m_fd);
}

bool RawFrames::Open(const std::string& path, int width, int height) {
    // Opening again closes the descriptor already held.
    if (m_fd >= 0)
        close(m_fd);
    m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    m_width = size_t(width);
    m_height = size_t(height);
    return m_fd >= 0;
}

bool RawFrames::Picture(int64_t index, uint8_t* out, size_t bytes) {
    const size_t row = m_width * 4, frame = row * m_height;
    if (m_fd < 0 || bytes < frame || index < 0)
        return false;
    // The file's top row becomes the host's last: many rows in one read, each to its place.
    const off_t start = off_t(index) * off_t(frame);
    // One preadv takes at most IOV_MAX rows, and never more than 1024.
    constexpr size_t MostRows = IOV_MAX < 1024 ? IOV_MAX : 1024;
    iovec rows[MostRows];
    for (size_t first = 0; first < m_height;) {
        const size_t count = std::min(m_height - first, MostRows);
        for (size_t i = 0; i < count; ++i)
            rows[i] = {out + (m_height - 1 - first - i) * row, row};
        const off_t at = start + off_t(first * row);
        ssize_t n;
        do
            n = preadv(m_fd, rows, int(count), at);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return false;
        // A short read (the file's end, a signal): the rest row by row.
        for (size_t i = size_t(n) / row; i < count; ++i) {
            // Only the row the short read stopped in is partly filled: with 7680-byte rows and n =
            // 10000, row 1 already has 2320 bytes.
            const size_t have = i == size_t(n) / row ? size_t(n) % row : 0;
            if (!ReadAll(static_cast<uint8_t*>(rows[i].iov_base) + have, row - have,
                         at + off_t(i * row + have)))
                return false;
        }
        first += count;
    }
    return true;
}

bool RawFrames::ReadAll(uint8_t* to, size_t bytes, int64_t at) {
    while (bytes > 0) {
        const ssize_t n = pread(m_fd, to, bytes, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero read is the file's end, so a frame past it fails.
        if (n <= 0)
            return false;
        to += n;
        bytes -= size_t(n);
        at += n;
    }
    return true;
}

} // namespace renderhost
