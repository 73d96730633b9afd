#include "DV50Decode.h"

#include <algorithm>
#include <utility>

#include "Engine.h"
#include "FrameFormat.h"
#include "Stretch.h"
#include "WorkerPool.h"

namespace {

// A frame's work is its rows as two half-row units each, which write macroblocks of their own: the
// participants take runs of them as they come.
struct DV50DecodeJob {
    DecodeJob frame;
    SharedRuns* units;
};

// One participant's part of a frame. A participant without work memory still takes its runs,
// whose rows then stay as they were.
void TakeShares(DV50Decoder* decoder, const DV50DecodeJob& job) {
    const DecodeJob& f = job.frame;
    if (decoder != nullptr)
        decoder->SetFrame(f.flip, f.scale, 0, 0, f.bitsPerPixel, f.maxQuality);
    job.units->TakeEach([&](int first, int last) {
        if (decoder == nullptr)
            return;
        ForEachHalfRowRun(first, last, [&](int firstRow, int lastRow, int firstSegment, int lastSegment) {
            decoder->SetSegments(firstSegment, lastSegment);
            decoder->DecodeRows(f.frame, 0, firstRow, lastRow, f.frameFormat, f.output, f.outputSize, f.outHeight,
                                f.outWidth, f.bitsPerPixel, f.yuy2, f.flip);
        });
    });
}

void RunDecodeJob(DV50Decoder* decoder, const DV50DecodeJob& job) {
    TakeShares(decoder, job);
}

WorkerPool<DV50Decoder, DV50DecodeJob, RunDecodeJob>& Pool() {
    static WorkerPool<DV50Decoder, DV50DecodeJob, RunDecodeJob> pool("Could not create Decode thread");
    return pool;
}

} // namespace

void DV50Decoder::DecodeRows(const uint8_t* frame, int, int firstRow, int lastRow, int frameFormat, uint8_t* target,
                             size_t targetSize, int height, int width, int bitsPerPixel, int, int flip) {
    DVBlockJob job;
    job.frame = frame;
    job.format = frameFormat;
    job.firstRow = firstRow;
    job.lastRow = lastRow;
    job.target = {target, targetSize, width, height, DVOutputStride(width, bitsPerPixel), bitsPerPixel, flip != 0};
    job.scale = scale_;
    job.maxQuality = maxQuality_ != 0;
    job.colourSelector = ColourMatrixSelector;
    job.firstSegment = firstSegment_;
    job.lastSegment = lastSegment_;
    firstSegment_ = 0;
    lastSegment_ = 26;
    DecodeDV50Blocks(job, work_);
}

void CreateDV50DecodePool(int count) { Pool().Create(count); }
void StopDV50DecodePool() { Pool().Stop(); }
int DV50DecodeWorkers() { return Pool().Live(); }

void MirrorRows(uint8_t* picture, int stride, int rows, int width, int bytesPerPixel, bool yuy2) {
    for (int y = 0; y < rows; ++y) MirrorRowInPlace(picture + size_t(y) * size_t(stride), width, bytesPerPixel, yuy2);
}

int DecodeDV50(uint8_t* out, size_t outSize, int outWidth, int outHeight, const uint8_t* frame, size_t frameLength,
               uint8_t*, int maxQuality, int yuy2, int, int frameFormat, int bitsPerPixel, int scale, int rotate) {
    if (out == nullptr || frame == nullptr) return EngineBadArgument;
    if (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) return EngineBadArgument;
    if ((bitsPerPixel == 16) != (yuy2 != 0)) return EngineBadArgument;
    if (scale != 1 && scale != 2 && scale != 4 && scale != 8 && scale != 16) return EngineBadArgument;
    // IEC DV 625/50 is 4:2:0, a layout these decoders do not have; decoding it as 4:1:1 would
    // only make a garbled picture.
    if (!IsDVFormat(frameFormat)) return EngineBadFormat;
    if (frameLength < size_t(FrameBytesTable[frameFormat])) return EngineShortFrame;
    const int height = AbsValue(outHeight);
    // No picture of the family is wider or taller than 4096; larger numbers are damaged headers.
    if (outWidth > 4096 || height > 4096) return EngineBadArgument;
    if (outWidth < CodedWidthTable[frameFormat] / scale || height < FrameHeightTable[frameFormat] / scale)
        return EngineOutputTooSmall;
    const int stride = DVOutputStride(outWidth, bitsPerPixel);
    // The last row needs only its pixels, not the padding up to the stride.
    const size_t needed = size_t(stride) * size_t(height - 1) + size_t(outWidth) * size_t(bitsPerPixel / 8);
    if (outSize < needed) return EngineOutputTooSmall;

    auto& pool = Pool();
    const int n = std::min(ProcessorCount, pool.Live());
    if (n <= 0) return EngineNotStarted;
    const int flip = (outHeight > 0) != (rotate != 0) ? 1 : 0;
    DV50DecodeJob job{};
    job.frame = FrameDecodeJob(out, outSize, outWidth, height, frame, frameFormat, bitsPerPixel, yuy2, maxQuality,
                               flip, scale, 0);
    SharedRuns units(UnitsPerRow * DecodeRowsTable[frameFormat], n);
    job.units = &units;
    // This thread takes part as well.
    const int workers = n - 1;
    for (int k = 0; k < workers; ++k)
        pool.JobRecord(k) = job;
    pool.Dispatch(workers, [&] { TakeShares(CallerWorker<DV50Decoder>(), job); });

    std::lock_guard<std::mutex> lock(StretchMutex);
    if (rotate) {
        // The mirror pass works in place, each band on its own rows.
        const int bands = StretchBandCount();
        for (int k = 0; k < bands; ++k)
            SetupStretchJob(k, out, out, height, outWidth, bitsPerPixel / 8, yuy2, frameFormat, scale, 0, 1, rotate, 1,
                            outSize, outSize);
        RunStretchPool();
    }
    return EngineOk;
}
