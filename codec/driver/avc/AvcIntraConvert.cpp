#include "AvcIntraConvert.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include "EngineSimd.h"
#include "WorkerPool.h"

namespace {

// The rows of one picture shared among a pool of workers and the calling thread, the way the
// engine shares the rows of a DIF frame. Rows are independent: each writes its own output row.
using RowRuns = std::function<void(int, int)>;
struct ConvertJob {
    SharedRuns* runs = nullptr;
    const RowRuns* rows = nullptr;
};
struct ConvertWorker {};
void RunConvertJob(ConvertWorker*, const ConvertJob& job) {
    job.runs->TakeEach(*job.rows);
}
using ConvertPool = WorkerPool<ConvertWorker, ConvertJob, RunConvertJob>;

// Below this many rows the wake-ups would cost more than the rows.
constexpr int MinSharedRows = 64;

// One picture at a time uses the pool; a second caller meanwhile converts on its own thread.
std::mutex convertPoolMutex;
ConvertPool& ConvertWorkers() {
    static ConvertPool pool("Could not create Convert thread");
    return pool;
}

// Calls doRows(first, last) over rows 0..rows-1, on up to `threads` threads (the calling one among
// them) when the pool is free, else all on the calling thread.
void ForRowRuns(int rows, int threads, const RowRuns& doRows) {
    if (rows <= 0)
        return;
    std::unique_lock<std::mutex> lock(convertPoolMutex, std::defer_lock);
    if (threads <= 1 || rows < MinSharedRows || !lock.try_lock()) {
        doRows(0, rows - 1);
        return;
    }
    ConvertPool& pool = ConvertWorkers();
    const int wanted = std::min(threads - 1, MaxPoolWorkers);
    // A start that failed is reported once, not at every picture.
    static int asked = 0;
    if (wanted > asked) {
        pool.Create(wanted);
        asked = wanted;
    }
    const int workers = std::min(wanted, pool.Live());
    if (workers <= 0) {
        doRows(0, rows - 1);
        return;
    }
    SharedRuns runs(rows, workers + 1);
    const ConvertJob job{&runs, &doRows};
    for (int k = 0; k < workers; ++k)
        pool.JobRecord(k) = job;
    pool.Dispatch(workers, [&] { runs.TakeEach(doRows); });
}

// Where the picture lands in the output and how the output is laid out.
struct Plan {
    int step = 1;
    int rows = 0;       // output rows taken from the picture
    int cols = 0;       // output pixels a row taken from the picture
    int height = 0;     // output rows in all
    size_t stride = 0;  // bytes of one output row
    bool covers = true; // the picture fills the whole output
};

constexpr int MaxDimension = 1 << 15;

bool MakePlan(const AvcPicture& picture, size_t outputBytes, int outputWidth, int outputHeight,
              int bytesPerPixel, Plan& plan) {
    if (!picture.HasPlanes() || picture.width <= 0 || picture.height <= 0 || picture.width > MaxDimension ||
        picture.height > MaxDimension)
        return false;
    if (outputWidth <= 0 || outputHeight <= 0 || outputWidth > MaxDimension || outputHeight > MaxDimension)
        return false;
    plan.step = std::max(1, picture.height / outputHeight);
    if (plan.step > 8)
        return false;
    plan.stride = AvcOutputStride(outputWidth, bytesPerPixel);
    plan.height = outputHeight;
    if (outputBytes / plan.stride < size_t(outputHeight))
        return false;
    plan.rows = std::min(outputHeight, picture.height / plan.step);
    plan.cols = std::min(outputWidth, picture.width / plan.step);
    plan.covers = plan.rows == outputHeight && plan.cols == outputWidth;
    return true;
}

int MemoryRow(const Plan& plan, int row, bool rotate, bool topDown) {
    return (topDown != rotate) ? row : plan.height - 1 - row;
}

inline uint8_t Clamp8(int value) {
    return uint8_t(std::clamp(value, 0, 255));
}
inline uint8_t To8(uint16_t sample) {
    return uint8_t(std::min((sample + 2) >> 2, 255));
}

// The full-size YUY2 row without rotation, written for the compiler to vectorise.
ENGINE_HOT_CLONES void Yuy2FullRow(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint8_t* line,
                                   int pairs) {
    for (int j = 0; j < pairs; ++j) {
        line[4 * j] = To8(y[2 * j]);
        line[4 * j + 1] = To8(u[j]);
        line[4 * j + 2] = To8(y[2 * j + 1]);
        line[4 * j + 3] = To8(v[j]);
    }
}

bool ToYuy2(const AvcPicture& picture, uint8_t* output, size_t outputBytes, int outputWidth, int outputHeight,
            bool rotate, bool topDown, AvcChromaLayout layout, int threads) {
    Plan plan;
    if (!output || picture.layout != layout ||
        !MakePlan(picture, outputBytes, outputWidth, outputHeight, 2, plan))
        return false;
    if (!plan.covers) {
        // Black in YUY2 is luma 16 with neutral chroma, not zero bytes.
        for (int row = 0; row < plan.height; ++row) {
            uint8_t* line = output + size_t(row) * plan.stride;
            for (int x = 0; x + 1 < outputWidth; x += 2) {
                line[2 * x] = 16;
                line[2 * x + 1] = 128;
                line[2 * x + 2] = 16;
                line[2 * x + 3] = 128;
            }
        }
    }
    const int step = plan.step;
    const int pairs = plan.cols / 2;
    ForRowRuns(plan.rows, threads, [&](int first, int last) {
        for (int i = first; i <= last; ++i) {
            const int lumaRow = i * step;
            const int chromaRow = layout == AvcChromaLayout::Yuv420 ? lumaRow / 2 : lumaRow;
            const uint16_t* y = picture.LumaRow(lumaRow);
            const uint16_t* u = picture.CbRow(chromaRow);
            const uint16_t* v = picture.CrRow(chromaRow);
            uint8_t* line = output + size_t(MemoryRow(plan, i, rotate, topDown)) * plan.stride;
            if (!rotate && step == 1) {
                Yuy2FullRow(y, u, v, line, pairs);
            } else if (!rotate) {
                for (int j = 0; j < pairs; ++j) {
                    line[4 * j] = To8(y[2 * j * step]);
                    line[4 * j + 1] = To8(u[j * step]);
                    line[4 * j + 2] = To8(y[(2 * j + 1) * step]);
                    line[4 * j + 3] = To8(v[j * step]);
                }
            } else {
                for (int j = 0; j < pairs; ++j) {
                    uint8_t* pair = line + 4 * (pairs - 1 - j);
                    pair[0] = To8(y[(2 * j + 1) * step]);
                    pair[1] = To8(u[j * step]);
                    pair[2] = To8(y[2 * j * step]);
                    pair[3] = To8(v[j * step]);
                }
            }
        }
    });
    return true;
}

// One pixel from 10-bit samples, exact to the constants.
template <bool Bt709> inline void Exact(uint8_t* out, int y, int c, int d) {
    const int g = Bt709 ? 64 * y : 74 * (((29 * y + 16) >> 5) - 64);
    if (Bt709) {
        out[0] = Clamp8((g + 118 * c + 128) >> 8);
        out[1] = Clamp8((g - 12 * c - 29 * d + 128) >> 8);
        out[2] = Clamp8((g + 100 * d + 128) >> 8);
    } else {
        out[0] = Clamp8((g + 129 * c + 128) >> 8);
        out[1] = Clamp8((g - 25 * c - 52 * d + 128) >> 8);
        out[2] = Clamp8((g + 102 * d + 128) >> 8);
    }
}

// The same from 8-bit samples with 6 fractional bits: cheaper, and equal within rounding.
template <bool Bt709> inline void Fast(uint8_t* out, int y10, int c, int d) {
    const int y = y10 >> 2;
    const int g = Bt709 ? 64 * y : 74 * (((29 * y + 16) >> 5) - 16);
    if (Bt709) {
        out[0] = Clamp8((g + 118 * c + 32) >> 6);
        out[1] = Clamp8((g - 12 * c - 29 * d + 32) >> 6);
        out[2] = Clamp8((g + 100 * d + 32) >> 6);
    } else {
        out[0] = Clamp8((g + 129 * c + 32) >> 6);
        out[1] = Clamp8((g - 25 * c - 52 * d + 32) >> 6);
        out[2] = Clamp8((g + 102 * d + 32) >> 6);
    }
}

// One output row. Output pixels 2p and 2p + 1 share the chroma sample at column p x step: the
// chroma column moves on by a whole step every second output pixel.
template <bool IsFast, bool Bt709, int BytesPerPixel>
void RgbRow(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint8_t* line, int cols, int step,
            bool rotate) {
    auto pixel = [&](int j, int c, int d) {
        uint8_t* out = line + size_t(rotate ? cols - 1 - j : j) * BytesPerPixel;
        if constexpr (IsFast) {
            Fast<Bt709>(out, y[j * step], c, d);
            if constexpr (BytesPerPixel == 4)
                out[3] = 0;
        } else {
            Exact<Bt709>(out, y[j * step], c, d);
        }
    };
    const int pairs = cols / 2;
    for (int p = 0; p < pairs; ++p) {
        const int cb = u[p * step] - 512, cr = v[p * step] - 512;
        const int c = IsFast ? cb >> 2 : cb, d = IsFast ? cr >> 2 : cr;
        pixel(2 * p, c, d);
        pixel(2 * p + 1, c, d);
    }
    if (cols % 2) {
        const int cb = u[pairs * step] - 512, cr = v[pairs * step] - 512;
        pixel(cols - 1, IsFast ? cb >> 2 : cb, IsFast ? cr >> 2 : cr);
    }
}

// One pixel as a 0x00RRGGBB word, by the formulas of Fast, in the integer type T. 16-bit lanes hold
// every intermediate value exactly while the samples are 10-bit (at most 1023); int32_t holds them
// for any 16-bit sample.
template <class T, bool Bt709> inline uint32_t FastWord(T luma10, T cb, T cr) {
    const T luma = T(luma10 >> 2);
    const T g = Bt709 ? T(64 * luma) : T(74 * T(T(T(29 * luma + 16) >> 5) - 16));
    const T blue = Bt709 ? T(T(g + 118 * cb + 32) >> 6) : T(T(g + 129 * cb + 32) >> 6);
    const T green = Bt709 ? T(T(g - 12 * cb - 29 * cr + 32) >> 6) : T(T(g - 25 * cb - 52 * cr + 32) >> 6);
    const T red = Bt709 ? T(T(g + 100 * cr + 32) >> 6) : T(T(g + 102 * cr + 32) >> 6);
    return uint32_t(std::clamp<T>(blue, 0, 255)) | uint32_t(std::clamp<T>(green, 0, 255)) << 8 |
           uint32_t(std::clamp<T>(red, 0, 255)) << 16;
}

// The full-size row without rotation, which playback asks for most: the same formulas as Fast, laid
// out for the compiler to vectorise. Each block spreads the chroma to one value a pixel, works out
// every pixel's word in straight-line lanes (16-bit ones when the block's samples are 10-bit, as a
// decoder's always are), then stores the words.
template <bool Bt709, int BytesPerPixel>
ENGINE_HOT_CLONES void FastFullRow(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint8_t* line,
                                   int cols, int, bool) {
    constexpr int Block = 128;
    alignas(32) int16_t c[Block], d[Block];
    alignas(32) uint32_t packed[Block];
    for (int x0 = 0; x0 < cols; x0 += Block) {
        const int n = std::min(Block, cols - x0);
        const int pairs = (n + 1) / 2;
        const uint16_t* cu = u + x0 / 2;
        const uint16_t* cv = v + x0 / 2;
        const uint16_t* yy = y + x0;
        uint16_t top = 0;
        for (int i = 0; i < n; ++i)
            top = std::max(top, yy[i]);
        for (int p = 0; p < pairs; ++p)
            top = std::max(top, std::max(cu[p], cv[p]));
        if (top <= 1023) {
            for (int p = 0; p < pairs; ++p) {
                const int16_t cb = int16_t(int16_t(cu[p] - 512) >> 2),
                              cr = int16_t(int16_t(cv[p] - 512) >> 2);
                c[2 * p] = c[2 * p + 1] = cb;
                d[2 * p] = d[2 * p + 1] = cr;
            }
            for (int i = 0; i < n; ++i)
                packed[i] = FastWord<int16_t, Bt709>(int16_t(yy[i]), c[i], d[i]);
        } else {
            for (int i = 0; i < n; ++i)
                packed[i] = FastWord<int32_t, Bt709>(yy[i], (int32_t(cu[i / 2]) - 512) >> 2,
                                                     (int32_t(cv[i / 2]) - 512) >> 2);
        }
        uint8_t* out = line + size_t(x0) * BytesPerPixel;
        if constexpr (BytesPerPixel == 4) {
            std::memcpy(out, packed, size_t(n) * 4);
        } else {
            int i = 0;
            for (; i + 4 <= n; i += 4)
                StoreFourPixels24(out + 3 * i, packed + i);
            for (; i < n; ++i) {
                out[3 * i] = uint8_t(packed[i]);
                out[3 * i + 1] = uint8_t(packed[i] >> 8);
                out[3 * i + 2] = uint8_t(packed[i] >> 16);
            }
        }
    }
}

using RowFunction = void (*)(const uint16_t*, const uint16_t*, const uint16_t*, uint8_t*, int, int, bool);

template <bool IsFast, bool Bt709> RowFunction PickDepth(int bytesPerPixel) {
    return bytesPerPixel == 3 ? RgbRow<IsFast, Bt709, 3> : RgbRow<IsFast, Bt709, 4>;
}

RowFunction PickRow(bool fast, bool bt709, int bytesPerPixel) {
    if (fast)
        return bt709 ? PickDepth<true, true>(bytesPerPixel) : PickDepth<true, false>(bytesPerPixel);
    return bt709 ? PickDepth<false, true>(bytesPerPixel) : PickDepth<false, false>(bytesPerPixel);
}

} // namespace

