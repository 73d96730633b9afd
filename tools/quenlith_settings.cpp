// Reads the shared settings key and prints one value (or all of them), with the log line the
// reading writes, so the settings store can be looked at from a shell.
#include <cstdio>
#include <string>

#include "OrvLog.h"
#include "QuenlithSettings.h"
#include "RegistryValues.h"
#include "winapi/debugout.h"
#include "winapi/drives.h"
#include "winapi/registry.h"

int main(int argc, char** argv) {
    // What the log sends to the debugger is shown here too.
    winapi::SetDebugOutputHook([](const std::string& text) { std::fputs(text.c_str(), stdout); });

    QuenlithSettings settings(0);
    std::printf("registry folder: %s\n", winapi::RegistryFolder().c_str());
    std::printf("log file: %s\n", winapi::ResolveWindowsPath("C:\\ORVLog.txt").c_str());
    if (argc > 1) {
        const char* name = argv[1];
        ORVString* value = settings.Find(name);
        if (!value) {
            std::printf("%s is not a setting\n", name);
            LogLine(ORV_LOG_WARNING, "QuenlithSettings", (std::string("unknown setting ") + name).c_str());
            return 1;
        }
        std::printf("%s = %s\n", name, value->GetText());
        LogLine(ORV_LOG_INFO, "QuenlithSettings", (std::string(name) + " = " + value->GetText()).c_str());
        return 0;
    }
    ORVString *name = nullptr, *value = nullptr;
    for (bool more = settings.GetFirst(&name, &value); more; more = settings.GetNext(&name, &value))
        std::printf("%s = %s\n", name->GetText(), value->GetText());
    LogLine(ORV_LOG_INFO, "QuenlithSettings", "settings read");
    return 0;
}
