// Helpers of the engine tests: fixture frames, the libavcodec oracle and picture comparisons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Stretch.h"

namespace enginetest {

// The frames of fixture dif-<format>.dif (made by scripts/make-dif-fixtures on first use).
std::vector<std::vector<uint8_t>> LoadFixtureFrames(int frameFormat);

// A picture decoded by libavcodec's DV decoder: planar Y, U (Cb), V (Cr).
struct YuvPicture {
    int width = 0, height = 0;
    int chromaShiftX = 0, chromaShiftY = 0; // log2 subsampling
    std::vector<uint8_t> y, u, v;
    int chromaWidth() const { return (width + (1 << chromaShiftX) - 1) >> chromaShiftX; }
    uint8_t Y(int x, int line) const { return y[size_t(line) * width + x]; }
    uint8_t U(int x, int line) const {
        return u[size_t(line >> chromaShiftY) * chromaWidth() + (x >> chromaShiftX)];
    }
    uint8_t V(int x, int line) const {
        return v[size_t(line >> chromaShiftY) * chromaWidth() + (x >> chromaShiftX)];
    }
};
bool LavDecode(const std::vector<uint8_t>& frame, YuvPicture& out, std::string& error);

double Psnr(double squaredErrorSum, double samples);

// A one-row stretch job over source and destination, with its own row buffers.
struct RowJob {
    std::vector<uint8_t> buffers[3];
    StretchJob job{};
    RowJob(const std::vector<uint8_t>& source, std::vector<uint8_t>& destination, int width, int bpp,
           bool yuy2, int format, int scale, bool fullSize, int direction, bool rotate, bool maxQuality) {
        for (int b = 0; b < 3; ++b) {
            buffers[b].assign(StretchRowBufferBytes, 0);
            job.rowBuffer[b] = buffers[b].data();
        }
        job.firstRow = 0;
        job.lastRow = 0;
        job.source = source.data();
        job.destination = destination.data();
        job.yuy2 = yuy2;
        job.scale = scale;
        job.bytesPerPixel = bpp;
        job.rotate = rotate;
        job.maxQuality = maxQuality;
        job.frameFormat = format;
        job.direction = direction;
        job.fullSize = fullSize;
        job.width = width;
        job.height = 1;
        job.sourceSize = source.size();
        job.destinationSize = destination.size();
    }
};

// The colour formulas of the block writers applied to one YUV sample: returns B, G, R.
void FormulaRgb(int y, int u, int v, bool bt709, uint8_t bgr[3]);

// Count of 2-4-8 (mode 1) blocks among the decoded blocks of a DV-family frame.
int CountMode248Blocks(const std::vector<uint8_t>& frame, int frameFormat);

} // namespace enginetest
