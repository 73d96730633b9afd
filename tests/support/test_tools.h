// Helpers that many test programs share: whole-file reads and writes, running the command-line
// oracles, and the ffmpeg-made DIF frames of scripts/make-dif-fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testtools {

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Runs a shell command and answers what it printed; *status gets its exit status (-1: did not run).
std::string RunCommand(const std::string& command, int* status = nullptr);
bool HaveTool(const std::string& name);
// The path in single quotes, safe for the shell whatever it holds.
std::string Quote(const std::string& path);
// The value of key=value in ffprobe's flat output (quotes taken off), or "".
std::string Flat(const std::string& text, const std::string& key);
// ffprobe's value of one field of a stream ("v:0": the first video stream, "a:1": the second sound
// stream, "2": the stream of index 2; nb_read_packets counted), "" when there is no such stream or
// field. ffprobe runs once per file for every stream's fields; the answer is kept for the rest of the
// process while the file keeps its size and modification time.
std::string StreamField(const std::string& path, const std::string& stream, const std::string& field);
// The three frames of one FrameFormat, made once per process by scripts/make-dif-fixtures.
std::vector<std::vector<uint8_t>> DifFrames(int format);

// Runs its function when the scope ends, however it ends (a failed ASSERT returns early): for
// releasing a worker a test holds and waiting for it before the locals it uses go.
template <class F> struct AtExit {
    explicit AtExit(F f) : run(std::move(f)) {}
    F run;
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;
    ~AtExit() { run(); }
};
template <class F> AtExit(F) -> AtExit<F>;

} // namespace testtools
