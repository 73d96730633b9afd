// Child programs as the tools start them: their arguments as they are, no shell between; how they
// ended; a stop that kills; a program that is not there; and the signals they start with whatever this
// process has blocked or ignored.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "temp_folder.h"

using programshell::ChildProcess;
using programshell::ChildSetup;

namespace {

// The child's standard output, read to its end, and its exit status (-1: ended by a signal).
std::string RunChild(const std::vector<std::string>& arguments, int* status,
                     int errors = ChildSetup::Nothing) {
    ChildSetup setup;
    setup.arguments = arguments;
    setup.input = ChildSetup::Nothing;
    setup.output = ChildSetup::ToReader;
    setup.errors = errors;
    ChildProcess child;
    EXPECT_EQ(child.Start(setup), 0) << arguments[0];
    std::string out(4096, '\0');
    out.resize(child.Read(out.data(), out.size()));
    *status = child.Finish(false);
    return out;
}

size_t OpenDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST(ChildProcess, ArgumentsReachTheProgramAsTheyAreWithNoShellBetween) {
    int status = -2;
    const std::string said =
        RunChild({"printf", "[%s]", "a b", "$HOME", "*", "; echo x", "'q'", "", "\\n"}, &status);
    EXPECT_EQ(said, "[a b][$HOME][*][; echo x]['q'][][\\n]");
    EXPECT_EQ(status, 0);
}

TEST(ChildProcess, FinishAnswersHowTheProgramEnded) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {
        {{"true"}, 0},
        {{"sh", "-c", "exit 7"}, 7},
        {{"sh", "-c", "exit 255"}, 255},
        {{"sh", "-c", "kill -TERM $$"}, -1}, // ended by a signal: no exit status
    };
    for (const Case& c : cases) {
        int status = -2;
        RunChild(c.arguments, &status);
        EXPECT_EQ(status, c.status) << c.arguments.back();
    }
}

TEST(ChildProcess, StandardStreamsGoWhereTheSetupSays) {
    testtools::TempFolder folder;
    const std::string errorsPath = folder.File("errors.txt");
    const int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(errors, 0);
    int status = -2;
    // Input from nothing: cat ends at once instead of waiting on the test's terminal.
    const std::string said = RunChild({"sh", "-c", "cat; echo out; echo err >&2"}, &status, errors);
    close(errors);
    EXPECT_EQ(said, "out\n");
    EXPECT_EQ(status, 0);
    std::ifstream file(errorsPath);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "err\n");
}

TEST(ChildProcess, AStopKillsTheProgramInItsOwnGroup) {
    ChildSetup setup;
    setup.arguments = {"sleep", "60"};
    setup.ownGroup = true;
    ChildProcess child;
    ASSERT_EQ(child.Start(setup), 0);
    const pid_t pid = child.Id();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(getpgid(pid), pid); // the terminal's Ctrl-C to our group does not reach it
    EXPECT_EQ(child.Finish(true), -1);
    EXPECT_EQ(child.Id(), -1);
    // Waited for: no such process is left, not even a zombie.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, AMissingProgramIsRefusedAtTheStartAndLeavesNothingOpen) {
    const size_t before = OpenDescriptors();
    for (const std::string& program :
         {std::string("quenlith-no-such-program"), std::string("/nonexistent/x")}) {
        ChildSetup setup;
        setup.arguments = {program};
        setup.output = ChildSetup::ToReader;
        ChildProcess child;
        EXPECT_EQ(child.Start(setup), ENOENT) << program;
        EXPECT_EQ(child.Id(), -1);
        char byte;
        EXPECT_EQ(child.Read(&byte, 1), 0u);
        EXPECT_EQ(child.Finish(false), -1);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// A program of the suite blocks its end signals for its watcher, and may ignore SIGPIPE or SIGXFSZ to
// see failed writes: what it starts has nothing blocked, and takes as any program does the signals it
// is told to, while the others stay ignored.
TEST(ChildProcess, TheChildStartsWithNoSignalBlockedAndIgnoresOnlyWhatItKeeps) {
    struct Case {
        std::vector<int> defaults;
        unsigned long long ignored; // of SIGPIPE and SIGXFSZ
    };
    const unsigned long long pipeBit = 1ull << (SIGPIPE - 1), sizeBit = 1ull << (SIGXFSZ - 1);
    const Case cases[] = {{{SIGPIPE, SIGXFSZ}, 0}, {{SIGPIPE}, sizeBit}, {{}, pipeBit | sizeBit}};
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    // Put back at the end even when a case fails.
    const auto pipeBefore = signal(SIGPIPE, SIG_IGN);
    const auto sizeBefore = signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : cases) {
        ChildSetup setup;
        setup.arguments = {"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"};
        setup.output = ChildSetup::ToReader;
        setup.defaultSignals = c.defaults;
        ChildProcess child;
        EXPECT_EQ(child.Start(setup), 0);
        std::string said(4096, '\0');
        said.resize(child.Read(said.data(), said.size()));
        EXPECT_EQ(child.Finish(false), 0) << said;
        std::istringstream lines(said);
        std::string name, mask;
        int seen = 0;
        while (lines >> name >> mask) {
            const unsigned long long bits = std::stoull(mask, nullptr, 16);
            EXPECT_EQ(bits & (name == "SigBlk:" ? ~0ull : pipeBit | sizeBit),
                      name == "SigBlk:" ? 0 : c.ignored)
                << said;
            ++seen;
        }
        EXPECT_EQ(seen, 2) << said;
    }
    signal(SIGXFSZ, sizeBefore);
    signal(SIGPIPE, pipeBefore);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace
