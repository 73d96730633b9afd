// Reads the shared settings key and prints one value (or all of them), so the settings store can be
// looked at from a shell; stores a setting as the configuration dialog stores it; enters the codec in
// the registry's driver table, where programs find it. The log lines the reading writes go to
// standard error, so that standard output holds the settings alone.
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "OptionValues.h"
#include "OrvLog.h"
#include "QuenlithSettings.h"
#include "RegistryValues.h"
#include "winapi/debugout.h"
#include "winapi/drives.h"
#include "winapi/outputfile.h"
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
    "hold shows the value that is in force and says so; a stored value that some reader does not\n"
    "take is shown with what each reader takes.\n"
    "\n"
    "Options:\n"
    "  --set NAME=VALUE         stores the setting as the codec's configuration dialog's OK does,\n"
    "                           with every other setting at the value the settings give it (a\n"
    "                           setting the 64-bit plug-in read as 0 while it was not stored, such\n"
    "                           as Output60i, is then stored at its default); e.g. --set UseProxy=1\n"
    "                           lets QuenlithControl make proxies\n"
    "  --install-codec LIBRARY  enters LIBRARY (build/codec/driver/libQuenlithApex.so) as the QNLT\n"
    "                           codec in the registry's driver table, where the programs find it;\n"
    "                           a file that does not load as a codec driver is refused and the\n"
    "                           entry there is kept\n"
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

// The setting's text as the registry holds it, or nothing when it is not stored.
std::optional<std::string> StoredText(const char* name) {
    char text[1024] = {};
    DWORD size = sizeof text;
    if (RegReadValue(HKEY_CURRENT_USER, text, RegKindText, &size, name) != 0)
        return std::nullopt;
    return std::string(text, std::min<size_t>(size, sizeof text - 1));
}

bool Stored(const char* name) {
    return StoredText(name).has_value();
}

const StraightReaders* StraightReadersOf(const char* name) {
    for (const StraightReaders& straight : ReadStraightFromRegistry)
        if (std::strcmp(straight.name, name) == 0)
            return &straight;
    return nullptr;
}

// The settings whose value is a text rather than a number.
bool IsTextSetting(const char* name) {
    for (const char* text : {"OutputFolder", "ProxyOutputFolder", "ProxyFrameSize"})
        if (std::strcmp(text, name) == 0)
            return true;
    return false;
}

// Why the shared settings take another value than the stored one.
std::string WhySettingsDiffer() {
    if (const std::optional<std::string> legacy = StoredText("strSettings"); legacy && !legacy->empty())
        return "the shared settings take the older packed value \"strSettings\" while \"UseProxy\" is not "
               "stored";
    return "the shared settings read the stored values only while \"UseProxy\" is stored";
}

// "name = value" with what the suite takes: a stored value as it stands, and beside it what each
// reader takes where one takes another value; a missing one as its readers take it. value is the
// text the shared settings hold after their load.
std::string Line(const char* name, const char* value) {
    std::string line = std::string(name) + " = ";
    const std::optional<std::string> stored = StoredText(name);
    const StraightReaders* straight = StraightReadersOf(name);
    const std::optional<std::string> useProxy = StoredText("UseProxy");
    const bool loadsStored = useProxy && !useProxy->empty();
    if (stored) {
        if (*stored == value)
            return line + *stored;
        // What a reader of the shared settings takes: the text, or the number read from it.
        const std::string taken =
            IsTextSetting(name) ? "\"" + std::string(value) + "\"" : std::to_string(std::atoi(value));
        line += *stored + " (stored; ";
        if (straight)
            line += std::string(straight->readers) + " " + std::to_string(RegReadInt(name)) +
                    "; the others take " + taken;
        else
            line += "every reader takes " + taken;
        return line + ", as " + (loadsStored ? "the shared settings take it so" : WhySettingsDiffer()) + ")";
    }
    if (loadsStored && *value == '\0') {
        // Beside a stored "UseProxy" the shared settings take every missing value as an empty text.
        const bool number = !IsTextSetting(name);
        return line + (number ? "0" : "") + " (not stored: every reader takes " +
               (number ? "0" : "an empty text") +
               ", as the shared settings take a value missing beside a stored \"UseProxy\" as empty)";
    }
    if (straight && std::strcmp(value, "0") != 0)
        return line + "0 (not stored: " + straight->readers + " 0; the default " + value +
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
    // Only a library that can serve as the codec replaces what is entered: a wrong path or file
    // would leave every program without its codec.
    std::string why;
    if (error || !winapi::IsDriverLibrary(path.string(), why)) {
        const std::string entered = EnteredCodec();
        std::fprintf(stderr, "quenlith-settings: %s cannot be entered as the QNLT codec: %s; %s\n",
                     library.c_str(), error ? error.message().c_str() : why.c_str(),
                     entered.empty() ? "nothing was entered" : ("the driver table keeps " + entered).c_str());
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
    // The registry and the log past the file-size limit fail with a message rather than ending the program.
    winapi::IgnoreFileSizeSignal();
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
