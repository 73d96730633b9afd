// Runs the codec's configuration dialog (or its About box) from a shell: loads the codec library,
// calls its ConfigureQuenlith export and prints the answer. The dialog is acted on by the script file
// given with --script (the commands of the window model's dialog scripts: text, check, click,
// clickat, png, dump, ok, cancel); without one it ends as closed.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "OptionValues.h"
#include "winapi/dialog.h"
#include "winapi/outputfile.h"
#include "winapi/types.h"

namespace {

const char* const UsageText =
    "Usage: quenlith-configure LIBRARY [--script FILE]\n"
    "Runs the configuration dialog of the codec LIBRARY (its ConfigureQuenlith) and prints its\n"
    "answer: 1 saved, 2 cancelled. FILE acts for the user, one command a line: text ID VALUE,\n"
    "check ID 0|1, click ID, clickat ID X Y, png PATH, dump PATH, ok, cancel, dialog CAPTION.\n"
    "Without it the dialog ends as closed. --script=FILE and --script FILE are the same.\n"
    "A FILE that cannot be read or holds a line that is not a command stops the run before the\n"
    "dialog opens; a command that fails ends the dialog as closed. Both are said with the line.\n"
    "Exit status: 0 the dialog ran; 1 LIBRARY cannot be loaded, or the script failed; 2 bad\n"
    "arguments.\n";

} // namespace

int main(int argc, char** argv) {
    std::string library, script;
    const std::vector<std::string> args =
        programshell::SplitOptionValues(std::vector<std::string>(argv + 1, argv + argc), {"--script"});
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(UsageText, stdout);
            return 0;
        }
        if (a == "--script" && i + 1 < args.size())
            script = args[++i];
        else if (!a.empty() && a[0] != '-' && library.empty())
            library = a;
        else
            return programshell::RefuseArguments("quenlith-configure",
                                                 a == "--script" ? "--script needs a file"
                                                                 : "unknown option or extra argument: " + a,
                                                 UsageText);
    }
    if (library.empty())
        return programshell::RefuseArguments("quenlith-configure", "no codec library given", UsageText);
    // A dialog picture past the file-size limit fails with a message rather than ending the program.
    winapi::IgnoreFileSizeSignal();
    if (!script.empty())
        setenv("QUENLITH_DIALOG_SCRIPT", script.c_str(), 1);
    // The script is checked whole before the dialog opens: a wrong line must not leave the dialog
    // half done and saved.
    if (const char* named = std::getenv("QUENLITH_DIALOG_SCRIPT"); named && *named) {
        std::string error;
        if (!winapi::CheckDialogScriptFile(named, error)) {
            std::fprintf(stderr, "quenlith-configure: %s\n", error.c_str());
            return 1;
        }
    }
    // Loaded as the driver loader loads it: the window model inside the codec keeps process-wide
    // state (GDI objects, message queues, fontconfig's parse) for the life of the process, which an
    // unmapped module would leave allocated and unreachable.
    void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        std::fprintf(stderr, "cannot load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    using Configure = LRESULT (*)(HWND);
    auto configure = reinterpret_cast<Configure>(dlsym(module, "ConfigureQuenlith"));
    if (!configure) {
        std::fprintf(stderr, "%s has no ConfigureQuenlith\n", library.c_str());
        dlclose(module);
        return 1;
    }
    const LRESULT result = configure(nullptr);
    dlclose(module);
    // -1: the dialog's script failed (it said where), or the dialog could not be made.
    if (result == -1) {
        std::fprintf(stderr, "quenlith-configure: the configuration dialog of %s did not run as asked\n",
                     library.c_str());
        return 1;
    }
    std::printf("%ld\n", static_cast<long>(result));
    return 0;
}
