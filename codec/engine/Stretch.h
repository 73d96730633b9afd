// The stretch pool: the engine's row-by-row picture pass. Decoding, it turns the planar
// intermediate of the DVCPRO HD decoder into RGB, widens coded-width pictures to their display
// width and mirrors rows for the 180-degree turn; encoding, it mirrors rows and narrows
// display-width pictures to the coded width. Each worker handles a band of rows.
//
// Use: take StretchMutex, n = BeginStretchPass(), call SetupStretchJob for k = 0 .. n - 1, then
// RunStretchPool, then release the mutex.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int StretchRowBufferBytes = 7684; // 1920 x 4 + 4

struct StretchJob {
    int firstRow;
    int lastRow;
    const uint8_t* source;
    uint8_t* destination;
    int yuy2; // rows of 2 bytes a pixel
    int scale;
    int bytesPerPixel;
    int rotate;
    int maxQuality;
    int frameFormat;
    int direction; // 1 decoding, 0 encoding
    int fullSize;  // widen (decode) or narrow (encode)
    uint8_t* rowBuffer[3];
    int width;              // pixels of the destination row decoding, of the source row encoding
    int height;             // rows
    size_t sourceSize;      // bytes of the source picture; rows past it are left alone
    size_t destinationSize; // bytes of the destination picture; rows past it are not written
    // Decoding from the planar intermediate: the source row each row is kept in; null: the same.
    const int* sourceRows;
};

// Bytes a row of the pass: width x bytes per pixel, rounded up to 4 bytes for 3-byte pixels.
int StretchRowStride(int width, int bytesPerPixel, bool yuy2);

// Coded width by format (1280, 960, 1440, 960 for codes 1-4; 720 for the DV codes) and the display
// width the decode widens to.
int StretchCodedWidth(int frameFormat);
int StretchDisplayWidth(int frameFormat);

// Workers that take bands: the live stretch workers, at most ProcessorCount, and at least 1 (with
// no live worker the pass runs on the calling thread).
int StretchBandCount();
// Starts a pass (StretchMutex held): its band count, StretchBandCount() as it is now, read once and
// kept by the pass, so that a job starting meanwhile (which sets ProcessorCount anew) changes
// nothing between the pass's set-up and its run: every band it runs is one it set up.
int BeginStretchPass();

// Fills band k's job: rows k x height div n to (k + 1) x height div n - 1, with n the count of the
// pass begun last; bands past that count are never run. The row buffers are allocated the
// first time. Rows that would reach past destinationSize or sourceSize bytes are left alone; a
// caller that leaves them out vouches for the picture sizes itself. sourceRows (decoding from the
// planar intermediate only): the source row of each of the height rows; null: the same row.
void SetupStretchJob(int k, uint8_t* destination, const uint8_t* source, int height, int width,
                     int bytesPerPixel, int yuy2, int frameFormat, int scale, int fullSize, int direction,
                     int rotate, int maxQuality, size_t destinationSize = SIZE_MAX,
                     size_t sourceSize = SIZE_MAX, const int* sourceRows = nullptr);
// Runs every band set up since the last run and waits for all of them. False when some rows could
// not be done: no band's job can do rows, or a run failed.
[[nodiscard]] bool RunStretchPool();
// Whether band k's job can do rows: SetupStretchJob leaves it without any when its row buffers
// could not be had or the pass does not know its pixels.
bool StretchBandCanDoRows(int k);
// Runs rows first..last of the pass set up last with band k's job (0 .. its band count - 1)
// on the calling thread instead of the pool: for a caller whose own threads are already awake and
// share the rows out among them, each thread with a band's job of its own. A band's job serves one
// thread at a time, and the pool does not run at the same time.
void RunStretchRows(int k, int first, int last);

void CreateStretchPool(int count);
void StopStretchPool();
int StretchWorkers();

// The pass over one row of a job, on the calling thread (the workers' own step; for tests).
void StretchRow(const StretchJob& job, int row);
// Test hook: SetupStretchJob leaves band k without row buffers, as when they cannot be allocated
// (-1: every band gets its buffers).
void SetStretchBandWithoutBuffersForTests(int k);
// Test hook: with true the rows take the 128-bit paths even where the processor has 256-bit
// vectors, so that both are checked on one machine.
void SetStretchNarrowVectorsForTests(bool narrow);

// Row pieces, exposed for tests and the encoder. Counts are pixels; components are bytes.
// Reverses whole pixels in place; YUY2 reverses the pixel pairs and swaps their luminance bytes.
void MirrorRowInPlace(uint8_t* row, int pixels, int bytesPerPixel, bool yuy2);
