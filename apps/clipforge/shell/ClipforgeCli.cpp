#include "OptionValues.h"
#include "ClipforgeCli.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "CommandLine.h"
#include "ConvertOptions.h"
#include "EndSignals.h"
#include "ProgressLine.h"
#include "QuenlithSettings.h"
#include "RegistryOverlay.h"
#include "winapi/file.h"
#include "winapi/msgbox.h"

namespace clipforge {

namespace {

// Replaces the message-box sink for the run and puts the previous one back afterwards.
class MessageBoxSinkScope {
public:
    explicit MessageBoxSinkScope(winapi::MessageBoxSink sink)
        : m_previous(winapi::SetMessageBoxSink(std::move(sink))) {}
    ~MessageBoxSinkScope() { winapi::SetMessageBoxSink(std::move(m_previous)); }
    MessageBoxSinkScope(const MessageBoxSinkScope&) = delete;
    MessageBoxSinkScope& operator=(const MessageBoxSinkScope&) = delete;

private:
    winapi::MessageBoxSink m_previous;
};

bool IsYesNo(UINT type) {
    return (type & 0xF) == MB_YESNO;
}

// Reads one answer from the terminal, giving up (default answer) on end of input or an end signal.
int AskAtTerminal(const winapi::MessageBoxRequest& request, const programshell::EndSignalWatcher& signals,
                  programshell::ProgressLine& out) {
    out.Note(request.caption + ": " + request.text + " [y/n] ");
    std::string line;
    for (;;) {
        if (signals.Received())
            return winapi::DefaultMessageBoxAnswer(request.type);
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&in, 1, 100);
        if (ready <= 0)
            continue;
        char c = 0;
        const int64_t got = winapi::ReadSome(STDIN_FILENO, &c, 1);
        if (got <= 0)
            return winapi::DefaultMessageBoxAnswer(request.type);
        if (c != '\n') {
            if (line.size() < 64)
                line += c;
            continue;
        }
        if (line == "y" || line == "Y" || line == "yes" || line == "Yes")
            return IDYES;
        if (line == "n" || line == "N" || line == "no" || line == "No")
            return IDNO;
        line.clear();
        out.Note("Please answer y or n: ");
    }
}

winapi::MessageBoxSink MakeMessageBoxSink(QuestionAnswer answer,
                                          const programshell::EndSignalWatcher& signals,
                                          programshell::ProgressLine& out) {
    const bool terminal = isatty(STDIN_FILENO) != 0;
    return [answer, terminal, &signals, &out](const winapi::MessageBoxRequest& request) {
        if (IsYesNo(request.type)) {
            if (answer == QuestionAnswer::Yes)
                return IDYES;
            if (answer == QuestionAnswer::No)
                return IDNO;
            if (terminal)
                return AskAtTerminal(request, signals, out);
        }
        out.Note(request.caption + ": " + request.text + "\n");
        return winapi::DefaultMessageBoxAnswer(request.type);
    };
}

// Writes the options given on the command line into the store the process now reads.
bool ApplyOptions(const CommandLine& line) {
    PanelOptions options;
    LoadPanelOptions(options);
    if (line.removeOption)
        options.removeOption = *line.removeOption;
    if (line.setFrameRate)
        options.setFrameRate = *line.setFrameRate;
    if (line.desiredFrameRate)
        options.desiredFrameRate = *line.desiredFrameRate;
    if (line.outputFolder)
        options.outputFolder = *line.outputFolder;
    if (line.useQuenlithForSD)
        options.useQuenlithForSD = *line.useQuenlithForSD;
    if (line.useHalfSizeProxy)
        options.useHalfSizeProxy = *line.useHalfSizeProxy;
    bool ok = SaveConverterOptions(options);
    if (line.selfContained || line.native) {
        // The shared settings are read as one set (a store without the whole set reads as the
        // defaults), so the set is written whole, as the codec's configuration writes it.
        QuenlithSettings settings(0);
        if (line.selfContained)
            settings.SetSelfContainedAvi(*line.selfContained);
        if (line.native)
            settings.SetNative(*line.native);
        ok = settings.Save() && ok;
    }
    return ok;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// The log without the window's prompts to click Start and Close, which a command-line run has no
// buttons for (the window's log keeps them).
std::string ForTerminal(const std::string& text) {
    return programshell::WithoutPrompts(
        text, {"\n\nClick Start to make Quenlith AVI files\n", " Press Close to exit."});
}

std::string ListingOf(const std::vector<std::string>& paths, size_t from, size_t to) {
    std::string text;
    for (size_t i = from; i < to && i < paths.size(); ++i)
        text += paths[i] + "\r\n";
    return text;
}

// Each opened path starts a new log that lists the whole queue; a command line opening several
// shows every path's log, its queue listing cut to the paths that path added.
std::string OpenedPart(std::string log, const std::vector<std::string>& queued, size_t queuedBefore) {
    if (queuedBefore == 0)
        return log;
    const std::string whole = ListingOf(queued, 0, queued.size());
    const size_t at = log.rfind(whole);
    if (at != std::string::npos)
        log.replace(at, whole.size(), ListingOf(queued, queuedBefore, queued.size()));
    return log;
}

} // namespace

int RunClipforge(const std::vector<std::string>& args, ConversionRunner runner) {
    CommandLine line;
    std::string error;
    if (!ParseCommandLine(args, line, error)) {
        return programshell::RefuseArguments("Clipforge", error, UsageText());
    }
    if (line.help) {
        std::fputs(UsageText(), stdout);
        return ExitAllConverted;
    }
    if (line.paths.empty() && !line.saveOptions && !line.open) {
        return programshell::RefuseArguments("Clipforge", "no path given", UsageText());
    }

    std::unique_ptr<programshell::RegistryOverlay> overlay;
    if (line.HasOverrides()) {
        if (!line.saveOptions) {
            overlay = programshell::RegistryOverlay::Create(error);
            if (!overlay) {
                std::fprintf(stderr, "Clipforge: %s\n", error.c_str());
                return ExitNotAllConverted;
            }
        }
        if (!ApplyOptions(line)) {
            std::fprintf(stderr, "Clipforge: the options could not be written to the registry\n");
            return ExitNotAllConverted;
        }
    }
    if (line.paths.empty() && !line.open)
        return ExitAllConverted;

    // The first end signal stops the run as Stop does; a second one ends the program at once.
    const programshell::EndSignalWatcher signals({}, [&overlay] {
        if (overlay)
            overlay->RemoveNow();
    });
    programshell::ProgressLine out;
    MessageBoxSinkScope boxes(MakeMessageBoxSink(line.answer, signals, out));

    CCardwrightApp app(std::move(runner));
    if (!app.InitInstance()) {
        std::fprintf(stderr, "Clipforge: the program's windows could not be made\n");
        return ExitNotAllConverted;
    }
    app.SetPauseAfterRun(std::chrono::milliseconds(0));
    // Reference AVIs name their source file, and a relative name would only work from this folder.
    LineEndFilter filter;
    size_t queuedBefore = 0;
    std::string shown;
    auto showOpened = [&] {
        // A cancelled open dialog leaves the log as it was.
        const std::string log = app.LogText();
        if (log == shown)
            return;
        shown = log;
        const std::vector<std::string> queued = app.QueuedPaths();
        out.Message(ForTerminal(filter.Feed(OpenedPart(log, queued, queuedBefore))));
        queuedBefore = queued.size();
    };
    for (const std::string& path : line.paths) {
        app.OpenDocumentFile(AbsolutePath(path).c_str());
        showOpened();
    }
    if (line.open) {
        app.OnCommand(IdFileOpen);
        showOpened();
    }
    const bool refused = app.RefusedPaths() > 0;
    if (app.QueuedPaths().empty()) {
        out.Message(filter.Flush());
        out.Note("Clipforge: no MXF file to convert\n");
        return ExitNotAllConverted;
    }

    app.SetLogObserver(
        [&filter, &out](const std::string& text) { out.Message(ForTerminal(filter.Feed(text))); });
    app.SetProgressObserver([&out](const std::string& text, int percent) { out.Show(text, percent); });

    app.OnStart();
    bool stopped = false;
    while (app.IsBusy()) {
        if (signals.Received() && !stopped) {
            stopped = true;
            out.Note("Clipforge: stopping after the current frame\n");
            app.OnStop();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    app.WaitForConversion();
    app.SetLogObserver({});
    app.SetProgressObserver({});
    out.Message(filter.Flush());
    out.Clear();
    const ConvertSummary summary = app.LastSummary();
    // The log's last line counts the clips that failed; what a user reads last is why (the last one
    // that failed, with its file and the system's words).
    if (summary.failed > 0 && !summary.lastFailure.empty())
        out.Note("Clipforge: " +
                 (summary.failed == 1 ? std::string()
                                      : "the last of " + std::to_string(summary.failed) + " failures: ") +
                 summary.lastFailure + "\n");
    return summary.AllConverted() && !refused && !stopped ? ExitAllConverted : ExitNotAllConverted;
}

} // namespace clipforge
