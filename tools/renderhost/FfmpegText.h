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

// The arguments that make ffprobe count the packets of the first picture stream (reading the whole
// file, decoding nothing), before the input's name; ParseCount reads its answer (-1: none).
std::vector<std::string> CountArguments();
int64_t ParseCount(std::string_view text);
// The arguments that make ffprobe name the first sound stream, before the input's name; HasSound reads
// its answer.
std::vector<std::string> SoundArguments();
bool HasSound(std::string_view text);

// The pictures a stated length holds at the stream's rate: -1 when the file states none. near tells
// whether the length comes within a hundredth of a picture of a whole count, as a length taken from
// the pictures' own stamps does; a length the container rounds may be a picture off either way.
int64_t StatedPictures(const ProbedVideo& video, bool* near);

// Where the first picture ffmpeg gives stands on the grid of rate, counted from the stream's stated
// start (0 when either has no stamp): a stream cut inside a group of pictures gives none before its
// first whole one. Empty when it can be placed, else why not (its stamp beyond what can be placed).
std::string PlaceFirstPicture(const FrameStamp& first, const ProbedVideo& video, Ratio rate, int64_t* place);

// "num/den" (or a whole number); false unless it is a valid ratio.
bool ParseRatio(std::string_view text, Ratio* ratio);

// One line of ffmpeg's log ("-loglevel +level+info"). Error: a line at the error level or above, or
// one at any level that reports damage (a concealed or corrupt picture, a packet that could not be
// decoded). Continued: a line without a level, which goes on with the message before it.
struct LogLine {
    enum Kind { Other, TimeBase, Stamp, SoundStamp, Mapping, Error, Continued } kind = Other;
    Ratio timeBase;      // TimeBase: the showinfo filter's input time base
    bool hasPts = false; // Stamp
    int64_t pts = 0;
    double seconds = 0;          // SoundStamp: the ashowinfo filter's pts_time (0 when it has none)
    bool pictureDamaged = false; // Error: ffmpeg says the picture it passes on next is damaged
    std::string text;            // Error and Continued: the line without its level
};
LogLine ParseLogLine(std::string_view line);

// Reads an ffmpeg's standard error (the read end of its pipe, which it takes) on a thread of its own:
// the picture stamps wait in order for NextStamp, error lines are kept (the first 64 KiB). A sound
// log keeps no stamps: it keeps the moment of the first error instead, and counts no error before the
// decoding starts (ffmpeg's look at the file's other streams comes before "Stream mapping:").
class FfmpegLog {
public:
    enum class Stream { Pictures, Sound };
    explicit FfmpegLog(int fd, Stream stream = Stream::Pictures);
    ~FfmpegLog();
    FfmpegLog(const FfmpegLog&) = delete;
    FfmpegLog& operator=(const FfmpegLog&) = delete;

    // The next picture's stamp; false once the log ended without another.
    bool NextStamp(FrameStamp& stamp);
    // The same stamp as NextStamp would give, left for it.
    bool PeekStamp(FrameStamp& stamp);
    // The error lines so far, each ending its line.
    std::string Errors() const;
    // Waits for the log's end (the program must have ended or be ended).
    void Finish();
    // Sound: whether an error came, and the time (ashowinfo's pts_time) of the last sound decoded
    // before the first one (negative when none was).
    bool SoundError(double* after) const;

private:
    void Run();
    void Take(std::string_view line);

    int m_fd;
    Stream m_stream;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<FrameStamp> m_stamps;
    bool m_ended = false;
    int64_t m_errors = 0;
    bool m_inError = false; // a line without a level continues the one before
    bool m_pictureDamaged = false;
    double m_soundSeconds = -1, m_soundErrorAfter = -1;
    bool m_decoding = false;
    Ratio m_timeBase;
    std::string m_errorText;
    std::thread m_thread;
};

} // namespace renderhost
