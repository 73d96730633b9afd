// Frame reads of the 64-bit plug-in against libavcodec+swscale: a DVCPRO HD 1080/59.94 clip (ffmpeg's
// textured frames wrapped by the MXF writer) read at full size through the loaded module, as the
// editor reads it (slot 17 into a memory token, 1920 x 1080 RGB24), and the same frames decoded by
// libavcodec and converted by swscale to the same picture. One thread (the process bound to one
// processor, so the engine starts one worker) and all processors, each in a process of its own,
// both in the same run.
//
// Usage: quenlith_plugin_read_bench [seconds] [fixture folder]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PluginReadBench.h"
#include "hostsdk/SfRecords.h"
#include "test_host.h"
#include "vegas64_test_support.h"

namespace {

using vegas64test::CallSlot;

// clang-format off
constexpr CLSID PluginClsid = {0x6A58CBE1, 0x1DE4, 0x4EAD, {0x80, 0x3B, 0x04, 0x9D, 0x79, 0x6B, 0x27, 0x52}};
// clang-format on
using bench::ReadClipFrames;
using bench::ReadHeight;
using bench::ReadWidth;

// The plug-in's side: frames of the opened clip read in turn.
struct PluginSide {
    void* readClass = nullptr;
    void* file = nullptr;
    void* video = nullptr;
    std::vector<uint8_t> picture = std::vector<uint8_t>(size_t(ReadWidth) * 3 * ReadHeight);
    LONGLONG next = 0;
    bool failed = false;

    bool Open(const vegas64test::TestHost& host, const std::string& clip) {
        if (host.Create(PluginClsid, IID_ISfReadFileClass, &readClass) != S_OK)
            return false;
        const std::u16string path(clip.begin(), clip.end());
        if (CallSlot<HRESULT>(readClass, 15, path.c_str(), DWORD(1), &file) != S_OK || !file)
            return false;
        return CallSlot<HRESULT>(file, 20, &video, DWORD(2), LONG(0)) == S_OK && video;
    }
    long Step() {
        for (int i = 0; i < ReadClipFrames; ++i) {
            SfFrameRequest request{sizeof(SfFrameRequest), 0, 1.0};
            SfFrameRecord record{};
            SfMemoryToken token{picture.data(), picture.size(), picture.size(), 0, 0};
            LONG bytes = 0;
            failed |=
                CallSlot<HRESULT>(video, 17, next, static_cast<const void*>(&request),
                                  static_cast<void*>(&token), static_cast<void*>(&record), &bytes) != S_OK;
            next = (next + 1) % ReadClipFrames;
        }
        return ReadClipFrames;
    }
};

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    bench::ReadClip clip;
    if (!clip.Make(argc > 2 ? argv[2] : ORV_FIXTURE_DIR))
        return 1;
    bench::RunOneAndAll("DVCPRO HD 1080/59.94 (textured) read at full size to 1920x1080 RGB24", "plug-in",
                        [&](int threads) {
                            vegas64test::TestHost host(QUENLITH_VEGAS64_PATH);
                            PluginSide plugin;
                            if (!host.Loaded() || !plugin.Open(host, clip.path)) {
                                std::fprintf(stderr, "the plug-in could not open the clip\n");
                                return 1;
                            }
                            return bench::CompareWithLav(plugin, threads, seconds, clip);
                        });
    return 0;
}
