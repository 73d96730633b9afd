// Cardwright: a Quenlith AVI of DVCPRO HD frames (self-contained or reference frames) to P2 clips on
// a card or in a virtual card folder, from the command line. It does what the program's user does,
// through the card writer's core: the options are taken, the AVI is analysed (the report is
// printed), the job starts, and an end signal (Ctrl-C, SIGTERM, SIGHUP) stops it as Stop does.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AviReader.h"
#include "CardState.h"
#include "CardWriter.h"
#include "EndSignals.h"
#include "OptionValues.h"
#include "Engine.h"
#include "ProgressLine.h"
#include "RegistryOverlay.h"
#include "winapi/drives.h"
#include "winapi/file.h"
#include "winapi/msgbox.h"
#include "winapi/outputfile.h"

namespace {

namespace fs = std::filesystem;

constexpr int ExitWritten = 0;
constexpr int ExitNotWritten = 1;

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
    "  --analyse-only        print the analysis and stop; nothing is written\n"
    "  -h, --help            this text\n"
    "--name=VALUE and --name VALUE are the same.\n"
    "\n"
    "Exit status: 0 when the whole AVI reached the card, 1 otherwise, 2 for a bad command line.\n"
    "Ctrl-C, SIGTERM and SIGHUP stop the job; the clip being written is removed.\n";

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
    for (const std::string& arg : programshell::JoinOptionValues(
             args, {"--output-folder", "--card", "--drive-letter", "--card-size"})) {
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

// The report as the terminal wants it: lines end in '\n' alone, and without the prompt to click
// Start, which a command-line run has no button for (the window's report keeps it).
std::string Plain(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r')
            out += c;
    return programshell::WithoutPrompts(out, {"Click Start to make P2 files\n"});
}

// The run's message boxes as notes of their own line, never run together with the progress line.
class MessageBoxesAsNotes {
public:
    explicit MessageBoxesAsNotes(programshell::ProgressLine& out)
        : m_previous(winapi::SetMessageBoxSink([&out](const winapi::MessageBoxRequest& request) {
              // The boxes' texts end their lines the window's way ("\r\n", often one at the end): a
              // note is its lines, each ended once, with no blank one behind it.
              std::string text = Plain(request.text);
              while (!text.empty() && text.back() == '\n')
                  text.pop_back();
              out.Note(request.caption + ": " + text + "\n");
              return winapi::DefaultMessageBoxAnswer(request.type);
          })) {}
    ~MessageBoxesAsNotes() { winapi::SetMessageBoxSink(std::move(m_previous)); }
    MessageBoxesAsNotes(const MessageBoxesAsNotes&) = delete;
    MessageBoxesAsNotes& operator=(const MessageBoxesAsNotes&) = delete;

private:
    winapi::MessageBoxSink m_previous;
};

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// The video of the AVI just opened is plain DV, by its handler or (without one) its compression.
bool IsDvAvi() {
    const AviVideoDescription& video = AviVideo();
    std::string code = video.fccHandler[0] ? video.fccHandler : video.compression;
    for (char& c : code)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return code == "DVSD";
}

// The output folder (and the folders above it) a run made: a run that writes no clip leaves none of
// them behind, nor the state file it put there. Only what is empty then goes.
class MadeOutputFolder {
public:
    MadeOutputFolder() = default;
    ~MadeOutputFolder() {
        if (m_made.empty() || !LastCardJobReport().clips.empty())
            return;
        std::error_code ignored;
        fs::remove(fs::path(m_made.front()) / "P2Stat.txt", ignored);
        for (const std::string& folder : m_made)
            if (!fs::remove(folder, ignored))
                break;
    }
    MadeOutputFolder(const MadeOutputFolder&) = delete;
    MadeOutputFolder& operator=(const MadeOutputFolder&) = delete;

    // Makes folder and what is missing above it, noting what it made (the deepest first).
    bool Make(const std::string& folder, std::error_code& ec) {
        std::vector<std::string> missing;
        for (fs::path at = folder; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
            missing.push_back(at.string());
            if (at == at.parent_path())
                break;
        }
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder, ec))
            return false;
        m_made = std::move(missing);
        return true;
    }

private:
    std::vector<std::string> m_made;
};

int Refuse(const std::string& text) {
    std::fprintf(stderr, "Cardwright: %s\n", text.c_str());
    return ExitNotWritten;
}

// The size radio the stored card size shows, as the options dialog rounds it.
int StoredCardSizeGB() {
    const int gb = (CardClipState().maxSpace + 512) / 1024;
    return gb == 8 || gb == 16 || gb == 32 ? gb : 4;
}

// The options of this run as the options dialog's OK takes them: card mode only with --card, the
// virtual card folders otherwise.
CardOptionsChoice ChoiceOf(const Options& o) {
    const ClipState& s = CardClipState();
    CardOptionsChoice choice;
    choice.P2option = o.card ? 1 : 0;
    choice.driveLetter = o.driveLetter ? *o.driveLetter : o.card ? 'p' : s.DriveLetter;
    choice.cardSizeGB = o.cardSize ? *o.cardSize : StoredCardSizeGB();
    choice.reset = o.reset;
    return choice;
}

