// Reads the shared settings key and prints one value (or all of them), so the settings store can be
// looked at from a shell; stores a setting as the configuration dialog stores it; enters the codec in
// the registry's driver table, where programs find it. The log lines the reading writes go to
// standard error, so that standard output holds the settings alone.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "OptionValues.h"
#include "OrvLog.h"
#include "QuenlithSettings.h"
#include "RegistryValues.h"
#include "winapi/debugout.h"
#include "winapi/drives.h"
#include "winapi/registry.h"
#include "winapi/vfw.h"

namespace {

const char* const UsageText =
    "Usage: quenlith-settings [NAME]\n"
    "       quenlith-settings --set NAME=VALUE...\n"
    "       quenlith-settings --install-codec LIBRARY\n"
    "\n"
    "Prints the shared settings (or the one named) as the suite finds them, with the registry\n"
    "folder, the log file and the codec the driver table names. A setting the registry does not\n"
    "hold shows the value that is in force and says so.\n"
    "\n"
    "Options:\n"
    "  --set NAME=VALUE         stores the setting as the codec's configuration dialog's OK does,\n"
    "                           with every other setting at the value the settings give it (a\n"
    "                           setting the 64-bit plug-in read as 0 while it was not stored, such\n"
    "                           as Output60i, is then stored at its default); e.g. --set UseProxy=1\n"
    "                           lets QuenlithControl make proxies\n"
    "  --install-codec LIBRARY  enters LIBRARY (build/codec/driver/libQuenlithApex.so) as the QNLT\n"
    "                           codec in the registry's driver table, where the programs find it\n"
    "  -h, --help               shows this text\n"
    "--name=VALUE and --name VALUE are the same.\n"
    "\n"
    "Exit status: 0 shown or stored; 1 no such setting, or it could not be stored; 2 bad arguments.\n";

// Settings that some readers take from the registry itself on every use: while the registry does
// not hold one, they take 0 whatever the settings' default is.
struct StraightReaders {
    const char* name;
    const char* readers;
};
const StraightReaders ReadStraightFromRegistry[] = {
    {"UseProxy", "QuenlithControl's proxy server and the 64-bit plug-in take"},
    {"Blocky", "the 64-bit plug-in takes"},
    {"ProxyMarkFrame", "the 64-bit plug-in takes"},
    {"NoRecompress", "the 64-bit plug-in takes"},
    {"Output60i", "the 64-bit plug-in takes"}};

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
    for (const StraightReaders& straight : ReadStraightFromRegistry)
        if (std::strcmp(straight.name, name) == 0 && std::strcmp(value, "0") != 0)
            return line + "0 (not stored: " + straight.readers + " 0; the default " + value +
                   " serves the others; quenlith-settings --set " + name + "=" + value + " stores it)";
    return line + value + " (not stored: the default)";
}

// The library the driver table names for the QNLT codec, or empty.
std::string EnteredCodec() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, winapi::DriverTableKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    std::vector<char> path(4096, '\0');
    DWORD size = DWORD(path.size() - 1);
    DWORD type = 0;
    const LONG result =
        RegQueryValueExA(key, "vidc.qnlt", &type, reinterpret_cast<BYTE*>(path.data()), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? std::string(path.data()) : std::string();
}

int InstallCodec(const std::string& library) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(library, error).lexically_normal();
    if (error || !std::filesystem::is_regular_file(path, error)) {
        std::fprintf(stderr, "quenlith-settings: %s is not a file; the codec was not entered\n",
                     library.c_str());
        return 1;
    }
    if (!winapi::InstallDriver("vidc", "QNLT", path.c_str())) {
        std::fprintf(
            stderr,
            "quenlith-settings: the driver table in %s cannot be written; the codec was not entered\n",
            winapi::RegistryFolder().c_str());
        return 1;
    }
    std::printf("QNLT codec entered in the driver table: %s (registry folder %s)\n", path.c_str(),
                winapi::RegistryFolder().c_str());
    return 0;
}

bool IsNumber(const std::string& text) {
    size_t digits = text.size() > 1 && text[0] == '-' ? 1 : 0;
    if (digits == text.size() || text.size() > 10)
        return false;
    for (; digits < text.size(); ++digits)
        if (text[digits] < '0' || text[digits] > '9')
            return false;
    return true;
}

