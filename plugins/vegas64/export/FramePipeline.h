// The frames of one export chunk through three stages at once. The calling thread (the host's render
// thread) fetches each host picture with its sound into a free slot; an encoder thread turns the
// picture into a compressed frame; a writer thread writes the sound and the frame; the calling
// thread then reports the frame done to the host. A few slots go round, so the fetch of one frame,
// the encode of an earlier one and the write of one before that overlap, while every frame is
// encoded, written and reported in the order it was fetched, exactly once.
//
// Frame n is written only after frame n - 1 was reported done and the host let the render go on: a
// cancel leaves the same frames written as a render that does one frame at a time. The first stage
// to fail ends the run: the stages after it take nothing more, and the run ends once the frame in
// each stage is through, never waiting on a stage that has stopped.
#pragma once

#include <cstdint>
#include <functional>

class FramePipeline {
public:
    // Frames in flight: fetched and not yet written.
    static constexpr int SlotCount = 3;

    struct Stages {
        // Fetches frame n into the slot (calling thread). False: there is no frame n, and the chunk
        // ends after the frames before it, as a chunk that is complete.
        std::function<bool(int slot, int64_t n)> fetch;
        // Encodes the slot's frame n (encoder thread). False fails the run.
        std::function<bool(int slot, int64_t n)> encode;
        // Writes the slot's frame n (writer thread). encoded is false when encode failed for it, for
        // the writes that come before the picture's; the frame itself is then not written. False
        // fails the run.
        std::function<bool(int slot, int64_t n, bool encoded)> write;
        // Frame n is written (calling thread). False stops the run (a cancel).
        std::function<bool(int64_t n)> done;
    };

    enum class End {
        Complete, // every frame asked for, or every frame up to the first fetch that found none
        Stopped,  // done answered false
        Failed,   // encode or write failed (or threw)
    };

    // Runs frames frames through the stages, in three threads unless serial (one frame at a time on
    // the calling thread, each stage in turn).
    static End Run(int64_t frames, const Stages& stages, bool serial = false);
};
