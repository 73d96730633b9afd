// Frame reads of the 32-bit plug-in's video stream against libavcodec+swscale: a DVCPRO HD
// 1080/59.94 clip (ffmpeg's textured frames wrapped by the MXF writer) read at full size through the
// stream, as the host reads it (ReadFrame and ReleaseFrame, 1920 x 1080 RGB24 decoded by the codec
// driver loaded through Video for Windows), and the same frames decoded by libavcodec and converted
// by swscale to the same picture. One thread (the process bound to one processor, so the codec's
// engine starts one worker) and all processors, each in a process of its own, both in the same run.
//
// Usage: quenlith_vegas32_read_bench [seconds] [fixture folder]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PluginReadBench.h"
#include "ReadVideoStream.h"
#include "fake_owner.h"
#include "winapi/registry.h"
#include "winapi/vfw.h"

namespace {

using bench::ReadClipFrames;

// The stream's side: frames of the clip read in turn and given back.
struct StreamSide {
    vegas32test::FakeOwner owner;
    vegas32::CFfpExampleReadVideoStream* stream = nullptr;
    LONGLONG next = 0;
    bool failed = false;

    bool Open(const std::string& clip) {
        return vegas32::CFfpExampleReadVideoStream::Open(&owner, clip.c_str(), 0, 0, 2, 0, &stream) == S_OK;
    }
    ~StreamSide() {
        if (stream)
            stream->Detach();
    }
    long Step() {
        for (int i = 0; i < ReadClipFrames; ++i) {
            void* buffer = nullptr;
            const BITMAPINFOHEADER* format = nullptr;
            const BYTE* record = nullptr;
            LONGLONG position = 0;
            if (stream->ReadFrame(next, &buffer, &format, &record, &position, 0) != S_OK ||
                format->biWidth != bench::ReadWidth || format->biHeight != bench::ReadHeight ||
                format->biBitCount != 24)
                failed = true;
            stream->ReleaseFrame(buffer);
            next = (next + 1) % ReadClipFrames;
        }
        return ReadClipFrames;
    }
};

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    // A registry store of the benchmark's own, with the codec driver in its driver table.
    testtools::TempFolder registry;
    setenv("QUENLITH_REGISTRY", registry.Path().c_str(), 1);
    winapi::SetRegistryFolder(registry.Path().string());
    if (!winapi::InstallDriver("vidc", "QNLT", QUENLITH_APEX_PATH)) {
        std::fprintf(stderr, "could not enter the codec driver\n");
        return 1;
    }
    bench::ReadClip clip;
    if (!clip.Make(argc > 2 ? argv[2] : ORV_FIXTURE_DIR))
        return 1;
    bench::RunOneAndAll(
        "DVCPRO HD 1080/59.94 (textured) read through the 32-bit plug-in's video stream at full "
        "size to 1920x1080 RGB24",
        "stream", [&](int threads) {
            StreamSide ours;
            if (!ours.Open(clip.path)) {
                std::fprintf(stderr, "the stream could not open the clip\n");
                return 1;
            }
            return bench::CompareWithLav(ours, threads, seconds, clip);
        });
    return 0;
}
