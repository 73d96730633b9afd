// Clipforge: P2 MXF clips to Quenlith AVI files, from the command line.
#include <string>
#include <vector>

#include "ClipforgeCli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return clipforge::RunClipforge(args);
}
