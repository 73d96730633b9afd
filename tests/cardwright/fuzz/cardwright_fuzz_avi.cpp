// libFuzzer entry: any bytes as an AVI file, opened and read frame by frame with its sound.
// Seeds (with ORV_FUZZ_SEEDS): small AVIs with sound, an odml count, AVIX segments and record lists.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "AviReader.h"
#include "CardAudio.h"
#include "avi_builder.h"
#include "fuzz_seeds.h"
#include "test_tools.h"

namespace {

// Each process gets its own input file, named by its pid under TMPDIR, or /tmp when TMPDIR is
// unset or empty, so parallel fuzz workers never write over one another's input.
std::string InputPath() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/cardwright-fuzz-" +
           std::to_string(getpid()) + ".avi";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The audio sink is installed once, before any input, so every sound chunk the reader hands
    // out is read byte by byte.
    SetCardAudioWriter([](int channel, const uint8_t* data, uint32_t bytes) {
        // Touch the bytes so a sink handed too few shows under the sanitizers.
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < bytes; ++i)
            sum = uint8_t(sum + data[i] + channel);
    });
    // An empty seed folder means seeds were not asked for, and only the sink is set up.
    const std::string folder = fuzzseeds::Folder();
    if (folder.empty())
        return 0;
    using namespace avibuild;
    fuzzseeds::Write(folder, "plain.avi", SimpleAvi({.frames = 3, .frameBytes = 64}));
    fuzzseeds::Write(
        folder, "sound.avi",
        SimpleAvi({.frames = 2, .frameBytes = 64, .soundPairs = 20, .odml = true, .odmlFrames = 2}));
    const Bytes hdrl =
        List("hdrl", {Avih(3, 960, 720, 64), List("strl", {Strh("vids", "QNLT", 1, 50)}),
                      List("strl", {Strh("auds", "", 1, 48000), SoundStrf(2, 48000, 16)}), Odml(3)});
    // The first RIFF holds one frame chunk directly in movi and another inside a "rec " list.
    const Bytes first =
        Riff("AVI ", Cat({hdrl, List("movi", {Chunk("00dc", Frame(0, 64)),
                                              List("rec ", {Chunk("00dc", Frame(9, 64))})})}));
    const Bytes second =
        Riff("AVIX", List("movi", {Chunk("01wb", Sound(1, 8)), Chunk("00db", Frame(1, 64))}));
    // The AVIX segment holds a 01wb sound chunk and a 00db frame, and is appended twice after the
    // first RIFF.
    fuzzseeds::Write(folder, "avix.avi", Cat({first, second, second}));
    // Two sound streams, and sound after the last frame.
    const Bytes two = List("hdrl", {Avih(1, 960, 720, 64), List("strl", {Strh("vids", "QNLT", 1, 50)}),
                                    List("strl", {Strh("auds", "", 1, 48000), SoundStrf(2, 48000, 16)}),
                                    List("strl", {Strh("auds", "", 1, 48000), SoundStrf(2, 48000, 16)})});
    fuzzseeds::Write(
        folder, "tail.avi",
        Riff("AVI ", Cat({two, List("movi", {Chunk("02wb", Sound(2, 8)), Chunk("00dc", Frame(0, 64)),
                                             Chunk("01wb", Sound(1, 8))})})));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so the path is worked out once; each input then overwrites the same file.
    static const std::string path = InputPath();
    testtools::WriteBytes(path, std::vector<uint8_t>(data, data + size));
    DWORD frames = 0;
    int second = 0;
    if (AviOpen(path.c_str(), frames, second) == AviOpenOk) {
        std::vector<uint8_t> buffer(4096);
        // Reads are capped at 64 frames and run two past the count to reach the end-of-file path:
        // 3 frames give 5 reads, 1000 give 66.
        const DWORD reads = std::min<DWORD>(frames, 64) + 2;
        for (DWORD i = 0; i < reads; ++i)
            AviReadFrame(buffer.data(), buffer.size());
    }
    // Called for every input, whether or not the open succeeded.
    AviClose();
    return 0;
}
