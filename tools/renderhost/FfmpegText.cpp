/*
 * Turns what ffprobe and ffmpeg print into values. ffprobe's flat key=value text becomes a
 * ProbedVideo, whose rate is snapped to a nearby camera rate and whose length comes from the
 * stream, else its DURATION tag, else the container. Each ffmpeg log line is sorted into a LogLine
 * kind by its bracketed context and level. FfmpegLog runs a reader thread that splits the pipe
 * into lines, feeds each through ParseLogLine and updates state shared under m_lock: a queue of
 * picture stamps, the error count and text, and the last sound time. NextStamp and PeekStamp block
 * on m_changed until a stamp arrives or the reader marks the end.
 */
#include "FfmpegText.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace renderhost {

namespace {

// Take stops adding error lines once the next one would bring the kept text to this size.
constexpr size_t MostErrorText = 64 * 1024;
// Run drops the characters of a line past this length until the next line break, so one endless
// line cannot grow memory without bound.
constexpr size_t LongestLine = 64 * 1024;

bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// Accepts only text that strtoll uses up entirely. The copy gives strtoll a terminated string, and
// errno catches a number outside long long. The 20-character limit admits a sign and 19 digits.
bool ParseWhole(std::string_view text, int64_t* value) {
    if (text.empty() || text.size() > 20)
        return false;
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(copy.c_str(), &end, 10);
    if (errno != 0 || end != copy.c_str() + copy.size())
        return false;
    *value = parsed;
    return true;
}

// Seconds as "2.002" or "hours:minutes:seconds"; 0 when it is neither.
double ParseSeconds(std::string_view text) {
    // Each part is added in, then multiplied by 60 when a colon follows: "1:02:03.5" gives 1, 60,
    // 62, 3720, 3723.5. "N/A", a negative part or any other character gives 0.
    if (text.empty() || text.size() > 64)
        return 0;
    const std::string copy(text);
    double seconds = 0;
    for (const char* at = copy.c_str();;) {
        char* end = nullptr;
        const double part = std::strtod(at, &end);
        if (end == at || !std::isfinite(part) || part < 0)
            return 0;
        seconds += part;
        if (*end == 0)
            break;
        if (*end != ':')
            return 0;
        seconds *= 60;
        at = end + 1;
    }
    // Longer than a day of pictures is not a length this program takes from a file.
    return std::isfinite(seconds) && seconds > 0 && seconds <= 86400 ? seconds : 0;
}

// The rates cameras and editors use, which short files' own stamps only come near (ffprobe guesses
// 19001/317 for a fifth of a second at 60000/1001): a rate within a ten-thousandth of a whole number
// or of a whole number x 1000/1001 is taken as that rate.
Ratio Conformed(Ratio rate) {
    // The tolerance is relative, about 0.006 at 60 fps. The whole-number test comes first, so
    // 25.0001 becomes 25/1.
    const double value = double(rate.num) / double(rate.den);
    const double whole = std::round(value);
    if (whole >= 1 && std::fabs(value - whole) <= value * 1e-4)
        return {int64_t(whole), 1};
    // Traced for 19001/317 = 59.940063: it is 0.06 from 60, so it is not whole. round(59.940063 x
    // 1.001) = 60, 60 x 1000/1001 = 59.940060 lies within tolerance, and the result is 60000/1001.
    const double ntsc = std::round(value * 1.001);
    if (ntsc >= 1 && std::fabs(value - ntsc * 1000 / 1001) <= value * 1e-4)
        return {int64_t(ntsc) * 1000, 1001};
    return rate;
}

// The level words ffmpeg writes in brackets under "-loglevel +level".
bool IsLevel(std::string_view word) {
    for (const char* level :
         {"quiet", "panic", "fatal", "error", "warning", "info", "verbose", "debug", "trace"})
        if (word == level)
            return true;
    return false;
}

} // namespace

std::vector<std::string> ProbeArguments() {
    return {
        "ffprobe",
        "-v",
        "error",
        "-select_streams",
        "v:0",
        "-show_entries",
        "stream=r_frame_rate,avg_frame_rate,time_base,start_pts,duration,field_order:stream_tags=DURATION:"
        "format=duration",
        "-of",
        "flat"};
}

std::vector<std::string> CountArguments() {
    return {"ffprobe",
            "-v",
            "error",
            "-count_packets",
            "-select_streams",
            "v:0",
            "-show_entries",
            "stream=nb_read_packets",
            "-of",
            "flat"};
}

