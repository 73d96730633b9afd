// The Clipforge command line: its flags, the run-only overrides of the stored options, the answers
// to questions, Ctrl-C as Stop, what goes to standard output, and the exit status.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ClipforgeCli.h"
#include "CommandLine.h"
#include "ConvertOptions.h"
#include "EndSignals.h"
#include "QuenlithSettings.h"
#include "shell_support.h"
#include "winapi/msgbox.h"
#include "winapi/registry.h"

using namespace clipforge;
using namespace shelltest;

namespace {
// The program blocks the end signals before any thread starts; so does this test program, before
// main, so that a signal the tests send waits for the run's watcher.
const bool EndSignalsBlockedAtStart = programshell::BlockEndSignals();
} // namespace

TEST(CommandLine, ParsesPathsAndOptions) {
    CommandLine line;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"--remove=ask", "a.MXF", "--set-frame-rate=23.976", "--output-folder=/out",
                                  "--use-quenlith-for-sd=0", "--half-size-proxy=1", "--self-contained=1",
                                  "--native=0", "--yes", "--save-options", "--", "--odd.MXF"},
                                 line, error))
        << error;
    EXPECT_EQ(line.paths, (std::vector<std::string>{"a.MXF", "--odd.MXF"}));
    EXPECT_EQ(line.removeOption, 2);
    EXPECT_EQ(line.setFrameRate, 1);
    EXPECT_EQ(line.desiredFrameRate, "23.976");
    EXPECT_EQ(line.outputFolder, "/out");
    EXPECT_EQ(line.useQuenlithForSD, 0);
    EXPECT_EQ(line.useHalfSizeProxy, 1);
    EXPECT_EQ(line.selfContained, 1);
    EXPECT_EQ(line.native, 0);
    EXPECT_EQ(line.answer, QuestionAnswer::Yes);
    EXPECT_TRUE(line.saveOptions);
    EXPECT_TRUE(line.HasOverrides());

    ASSERT_TRUE(ParseCommandLine({"card", "--set-frame-rate=off", "--remove=never", "--no"}, line, error));
    EXPECT_EQ(line.setFrameRate, 0);
    EXPECT_FALSE(line.desiredFrameRate);
    EXPECT_EQ(line.removeOption, 1);
    EXPECT_EQ(line.answer, QuestionAnswer::No);

    // A value as the next argument is the same as after "=".
    ASSERT_TRUE(ParseCommandLine({"--remove", "never", "card", "--output-folder", "/out", "--native", "1"},
                                 line, error))
        << error;
    EXPECT_EQ(line.paths, (std::vector<std::string>{"card"}));
    EXPECT_EQ(line.removeOption, 1);
    EXPECT_EQ(line.outputFolder, "/out");
    EXPECT_EQ(line.native, 1);

    ASSERT_TRUE(ParseCommandLine({"card"}, line, error));
    EXPECT_FALSE(line.HasOverrides());
    EXPECT_EQ(line.answer, QuestionAnswer::Ask);
}

