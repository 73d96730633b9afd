// PNG writing through libpng: bitmaps and raw frames become 8-bit RGB pictures, top row first.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include "gdi_internal.h"
#include "winapi/png.h"

namespace winapi {
namespace {

struct FileCloser {
    void operator()(FILE* f) const {
        if (f)
            std::fclose(f);
    }
};

// rows: top-down RGB rows of width * 3 bytes.
bool WriteRgbRows(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(rgb.data() + static_cast<size_t>(y) * width * 3);
    // libpng reports failures by jumping back here; nothing with a destructor is created after it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fflush(file.get()) == 0;
}

} // namespace

bool WritePng(const std::string& path, HBITMAP handle) {
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
    {
        std::lock_guard guard(gdi::GetState().lock);
        gdi::Bitmap* bitmap = gdi::FindBitmap(handle);
        if (!bitmap)
            return false;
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
    return WriteRgbRows(path, width, height, rgb);
}

bool WritePng(const std::string& path, const void* bits, size_t size, int width, int height, int bitCount) {
    if (!bits || width <= 0 || height == 0 || width > 32768 || height > 32768 || height < -32768 ||
        (bitCount != 24 && bitCount != 32))
        return false;
    const bool topDown = height < 0;
    const int rows = topDown ? -height : height;
    const size_t stride = DibRowBytes(width, static_cast<WORD>(bitCount));
    if (size / stride < static_cast<size_t>(rows))
        return false;
    const int bytes = bitCount / 8;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * rows * 3);
    const auto* in = static_cast<const uint8_t*>(bits);
    uint8_t* out = rgb.data();
    for (int y = 0; y < rows; ++y) {
        const uint8_t* row = in + stride * static_cast<size_t>(topDown ? y : rows - 1 - y);
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + static_cast<size_t>(x) * bytes;
            *out++ = p[2];
            *out++ = p[1];
            *out++ = p[0];
        }
    }
    return WriteRgbRows(path, width, rows, rgb);
}

} // namespace winapi
