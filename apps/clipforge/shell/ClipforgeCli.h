// The Clipforge program run from a command line: the paths are queued as if dropped, the options
// come from the flags or the registry store, the conversion starts at once, the log goes to standard
// output and the progress to standard error (when it is a terminal), questions are answered by the
// flags or at the terminal, and Ctrl-C acts as Stop.
#pragma once

#include <string>
#include <vector>

#include "ClipforgeApp.h"

namespace clipforge {

enum ExitStatus : int { ExitAllConverted = 0, ExitNotAllConverted = 1, ExitUsage = 2 };

// args without the program name. The runner is the clip conversion worker unless a test brings its
// own.
int RunClipforge(const std::vector<std::string>& args, ConversionRunner runner = ConvertClips);

} // namespace clipforge
