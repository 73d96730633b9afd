#include "BurnIn.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "BinaryGroupInfo.h"
#include "DifSequence.h"
#include "FormatProfile.h"
#include "winapi/gdi.h"

namespace {

// YUY2 has no "white" code word of its own: studio-range white and black with neutral chroma.
constexpr uint8_t Yuy2White = 235;
constexpr uint8_t Yuy2Black = 16;
constexpr uint8_t Yuy2Neutral = 128;

} // namespace

void KeepLibraryLoaded() {
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<const void*>(&KeepLibraryLoaded), &info) && info.dli_fname)
            // Only adds a reference to the library already loaded; never loads anything new.
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

namespace {

// A one-bit canvas with the burn-in font selected; everything is released with the object.
class TextCanvas {
public:
    TextCanvas(int width, int height) : m_width(width), m_height(height) {
        KeepLibraryLoaded();
        m_dc = CreateCompatibleDC(nullptr);
        if (!m_dc)
            return;
        m_bitmap = CreateBitmap(width, height, 1, 1, nullptr);
        m_font = CreateFontA(32, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, 0x30, "System");
        if (!m_bitmap || !m_font)
            return;
        m_oldBitmap = SelectObject(m_dc, m_bitmap);
        m_oldFont = SelectObject(m_dc, m_font);
        if (!m_oldBitmap || !m_oldFont)
            return;
        PatBlt(m_dc, 0, 0, width, height, BLACKNESS);
        SetTextColor(m_dc, 1);
        SetBkColor(m_dc, 0);
        m_ready = true;
    }
    ~TextCanvas() {
        if (m_dc) {
            if (m_oldFont)
                SelectObject(m_dc, m_oldFont);
            if (m_oldBitmap)
                SelectObject(m_dc, m_oldBitmap);
            DeleteDC(m_dc);
        }
        if (m_font)
            DeleteObject(m_font);
        if (m_bitmap)
            DeleteObject(m_bitmap);
    }
    TextCanvas(const TextCanvas&) = delete;
    TextCanvas& operator=(const TextCanvas&) = delete;

    bool Ready() const { return m_ready; }
    void Text(int x, int y, const std::string& text) {
        if (m_ready && !text.empty())
            TextOutA(m_dc, x, y, text.c_str(), int(text.size()));
    }
    // One byte a pixel, 1 for set bits; row 0 is the bottom row when bottomUp, else the top row.
    std::vector<uint8_t> Mask(bool bottomUp) {
        std::vector<uint8_t> mask;
        if (!m_ready)
            return mask;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = m_width;
        info.bmiHeader.biHeight = bottomUp ? m_height : -m_height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        std::vector<uint8_t> bits(size_t(m_width) * size_t(m_height) * 4);
        GdiFlush();
        if (GetDIBits(m_dc, m_bitmap, 0, UINT(m_height), bits.data(), &info, DIB_RGB_COLORS) != m_height)
            return mask;
        mask.resize(size_t(m_width) * size_t(m_height));
        for (size_t i = 0; i < mask.size(); ++i)
            mask[i] = (bits[4 * i] | bits[4 * i + 1] | bits[4 * i + 2]) != 0;
        return mask;
    }

private:
    int m_width, m_height;
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HFONT m_font = nullptr;
    HGDIOBJ m_oldBitmap = nullptr;
    HGDIOBJ m_oldFont = nullptr;
    bool m_ready = false;
};

// Copies a mask of boxWidth x boxHeight (mask row k to memory row firstRow + k) into the output at
// firstColumn, leaving out whatever falls outside the output.
void PasteMask(const OutputPicture& output, const std::vector<uint8_t>& mask, int boxWidth, int boxHeight,
               int firstColumn, int firstRow) {
    if (mask.size() != size_t(boxWidth) * size_t(boxHeight) || !output.data)
        return;
    int rows = output.height < 0 ? -output.height : output.height;
    size_t stride = output.Stride();
    for (int k = 0; k < boxHeight; ++k) {
        int row = firstRow + k;
        if (row < 0 || row >= rows)
            continue;
        uint8_t* line = output.data + size_t(row) * stride;
        const uint8_t* source = mask.data() + size_t(k) * size_t(boxWidth);
        int from = std::max(0, -firstColumn);
        int to = std::min(boxWidth, output.width - firstColumn);
        for (int i = from; i < to; ++i) {
            int x = firstColumn + i;
            bool white = source[i] != 0;
            switch (output.bitDepth) {
            case 32: {
                uint8_t* p = line + size_t(x) * 4;
                p[0] = p[1] = p[2] = white ? 255 : 0;
                p[3] = 0;
                break;
            }
            case 24: {
                uint8_t* p = line + size_t(x) * 3;
                p[0] = p[1] = p[2] = white ? 255 : 0;
                break;
            }
            case 16: {
                uint8_t* p = line + size_t(x) * 2;
                p[0] = white ? Yuy2White : Yuy2Black;
                p[1] = Yuy2Neutral;
                break;
            }
            default:
                return;
            }
        }
    }
}

} // namespace

