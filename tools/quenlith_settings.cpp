// Reads the shared settings key and prints one value (or all of them), with the log line the
// reading writes, so the settings store can be looked at from a shell.
#include <cstdio>
#include <cstring>
#include <string>

#include "OrvLog.h"
#include "QuenlithSettings.h"
#include "RegistryValues.h"
#include "winapi/debugout.h"
#include "winapi/drives.h"
#include "winapi/registry.h"

namespace {

const char* const UsageText = "Usage: quenlith-settings [NAME]\n"
                              "\n"
                              "Prints the shared settings (or the one named) as the suite finds them, with\n"
                              "the registry folder and the log file. A setting the registry does not hold\n"
                              "shows the value that is in force and says so.\n"
                              "\n"
                              "Options:\n"
                              "  -h, --help  shows this text\n"
                              "\n"
                              "Exit status: 0 shown; 1 no such setting; 2 bad arguments.\n";

// Settings the 64-bit plug-in reads from the registry itself on every use: while the registry does
// not hold one, it takes 0 whatever the settings' default is.
const char* const ReadStraightFromRegistry[] = {"UseProxy", "Blocky", "ProxyMarkFrame", "NoRecompress",
                                                "Output60i"};

bool Stored(const char* name) {
    DWORD size = 0;
    int value = 0;
    return RegReadValue(HKEY_CURRENT_USER, &value, RegKindInteger, &size, name) == 0;
}

// "name = value" as it is in force: a stored value as it stands; a missing one as its readers take it.
std::string Line(const char* name, const char* value) {
    std::string line = std::string(name) + " = ";
    if (Stored(name))
        return line + value;
    for (const char* straight : ReadStraightFromRegistry)
        if (std::strcmp(straight, name) == 0 && std::strcmp(value, "0") != 0)
            return line + "0 (not stored: the 64-bit plug-in takes 0; the default " + value +
                   " serves the others)";
    return line + value + " (not stored: the default)";
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && argv[1][0] == '-') {
        const std::string option = argv[1];
        if (option == "-h" || option == "--help") {
            std::fputs(UsageText, stdout);
            return 0;
        }
        std::fprintf(stderr, "quenlith-settings: unknown option %s\n\n%s", option.c_str(), UsageText);
        return 2;
    }
    if (argc > 2) {
        std::fprintf(stderr, "quenlith-settings: one setting name at most\n\n%s", UsageText);
        return 2;
    }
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
        const std::string line = Line(name, value->GetText());
        std::printf("%s\n", line.c_str());
        LogLine(ORV_LOG_INFO, "QuenlithSettings", line.c_str());
        return 0;
    }
    ORVString *name = nullptr, *value = nullptr;
    for (bool more = settings.GetFirst(&name, &value); more; more = settings.GetNext(&name, &value))
        std::printf("%s\n", Line(name->GetText(), value->GetText()).c_str());
    LogLine(ORV_LOG_INFO, "QuenlithSettings", "settings read");
    return 0;
}
