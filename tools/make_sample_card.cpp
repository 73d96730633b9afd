// make-sample-card: writes a P2 card folder with a DVCPRO HD 1080 clip recorded in 24p advanced mode
// and a DVCPRO50 clip (or the clips asked for), each a moving test pattern encoded by the engine with
// a tone on four channels.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EndSignals.h"
#include "Engine.h"
#include "OptionValues.h"
#include "ProgressLine.h"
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
    "--name=VALUE and --name VALUE are the same. A long run shows its progress (on a terminal a line\n"
    "redrawn in place, in a log a line every few seconds). Each file is written under a part name\n"
    "and takes its own when the clip is whole: a run that fails, or is stopped by Ctrl-C or SIGTERM,\n"
    "leaves no file of the clip it was writing, and says why on its last line.\n";

// The text must be non-empty, wholly a base-10 number and within low..high, so "12x", "" and " "
// fail. An overflowing number comes back from strtol clamped to LONG_MAX or LONG_MIN and falls
// outside the range. Example: "36" with 1..100000 gives 36; "0" fails.
bool ParseInt(const std::string& text, int low, int high, int& value) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < low || v > high)
        return false;
    value = int(v);
    return true;
}

// NAME,FORMAT,FRAMES; false with what is wrong with it.
bool ParseClip(const std::string& text, samplecard::ClipSpec& clip, std::string& problem) {
    // a is the first comma and b the second; with no first comma b stays npos. Example:
    // "0001AB,38,30" gives a = 6 and b = 9, so name "0001AB", format "38" and frames "30".
    const size_t a = text.find(','), b = a == std::string::npos ? a : text.find(',', a + 1);
    // Exactly two commas are taken: fewer, or a third, refuse the whole argument.
    if (b == std::string::npos || text.find(',', b + 1) != std::string::npos) {
        problem = "--clip takes NAME,FORMAT,FRAMES";
        return false;
    }
    const std::string name = text.substr(0, a), format = text.substr(a + 1, b - a - 1),
                      frames = text.substr(b + 1);
    // The name is used as a file name, so an empty one or one holding a path separator is refused.
    if (name.empty() || name.find('/') != std::string::npos) {
        problem = "the clip's NAME is a file name (e.g. 0001AA), not '" + name + "'";
        return false;
    }
    // The range 0..1000 only bounds the number; FormatMadeHere decides which codes are accepted.
    if (!ParseInt(format, 0, 1000, clip.format) || !samplecard::FormatMadeHere(clip.format)) {
        problem = "FORMAT " + format +
                  " is no FrameFormat made here (1-4 DVCPRO HD, 5 and 7-10 DVCPRO50/DV, 32-43 AVC-Intra)";
        return false;
    }
    if (!ParseInt(frames, 1, 100000, clip.frames)) {
        problem = "FRAMES takes 1 to 100000, not '" + frames + "'";
        return false;
    }
    clip.name = name;
    return true;
}

// The failure's text with its last line, which says what failed and why, as the program's own.
void SayFailure(const std::string& error) {
    // Only the last line gets the program's prefix; the lines before it are printed as they are.
    // Example: "a\nb" prints "a" and then "make-sample-card: b". Text with no newline is printed
    // whole after the prefix.
    const size_t cut = error.rfind('\n');
    if (cut != std::string::npos)
        std::fprintf(stderr, "%s\n", error.substr(0, cut).c_str());
    std::fprintf(stderr, "make-sample-card: %s\n",
                 (cut == std::string::npos ? error : error.substr(cut + 1)).c_str());
}

// Any signal other than SIGINT or SIGHUP is named SIGTERM.
const char* SignalName(int signal) {
    return signal == SIGINT ? "SIGINT (Ctrl-C)" : signal == SIGHUP ? "SIGHUP" : "SIGTERM";
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread starts (the engine's), so that the watcher alone takes the end signals.
    programshell::BlockEndSignals();
    // The clip XML goes through an output file, which wants a full disk told as a failed write.
    winapi::IgnoreFileSizeSignal();
    // Used only when no --clip is given: it is the frame count of the default clips.
    int frames = 36;
    std::vector<samplecard::ClipSpec> clips;
    std::string card;
    // After joining, "--frames 40" arrives as "--frames=40", so only the = forms are tested below.
    for (const std::string& arg : programshell::JoinOptionValues(
             std::vector<std::string>(argv + 1, argv + argc), {"--frames", "--clip"})) {
        // Help answers at once, wherever it stands, before the card folder is checked.
        if (arg == "--help" || arg == "-h") {
            std::fputs(UsageText, stdout);
            return 0;
        }
        if (arg.rfind("--frames=", 0) == 0) {
            // substr(9) skips "--frames="; a later --frames replaces an earlier one.
            if (!ParseInt(arg.substr(9), 1, 100000, frames)) {
                return programshell::RefuseArguments("make-sample-card", "--frames takes 1 to 100000",
                                                     UsageText);
            }
        } else if (arg.rfind("--clip=", 0) == 0) {
            samplecard::ClipSpec clip;
            std::string problem;
            if (!ParseClip(arg.substr(7), clip, problem))
                return programshell::RefuseArguments("make-sample-card", arg + ": " + problem, UsageText);
            // Clips are written in the order given; a repeated name is not refused here.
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
    // The first end signal stops the clip being written (its files are removed); a second one ends
    // the program at once, removing them first.
    const programshell::EndSignalWatcher signals({}, [] { samplecard::RemoveUnfinishedFiles(); });
    programshell::ProgressLine out;
    StartHDEngine();
    StartDV50Engine();
    for (const samplecard::ClipSpec& clip : clips) {
        std::string error;
        // Taken before writing, so the stop message can name the file that was not made.
        const std::string video = samplecard::VideoPath(card, clip.name);
        const bool written =
            samplecard::WriteClip(card, clip, error, [&](const std::string& doing, int percent) {
                out.Show(doing, percent);
                return !signals.Received();
            });
        // Cleared before any message, so that the text does not run into the redrawn progress
        // line.
        out.Clear();
        // A signal is checked before the error text, so a write stopped by Ctrl-C is reported as
        // stopped rather than as a failure.
        if (!written && signals.Received()) {
            std::fprintf(
                stderr,
                "make-sample-card: stopped by %s: %s was not made (its unfinished files are removed)\n",
                SignalName(signals.Signal()), video.c_str());
            // The run ends at the first clip not made; clips finished before it stay on the card.
            return 1;
        }
        if (!written) {
            SayFailure(error);
            return 1;
        }
        // Codes from 32 up are the AVC-Intra formats, whose clips have no sound files.
        if (clip.format >= 32)
            out.Message(video + " (FrameFormat " + std::to_string(clip.format) + ", " +
                        std::to_string(clip.frames) + " frames, AVC-Intra coded by x264, no sound)\n");
        else
            out.Message(video + " (FrameFormat " + std::to_string(clip.format) + ", " +
                        std::to_string(clip.frames) + " frames" +
                        (clip.pulldown ? ", 24p in 2:3:3:2 pulldown" : "") + ", 4 sound channels)\n");
    }
    return 0;
}
