// Clipforge: P2 MXF clips to Quenlith AVI files, from the command line.
#include <string>
#include <vector>

#include "ClipforgeCli.h"
#include "EndSignals.h"
#include "winapi/outputfile.h"

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread inherits the mask and one watcher takes them.
    programshell::BlockEndSignals();
    // A file-size limit then fails the clip's writes like a full disk, with the run's report.
    winapi::IgnoreFileSizeSignal();
    std::vector<std::string> args(argv + 1, argv + argc);
    return clipforge::RunClipforge(args);
}