// The key may stand anywhere in the text. The value runs to the end of its line, with ffprobe's
// quotes removed. An absent key, a non-integer or a negative count gives -1.
int64_t ParseCount(std::string_view text) {
    constexpr std::string_view Key = "streams.stream.0.nb_read_packets=";
    const size_t at = text.find(Key);
    if (at == std::string_view::npos)
        return -1;
    std::string_view value = text.substr(at + Key.size());
    value = value.substr(0, value.find('\n'));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    int64_t count = -1;
    return ParseWhole(value, &count) && count >= 0 ? count : -1;
}

std::vector<std::string> SoundArguments() {
    return {"ffprobe",           "-v",  "error", "-select_streams", "a:0", "-show_entries",
            "stream=codec_type", "-of", "flat"};
}

// The sound probe selects a:0, so "stream.0" in its answer is the first sound stream.
bool HasSound(std::string_view text) {
    return text.find("streams.stream.0.codec_type=\"audio\"") != std::string_view::npos;
}

// near is cleared first, so it is false whenever -1 is returned. Example: 10.01 s at 60000/1001
// gives 600.0 pictures, so near is true and the count is 600.
int64_t StatedPictures(const ProbedVideo& video, bool* near) {
    *near = false;
    if (!video.found || !video.rate.Valid() || video.seconds <= 0)
        return -1;
    const double pictures = video.seconds * double(video.rate.num) / double(video.rate.den);
    *near = std::fabs(pictures - std::round(pictures)) < 0.01;
    return std::llround(pictures);
}

// With no stamp the result is empty and place stays 0.
std::string PlaceFirstPicture(const FrameStamp& first, const ProbedVideo& video, Ratio rate, int64_t* place) {
    *place = 0;
    if (!first.hasPts)
        return {};
    int64_t own = 0;
    // The first call measures the stamp against itself, so it only tests that GridPlace accepts
    // that stamp. When the stream's start is unknown, place stays 0. Otherwise the second call
    // writes the place counted from startPts.
    if (GridPlace(first.pts, first.timeBase, first.pts, first.timeBase, rate, &own) &&
        (!video.StartKnown() ||
         GridPlace(first.pts, first.timeBase, video.startPts, video.timeBase, rate, place)))
        return {};
    return "has picture stamps that cannot be placed in time (the first is " + std::to_string(first.pts) +
           " in a time base of " + std::to_string(first.timeBase.num) + "/" +
           std::to_string(first.timeBase.den) + ", the stream starts at " + std::to_string(video.startPts) +
           " in " + std::to_string(video.timeBase.num) + "/" + std::to_string(video.timeBase.den) + ")";
}

// Without a slash the whole text is the numerator and den keeps a default Ratio's value. On
// failure *ratio is left untouched, which ParseProbe relies on to keep an unparsed rate invalid.
bool ParseRatio(std::string_view text, Ratio* ratio) {
    const size_t slash = text.find('/');
    Ratio parsed;
    if (!ParseWhole(text.substr(0, slash), &parsed.num))
        return false;
    if (slash != std::string_view::npos && !ParseWhole(text.substr(slash + 1), &parsed.den))
        return false;
    if (!parsed.Valid())
        return false;
    *ratio = parsed;
    return true;
}

// Any key under streams.stream.0. marks the stream as found. A key that repeats keeps its last
// value, and lines without '=' are skipped.
ProbedVideo ParseProbe(std::string_view text) {
    ProbedVideo video;
    Ratio frameRate, averageRate;
    double streamSeconds = 0, tagSeconds = 0, formatSeconds = 0;
    constexpr std::string_view Stream = "streams.stream.0.";
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, equals);
        std::string_view value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // The container's length sits outside the stream keys and is kept only as the last
        // fallback.
        if (key == "format.duration") {
            formatSeconds = ParseSeconds(value);
            continue;
        }
        if (!StartsWith(key, Stream))
            continue;
        video.found = true;
        const std::string_view name = key.substr(Stream.size());
        if (name == "r_frame_rate")
            ParseRatio(value, &frameRate);
        else if (name == "avg_frame_rate")
            ParseRatio(value, &averageRate);
        else if (name == "time_base")
            ParseRatio(value, &video.timeBase);
        else if (name == "start_pts")
            video.hasStart = ParseWhole(value, &video.startPts);
        else if (name == "duration")
            streamSeconds = ParseSeconds(value);
        else if (name == "tags.DURATION")
            tagSeconds = ParseSeconds(value);
        else if (name == "field_order")
            video.fieldOrder = value == "tt" || value == "bt" ? 1 : value == "bb" || value == "tb" ? 2 : 0;
    }
    // The picture stream's own length where the file gives one (its sound may run longer). Matroska's
    // DURATION tag, as ffmpeg writes it, is where the stream ends: from its start, the length.
    if (tagSeconds > 0 && video.StartKnown()) {
        // The start in seconds. With a 1/1000 time base, startPts 500 and a tag of 10.5 s, the
        // length becomes 10.0 s.
        const double start = double(video.startPts) * double(video.timeBase.num) / double(video.timeBase.den);
        if (start > 0 && start < tagSeconds)
            tagSeconds -= start;
    }
    video.seconds = streamSeconds > 0 ? streamSeconds : tagSeconds > 0 ? tagSeconds : formatSeconds;
    // r_frame_rate wins over avg_frame_rate. The rate stays invalid when neither parsed.
    if (frameRate.Valid())
        video.rate = Conformed(frameRate);
    else if (averageRate.Valid())
        video.rate = Conformed(averageRate);
    return video;
}