TEST(CommandLine, RefusesBadFlags) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--remove=sometimes"},
                                          {"--remove"},
                                          {"--set-frame-rate=fast"},
                                          {"--set-frame-rate=0"},
                                          {"--set-frame-rate=-25"},
                                          {"--set-frame-rate=nan"},
                                          {"--native=2"},
                                          {"--self-contained=yes"},
                                          {"--half-size-proxy"},
                                          {"--yes", "--no"},
                                          {"--frobnicate"},
                                          {"--yes=1"}}) {
        CommandLine line;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(args, line, error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

TEST(LineEndFilter, TurnsPairsIntoNewlinesAcrossPieces) {
    LineEndFilter filter;
    std::string out = filter.Feed("a\r\nb\r");
    out += filter.Feed("\nc\r");
    out += filter.Feed("d\r");
    out += filter.Flush();
    EXPECT_EQ(out, "a\nb\nc\rd\r");
}

namespace {

struct RunResult {
    int status = -1;
    std::string out;
};

struct Cli : testing::Test {
    ShellEnvironment environment;
    TempFolder files;

    RunResult Run(const std::vector<std::string>& args, ConversionRunner runner) {
        RunResult r;
        testing::internal::CaptureStdout();
        r.status = RunClipforge(args, std::move(runner));
        r.out = testing::internal::GetCapturedStdout();
        return r;
    }
};

ConversionRunner Returning(ConvertSummary summary, std::vector<std::string>* paths = nullptr) {
    return [summary, paths](int count, const char* const* list, ConverterHost& host) {
        if (paths)
            paths->assign(list, list + count);
        host.AppendLog("Orvane Clipforge 3.8.0 - Converts MXF to AVI\r\n");
        host.AppendLog("Normal termination. Press Close to exit.\r\n");
        return summary;
    };
}

} // namespace

// The paths are queued as if dropped; the log reaches standard output with "\n" line ends and
// without the window's prompts to click Start and Close; the exit status follows the run's summary.
TEST_F(Cli, QueuesThePathsAndReportsTheRun) {
    const std::string clip = files.Touch("CARD/CONTENTS/VIDEO/0001AA.MXF");
    const std::string loose = files.Touch("other/b.mxf");
    std::vector<std::string> seen;
    RunResult r = Run({files.File("CARD"), loose}, Returning({}, &seen));
    EXPECT_EQ(r.status, ExitAllConverted);
    EXPECT_EQ(seen, (std::vector<std::string>{clip, loose}));
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    EXPECT_NE(r.out.find(clip + "\n"), std::string::npos);
    EXPECT_NE(r.out.find("Orvane Clipforge 3.8.0 - Converts MXF to AVI\nNormal termination.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Press Close"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Click Start"), std::string::npos) << r.out;

    // Relative paths are queued as absolute ones: reference AVIs name their source files.
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(files.Path() / "other");
    r = Run({"./b.mxf", "../CARD/"}, Returning({}, &seen));
    std::filesystem::current_path(here);
    EXPECT_EQ(r.status, ExitAllConverted);
    EXPECT_EQ(seen, (std::vector<std::string>{loose, clip}));

    struct Case {
        ConvertSummary summary;
        int status;
    };
    ConvertSummary failed, skipped, stopped, aborted, silent, secondName;
    failed.failed = 1;
    skipped.skipped = 1;
    stopped.stopped = true;
    aborted.runAborted = true;
    silent.silentOutsideCard = 1;
    secondName.secondNames = 1;
    for (const Case& c : {Case{failed, 1}, Case{skipped, 1}, Case{stopped, 1}, Case{aborted, 1},
                          Case{silent, 1}, Case{secondName, 0}})
        EXPECT_EQ(Run({loose}, Returning(c.summary)).status, c.status);
}

// Each path given starts the window's log anew; the command line shows every one of them, each
// listing the clips it queued.
TEST_F(Cli, EveryFolderGivenShowsItsAddFolder) {
    const std::string first = files.Touch("A/CONTENTS/VIDEO/0001AA.MXF");
    const std::string second = files.Touch("B/CONTENTS/VIDEO/0001AA.MXF");
    const std::string loose = files.Touch("other/b.mxf");
    std::vector<std::string> seen;
    const RunResult r = Run({files.File("A"), files.File("B"), loose}, Returning({}, &seen));
    EXPECT_EQ(r.status, ExitAllConverted);
    EXPECT_EQ(seen, (std::vector<std::string>{first, second, loose}));
    const std::string expected = "Add Folder " + files.File("A") + "\n" + first + "\nAdd Folder " +
                                 files.File("B") + "\n" + second + "\n" + loose + "\nOrvane Clipforge 3.8.0";
    EXPECT_EQ(r.out.rfind(expected, 0), 0u) << r.out;
}

TEST_F(Cli, UsageErrorsAndHelp) {
    EXPECT_EQ(Run({}, Returning({})).status, ExitUsage);
    EXPECT_EQ(Run({"--remove=maybe", "a.MXF"}, Returning({})).status, ExitUsage);
    RunResult help = Run({"--help"}, Returning({}));
    EXPECT_EQ(help.status, ExitAllConverted);
    EXPECT_NE(help.out.find("Usage: Clipforge"), std::string::npos);
}

// --open runs File > Open: the file the open dialog answers (named by the environment from a shell)
// is queued besides the paths; a cancelled dialog adds nothing.
TEST_F(Cli, OpenQueuesTheFileTheOpenDialogAnswers) {
    const std::string chosen = files.Touch("picked/c.MXF");
    const std::string loose = files.Touch("other/b.mxf");
    std::vector<std::string> seen;
    setenv("QUENLITH_OPEN_FILE", chosen.c_str(), 1);
    RunResult r = Run({"--open"}, Returning({}, &seen));
    EXPECT_EQ(r.status, ExitAllConverted);
    EXPECT_EQ(seen, (std::vector<std::string>{chosen}));
    r = Run({loose, "--open"}, Returning({}, &seen));
    EXPECT_EQ(seen, (std::vector<std::string>{loose, chosen}));
    unsetenv("QUENLITH_OPEN_FILE");
    seen.clear();
    r = Run({"--open"}, Returning({}, &seen));
    EXPECT_EQ(r.status, ExitNotAllConverted);
    EXPECT_TRUE(seen.empty());
}

// A folder with no MXF file leaves nothing to convert: not a success.
TEST_F(Cli, NothingToConvertIsNotASuccess) {
    files.Touch("empty/readme.txt");
    int calls = 0;
    RunResult r = Run({files.File("empty")}, [&calls](int, const char* const*, ConverterHost&) {
        ++calls;
        return ConvertSummary{};
    });
    EXPECT_EQ(r.status, ExitNotAllConverted);
    EXPECT_EQ(calls, 0);
}

// Flags override the stored options and shared settings for the run only; the store keeps its
// values. With --save-options they are stored.
TEST_F(Cli, FlagsOverrideTheStoreForOneRun) {
    PanelOptions stored;
    stored.removeOption = 1;
    stored.outputFolder = "/stored";
    ASSERT_TRUE(SaveConverterOptions(stored));
    {
        QuenlithSettings shared(0);
        shared.SetSelfContainedAvi(0);
        shared.SetMaxQuality(0);
        ASSERT_TRUE(shared.Save());
    }
    const std::string clip = files.Touch("a.MXF");

    PanelOptions during;
    int selfContained = -1, native = -1, maxQuality = -1;
    auto observe = [&](int, const char* const*, ConverterHost&) {
        during = PanelOptions{};
        LoadPanelOptions(during);
        // Read as the worker reads them.
        QuenlithSettings shared(0);
        selfContained = shared.GetSelfContainedAvi();
        native = shared.GetNative();
        maxQuality = shared.GetMaxQuality();
        return ConvertSummary{};
    };
    const std::string registryBefore = winapi::RegistryFolder();
    EXPECT_EQ(Run({"--remove=ask", "--set-frame-rate=25", "--output-folder=/run", "--half-size-proxy=1",
                   "--self-contained=1", "--native=1", clip},
                  observe)
                  .status,
              0);
    EXPECT_EQ(during.removeOption, 2);
    EXPECT_EQ(during.setFrameRate, 1);
    EXPECT_EQ(during.desiredFrameRate, "25");
    EXPECT_EQ(during.outputFolder, "/run");
    EXPECT_EQ(during.useHalfSizeProxy, 1);
    EXPECT_EQ(during.useQuenlithForSD, 1);
    EXPECT_EQ(selfContained, 1);
    EXPECT_EQ(native, 1);
    EXPECT_EQ(maxQuality, 0); // the rest of the shared set as stored

    EXPECT_EQ(winapi::RegistryFolder(), registryBefore);
    PanelOptions after;
    LoadPanelOptions(after);
    EXPECT_EQ(after, stored);
    EXPECT_EQ(QuenlithSettings(0).GetSelfContainedAvi(), 0);

    // Without flags the run sees the store as it is.
    EXPECT_EQ(Run({clip}, observe).status, 0);
    EXPECT_EQ(during, stored);

    EXPECT_EQ(Run({"--remove=always", "--self-contained=1", "--save-options", clip}, observe).status, 0);
    LoadPanelOptions(after);
    EXPECT_EQ(after.removeOption, 0);
    EXPECT_EQ(after.outputFolder, "/stored");
    EXPECT_EQ(QuenlithSettings(0).GetSelfContainedAvi(), 1);
    EXPECT_EQ(QuenlithSettings(0).GetMaxQuality(), 0);
}

// Questions get the answer of --yes or --no; without either (and no terminal) the box's default.
TEST_F(Cli, QuestionsAreAnsweredByTheFlags) {
    const std::string clip = files.Touch("a.MXF");
    int answer = 0;
    auto ask = [&answer](int, const char* const*, ConverterHost&) {
        answer = MessageBoxA(nullptr, "Remove 2:3:3:2 pulldown?", "Clipforge", MB_YESNO | MB_ICONQUESTION);
        return ConvertSummary{};
    };
    EXPECT_EQ(Run({"--yes", clip}, ask).status, 0);
    EXPECT_EQ(answer, IDYES);
    EXPECT_EQ(Run({"--no", clip}, ask).status, 0);
    EXPECT_EQ(answer, IDNO);
    if (!isatty(STDIN_FILENO)) {
        EXPECT_EQ(Run({clip}, ask).status, 0);
        EXPECT_EQ(answer, winapi::DefaultMessageBoxAnswer(MB_YESNO | MB_ICONQUESTION));
    }
    // The program's own sink is put back afterwards.
    EXPECT_TRUE(environment.Boxes().empty());
    MessageBoxA(nullptr, "after", "x", MB_OK);
    EXPECT_EQ(environment.Boxes().size(), 1u);
}

// Each end signal acts as Stop: the worker sees the stop flag and the run does not count as
// converted. Afterwards no watcher takes them any more: a signal sent then stays pending.
TEST_F(Cli, EndSignalsStopTheRun) {
    ASSERT_TRUE(EndSignalsBlockedAtStart);
    const std::string clip = files.Touch("a.MXF");
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        bool sawStop = false;
        auto interrupted = [&sawStop, signal](int, const char* const*, ConverterHost& host) {
            kill(getpid(), signal);
            for (int i = 0; i < 5000 && !host.StopRequested(); ++i)
                usleep(1000);
            sawStop = host.StopRequested();
            ConvertSummary s;
            s.stopped = sawStop;
            return s;
        };
        EXPECT_EQ(Run({clip}, interrupted).status, ExitNotAllConverted);
        EXPECT_TRUE(sawStop);
    }
    kill(getpid(), SIGHUP);
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGHUP), 1);
    // Taken here, so the test leaves nothing pending behind.
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    int taken = 0;
    EXPECT_EQ(sigwait(&hup, &taken), 0);
}
