// Raw BGRA frames the render takes as they are (the render's size; --raw comes with the render's
// rate): read straight from the file into the host's frame, bottom row first, with nothing to decode
// or scale in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace renderhost {

// The first bytes of a file (at most most of them); empty when it cannot be read.
std::string FileStart(const std::string& path, size_t most);

class RawFrames {
public:
    RawFrames() = default;
    RawFrames(const RawFrames&) = delete;
    RawFrames& operator=(const RawFrames&) = delete;
    ~RawFrames();

    // False (errno says why) when the file cannot be opened.
    bool Open(const std::string& path, int width, int height);
    // Frame index of the file (top row first) into out, bottom row first; false when the file does not
    // hold the whole frame or out is too small.
    bool Picture(int64_t index, uint8_t* out, size_t bytes);

private:
    bool ReadAll(uint8_t* to, size_t bytes, int64_t at);

    int m_fd = -1;
    size_t m_width = 0, m_height = 0;
};

} // namespace renderhost