// Up to two bracketed words are read: a context then a level, or a level alone. For "[mpeg2video]
// [warning] concealing 3 DC errors" the context is mpeg2video, the level is warning and the rest
// is "concealing 3 DC errors", which counts as damage.
LogLine ParseLogLine(std::string_view line) {
    LogLine parsed;
    std::string_view context, level, rest = line;
    for (int part = 0; part < 2 && StartsWith(rest, "["); ++part) {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos)
            break;
        const std::string_view word = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (IsLevel(word)) {
            level = word;
            rest = StartsWith(after, " ") ? after.substr(1) : after;
            break;
        }
        // A second bracketed word that is not a level ends the search, and the line counts as
        // having no level.
        if (part == 1 || !context.empty())
            break;
        context = word;
        rest = StartsWith(after, " ") ? after.substr(1) : after;
    }
    // A line with no level keeps its whole text, brackets included.
    if (level.empty()) {
        parsed.kind = LogLine::Continued;
        parsed.text = std::string(line);
        return parsed;
    }
    // ffmpeg reports damage at levels of its own choosing: a concealed picture as a warning ("corrupt
    // decoded frame") or information ("concealing ..."), a picture it lost as an error.
    const bool corrupt = rest.find("corrupt decoded frame") != std::string_view::npos;
    // "rror while decoding" matches both "Error" and "error".
    const bool damage = corrupt || StartsWith(rest, "concealing ") ||
                        rest.find("rror while decoding") != std::string_view::npos;
    if (level == "error" || level == "fatal" || level == "panic" || damage) {
        parsed.kind = LogLine::Error;
        // Only "corrupt decoded frame" marks the next picture as damaged; concealment and decode
        // errors only count as errors.
        parsed.pictureDamaged = corrupt;
        parsed.text =
            context.empty() ? std::string(rest) : "[" + std::string(context) + "] " + std::string(rest);
        return parsed;
    }
    // This line is where decoding begins; a sound FfmpegLog counts errors only after it or an
    // ashowinfo line.
    if (level == "info" && context.empty() && StartsWith(rest, "Stream mapping:")) {
        parsed.kind = LogLine::Mapping;
        return parsed;
    }
    if (level == "info" && StartsWith(context, "Parsed_ashowinfo_")) {
        const size_t at = rest.find("pts_time:");
        if (!StartsWith(rest, "n:") || at == std::string_view::npos)
            return parsed;
        // At most 32 characters after "pts_time:"; strtod stops at the first one that is not part
        // of the number. If nothing parses, the line is still a SoundStamp, with 0.
        std::string value(rest.substr(at + std::strlen("pts_time:"), 32));
        char* end = nullptr;
        const double seconds = std::strtod(value.c_str(), &end);
        parsed.kind = LogLine::SoundStamp;
        parsed.seconds = end != value.c_str() && std::isfinite(seconds) ? seconds : 0;
        return parsed;
    }
    if (level != "info" || !StartsWith(context, "Parsed_showinfo_"))
        return parsed;
    if (StartsWith(rest, "config in time_base: ")) {
        std::string_view value = rest.substr(std::strlen("config in time_base: "));
        // The time base ends at the first comma.
        value = value.substr(0, value.find(','));
        if (ParseRatio(value, &parsed.timeBase))
            parsed.kind = LogLine::TimeBase;
        return parsed;
    }
    if (!StartsWith(rest, "n:"))
        return parsed;
    const size_t at = rest.find(" pts:");
    if (at == std::string_view::npos)
        return parsed;
    std::string_view value = rest.substr(at + 5);
    // Spaces after "pts:" are skipped before the number, which ends at the next space.
    while (StartsWith(value, " "))
        value.remove_prefix(1);
    value = value.substr(0, value.find(' '));
    parsed.kind = LogLine::Stamp;
    // The line is a Stamp even when its number does not parse, so the picture is still queued,
    // without a pts.
    parsed.hasPts = ParseWhole(value, &parsed.pts);
    return parsed;
}

