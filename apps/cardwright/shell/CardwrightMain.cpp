// Cardwright: a Quenlith AVI of DVCPRO HD frames (self-contained or reference frames) to P2 clips on
// a card or in a virtual card folder, from the command line. It does what the program's user does:
// open the AVI (the analysis report is printed), set the options, Start, and Stop on Ctrl-C.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CardState.h"
#include "CardwrightWindows.h"
#include "CardWriter.h"
#include "QuenlithSettings.h"
#include "RegistryOverlay.h"
#include "winapi/drives.h"
#include "winapi/msgbox.h"
#include "winapi/outputfile.h"

namespace {

constexpr int ExitWritten = 0;
constexpr int ExitNotWritten = 1;
constexpr int ExitUsage = 2;

const char* const Usage =
    "Usage: Cardwright [OPTIONS] AVI\n"
    "Writes a Quenlith AVI of DVCPRO HD frames (self-contained or reference frames) as P2 clips.\n"
    "\n"
    "  --output-folder=DIR   the Quenlith output folder for this run: virtual cards go to\n"
    "                        DIR/P2Cards/CardNNNN, and DIR keeps the card writer's state\n"
    "  --folder              write to a virtual card folder (the default mode when no card is given)\n"
    "  --card=FOLDER         write to the P2 card mounted at FOLDER (card mode, drive letter P\n"
    "                        unless --drive-letter says otherwise)\n"
    "  --drive-letter=L      the card's drive letter\n"
    "  --card-size=GB        virtual card size: 4, 8, 16 or 32\n"
    "  --reset               start the card's space and clip numbers again\n"
    "  --analyse-only        print the analysis and stop\n"
    "  -h, --help            this text\n"
    "\n"
    "Exit status: 0 when the whole AVI reached the card, 1 otherwise, 2 for a bad command line.\n"
    "Ctrl-C stops the job; the clip being written is removed.\n";

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) {
    g_interrupted = 1;
}

struct Options {
    std::optional<std::string> outputFolder;
    std::optional<std::string> card;
    std::optional<char> driveLetter;
    std::optional<int> cardSize;
    bool folder = false;
    bool reset = false;
    bool analyseOnly = false;
    bool help = false;
    std::vector<std::string> paths;
};

bool Value(const std::string& arg, const char* name, std::string& value) {
    const std::string prefix = std::string(name) + "=";
    if (arg.compare(0, prefix.size(), prefix) != 0)
        return false;
    value = arg.substr(prefix.size());
    return true;
}

bool Parse(const std::vector<std::string>& args, Options& o, std::string& error) {
    for (const std::string& arg : args) {
        std::string v;
        if (arg == "-h" || arg == "--help")
            o.help = true;
        else if (arg == "--folder")
            o.folder = true;
        else if (arg == "--reset")
            o.reset = true;
        else if (arg == "--analyse-only")
            o.analyseOnly = true;
        else if (Value(arg, "--output-folder", v) && !v.empty())
            o.outputFolder = v;
        else if (Value(arg, "--card", v) && !v.empty())
            o.card = v;
        else if (Value(arg, "--drive-letter", v) && v.size() == 1 &&
                 std::isalpha(static_cast<unsigned char>(v[0])))
            o.driveLetter = char(std::tolower(static_cast<unsigned char>(v[0])));
        else if (Value(arg, "--card-size", v) && (v == "4" || v == "8" || v == "16" || v == "32"))
            o.cardSize = std::stoi(v);
        else if (!arg.empty() && arg[0] == '-') {
            error = "unknown or bad option " + arg;
            return false;
        } else
            o.paths.push_back(arg);
    }
    if (o.card && o.folder) {
        error = "--card and --folder exclude each other";
        return false;
    }
    if (!o.help && o.paths.size() != 1) {
        error = "give one AVI";
        return false;
    }
    return true;
}

std::string Plain(std::string text) {
    std::string out;
    for (char c : text)
        if (c != '\r')
            out += c;
    return out;
}

std::string ItemText(HWND dialog, int id) {
    std::string text(65536, '\0');
    text.resize(GetDlgItemTextA(dialog, id, text.data(), int(text.size())));
    return text;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

} // namespace

