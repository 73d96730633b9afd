// The tray program's proxy job on an AVC-Intra 100 1080/59.94 clip (x264's two frames cycled, in an
// MXF file laid out as P2 cards hold them) against ffmpeg making a DVCPRO HD 1080 file of the same
// frames (decode, scale to 1280 x 1080, dvvideo encode), on the same machine in the same run.
// Usage: quenlith_proxy_bench [frames] [fixture-folder]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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
constexpr int Code = 38;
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

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(2, std::atoi(argv[1])) : 120;
    const std::string fixtures = argc > 2 ? argv[2] : ORV_FIXTURE_DIR;
    const std::vector<Bytes> frames = bench::LoadAvcFrames(fixtures, Code);
    if (frames.size() != 2) {
        std::fprintf(stderr, "no AVC-Intra 100 fixture in %s (scripts/make-avci-fixtures)\n",
                     fixtures.c_str());
        return 1;
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("quenlith-proxy-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "CONTENTS" / "VIDEO");
    std::filesystem::create_directories(folder / "CONTENTS" / "PROXY");
    winapi::SetRegistryFolder((folder / "registry").string());
    RegWriteInt(_T("UseProxy"), 1);

    Bytes essence, elementary;
    for (int n = 0; n < count; ++n) {
        const Bytes& f = frames[size_t(n % 2)];
        essence.insert(essence.end(), f.begin() + (n == 0 ? 0 : long(HeaderBytes)), f.end());
        elementary.insert(elementary.end(), f.begin(), f.end());
    }
    mxftest::MxfBuilder b;
    b.HeaderPartition()
        .Picture(0x32, 0x31, 0x01, uint64_t(count), 30000, 1001, 1080, 1920)
        .Index(uint32_t(frames[0].size()))
        .Index(uint32_t(frames[0].size() - HeaderBytes))
        .Essence(mxftest::AvcEssenceKey, essence);
    const std::string clip = (folder / "CONTENTS" / "VIDEO" / "0001AB.MXF").string();
    const std::string proxy = (folder / "CONTENTS" / "PROXY" / "0001AB.MXF").string();
    const std::string stream = (folder / "source.264").string();
    b.Save(clip);
    std::ofstream(stream, std::ios::binary)
        .write(reinterpret_cast<const char*>(elementary.data()), long(elementary.size()));

    StartHDEngine();
    QuietHost host;
    const std::string ffmpeg = "ffmpeg -hide_banner -loglevel error -y -f h264 -i '" + stream +
                               "' -vf scale=1280:1080,format=yuv422p -c:v dvvideo -f dv '" +
                               (folder / "ffmpeg.dv").string() + "'";
    // The machine may be shared: the two take turns, and each keeps its best round.
    double ours = 1e9, theirs = 1e9, oursCpu = 1e9, theirsCpu = 1e9;
    for (int round = 0; round < 3; ++round) {
        quenlithcontrol::ProxyServer server(host);
        server.Queue().Add(clip);
        Placeholder(proxy);
        const double cpuBefore = CpuSeconds(RUSAGE_SELF);
        auto start = bench::Clock::now();
        const quenlithcontrol::ProxyOutcome outcome = server.MakeProxy(*server.Queue().NextPending());
        ours = std::min(ours, Seconds(start));
        oursCpu = std::min(oursCpu, CpuSeconds(RUSAGE_SELF) - cpuBefore);
        if (outcome != quenlithcontrol::ProxyOutcome::Done) {
            std::fprintf(stderr, "the proxy job ended: %s\n", quenlithcontrol::ProxyOutcomeText(outcome));
            return 1;
        }
        const double childBefore = CpuSeconds(RUSAGE_CHILDREN);
        start = bench::Clock::now();
        if (std::system(ffmpeg.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        theirs = std::min(theirs, Seconds(start));
        theirsCpu = std::min(theirsCpu, CpuSeconds(RUSAGE_CHILDREN) - childBefore);
    }
    std::printf("AVC-Intra 100 1080 -> DVCPRO HD 1080, %d frames\n", count);
    std::printf("  proxy job (decode, pack, scale, encode, MXF): %.1f fps\n", count / ours);
    std::printf("  ffmpeg -c:v dvvideo (decode, scale, encode):  %.1f fps\n", count / theirs);
    std::printf("  ratio (proxy job / ffmpeg): %.2f\n", theirs / ours);
    std::printf("  processor time per frame: proxy job %.1f ms, ffmpeg %.1f ms (ratio %.2f)\n",
                1000 * oursCpu / count, 1000 * theirsCpu / count, theirsCpu / oursCpu);
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return 0;
}
