// scripts/run and scripts/test as a user starts them: each is copied into a tree of its own whose
// install and build steps (and, for the sample run, programs) are stand-ins that leave a mark, so a
// test sees whether a wrong argument was refused before anything slow began, and how a run ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "oracle_skip.h"
#include "temp_folder.h"
#include "test_tools.h"

namespace {

namespace fs = std::filesystem;
using testtools::Quote;
using testtools::RunCommand;

void WriteScript(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/usr/bin/env bash\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

class Scripts : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Dir() / "scripts");
        for (const char* script : {"run", "test"})
            fs::copy_file(fs::path(ORV_SCRIPTS_DIR) / script, Dir() / "scripts" / script);
        // The stand-ins record that they were reached and stop the script there.
        WriteScript(Dir() / "scripts" / "install-deps",
                    "echo install >> \"$(dirname \"$0\")/../reached\"\nexit 1\n");
        WriteScript(Dir() / "scripts" / "build", "echo build >> \"$(dirname \"$0\")/../reached\"\nexit 1\n");
    }
    // The script's standard output and error together, and its status.
    std::string Run(const std::string& script, const std::string& args, int& status) {
        return RunCommand("cd " + Quote(tree.Path().string()) + " && bash scripts/" + script + " " + args +
                              " </dev/null 2>&1",
                          &status);
    }
    bool Reached() const { return fs::exists(tree.Path() / "reached"); }
    fs::path Dir() const { return tree.Path(); }

    testtools::TempFolder tree;
};

struct Refusal {
    const char* script;
    const char* args;
    const char* says;
};

TEST_F(Scripts, AWrongArgumentIsRefusedBeforeAnythingIsInstalledOrBuilt) {
    const Refusal cases[] = {
        {"test", "--bogus", "scripts/test: unknown argument '--bogus'"},
        {"test", "--sanitize --tsan", "scripts/test: one option at most"},
        {"test", "sanitize", "scripts/test: unknown argument 'sanitize'"},
        {"run", "--bogus", "scripts/run: unknown option '--bogus'"},
        {"run", "--self-contained", "scripts/run: --self-contained needs a value"},
        {"run", "--self-contained card", "scripts/run: --self-contained takes 0 or 1, not 'card'"},
        {"run", "--remove=sometimes card",
         "scripts/run: --remove takes always, never or ask, not 'sometimes'"},
        {"run", "--output-folder=avi", "scripts/run: the sample run does not take --output-folder"},
        {"run", "--output-folder avi", "scripts/run: the sample run does not take --output-folder"},
        {"run", "--remove=never", "scripts/run: the sample run takes only --remove=always"},
        {"run", "--remove ask", "scripts/run: the sample run takes only --remove=always"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " " + c.args);
        int status = -1;
        const std::string out = Run(c.script, c.args, status);
        EXPECT_EQ(status, 2) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_FALSE(Reached()) << out;
    }
}

TEST_F(Scripts, TestHelpGivesUsageAndBuildsNothing) {
    int status = -1;
    const std::string out = Run("test", "--help", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.rfind("Usage: scripts/test [--sanitize | --tsan]\n", 0), 0u) << out;
    EXPECT_FALSE(Reached());
}

TEST_F(Scripts, RightArgumentsGoOnToTheInstall) {
    const std::pair<const char*, const char*> cases[] = {
        {"test", ""},
        {"test", "--tsan"},
        {"run", ""},
        {"run", "--self-contained 1 --half-size-proxy=1 --yes"},
        {"run", "--remove never --output-folder avi card"},
        {"run", "-- --card-named-with-a-dash"},
    };
    for (const auto& [script, args] : cases) {
        SCOPED_TRACE(std::string(script) + " " + args);
        fs::remove(Dir() / "reached");
        int status = -1;
        const std::string out = Run(script, args, status);
        EXPECT_NE(status, 2) << out;
        EXPECT_TRUE(Reached()) << out;
    }
}

// The sample run with every program failing: each step's failure is reported and the run still ends
// with its summary, where a missing file once ended the script in step 2 without one.
TEST_F(Scripts, ASampleRunWhoseProgramsAllFailEndsWithItsSummary) {
    if (!testtools::HaveTool("ffprobe") || !testtools::HaveTool("ffmpeg"))
        ORV_ORACLE_MISSING() << "ffprobe and ffmpeg are not on PATH";
    WriteScript(Dir() / "scripts" / "install-deps", "exit 0\n");
    WriteScript(Dir() / "scripts" / "build", "exit 0\n");
    for (const char* program :
         {"apps/clipforge/shell/Clipforge", "apps/cardwright/shell/Cardwright", "tools/make-sample-card",
          "tools/avi-first-frame", "tools/quenlith-render", "tools/quenlith-host32"})
        WriteScript(Dir() / "build" / program, "echo \"$(basename \"$0\") failed\" >&2\nexit 1\n");
    int status = -1;
    const std::string out = Run("run", "--self-contained=1", status);
    EXPECT_EQ(status, 1) << out;
    const size_t summary = out.find("The run FAILED:\n");
    ASSERT_NE(summary, std::string::npos) << out;
    for (const char* failure :
         {"make-sample-card did not write the sample card",
          "Clipforge did not convert every clip of the sample card", "the round trip could not start",
          "quenlith-render did not render", "quenlith-host32 could not open"})
        EXPECT_NE(out.find(failure, summary), std::string::npos) << failure << "\n" << out;
}

