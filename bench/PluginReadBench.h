// What the plug-in read benchmarks share: the clip they read (ffmpeg's textured DVCPRO HD
// 1080/59.94 frames wrapped by the MXF writer), the libavcodec+swscale side (the same frames decoded
// by libavcodec and converted by swscale to the BGR24 picture the plug-in delivers), and the runs:
// one thread (the process bound to one processor, so every worker pool it starts has one worker)
// and all processors, each in a process of its own, both sides timed in turn in the same process.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchFixtures.h"
#include "BenchTiming.h"
#include "FrameFormat.h"
#include "LavSide.h"
#include "temp_folder.h"
#include "write_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace bench {

constexpr int ReadCode = 1;
constexpr int ReadWidth = 1920, ReadHeight = 1080;
constexpr int ReadClipFrames = 30;

// The clip's frames, count of them taken from source in turn with libavcodec's input padding after
// each: what LavSide decodes.
inline std::vector<std::vector<uint8_t>> PaddedFrames(const std::vector<std::vector<uint8_t>>& source,
                                                      int count) {
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back(source[size_t(i) % source.size()]);
        frames.back().resize(frames.back().size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    }
    return frames;
}

// Binds the process to the first processor it may run on.
inline void UseOneProcessor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &set))
        ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// The textured frames and a card clip of ReadClipFrames of them, in a folder of its own.
struct ReadClip {
    std::vector<std::vector<uint8_t>> source;
    testtools::TempFolder card;
    std::string path = card.Path().string() + "/CONTENTS/VIDEO/0001AB.MXF";

    // Makes the fixtures in folder and writes the clip; false (and a line on standard error) when
    // either fails.
    bool Make(const std::string& folder) {
        if (!MakeFixtures("make-dif-fixtures", folder))
            return false;
        av_log_set_level(AV_LOG_ERROR);
        source = LoadDifFrames(folder + "/dif-1-textured.dif", size_t(FrameBytesTable[ReadCode]));
        if (source.empty()) {
            std::fprintf(stderr, "no DVCPRO HD frames in %s\n", folder.c_str());
            return false;
        }
        std::filesystem::create_directories(card.Path() / "CONTENTS" / "VIDEO");
        std::vector<std::vector<uint8_t>> frames;
        for (int i = 0; i < ReadClipFrames; ++i)
            frames.push_back(source[size_t(i) % source.size()]);
        mxfwrite::ClipOptions options;
        options.format = ReadCode;
        if (!mxfwrite::WriteVideoClip(path, frames, options)) {
            std::fprintf(stderr, "could not write the clip\n");
            return false;
        }
        return true;
    }
};

// Times ours.Step() (frames read, ours.failed set when one was not) against libavcodec+swscale on
// the clip's frames and prints the row of threads (1, or 0 for all).
template <typename Side> int CompareWithLav(Side& ours, int threads, double seconds, const ReadClip& clip) {
    const std::vector<std::vector<uint8_t>> frames = PaddedFrames(clip.source, ReadClipFrames);
    LavSide lav(frames, int(clip.source[0].size()), threads == 1 ? 1 : 0, ReadWidth, ReadHeight);
    ours.Step();
    lav.Step();
    Rate oursRate, lavRate;
    for (int round = 0; round < 5; ++round) {
        MeasureRound(
            seconds / 5, [&] { return ours.Step(); }, oursRate);
        MeasureRound(
            seconds / 5, [&] { return lav.Step(); }, lavRate);
    }
    const double oursFps = ours.failed ? 0.0 : threads == 1 ? oursRate.cpu : oursRate.wall;
    const double lavFps = lav.Failed() ? 0.0 : threads == 1 ? lavRate.cpu : lavRate.wall;
    std::printf("%-8s %14.1f %20.1f %7.2fx\n", threads == 1 ? "1" : "all", oursFps, lavFps,
                lavFps > 0 ? oursFps / lavFps : 0.0);
    std::fflush(stdout); // the process ends with _exit
    return 0;
}

// Prints the table's head, then runs run(threads) for one thread (bound to one processor first) and
// for all, each in a process of its own.
template <typename F> void RunOneAndAll(const char* title, const char* ours, F run) {
    std::printf("%s, frames per second\n%-8s %14s %20s %8s\n", title, "threads", ours, "libavcodec+swscale",
                "ratio");
    std::fflush(stdout);
    for (int threads : {1, 0}) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (threads == 1)
                UseOneProcessor();
            _exit(run(threads));
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

} // namespace bench
