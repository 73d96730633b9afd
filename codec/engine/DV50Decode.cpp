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
    int participant; // 0 for the dispatching thread, k + 1 for worker k
};

// One participant's part of a frame.
void TakeShares(DV50Decoder* decoder, const DV50DecodeJob& job) {
    const DecodeJob& f = job.frame;
    decoder->SetFrame(f.flip, f.scale, 0, 0, f.bitsPerPixel, f.maxQuality);
    job.units->TakeEach(job.participant, [&](int first, int last) {
        ForEachHalfRowRun(first, last, [&](int firstRow, int lastRow, int firstSegment, int lastSegment) {
            decoder->SetSegments(firstSegment, lastSegment);
            DecodeJob rows = f;
            rows.firstRow = firstRow;
            rows.lastRow = lastRow;
            decoder->DecodeRows(rows);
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

void DV50Decoder::DecodeRows(const DecodeJob& rows) {
    DVBlockJob job;
    job.frame = rows.frame;
    job.format = rows.frameFormat;
    job.firstRow = rows.firstRow;
    job.lastRow = rows.lastRow;
    job.target = {rows.output,
                  rows.outputSize,
                  rows.outWidth,
                  rows.outHeight,
                  DVOutputStride(rows.outWidth, rows.bitsPerPixel),
                  rows.bitsPerPixel,
                  rows.flip != 0};
    job.scale = m_scale;
    job.maxQuality = m_maxQuality != 0;
    job.colourSelector = ColourMatrixSelector;
    job.firstSegment = m_firstSegment;
    job.lastSegment = m_lastSegment;
    m_firstSegment = 0;
    m_lastSegment = 26;
    DecodeDV50Blocks(job, m_work);
}

void CreateDV50DecodePool(int count) {
    Pool().Create(count);
}
void StopDV50DecodePool() {
    Pool().Stop();
}
int DV50DecodeWorkers() {
    return Pool().Live();
}

void MirrorRows(uint8_t* picture, int stride, int rows, int width, int bytesPerPixel, bool yuy2) {
    for (int y = 0; y < rows; ++y)
        MirrorRowInPlace(picture + size_t(y) * size_t(stride), width, bytesPerPixel, yuy2);
}

int DecodeDV50(uint8_t* out, size_t outSize, int outWidth, int outHeight, const uint8_t* frame,
               size_t frameLength, uint8_t*, int maxQuality, int yuy2, int, int frameFormat, int bitsPerPixel,
               int scale, int rotate) {
    if (const int refused = CheckDecodeArguments(out, frame, bitsPerPixel, yuy2, scale); refused != EngineOk)
        return refused;
    // IEC DV 625/50 is 4:2:0, a layout these decoders do not have; decoding it as 4:1:1 would
    // only make a garbled picture.
    if (!IsDVFormat(frameFormat))
        return EngineBadFormat;
    if (frameLength < size_t(FrameBytesTable[frameFormat]))
        return EngineShortFrame;
    const int height = AbsValue(outHeight);
    // No picture of the family is wider or taller than 4096; larger numbers are damaged headers.
    if (outWidth > 4096 || height > 4096)
        return EngineBadArgument;
    if (outWidth < CodedWidthTable[frameFormat] / scale || height < FrameHeightTable[frameFormat] / scale)
        return EngineOutputTooSmall;
    const int stride = DVOutputStride(outWidth, bitsPerPixel);
    if (outSize < DecodeOutputBytes(stride, height, outWidth, bitsPerPixel))
        return EngineOutputTooSmall;

    auto& pool = Pool();
    {
        const auto dispatching = pool.TakeDispatch();
        const int n = std::min(ProcessorCount.load(), pool.Live());
        if (n <= 0)
            return EngineNotStarted;
        const int flip = (outHeight > 0) != (rotate != 0) ? 1 : 0;
        DV50DecodeJob job{};
        job.frame = {.output = out,
                     .outWidth = outWidth,
                     .outHeight = height,
                     .frame = frame,
                     .yuy2 = yuy2,
                     .frameFormat = frameFormat,
                     .maxQuality = maxQuality,
                     .flip = flip,
                     .scale = scale,
                     .fullSize = 0,
                     .bitsPerPixel = bitsPerPixel,
                     .outputSize = outSize};
        SharedRuns units(UnitsPerRow * DecodeRowsTable[frameFormat], n, RunOrder::HomeRegions);
        job.units = &units;
        // This thread takes part as well, as participant 0; without a decoder of its own it leaves
        // every unit to the workers and waits for all of them.
        DV50Decoder* own = CallerWorker<DV50Decoder>();
        const int first = own != nullptr ? 1 : 0;
        for (int k = 0; k < n - first; ++k) {
            pool.JobRecord(k) = job;
            pool.JobRecord(k).participant = k + first;
        }
        job.participant = 0;
        const bool ran = own != nullptr
                             ? pool.DispatchShares(
                                   n - 1, [&] { TakeShares(own, job); }, [&] { return units.AllTaken(); })
                             : pool.Dispatch(n);
        if (!ran || !units.AllFinished() || units.Failures() != 0)
            return EngineIncomplete;
    }

    if (rotate) {
        // The mirror pass works in place, each band on its own rows.
        std::lock_guard<std::mutex> lock(StretchMutex);
        const int bands = BeginStretchPass();
        for (int k = 0; k < bands; ++k)
            SetupStretchJob(k, out, out, height, outWidth, bitsPerPixel / 8, yuy2, frameFormat, scale, 0, 1,
                            rotate, 1, outSize, outSize);
        if (!RunStretchPool())
            return EngineIncomplete;
    }
    return EngineOk;
}
