// Runs the codec's configuration dialog (or its About box) from a shell: loads the codec library,
// calls its ConfigureQuenlith export and prints the answer. The dialog is acted on by the script file
// given with --script (the commands of the window model's dialog scripts: text, check, click,
// clickat, png, dump, ok, cancel); without one it ends as closed.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "winapi/types.h"

int main(int argc, char** argv) {
    std::string library, script;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--script" && i + 1 < argc)
            script = argv[++i];
        else if (a[0] != '-' && library.empty())
            library = a;
        else {
            std::fprintf(stderr, "usage: quenlith-configure LIBRARY [--script FILE]\n");
            return 2;
        }
    }
    if (library.empty()) {
        std::fprintf(stderr, "usage: quenlith-configure LIBRARY [--script FILE]\n");
        return 2;
    }
    if (!script.empty())
        setenv("QUENLITH_DIALOG_SCRIPT", script.c_str(), 1);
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
    std::printf("%ld\n", static_cast<long>(result));
    dlclose(module);
    return 0;
}
