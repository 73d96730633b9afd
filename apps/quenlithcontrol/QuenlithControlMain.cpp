// QuenlithControl: the tray program, headless. It switches the codec's playback quality, opens its
// configuration and makes DVCPRO HD proxies of AVC-Intra clips on the plug-in's request.
#include <string>
#include <vector>

#include "EndSignals.h"
#include "QuenlithControlCli.h"
#include "winapi/outputfile.h"

int main(int argc, char** argv) {
    // Every thread the program starts inherits the mask; one of them takes the end signals.
    programshell::BlockEndSignals();
    // What it writes past the file-size limit (a proxy, a dialog's picture) fails with a message
    // rather than ending the program.
    winapi::IgnoreFileSizeSignal();
    std::vector<std::string> args(argv + 1, argv + argc);
    return quenlithcontrol::RunQuenlithControl(args);
}