size_t AvcOutputStride(int width, int bytesPerPixel) {
    return (size_t(std::max(width, 0)) * size_t(std::max(bytesPerPixel, 0)) + 3) & ~size_t(3);
}

bool AvcToYuy2_422(const AvcPicture& picture, uint8_t* output, size_t outputBytes, int outputWidth,
                   int outputHeight, bool rotate, bool topDown, int threads) {
    return ToYuy2(picture, output, outputBytes, outputWidth, outputHeight, rotate, topDown,
                  AvcChromaLayout::Yuv422, threads);
}

bool AvcToYuy2_420(const AvcPicture& picture, uint8_t* output, size_t outputBytes, int outputWidth,
                   int outputHeight, bool rotate, bool topDown, int threads) {
    return ToYuy2(picture, output, outputBytes, outputWidth, outputHeight, rotate, topDown,
                  AvcChromaLayout::Yuv420, threads);
}

bool AvcToRgb24(const AvcPicture& picture, uint8_t* output, size_t outputBytes, int outputWidth,
                int outputHeight, int bytesPerPixel, bool rotate, bool topDown, bool bt709, int threads) {
    Plan plan;
    if (!output || (bytesPerPixel != 3 && bytesPerPixel != 4) ||
        !MakePlan(picture, outputBytes, outputWidth, outputHeight, bytesPerPixel, plan))
        return false;
    if (!plan.covers)
        std::memset(output, 0, plan.stride * size_t(plan.height));
    const int step = plan.step;
    RowFunction row = PickRow(step <= 4 && !rotate, bt709, bytesPerPixel);
    if (step == 1 && !rotate) {
        if (bt709)
            row = bytesPerPixel == 3 ? FastFullRow<true, 3> : FastFullRow<true, 4>;
        else
            row = bytesPerPixel == 3 ? FastFullRow<false, 3> : FastFullRow<false, 4>;
    }
    ForRowRuns(plan.rows, threads, [&](int first, int last) {
        for (int i = first; i <= last; ++i) {
            const int lumaRow = i * step;
            const int chromaRow = picture.layout == AvcChromaLayout::Yuv420 ? step * (i / 2) : lumaRow;
            const uint16_t* y = picture.LumaRow(lumaRow);
            const uint16_t* u = picture.CbRow(chromaRow);
            const uint16_t* v = picture.CrRow(chromaRow);
            uint8_t* line = output + size_t(MemoryRow(plan, i, rotate, topDown)) * plan.stride;
            row(y, u, v, line, plan.cols, step, rotate);
        }
    });
    return true;
}