int main(int argc, char** argv) {
    // A file-size limit then fails the clip's writes like a full disk, with the job's message.
    winapi::IgnoreFileSizeSignal();
    Options o;
    std::string error;
    if (!Parse(std::vector<std::string>(argv + 1, argv + argc), o, error)) {
        std::fprintf(stderr, "Cardwright: %s\n\n%s", error.c_str(), Usage);
        return ExitUsage;
    }
    if (o.help) {
        std::fputs(Usage, stdout);
        return ExitWritten;
    }
    std::unique_ptr<clipforge::RegistryOverlay> overlay;
    if (o.outputFolder) {
        overlay = clipforge::RegistryOverlay::Create(error);
        if (!overlay) {
            std::fprintf(stderr, "Cardwright: %s\n", error.c_str());
            return ExitNotWritten;
        }
        QuenlithSettings settings(0);
        settings.SetOutputFolder(AbsolutePath(*o.outputFolder).c_str());
        if (!settings.Save()) {
            std::fprintf(stderr, "Cardwright: the output folder could not be set\n");
            return ExitNotWritten;
        }
    }
    // Message boxes go to standard error as they come (the default sink). The program's windows do
    // the work: the options dialog takes the options, the main dialog reports and starts, the
    // progress dialog's Stop stops.
    cardwright::CardwrightApp app;
    if (!app.InitInstance()) {
        std::fprintf(stderr, "Cardwright: the program's windows could not be made\n");
        return ExitNotWritten;
    }
    const std::string avi = AbsolutePath(o.paths[0]);
    LoadCardState();
    const bool changeOptions = o.card || o.folder || o.cardSize || o.reset || o.driveLetter;
    // An output folder alone means its virtual cards.
    const bool folderForOutput = !changeOptions && o.outputFolder && CardClipState().P2option == 1;
    const char letter = o.driveLetter ? *o.driveLetter : 'p';
    if (o.card)
        winapi::SetDriveFolder(letter, AbsolutePath(*o.card));
    if (changeOptions || folderForOutput) {
        app.OnCommand(cardwright::IdOptions);
        const HWND options = app.OptionsDialog();
        const bool card = o.card || (!o.folder && !folderForOutput && CardClipState().P2option == 1);
        winapi::ClickControl(GetDlgItem(options, card ? cardwright::IdCardMode : cardwright::IdFolderMode));
        if (o.driveLetter || o.card)
            SetDlgItemTextA(options, cardwright::IdDriveLetter, std::string(1, letter).c_str());
        if (o.cardSize) {
            const int id = *o.cardSize == 32   ? cardwright::IdCard32GB
                           : *o.cardSize == 16 ? cardwright::IdCard16GB
                           : *o.cardSize == 8  ? cardwright::IdCard8GB
                                               : cardwright::IdCard4GB;
            winapi::ClickControl(GetDlgItem(options, id));
        }
        if (o.reset)
            winapi::ClickControl(GetDlgItem(options, cardwright::IdReset));
        winapi::ClickControl(GetDlgItem(options, cardwright::IdOk));
    }
    app.OpenDocumentFile(avi);
    std::fputs(Plain(ItemText(app.PropDialog(), cardwright::IdReport)).c_str(), stdout);
    std::fflush(stdout);
    if (o.analyseOnly)
        return CardAnalysisResult().accepted ? ExitWritten : ExitNotWritten;

    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);

    const bool showProgress = isatty(STDERR_FILENO) != 0;
    SetCardProgressSink([&app, showProgress](const std::string& text, int percent) {
        app.ReportProgress(text, percent);
        if (showProgress) {
            std::fprintf(stderr, "\r\033[K%3d%% %.70s", percent, text.c_str());
            std::fflush(stderr);
        }
    });
    SetCardLogSink([showProgress](const std::string& line) {
        if (showProgress)
            std::fputs("\r\033[K", stderr);
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    });
    winapi::ClickControl(GetDlgItem(app.PropDialog(), cardwright::IdStart));
    if (!CardWriterBusy() && LastCardJobReport().end == CardJobEnd::None)
        return ExitNotWritten;
    bool stopped = false;
    while (app.PollJob()) {
        if (g_interrupted && !stopped) {
            stopped = true;
            std::fputs("\nCardwright: stopping; the clip being written is removed\n", stderr);
            winapi::ClickControl(GetDlgItem(app.ProgressDialog(), cardwright::IdStop));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (showProgress)
        std::fputs("\r\033[K", stderr);
    SetCardProgressSink({});
    SetCardLogSink({});
    const CardJobReport report = LastCardJobReport();
    for (size_t i = 0; i < report.clips.size(); ++i)
        std::printf("Clip %s: %d frames\n", report.clips[i].c_str(), report.clipFrames[i]);
    return report.end == CardJobEnd::Complete ? ExitWritten : ExitNotWritten;
}
