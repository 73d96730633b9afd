// make-sample-card: writes a P2 card folder with a DVCPRO HD 1080 clip recorded in 24p advanced mode
// and a DVCPRO50 clip (or the clips asked for), each a moving test pattern encoded by the engine with
// a tone on four channels.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Engine.h"
#include "OptionValues.h"
#include "SampleCard.h"
#include "winapi/outputfile.h"

namespace {

const char* const UsageText =
    "Usage: make-sample-card [--frames=N] [--clip=NAME,FORMAT,FRAMES ...] CARD_FOLDER\n"
    "Writes CARD_FOLDER/CONTENTS/{VIDEO,AUDIO,CLIP}. Without --clip: 0001AA (DVCPRO HD 1080,\n"
    "FrameFormat 1: 24p pictures in 59.94i with 2:3:3:2 pulldown, as a camera's 24p advanced\n"
    "mode records them) and 0002AA (DVCPRO50, 25 Hz, FrameFormat 7), N frames each (default\n"
    "36). FORMAT is a FrameFormat code: 1-4 DVCPRO HD, 5 and 7-10 DVCPRO50/DV, 32-43 AVC-Intra\n"
    "(e.g. --clip=0001AB,38,30: AVC-Intra 100 1080/59.94i, for trying QuenlithControl's\n"
    "proxies). An AVC-Intra clip is its video file alone, ffmpeg's test pattern coded by x264\n"
    "(both must be on the PATH; scripts/install-deps installs them), at most 300 frames.\n"
    "--name=VALUE and --name VALUE are the same.\n";

bool ParseInt(const std::string& text, int low, int high, int& value) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < low || v > high)
        return false;
    value = int(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // The clip XML goes through an output file, which wants a full disk told as a failed write.
    winapi::IgnoreFileSizeSignal();
    int frames = 36;
    std::vector<samplecard::ClipSpec> clips;
    std::string card;
    for (const std::string& arg : programshell::JoinOptionValues(
             std::vector<std::string>(argv + 1, argv + argc), {"--frames", "--clip"})) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(UsageText, stdout);
            return 0;
        }
        if (arg.rfind("--frames=", 0) == 0) {
            if (!ParseInt(arg.substr(9), 1, 100000, frames)) {
                return programshell::RefuseArguments("make-sample-card", "--frames takes 1 to 100000",
                                                     UsageText);
            }
        } else if (arg.rfind("--clip=", 0) == 0) {
            const std::string clipSpec = arg.substr(7);
            const size_t a = clipSpec.find(','), b = a == std::string::npos ? a : clipSpec.find(',', a + 1);
            samplecard::ClipSpec clip;
            if (b == std::string::npos || !ParseInt(clipSpec.substr(a + 1, b - a - 1), 1, 43, clip.format) ||
                !ParseInt(clipSpec.substr(b + 1), 1, 100000, clip.frames) || a == 0) {
                return programshell::RefuseArguments("make-sample-card", "--clip takes NAME,FORMAT,FRAMES",
                                                     UsageText);
            }
            clip.name = clipSpec.substr(0, a);
            clips.push_back(clip);
        } else if (!arg.empty() && arg[0] == '-') {
            return programshell::RefuseArguments("make-sample-card", "unknown option " + arg, UsageText);
        } else if (card.empty()) {
            card = arg;
        } else {
            return programshell::RefuseArguments("make-sample-card", "one card folder only", UsageText);
        }
    }
    if (card.empty())
        return programshell::RefuseArguments("make-sample-card", "no card folder given", UsageText);
    if (clips.empty())
        clips = samplecard::DefaultClips(frames);
    StartHDEngine();
    StartDV50Engine();
    for (const samplecard::ClipSpec& clip : clips) {
        std::string error;
        if (!samplecard::WriteClip(card, clip, error)) {
            std::fprintf(stderr, "make-sample-card: %s\n", error.c_str());
            return 1;
        }
        if (clip.format >= 32)
            std::printf("%s (FrameFormat %d, %d frames, AVC-Intra coded by x264, no sound)\n",
                        samplecard::VideoPath(card, clip.name).c_str(), clip.format, clip.frames);
        else
            std::printf("%s (FrameFormat %d, %d frames%s, 4 sound channels)\n",
                        samplecard::VideoPath(card, clip.name).c_str(), clip.format, clip.frames,
                        clip.pulldown ? ", 24p in 2:3:3:2 pulldown" : "");
    }
    return 0;
}