// An end signal in the middle of the sample run ends it with a line saying so and the summary.
TEST_F(Scripts, ASampleRunEndedBySigtermSaysSo) {
    WriteScript(Dir() / "scripts" / "install-deps", "exit 0\n");
    WriteScript(Dir() / "scripts" / "build", "exit 0\n");
    // The card maker sends the run its end signal, as a user's kill would arrive during a step.
    WriteScript(Dir() / "build" / "tools" / "make-sample-card", "kill -TERM $PPID\nexit 1\n");
    for (const char* program : {"apps/clipforge/shell/Clipforge", "apps/cardwright/shell/Cardwright"})
        WriteScript(Dir() / "build" / program, "exit 1\n");
    int status = -1;
    const std::string out = Run("run", "", status);
    EXPECT_EQ(status, 143) << out;
    EXPECT_NE(out.find("scripts/run: ended by SIGTERM during the sample run"), std::string::npos) << out;
    EXPECT_NE(out.find("The run FAILED:\n"), std::string::npos) << out;
    EXPECT_NE(out.find("the run ended in step 1 (make-sample-card)"), std::string::npos) << out;
}

// The install or the build failing ends the run as a failed step does: its last lines name it.
TEST_F(Scripts, AFailedInstallOrBuildIsTheRunsFailure) {
    const std::pair<const char*, const char*> cases[] = {
        {"exit 1\n", "the run ended in the install (scripts/install-deps) (status 1)"},
        {"exit 0\n", "the run ended in the build (scripts/build --programs) (status 1)"},
    };
    for (const auto& [install, says] : cases) {
        SCOPED_TRACE(says);
        WriteScript(Dir() / "scripts" / "install-deps", install);
        int status = -1;
        const std::string out = Run("run", "", status);
        EXPECT_EQ(status, 1) << out;
        const size_t summary = out.find("The run FAILED:\n");
        ASSERT_NE(summary, std::string::npos) << out;
        EXPECT_NE(out.find(says, summary), std::string::npos) << out;
    }
}

// An end signal during a long build ends the build (the compilers it started too) and the run at
// once, with the run's failure lines; the script does not wait for the build to end by itself.
TEST_F(Scripts, AnEndSignalDuringTheBuildStopsTheBuild) {
    WriteScript(Dir() / "scripts" / "install-deps", "exit 0\n");
    // A build whose compiler would run for ten minutes: it leaves its pid where the test finds it.
    WriteScript(Dir() / "scripts" / "build", "sleep 600 &\necho $! > \"$(dirname \"$0\")/../compiler\"\n"
                                             "echo build >> \"$(dirname \"$0\")/../reached\"\nwait\n");
    const std::pair<int, const char*> cases[] = {
        {SIGTERM, "scripts/run: ended by SIGTERM during the install and build"},
        {SIGINT, "scripts/run: interrupted during the install and build"},
    };
    for (const auto& [signal, says] : cases) {
        SCOPED_TRACE(says);
        fs::remove(Dir() / "reached");
        fs::remove(Dir() / "compiler");
        const std::string errors = (Dir() / "errors").string();
        const pid_t run =
            testtools::StartProgram("/bin/bash", {(Dir() / "scripts" / "run").string()}, errors);
        ASSERT_GT(run, 0);
        const bool building = testtools::WaitFor([&] { return Reached() && fs::exists(Dir() / "compiler"); },
                                                 std::chrono::seconds(120));
        kill(run, signal);
        int status = 0;
        const bool ended = testtools::WaitFor([&] { return waitpid(run, &status, WNOHANG) == run; },
                                              std::chrono::seconds(60));
        pid_t compiler = 0;
        std::ifstream(Dir() / "compiler") >> compiler;
        // Whatever the outcome, nothing of the test is left running.
        const bool compilerEnded =
            compiler > 0 && testtools::WaitFor(
                                [&] {
                                    std::ifstream stat("/proc/" + std::to_string(compiler) + "/stat");
                                    std::string pid, name, state;
                                    return !(stat >> pid >> name >> state) || state == "Z";
                                },
                                std::chrono::seconds(10));
        if (!ended) {
            kill(run, SIGKILL);
            waitpid(run, &status, 0);
        }
        if (compiler > 0 && !compilerEnded)
            kill(compiler, SIGKILL);
        std::string said;
        std::getline(std::ifstream(errors), said, '\0');
        ASSERT_TRUE(building) << said;
        EXPECT_TRUE(ended) << said;
        EXPECT_TRUE(compilerEnded) << said;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << said;
        EXPECT_NE(said.find(says), std::string::npos) << said;
        const size_t summary = said.find("The run FAILED:\n");
        ASSERT_NE(summary, std::string::npos) << said;
        EXPECT_NE(said.find("the run ended in the build (scripts/build --programs)", summary),
                  std::string::npos)
            << said;
    }
}

} // namespace