FfmpegLog::FfmpegLog(int fd, Stream stream) : m_fd(fd), m_stream(stream) {
    // The thread starts in the body, after every member is initialized.
    m_thread = std::thread([this] { Run(); });
}

// The thread is joined before the descriptor, which this object owns, is closed, so Run never
// reads a closed descriptor.
FfmpegLog::~FfmpegLog() {
    Finish();
    if (m_fd >= 0)
        close(m_fd);
}

// Blocks until read reports end of file or an error, which comes once the writing end of the pipe
// is closed.
void FfmpegLog::Finish() {
    if (m_thread.joinable())
        m_thread.join();
}

// Both '\n' and '\r' end a line, so ffmpeg's carriage-return progress lines split, and empty lines
// are skipped. A read interrupted by a signal is retried.
void FfmpegLog::Run() {
    std::string line;
    char buffer[16384];
    for (;;) {
        const ssize_t got = m_fd >= 0 ? read(m_fd, buffer, sizeof buffer) : 0;
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c == '\n' || c == '\r') {
                if (!line.empty())
                    Take(line);
                line.clear();
            } else if (line.size() < LongestLine) {
                line.push_back(c);
            }
        }
    }
    // A last line without a break is still taken before m_ended is set and waiters are woken, so
    // they see every stamp before NextStamp returns false.
    if (!line.empty())
        Take(line);
    std::lock_guard<std::mutex> lock(m_lock);
    m_ended = true;
    m_changed.notify_all();
}

void FfmpegLog::Take(std::string_view text) {
    const LogLine line = ParseLogLine(text);
    std::lock_guard<std::mutex> lock(m_lock);
    switch (line.kind) {
    case LogLine::Stamp: {
        if (m_stream != Stream::Pictures)
            break;
        FrameStamp stamp;
        // A stamp takes the time base from the last TimeBase line. Before one arrives, hasPts is
        // false.
        stamp.hasPts = line.hasPts && m_timeBase.Valid();
        stamp.pts = line.pts;
        stamp.timeBase = m_timeBase;
        // errorsBefore counts the errors reported before this picture; reportedDamaged takes the
        // corrupt flag, which is then cleared for the next picture.
        stamp.errorsBefore = m_errors;
        stamp.reportedDamaged = m_pictureDamaged;
        m_pictureDamaged = false;
        m_stamps.push_back(stamp);
        m_changed.notify_all();
        // Any levelled line other than an error ends the error message, so later lines without a
        // level are not added to it.
        m_inError = false;
        break;
    }
    case LogLine::TimeBase:
        m_timeBase = line.timeBase;
        m_inError = false;
        break;
    case LogLine::SoundStamp:
        m_soundSeconds = line.seconds;
        m_decoding = true;
        m_inError = false;
        break;
    case LogLine::Mapping:
        m_decoding = true;
        m_inError = false;
        break;
    case LogLine::Error:
        // Before decoding starts, a sound log ignores errors raised while ffmpeg looks at the
        // file's other streams.
        if (m_stream == Stream::Sound && !m_decoding) {
            m_inError = false;
            break;
        }
        // Only the first error records the last sound time; it stays -1 if no sound was decoded
        // before it.
        if (m_errors == 0)
            m_soundErrorAfter = m_soundSeconds;
        ++m_errors;
        m_pictureDamaged = m_pictureDamaged || line.pictureDamaged;
        m_inError = true;
        if (m_errorText.size() + line.text.size() < MostErrorText)
            m_errorText += line.text + "\n";
        break;
    case LogLine::Continued:
        // A line without a level is kept only while it continues an error.
        if (m_inError && m_errorText.size() + line.text.size() < MostErrorText)
            m_errorText += line.text + "\n";
        break;
    case LogLine::Other:
        m_inError = false;
        break;
    }
}

// Waits like NextStamp but leaves the stamp at the front of the queue.
bool FfmpegLog::PeekStamp(FrameStamp& stamp) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [&] { return !m_stamps.empty() || m_ended; });
    if (m_stamps.empty())
        return false;
    stamp = m_stamps.front();
    return true;
}

bool FfmpegLog::NextStamp(FrameStamp& stamp) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [&] { return !m_stamps.empty() || m_ended; });
    if (m_stamps.empty())
        return false;
    stamp = m_stamps.front();
    m_stamps.pop_front();
    return true;
}

// after is -1 when no error came, or when none came after a sound stamp.
bool FfmpegLog::SoundError(double* after) const {
    std::lock_guard<std::mutex> lock(m_lock);
    *after = m_soundErrorAfter;
    return m_errors > 0;
}

std::string FfmpegLog::Errors() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_errorText;
}

} // namespace renderhost