int Store(QuenlithSettings& settings, const std::vector<std::string>& assignments) {
    for (const std::string& assignment : assignments) {
        const size_t equals = assignment.find('=');
        const std::string name = assignment.substr(0, equals);
        if (equals == std::string::npos || name.empty()) {
            std::fprintf(stderr, "quenlith-settings: --set takes NAME=VALUE, not '%s'\n", assignment.c_str());
            return 2;
        }
        const ORVString* current = settings.Find(name.c_str());
        if (!current) {
            std::fprintf(stderr, "quenlith-settings: %s is not a setting; nothing was stored\n",
                         name.c_str());
            return 1;
        }
        // A number setting takes a number: its readers would take any other text as 0.
        if (IsNumber(current->GetText()) && !IsNumber(assignment.substr(equals + 1))) {
            std::fprintf(stderr, "quenlith-settings: %s takes a number, not '%s'; nothing was stored\n",
                         name.c_str(), assignment.substr(equals + 1).c_str());
            return 2;
        }
    }
    for (const std::string& assignment : assignments) {
        const size_t equals = assignment.find('=');
        settings.SetString(assignment.substr(0, equals).c_str(), assignment.substr(equals + 1).c_str());
    }
    if (!settings.Save()) {
        std::fprintf(stderr, "quenlith-settings: the settings could not be stored in %s\n",
                     winapi::RegistryFolder().c_str());
        return 1;
    }
    for (const std::string& assignment : assignments) {
        const std::string name = assignment.substr(0, assignment.find('='));
        const std::string stored = settings.GetString(name.c_str()).GetText();
        if (!Stored(name.c_str()) || stored != assignment.substr(assignment.find('=') + 1)) {
            std::fprintf(stderr, "quenlith-settings: %s could not be stored in %s\n", name.c_str(),
                         winapi::RegistryFolder().c_str());
            return 1;
        }
        std::printf("%s (stored)\n", Line(name.c_str(), stored.c_str()).c_str());
    }
    LogLine(ORV_LOG_INFO, "QuenlithSettings", "settings stored");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = programshell::SplitOptionValues(
        std::vector<std::string>(argv + 1, argv + argc), {"--set", "--install-codec"});
    std::vector<std::string> names, assignments;
    std::string codec;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(UsageText, stdout);
            return 0;
        }
        if ((arg == "--set" || arg == "--install-codec") && i + 1 < args.size()) {
            (arg == "--set" ? assignments.emplace_back() : codec) = args[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return programshell::RefuseArguments("quenlith-settings",
                                                 "unknown option or missing value: " + arg, UsageText);
        } else {
            names.push_back(arg);
        }
    }
    if (names.size() > 1 || (!names.empty() && (!assignments.empty() || !codec.empty())) ||
        (!assignments.empty() && !codec.empty())) {
        std::fprintf(stderr, "quenlith-settings: one setting name, --set or --install-codec\n\n%s",
                     UsageText);
        return 2;
    }
    if (!codec.empty())
        return InstallCodec(codec);
    QuenlithSettings settings(0);
    if (!assignments.empty())
        return Store(settings, assignments);
    // What the log sends to the debugger about the reading is shown beside the output, never in it.
    winapi::SetDebugOutputHook([](const std::string& text) { std::fputs(text.c_str(), stderr); });
    std::printf("registry folder: %s\n", winapi::RegistryFolder().c_str());
    std::printf("log file: %s\n", winapi::ResolveWindowsPath("C:\\ORVLog.txt").c_str());
    if (!names.empty()) {
        const char* name = names[0].c_str();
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
    const std::string entered = EnteredCodec();
    std::printf("QNLT codec: %s\n",
                entered.empty()
                    ? "not in the driver table (quenlith-settings --install-codec LIBRARY enters it)"
                    : entered.c_str());
    ORVString *name = nullptr, *value = nullptr;
    for (bool more = settings.GetFirst(&name, &value); more; more = settings.GetNext(&name, &value))
        std::printf("%s\n", Line(name->GetText(), value->GetText()).c_str());
    LogLine(ORV_LOG_INFO, "QuenlithSettings", "settings read");
    return 0;
}
