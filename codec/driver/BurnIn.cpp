#include "BurnIn.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "BinaryGroupInfo.h"
#include "DifSequence.h"
#include "FormatProfile.h"
#include "TextCanvas.h"
#include "winapi/gdi.h"

namespace {

// YUY2 has no "white" code word of its own: studio-range white and black with neutral chroma.
constexpr uint8_t Yuy2White = 235;
constexpr uint8_t Yuy2Black = 16;
constexpr uint8_t Yuy2Neutral = 128;
// The rows of an error picture that can hold text: its last line starts at row 250, in a font 32 rows
// high.
constexpr int ErrorTextRows = 250 + 2 * 32;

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

// One byte a pixel of the canvas, 1 for set bits; row 0 is the bottom row when bottomUp, else the
// top row. Empty when the canvas could not be read.
std::vector<uint8_t> Mask(TextCanvas& canvas, bool bottomUp) {
    std::vector<uint8_t> mask;
    std::vector<uint8_t> bits(size_t(canvas.Width()) * size_t(canvas.Height()) * 4);
    if (!canvas.ReadBack(bits.data(), bits.size(), 32, !bottomUp))
        return mask;
    mask.resize(size_t(canvas.Width()) * size_t(canvas.Height()));
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = (bits[4 * i] | bits[4 * i + 1] | bits[4 * i + 2]) != 0;
    return mask;
}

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
    KeepLibraryLoaded();
    if (burnTimecode) {
        const std::string text = BurnInTimecodeText(frame, frameBytes, frameFormat, headerFlag);
        // 160 columns hold the eleven characters in the font they were laid out for; the face that
        // stands in for it here sets them wider, so the box grows (still centred) with the same
        // margin on the right as on the left rather than cutting off the last digit.
        int boxWidth = 160;
        {
            TextCanvas measure(1, 1);
            boxWidth = std::max(boxWidth, 4 + measure.TextWidth(text.c_str()) + 4);
        }
        TextCanvas canvas(boxWidth, 40);
        canvas.Text(4, 4, text.c_str());
        PasteMask(output, Mask(canvas, bottomUp), boxWidth, 40, output.width / 2 - boxWidth / 2, baseRow);
    }
    if (burnFilename && !path.empty()) {
        int boxWidth = int(std::min<size_t>(18 * path.size(), size_t(output.width)));
        TextCanvas canvas(boxWidth, 40);
        canvas.Text(4, 4, path.c_str());
        PasteMask(output, Mask(canvas, bottomUp), boxWidth, 40, output.width / 2 - boxWidth / 2,
                  bottomUp ? baseRow - 32 : baseRow + 32);
    }
}

void DrawErrorPicture(const OutputPicture& output, const std::string& message, const std::string& detail,
                      const std::string& path) {
    if (!output.data || output.width <= 0 || output.height == 0)
        return;
    const bool bottomUp = output.height > 0;
    const int rows = bottomUp ? output.height : -output.height;
    // The text lies in the picture's top rows (its last line from row 250, in a 32-row font): only
    // those are drawn through a canvas, the rows below are made black directly (at the depths a
    // mask is pasted at).
    const int textRows = std::min(rows, ErrorTextRows);
    const int textFirstRow = bottomUp ? rows - textRows : 0;
    const bool pastable = output.bitDepth == 16 || output.bitDepth == 24 || output.bitDepth == 32;
    if (textRows < rows && pastable) {
        // One black row as the mask would paste it, copied to each row below the text.
        const std::vector<uint8_t> none(size_t(output.width), 0);
        const int firstBlack = bottomUp ? 0 : textRows;
        PasteMask(output, none, output.width, 1, 0, firstBlack);
        const size_t stride = output.Stride();
        const size_t rowBytes = size_t(output.width) * size_t(output.bitDepth / 8);
        const uint8_t* black = output.data + size_t(firstBlack) * stride;
        for (int row = firstBlack + 1; row < firstBlack + rows - textRows; ++row)
            std::memcpy(output.data + size_t(row) * stride, black, rowBytes);
    }
    KeepLibraryLoaded();
    TextCanvas canvas(output.width, textRows);
    canvas.Text(50, 100, "Quenlith Codec Error");
    canvas.Text(50, 150, message.c_str());
    if (!path.empty())
        canvas.Text(50, 200, path.c_str());
    if (!detail.empty())
        canvas.Text(50, 250, detail.c_str());
    std::vector<uint8_t> mask = Mask(canvas, bottomUp);
    if (mask.empty())
        mask.assign(size_t(output.width) * size_t(textRows), 0); // still a black picture, never stale pixels
    PasteMask(output, mask, output.width, textRows, 0, textFirstRow);
}
