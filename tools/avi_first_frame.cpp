// avi-first-frame: decodes the first video frame of an AVI through the QNLT codec, loaded through
// the installable-driver table as programs load it, and writes it as a PNG.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AviFirstFrame.h"
#include "EnterCodecCommand.h"
#include "OptionValues.h"
#include "RegistryOverlay.h"
#include "winapi/outputfile.h"
#include "winapi/png.h"
#include "winapi/vfw.h"

namespace {

const char* const UsageText =
    "Usage: avi-first-frame [--driver=LIBRARY] AVI PNG\n"
    "Decodes the first video frame of AVI through the QNLT codec into the PNG file PNG.\n"
    "--driver decodes through LIBRARY as the QNLT codec for this run only: the registry's\n"
    "installable-driver table is left as it is.\n"
    "--name=VALUE and --name VALUE are the same.\n"
    "Exit status: 0 written; 1 failed; 2 bad arguments.\n";

} // namespace

int main(int argc, char** argv) {
    std::string driver, avi, png, wrong;
    for (const std::string& arg :
         programshell::JoinOptionValues(std::vector<std::string>(argv + 1, argv + argc), {"--driver"})) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(UsageText, stdout);
            return 0;
        }
        if (arg.rfind("--driver=", 0) == 0)
            driver = arg.substr(9);
        else if (arg.size() > 1 && arg[0] == '-')
            wrong = "unknown option " + arg;
        else if (avi.empty())
            avi = arg;
        else if (png.empty())
            png = arg;
        else
            wrong = "one AVI and one PNG only: " + arg;
    }
    if (wrong.empty() && (avi.empty() || png.empty()))
        wrong = "an AVI and a PNG are needed";
    if (!wrong.empty())
        return programshell::RefuseArguments("avi-first-frame", wrong, UsageText);
    // A picture past the file-size limit fails as a full disk does, and says so.
    winapi::IgnoreFileSizeSignal();
    // The driver given for this run is entered in a run-local copy of the registry, so the user's
    // own entry stays whatever this run does.
    std::unique_ptr<programshell::RegistryOverlay> overlay;
    if (!driver.empty()) {
        std::string why;
        if (!winapi::IsDriverLibrary(driver, why)) {
            std::fprintf(stderr, "avi-first-frame: --driver %s cannot be used: %s\n", driver.c_str(),
                         why.c_str());
            return 1;
        }
        std::string error;
        overlay = programshell::RegistryOverlay::Create(error);
        if (!overlay || !winapi::InstallDriver("vidc", "QNLT", driver.c_str())) {
            std::fprintf(stderr, "avi-first-frame: cannot enter %s for this run: %s\n", driver.c_str(),
                         overlay ? "the run's copy of the driver table cannot be written" : error.c_str());
            return 1;
        }
    }
    firstframe::VideoFrame frame;
    firstframe::Picture picture;
    std::string error;
    if (!firstframe::ReadFirstFrame(avi, frame, error)) {
        std::fprintf(stderr, "avi-first-frame: %s\n", error.c_str());
        return 1;
    }
    if (!firstframe::CheckReferencedSource(frame, error) || !firstframe::DecodeFrame(frame, picture, error)) {
        if (firstframe::CodecMissing())
            error += "; enter it with: " + programshell::EnterCodecCommand();
        std::fprintf(stderr, "avi-first-frame: %s: %s\n", avi.c_str(), error.c_str());
        return 1;
    }
    std::string why;
    if (!winapi::WritePng(png, picture.bits.data(), picture.bits.size(), picture.width, picture.height, 24,
                          &why)) {
        std::fprintf(stderr, "avi-first-frame: cannot write %s: %s\n", png.c_str(), why.c_str());
        return 1;
    }
    std::printf("%s: %dx%d first frame -> %s\n", avi.c_str(), picture.width, picture.height, png.c_str());
    return 0;
}
