// QuenlithControl: the tray program, headless. It switches the codec's playback quality, opens its
// configuration and makes DVCPRO HD proxies of AVC-Intra clips on the plug-in's request.
#include <string>
#include <vector>

#include "EndSignals.h"
#include "QuenlithControlCli.h"

int main(int argc, char** argv) {
    // Every thread the program starts inherits the mask; one of them takes the end signals.
    programshell::BlockEndSignals();
    std::vector<std::string> args(argv + 1, argv + argc);
    return quenlithcontrol::RunQuenlithControl(args);
}