// Runs the job the analysis accepted until it ends or an end signal stops it.
int RunJob(const programshell::RegistryOverlay* overlay, programshell::ProgressLine& progress) {
    // The first end signal stops the job as Stop does; a second one ends the program at once.
    const programshell::EndSignalWatcher signals({}, [overlay] {
        if (overlay)
            overlay->RemoveNow();
    });
    SetCardProgressSink([&progress](const std::string& text, int percent) { progress.Show(text, percent); });
    SetCardLogSink([&progress](const std::string& line) { progress.Message(line + "\n"); });
    if (!StartJob()) {
        SetCardProgressSink({});
        SetCardLogSink({});
        return ExitNotWritten;
    }
    bool stopped = false;
    while (CardWriterBusy()) {
        if (signals.Received() && !stopped) {
            stopped = true;
            progress.Note("Cardwright: stopping; the clip being written is removed\n");
            RequestCardStop();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    WaitForCardJob();
    progress.Clear();
    SetCardProgressSink({});
    SetCardLogSink({});
    const CardJobReport report = LastCardJobReport();
    for (size_t i = 0; i < report.clips.size(); ++i)
        progress.Message("Clip " + report.clips[i] + ": " + std::to_string(report.clipFrames[i]) +
                         " frames\n");
    // The card folder as it is on the disk: the mounted card's, or the virtual card the job filled.
    if (!report.clips.empty())
        progress.Message("Card folder: " + CardRoot() + "\n");
    return report.end == CardJobEnd::Complete ? ExitWritten : ExitNotWritten;
}

int Run(const Options& o) {
    // The input first: a name that is not there, or not a file, is said as such.
    const std::string avi = AbsolutePath(o.paths[0]);
    std::error_code ec;
    const fs::file_status input = fs::status(avi, ec);
    if (!fs::exists(input))
        return Refuse("no such file: " + avi);
    if (!fs::is_regular_file(input))
        return Refuse("not a regular file: " + avi);
    // What the card cannot take is said as such, before anything is written: a DV AVI, and sound
    // other than the card's (which the analysis would only call no AVI).
    DWORD frames = 0;
    int second = 0;
    const int opened = AviOpen(avi.c_str(), frames, second);
    const bool dv = IsDvAvi();
    AviClose();
    if (dv && (!o.analyseOnly || opened != AviOpenOk))
        return Refuse(avi + " is a DV (dvsd) AVI; Cardwright writes only Quenlith AVIs of DVCPRO HD frames");
    if (opened == AviOpenUnsupportedSound)
        return Refuse(avi + ": " + AviOpenResultText(opened) + ", the only sound a P2 card takes");

    // A run given its own output folder keeps whatever the libraries store in a private copy of the
    // registry, so it leaves the user's settings as they were.
    std::unique_ptr<programshell::RegistryOverlay> overlay;
    std::string error;
    if (o.outputFolder) {
        overlay = programshell::RegistryOverlay::Create(error);
        if (!overlay)
            return Refuse(error);
    }
    // The run's output folder is read or given once and held: the settings are not read again (each
    // read opens and locks the registry for every value) nor all written back for one folder.
    HoldCardOutputFolder(o.outputFolder ? AbsolutePath(*o.outputFolder) : CardOutputFolder());

    // The output folder keeps the card writer's state in both modes. A job makes it when it is
    // missing; a look at the AVI only names it and works on the state in memory.
    const std::string output = CardOutputFolder();
    const bool outputThere = !output.empty() && fs::is_directory(output, ec);
    MadeOutputFolder made;
    if (output.empty() && !o.analyseOnly)
        return Refuse("no output folder: give --output-folder=DIR (the card writer keeps its state there)");
    if (!outputThere && !output.empty()) {
        if (o.analyseOnly) {
            std::fprintf(stderr, "Cardwright: the output folder %s does not exist; a job would make it\n",
                         output.c_str());
        } else {
            if (!made.Make(output, ec))
                return Refuse("the output folder " + output + " cannot be made: " + ec.message());
            std::fprintf(stderr, "Cardwright: made the output folder %s\n", output.c_str());
        }
    }
    if (outputThere || !o.analyseOnly)
        LoadCardState();
    // The options hold in memory for the analysis; they are stored only when a job starts, so a
    // refused AVI or a look changes nothing.
    KeepCardStateInMemory(true);
    const CardOptionsChoice choice = ChoiceOf(o);
    if (o.card)
        winapi::SetDriveFolder(choice.driveLetter, AbsolutePath(*o.card));
    ApplyCardOptions(choice);

    programshell::ProgressLine out;
    const MessageBoxesAsNotes boxes(out);
    StartHDEngine();
    out.Message(Plain(AnalyseCardAvi(avi)));
    const CardAnalysis& analysis = CardAnalysisResult();
    if (o.analyseOnly)
        return analysis.accepted ? ExitWritten : ExitNotWritten;
    // The job's refusal would name a format; a file that is no AVI, or ends before its frames, has none.
    if (opened == AviOpenNotAvi || opened == AviOpenNoMovi)
        return Refuse(
            avi + (opened == AviOpenNotAvi ? " is not an AVI file (" : " is not a whole AVI file (") +
            AviOpenResultText(opened) + "); Cardwright writes only Quenlith AVIs of DVCPRO HD frames");
    KeepCardStateInMemory(false);
    if (analysis.accepted && !SaveCardState())
        return Refuse("the card writer's state could not be written to " +
                      winapi::JoinPath(output, "P2Stat.txt"));
    return RunJob(overlay.get(), out);
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread inherits the mask and one watcher takes them.
    programshell::BlockEndSignals();
    // A file-size limit then fails the clip's writes like a full disk, with the job's message.
    winapi::IgnoreFileSizeSignal();
    Options o;
    std::string error;
    if (!Parse(std::vector<std::string>(argv + 1, argv + argc), o, error)) {
        return programshell::RefuseArguments("Cardwright", error, Usage);
    }
    if (o.help) {
        std::fputs(Usage, stdout);
        return ExitWritten;
    }
    return Run(o);
}
