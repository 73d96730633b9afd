// avi-first-frame: decodes the first video frame of an AVI through the QNLT codec, loaded through
// the installable-driver table as programs load it, and writes it as a PNG.
#include <cstdio>
#include <string>

#include "AviFirstFrame.h"
#include "winapi/png.h"
#include "winapi/vfw.h"

int main(int argc, char** argv) {
    std::string driver, avi, png;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--driver=", 0) == 0)
            driver = arg.substr(9);
        else if (avi.empty())
            avi = arg;
        else if (png.empty())
            png = arg;
        else
            avi.clear(); // too many arguments
    }
    if (avi.empty() || png.empty()) {
        std::fputs("Usage: avi-first-frame [--driver=LIBRARY] AVI PNG\n"
                   "--driver enters LIBRARY as the QNLT codec in the registry's installable-driver table.\n",
                   stderr);
        return 2;
    }
    if (!driver.empty() && !winapi::InstallDriver("vidc", "QNLT", driver.c_str())) {
        std::fprintf(stderr, "avi-first-frame: cannot enter %s in the driver table\n", driver.c_str());
        return 1;
    }
    firstframe::VideoFrame frame;
    firstframe::Picture picture;
    std::string error;
    if (!firstframe::ReadFirstFrame(avi, frame, error) || !firstframe::DecodeFrame(frame, picture, error)) {
        std::fprintf(stderr, "avi-first-frame: %s\n", error.c_str());
        return 1;
    }
    if (!winapi::WritePng(png, picture.bits.data(), picture.bits.size(), picture.width, picture.height, 24)) {
        std::fprintf(stderr, "avi-first-frame: cannot write %s\n", png.c_str());
        return 1;
    }
    std::printf("%s: %dx%d first frame -> %s\n", avi.c_str(), picture.width, picture.height, png.c_str());
    return 0;
}
