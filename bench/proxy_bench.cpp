// The tray program's proxy job on an AVC-Intra 100 1080/59.94 clip of different frames (x264's coding
// of a moving test pattern, in an MXF file laid out as P2 cards hold them) against ffmpeg making a
// DVCPRO HD 1080 file of the same frames (decode, scale to 1280 x 1080, dvvideo encode), taking
// turns in the same run, both at the job's priority. Each round prints both sides' elapsed and
// processor time per frame.
// Usage: quenlith_proxy_bench [frames] [fixture-folder] [rounds] [job-only]
// ("job-only" leaves ffmpeg out, for a profiler run of the job alone.)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "BenchFixtures.h"
#include "BenchTiming.h"
#include "Engine.h"
#include "ProxyServer.h"
#include "RegistryValues.h"
#include "mxf_builder.h"
#include "winapi/registry.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t HeaderBytes = 512;

class QuietHost : public quenlithcontrol::ProxyHost {
public:
    void ShowProgress(const std::string&, int) override {}
    void HideProgress() override {}
    void Message(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void Log(const std::string&) override {}
};

void Placeholder(const std::string& path) {
    const unsigned char bytes[18] = {0x06, 0x0E, 0x00, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D,
                                     0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00, 0x01, 0x00};
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

// User and system time of the process or of its ended children.
double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Seconds(bench::Clock::time_point start) {
    return std::chrono::duration<double>(bench::Clock::now() - start).count();
}

// x264's AVC-Intra 100 1080/59.94i coding of `count` frames of ffmpeg's moving test pattern, made
// once into the fixture folder (a minute or so for 300 frames).
std::string MovingStream(const std::string& folder, int count) {
    const std::string file = folder + "/avci-38-moving-" + std::to_string(count) + ".264";
    if (!std::filesystem::exists(file)) {
        std::fprintf(stderr, "making %s with x264\n", file.c_str());
        const std::string part = file + "." + std::to_string(getpid());
        const std::string command =
            "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 "
            "-frames:v " +
            std::to_string(count) +
            " -pix_fmt yuv422p10le -strict -1 -f yuv4mpegpipe - | x264 --quiet --no-progress --demuxer y4m "
            "--avcintra-class 100 --output-depth 10 --output-csp i422 --interlaced --tff --fps 30000/1001 -o "
            "'" +
            part + "' - && mv -f '" + part + "' '" + file + "'";
        if (std::system(command.c_str()) != 0) {
            std::filesystem::remove(part);
            return {};
        }
    }
    return file;
}

struct Side {
    double wall = 0; // seconds
    double cpu = 0;  // processor seconds, all threads
};

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(2, std::atoi(argv[1])) : 300;
    const std::string fixtures = argc > 2 ? argv[2] : ORV_FIXTURE_DIR;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const bool jobOnly = argc > 4 && std::string(argv[4]) == "job-only";
    // ffmpeg reads x264's stream as it is; the job reads the same frames from a clip.
    const std::string stream = MovingStream(fixtures, count);
    const std::vector<Bytes> frames = stream.empty() ? std::vector<Bytes>() : bench::LoadAvcStream(stream);
    // The clip's index gives one size for frame 0 and one for the rest, as AVC-Intra's constant
    // frame sizes allow; every frame still carries x264's header, which only frame 0 keeps.
    const bool sized = frames.size() == size_t(count) && frames[0].size() > HeaderBytes &&
                       std::all_of(frames.begin(), frames.end(),
                                   [&](const Bytes& f) { return f.size() == frames[0].size(); });
    if (!sized) {
        std::fprintf(stderr, "no AVC-Intra 100 stream of %d equal frames in %s (ffmpeg and x264 needed)\n",
                     count, fixtures.c_str());
        return 1;
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("quenlith-proxy-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "CONTENTS" / "VIDEO");
    std::filesystem::create_directories(folder / "CONTENTS" / "PROXY");
    winapi::SetRegistryFolder((folder / "registry").string());
    RegWriteInt(_T("UseProxy"), 1);

    Bytes essence;
    essence.reserve(size_t(count) * frames[0].size());
    for (int n = 0; n < count; ++n) {
        const Bytes& f = frames[size_t(n)];
        essence.insert(essence.end(), f.begin() + (n == 0 ? 0 : long(HeaderBytes)), f.end());
    }
    mxftest::MxfBuilder b;
    b.HeaderPartition()
        .Picture(0x32, 0x31, 0x01, uint64_t(count), 30000, 1001, 1080, 1920)
        .Index(uint32_t(frames[0].size()))
        .Index(uint32_t(frames[0].size() - HeaderBytes))
        .Essence(mxftest::AvcEssenceKey, essence);
    const std::string clip = (folder / "CONTENTS" / "VIDEO" / "0001AB.MXF").string();
    const std::string proxy = (folder / "CONTENTS" / "PROXY" / "0001AB.MXF").string();
    b.Save(clip);
    // On disk before the rounds, so that its writing back does not fall into the first one.
    const int clipFd = open(clip.c_str(), O_RDONLY | O_CLOEXEC);
    if (clipFd >= 0) {
        fsync(clipFd);
        close(clipFd);
    }

    StartHDEngine();
    QuietHost host;
    // The job lowers its own thread's priority (nice 10); ffmpeg gets the same.
    const std::string ffmpeg = "nice -n 10 ffmpeg -hide_banner -loglevel error -y -f h264 -i '" + stream +
                               "' -vf scale=1280:1080,format=yuv422p -c:v dvvideo -f dv '" +
                               (folder / "ffmpeg.dv").string() + "'";
    std::printf("AVC-Intra 100 1080 -> DVCPRO HD 1080, %d different frames, %d processors\n", count,
                int(std::thread::hardware_concurrency()));
    std::printf("  round  proxy job: fps  ms/frame cpu | ffmpeg: fps  ms/frame cpu | speed  cpu\n");
    // The machine may be shared: the two take turns, and every round is shown.
    Side bestOurs{1e9, 1e9}, bestTheirs{1e9, 1e9};
    for (int round = 0; round < rounds; ++round) {
        Side ours, theirs;
        quenlithcontrol::ProxyServer server(host);
        server.Queue().Add(clip);
        Placeholder(proxy);
        quenlithcontrol::ProxyOutcome outcome{};
        // On a thread of its own, as the server runs it: the job lowers that thread's priority.
        std::thread job([&] {
            const double cpuBefore = CpuSeconds(RUSAGE_SELF);
            const auto start = bench::Clock::now();
            outcome = server.MakeProxy(*server.Queue().NextPending());
            ours.wall = Seconds(start);
            ours.cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
        });
        job.join();
        if (outcome != quenlithcontrol::ProxyOutcome::Done) {
            std::fprintf(stderr, "the proxy job ended: %s\n", quenlithcontrol::ProxyOutcomeText(outcome));
            return 1;
        }
        if (jobOnly) {
            std::printf("  %5d  %14.1f  %12.1f |\n", round + 1, count / ours.wall, 1000 * ours.cpu / count);
            continue;
        }
        const double childBefore = CpuSeconds(RUSAGE_CHILDREN);
        const auto start = bench::Clock::now();
        if (std::system(ffmpeg.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        theirs.wall = Seconds(start);
        theirs.cpu = CpuSeconds(RUSAGE_CHILDREN) - childBefore;
        std::printf("  %5d  %14.1f  %12.1f | %11.1f  %12.1f | %5.2f  %4.2f\n", round + 1, count / ours.wall,
                    1000 * ours.cpu / count, count / theirs.wall, 1000 * theirs.cpu / count,
                    theirs.wall / ours.wall, theirs.cpu / ours.cpu);
        std::fflush(stdout);
        bestOurs = {std::min(bestOurs.wall, ours.wall), std::min(bestOurs.cpu, ours.cpu)};
        bestTheirs = {std::min(bestTheirs.wall, theirs.wall), std::min(bestTheirs.cpu, theirs.cpu)};
    }
    if (!jobOnly)
        std::printf(
            "  best of each: proxy job %.1f fps, %.1f ms cpu a frame; ffmpeg %.1f fps, %.1f ms cpu a frame\n",
            count / bestOurs.wall, 1000 * bestOurs.cpu / count, count / bestTheirs.wall,
            1000 * bestTheirs.cpu / count);
    std::printf("  speed = ffmpeg's time / the job's (above 1: the job is faster); cpu likewise\n");
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return 0;
}
