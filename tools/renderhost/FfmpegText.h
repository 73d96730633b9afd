// What ffprobe and ffmpeg say of an input, read from their text: the picture stream's rate, start,
// length and field order (ffprobe's flat output), and, while ffmpeg decodes, the stamp of each picture
// its showinfo filter passes and the errors it reports (its log with the level of every line).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "SourceTiming.h"

namespace renderhost {

struct ProbedVideo {
    bool found = false; // a picture stream
    Ratio rate;         // its frame rate (valid when known)
    Ratio timeBase;     // its time base (valid when known)
    bool hasStart = false;
    int64_t startPts = 0; // its first stamp, in its time base
    double seconds = 0;   // its length (0 when unknown)
    // 0 progressive or unknown; 1 interlaced, top field first; 2 interlaced, bottom field first.
    int fieldOrder = 0;

    // Its first stamp can be placed in time: a stamp without its time base says nothing.
    bool StartKnown() const { return hasStart && timeBase.Valid(); }
};

// The arguments that make ffprobe write what ParseProbe reads, before the input's name.
std::vector<std::string> ProbeArguments();
// ffprobe's flat text for the first picture stream (see ProbeArguments).
ProbedVideo ParseProbe(std::string_view text);

// "num/den" (or a whole number); false unless it is a valid ratio.
bool ParseRatio(std::string_view text, Ratio* ratio);

// One line of ffmpeg's log ("-loglevel +level+info"). Continued: a line without a level, which goes
// on with the message before it.
struct LogLine {
    enum Kind { Other, TimeBase, Stamp, Error, Continued } kind = Other;
    Ratio timeBase;      // TimeBase: the showinfo filter's input time base
    bool hasPts = false; // Stamp
    int64_t pts = 0;
    std::string text; // Error and Continued: the line without its level
};
LogLine ParseLogLine(std::string_view line);

// Reads an ffmpeg's standard error (the read end of its pipe, which it takes) on a thread of its own:
// the picture stamps wait in order for NextStamp, error lines are kept (the first 64 KiB).
class FfmpegLog {
public:
    explicit FfmpegLog(int fd);
    ~FfmpegLog();
    FfmpegLog(const FfmpegLog&) = delete;
    FfmpegLog& operator=(const FfmpegLog&) = delete;

    // The next picture's stamp; false once the log ended without another.
    bool NextStamp(FrameStamp& stamp);
    // The error lines so far, each ending its line.
    std::string Errors() const;
    // Waits for the log's end (the program must have ended or be ended).
    void Finish();

private:
    void Run();
    void Take(std::string_view line);

    int m_fd;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<FrameStamp> m_stamps;
    bool m_ended = false;
    int64_t m_errors = 0;
    bool m_inError = false; // a line without a level continues the one before
    Ratio m_timeBase;
    std::string m_errorText;
    std::thread m_thread;
};

} // namespace renderhost