size_t OutputPicture::Stride() const {
    return DibRowBytes(width, WORD(bitDepth));
}

size_t OutputPicture::Bytes() const {
    return Stride() * size_t(height < 0 ? -height : height);
}

std::string BurnInTimecodeText(const uint8_t* frame, size_t frameBytes, int frameFormat, int headerFlag) {
    int32_t hours = 0, minutes = 0, seconds = 0, frames = 0, dropFrame = 0;
    if (IsAvcIntraCode(frameFormat)) {
        BinaryGroupInfo info;
        info.ParseAvcFrame(frame, frame ? frameBytes : 0, headerFlag);
        info.GetTimecode(&hours, &minutes, &seconds, &frames);
    } else if (frame) {
        ReadDVTimecodePack(&hours, &minutes, &seconds, &frames, &dropFrame, frame, frameBytes);
    }
    char separator = dropFrame ? ';' : ':';
    char text[64];
    std::snprintf(text, sizeof text, "%02d%c%02d%c%02d%c%02d", int(hours), separator, int(minutes), separator,
                  int(seconds), separator, int(frames));
    return text;
}

void BurnInText(const OutputPicture& output, const uint8_t* frame, size_t frameBytes, int frameFormat,
                const std::string& path, int headerFlag, bool burnTimecode, bool burnFilename) {
    if (!output.data || output.width <= 0 || output.height == 0)
        return;
    bool bottomUp = output.height > 0;
    int rows = bottomUp ? output.height : -output.height;
    int baseRow = bottomUp ? rows / 4 : 3 * rows / 4;
    if (burnTimecode) {
        TextCanvas canvas(160, 40);
        canvas.Text(4, 4, BurnInTimecodeText(frame, frameBytes, frameFormat, headerFlag));
        PasteMask(output, canvas.Mask(bottomUp), 160, 40, output.width / 2 - 80, baseRow);
    }
    if (burnFilename && !path.empty()) {
        int boxWidth = int(std::min<size_t>(18 * path.size(), size_t(output.width)));
        TextCanvas canvas(boxWidth, 40);
        canvas.Text(4, 4, path);
        PasteMask(output, canvas.Mask(bottomUp), boxWidth, 40, output.width / 2 - boxWidth / 2,
                  bottomUp ? baseRow - 32 : baseRow + 32);
    }
}

void DrawErrorPicture(const OutputPicture& output, const std::string& message, const std::string& detail,
                      const std::string& path) {
    if (!output.data || output.width <= 0 || output.height == 0)
        return;
    int rows = output.height < 0 ? -output.height : output.height;
    TextCanvas canvas(output.width, rows);
    canvas.Text(50, 100, "Quenlith Codec Error");
    canvas.Text(50, 150, message);
    if (!path.empty())
        canvas.Text(50, 200, path);
    if (!detail.empty())
        canvas.Text(50, 250, detail);
    std::vector<uint8_t> mask = canvas.Mask(output.height > 0);
    if (mask.empty())
        mask.assign(size_t(output.width) * size_t(rows), 0); // still a black picture, never stale pixels
    PasteMask(output, mask, output.width, rows, 0, 0);
}
