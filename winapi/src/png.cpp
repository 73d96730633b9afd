// PNG writing through libpng: bitmaps and raw frames become 8-bit RGB pictures, top row first.
#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <utility>
#include <vector>

#include "gdi_internal.h"
#include "winapi/outputfile.h"
#include "winapi/png.h"

namespace winapi {
namespace {

// Where the picture's bytes go: a file is written under its part name and takes its own name only
// when whole, so a failed write leaves what was there before; a device or pipe named as the picture
// (/dev/stdout) is written straight.
class PictureSink {
public:
    // Anything that exists and is neither a regular file nor a folder is opened for writing
    // without creating or truncating; everything else goes through OutputFile's part file. Either
    // failure is kept as text in m_error.
    bool Open(const std::string& path) {
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
            m_direct = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (m_direct < 0)
                m_error = std::strerror(errno);
            return m_direct >= 0;
        }
        if (!m_file.Create(path))
            m_error = m_file.ErrorText();
        return m_file.IsOpen();
    }
    // An uncommitted m_file removes its part file in its own destructor.
    ~PictureSink() {
        if (m_direct >= 0)
            ::close(m_direct);
    }
    PictureSink() = default;
    PictureSink(const PictureSink&) = delete;
    PictureSink& operator=(const PictureSink&) = delete;

    // Once an error is recorded every later write fails, so the first reason survives. Direct
    // writes retry on EINTR, continue after short writes and count a zero-byte write as ENOSPC.
    bool Write(const uint8_t* data, size_t n) {
        if (!m_error.empty())
            return false;
        if (m_direct < 0) {
            if (!m_file.Append(data, n))
                m_error = m_file.ErrorText();
            return m_error.empty();
        }
        while (n > 0) {
            const ssize_t w = ::write(m_direct, data, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                m_error = std::strerror(w < 0 ? errno : ENOSPC);
                return false;
            }
            data += w;
            n -= size_t(w);
        }
        return true;
    }
    // Commit fsyncs the part file and renames it over the final path; on failure the part file is
    // removed.
    bool Finish() {
        if (!m_error.empty())
            return false;
        if (m_direct >= 0) {
            if (::close(std::exchange(m_direct, -1)) != 0 && errno != EINTR)
                m_error = std::strerror(errno);
        } else if (!m_file.Commit()) {
            m_error = m_file.ErrorText();
        }
        return m_error.empty();
    }
    const std::string& Error() const { return m_error; }

private:
    OutputFile m_file;
    int m_direct = -1;
    std::string m_error;
};

// png_error does not return: it jumps back to the setjmp in WriteRgbRows, where the sink's own
// message is preferred.
void WriteToSink(png_structp png, png_bytep data, png_size_t length) {
    if (!static_cast<PictureSink*>(png_get_io_ptr(png))->Write(data, length))
        png_error(png, "write failed");
}

// Bytes reach the sink as libpng writes them; durability is left to Commit.
void FlushNothing(png_structp) {}

// rows: top-down RGB rows of width * 3 bytes.
bool WriteRgbRows(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                  std::string* reason) {
    PictureSink sink;
    const auto fail = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (!sink.Open(path))
        return fail(sink.Error());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return fail("out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return fail("out of memory");
    }
    // Row pointers point into rgb without copying, so rgb must hold width * height * 3 bytes.
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(rgb.data() + static_cast<size_t>(y) * width * 3);
    // libpng reports failures by jumping back here; nothing with a destructor is created after it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return fail(sink.Error().empty() ? "the picture cannot be encoded" : sink.Error());
    }
    png_set_write_fn(png, &sink, WriteToSink, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The libpng structures are freed before Finish; if Finish fails, its reason is reported.
    return sink.Finish() || fail(sink.Error());
}

} // namespace

// The pixels are copied out under the gdi lock, so encoding and writing to disk happen without
// holding it.
bool WritePng(const std::string& path, HBITMAP handle, std::string* reason) {
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
    {
        std::lock_guard guard(gdi::GetState().lock);
        gdi::Bitmap* bitmap = gdi::FindBitmap(handle);
        if (!bitmap) {
            if (reason)
                *reason = "no picture";
            return false;
        }
        width = bitmap->width;
        height = bitmap->height;
        rgb.resize(static_cast<size_t>(width) * height * 3);
        uint8_t* out = rgb.data();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const COLORREF c = bitmap->Get(x, y);
                *out++ = GetRValue(c);
                *out++ = GetGValue(c);
                *out++ = GetBValue(c);
            }
    }
    return WriteRgbRows(path, width, height, rgb, reason);
}

// A positive height means bottom-up rows, a negative one top-down. Pixels hold B, G, R in that
// order, and at 32 bits the fourth byte is skipped.
bool WritePng(const std::string& path, const void* bits, size_t size, int width, int height, int bitCount,
              std::string* reason) {
    if (!bits || width <= 0 || height == 0 || width > 32768 || height > 32768 || height < -32768 ||
        (bitCount != 24 && bitCount != 32)) {
        if (reason)
            *reason = "the frame has no size or depth a picture takes";
        return false;
    }
    const bool topDown = height < 0;
    const int rows = topDown ? -height : height;
    const size_t stride = DibRowBytes(width, static_cast<WORD>(bitCount));
    // Dividing avoids overflowing stride * rows; the frame must hold at least rows whole strides.
    if (size / stride < static_cast<size_t>(rows)) {
        if (reason)
            *reason = "the frame is smaller than its size says";
        return false;
    }
    const int bytes = bitCount / 8;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * rows * 3);
    const auto* in = static_cast<const uint8_t*>(bits);
    uint8_t* out = rgb.data();
    for (int y = 0; y < rows; ++y) {
        // For bottom-up frames, output row 0 reads the last stored row, so the picture comes out
        // top row first.
        const uint8_t* row = in + stride * static_cast<size_t>(topDown ? y : rows - 1 - y);
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + static_cast<size_t>(x) * bytes;
            *out++ = p[2];
            *out++ = p[1];
            *out++ = p[0];
        }
    }
    return WriteRgbRows(path, width, rows, rgb, reason);
}

} // namespace winapi
