/*
 * Shared test helpers: file bytes in and out, shell commands through popen with their exit status,
 * shell quoting, and the fixtures and probe results tests compare against. DifFrames makes the DIF
 * fixtures once per process by running make-dif-fixtures, unless the record beside them names the
 * ffmpeg now on PATH, then cuts a file into three frames. StreamField runs ffprobe once per file
 * state and keeps the parsed streams in a cache guarded by a mutex.
 */
#include "test_tools.h"

#include <cstdlib>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testtools {

std::vector<uint8_t> ReadBytes(const std::string& path) {
    // In blocks: a character at a time through stream iterators took seconds over a few frames of
    // HD in the unoptimised sanitizer build.
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes;
    std::vector<char> block(size_t(1) << 20);
    // A final partial block sets the stream's fail bit, yet gcount still counts its bytes, so they
    // are appended; a missing file reads nothing and gives an empty vector.
    while (in.read(block.data(), std::streamsize(block.size())) || in.gcount() > 0)
        bytes.insert(bytes.end(), block.data(), block.data() + in.gcount());
    return bytes;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Truncates any file already there; a failed open or write is not reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status)
            *status = -1;
        return out;
    }
    std::array<char, 4096> chunk;
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        out.append(chunk.data(), n);
    const int rc = pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

bool HaveTool(const std::string& name) {
    int status = 0;
    // The name goes into the shell unquoted, so it must be a plain program name.
    RunCommand("command -v " + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

std::string Quote(const std::string& path) {
    std::string q = "'";
    for (char c : path)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

namespace {

// What make-dif-fixtures records of the ffmpeg that made its files: "path size time" of the program
// found on PATH; "" when there is none.
std::string FfmpegIdentity() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty PATH entry means the current folder, as the shell reads it.
        const std::string program = (folder.empty() ? std::string(".") : folder) + "/ffmpeg";
        struct stat st {};
        if (access(program.c_str(), X_OK) == 0 && ::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return program + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtime);
    }
    return "";
}

// Every fixture file is there and the record says the ffmpeg on PATH made them: the script, which
// would find the same, need not run (a test process saves starting it and its tools).
bool DifFixturesCurrent() {
    const std::string folder = ORV_FIXTURE_DIR;
    const std::vector<uint8_t> record = ReadBytes(folder + "/.dif-fixtures.tools");
    const std::string text(record.begin(), record.end());
    const std::string identity = FfmpegIdentity();
    // The record must begin with the identity followed by a blank line.
    if (identity.empty() || text.compare(0, identity.size() + 2, identity + "\n\n") != 0)
        return false;
    // Twenty files in all, a plain and a -textured one for each code 1 to 10; an empty file counts
    // as missing.
    for (int code = 1; code <= 10; ++code)
        for (const char* suffix : {"", "-textured"}) {
            struct stat st {};
            const std::string file = folder + "/dif-" + std::to_string(code) + suffix + ".dif";
            if (::stat(file.c_str(), &st) != 0 || st.st_size == 0)
                return false;
        }
    return true;
}

} // namespace

std::vector<std::vector<uint8_t>> DifFrames(int format) {
    static std::once_flag made;
    std::call_once(made, [] {
        if (DifFixturesCurrent())
            return;
        int status = 0;
        RunCommand(Quote(std::string(ORV_SOURCE_DIR) + "/scripts/make-dif-fixtures") + " " +
                       Quote(ORV_FIXTURE_DIR) + " 2>&1",
                   &status);
        // An exception leaves the once_flag unset, so the next DifFrames call runs the script
        // again.
        if (status != 0)
            throw std::runtime_error("make-dif-fixtures failed");
    });
    // Each fixture file holds three frames of one size.
    const std::vector<uint8_t> all =
        ReadBytes(std::string(ORV_FIXTURE_DIR) + "/dif-" + std::to_string(format) + ".dif");
    const size_t frameBytes = all.size() / 3;
    std::vector<std::vector<uint8_t>> frames;
    // A file under three bytes, or missing, gives frameBytes 0 and no frames; a remainder after
    // three frames is dropped.
    for (size_t at = 0; frameBytes && at + frameBytes <= all.size(); at += frameBytes)
        frames.emplace_back(all.begin() + long(at), all.begin() + long(at + frameBytes));
    return frames;
}

std::string Flat(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) {
            std::string v = line.substr(key.size() + 1);
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
                v = v.substr(1, v.size() - 2);
            return v;
        }
    return "";
}

namespace {

struct ProbedStream {
    std::string type; // codec_type: video, audio, ...
    std::map<std::string, std::string> fields;
};

// Every stream's fields of ffprobe's default output, in the file's stream order.
std::vector<ProbedStream> ProbeStreams(const std::string& path) {
    std::istringstream lines(
        RunCommand("ffprobe -hide_banner -v error -count_packets -show_streams -of default " + Quote(path)));
    std::vector<ProbedStream> streams;
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Lines before the first [STREAM] are ignored, since inside stays false until one opens.
        if (line == "[STREAM]") {
            streams.emplace_back();
            inside = true;
        } else if (line == "[/STREAM]") {
            inside = false;
        } else if (inside) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                streams.back().fields.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    for (ProbedStream& stream : streams)
        if (auto type = stream.fields.find("codec_type"); type != stream.fields.end())
            stream.type = type->second;
    return streams;
}

} // namespace

std::string StreamField(const std::string& path, const std::string& stream, const std::string& field) {
    struct Probed {
        off_t size = -1;
        struct timespec time {};
        std::vector<ProbedStream> streams;
    };
    static std::mutex lock;
    static std::map<std::string, Probed> probed;

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "";
    std::vector<ProbedStream> streams;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto known = probed.find(path);
        // The cache entry is trusted only while the file's size and modification time, to the
        // nanosecond, are unchanged.
        if (known != probed.end() && known->second.size == st.st_size &&
            known->second.time.tv_sec == st.st_mtim.tv_sec &&
            known->second.time.tv_nsec == st.st_mtim.tv_nsec)
            streams = known->second.streams;
    }
    if (streams.empty()) {
        // The probe runs outside the lock, so two threads may probe one file together; the later
        // store wins. A file that yields no streams is probed again on every call.
        streams = ProbeStreams(path);
        std::lock_guard<std::mutex> hold(lock);
        probed[path] = Probed{st.st_size, st.st_mtim, streams};
    }

    // "v:0" names the first stream of that kind, a bare number the stream of that index.
    const ProbedStream* chosen = nullptr;
    const size_t colon = stream.find(':');
    if (colon == std::string::npos) {
        // std::stoul throws on a selector that is not a number.
        const size_t index = std::stoul(stream);
        if (index < streams.size())
            chosen = &streams[index];
    } else {
        const std::string kind = stream.substr(0, colon);
        const std::string type = kind == "v"   ? "video"
                                 : kind == "a" ? "audio"
                                 : kind == "s" ? "subtitle"
                                               : kind;
        size_t wanted = std::stoul(stream.substr(colon + 1));
        for (const ProbedStream& candidate : streams)
            if (candidate.type == type && wanted-- == 0) {
                chosen = &candidate;
                break;
            }
    }
    if (!chosen)
        return "";
    auto value = chosen->fields.find(field);
    return value == chosen->fields.end() ? "" : value->second;
}

} // namespace testtools

namespace testtools {
bool OraclesRequired() {
    const char* value = std::getenv("QUENLITH_REQUIRE_ORACLES");
    // Only the exact value "1" requires oracles; unset, empty or any other text lets tests skip.
    return value != nullptr && std::string(value) == "1";
}
} // namespace testtools
