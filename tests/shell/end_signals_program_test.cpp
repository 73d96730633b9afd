// QuenlithControl, the program, ends on each end signal as on its Exit item: exit status 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "child_process.h"
#include "temp_folder.h"
#include "test_tools.h"

using namespace std::chrono_literals;

// Starts the program once for each of SIGINT, SIGTERM and SIGHUP, sends that signal once it
// listens, and requires a normal exit with status 0.
TEST(QuenlithControlProgram, EndsOnEachEndSignal) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        testtools::TempFolder folder;
        // Its own store and runtime folder; no codec is installed, so nothing opens a configuration.
        setenv("QUENLITH_REGISTRY", folder.File("registry").c_str(), 1);
        setenv("QUENLITH_RUNTIME", folder.File("run").c_str(), 1);
        const std::string errors = folder.File("server.err");
        const pid_t server = testtools::StartProgram(QUENLITHCONTROL_PATH, {}, errors);
        // The variables are set only around the start, so later tests in this process run without
        // them.
        unsetenv("QUENLITH_REGISTRY");
        unsetenv("QUENLITH_RUNTIME");
        ASSERT_GT(server, 0);
        // The bus socket is named after the child's pid (pid 4242 gives run/bus/4242); once it
        // exists, the signal does not arrive before the program is up.
        const std::string socket = folder.File("run") + "/bus/" + std::to_string(server);
        const bool listening = testtools::WaitFor([&] { return std::filesystem::exists(socket); }, 10000ms);
        if (listening)
            kill(server, signal);
        int status = 0;
        const bool ended =
            testtools::WaitFor([&] { return waitpid(server, &status, WNOHANG) == server; }, 10000ms);
        // A child still running after ten seconds is killed and reaped before any assertion, so no
        // process outlives the test.
        if (!ended) {
            kill(server, SIGKILL);
            waitpid(server, &status, 0);
        }
        const std::vector<uint8_t> text = testtools::ReadBytes(errors);
        const std::string log(text.begin(), text.end());
        ASSERT_TRUE(listening) << log;
        ASSERT_TRUE(ended) << log;
        // A program that did not handle the signal would end by it rather than exit, and fail
        // here.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << log;
        EXPECT_EQ(WEXITSTATUS(status), 0) << log;
    }
}
