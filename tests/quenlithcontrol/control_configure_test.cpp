// QuenlithControl started from a shell with the codec itself installed: its start-up configuration
// opens the codec's own dialog, which a dialog script file acts on as a user would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "child_process.h"
#include "RegistryValues.h"
#include "temp_folder.h"
#include "winapi/registry.h"
#include "winapi/vfw.h"

using namespace std::chrono_literals;
using testtools::WaitFor;

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

pid_t Start(const std::vector<std::string>& args, const std::string& errors) {
    return testtools::StartProgram(QUENLITHCONTROL_PATH, args, errors);
}

int Wait(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

} // namespace

TEST(ControlConfigure, StartUpOpensTheCodecsDialogAndOkStoresTheChoice) {
    testtools::TempFolder folder;
    // QUENLITH_REGISTRY points the started program at this folder, and SetRegistryFolder points
    // the test's own Reg calls at the same folder, so both read and write one store.
    setenv("QUENLITH_REGISTRY", folder.File("registry").c_str(), 1);
    setenv("QUENLITH_RUNTIME", folder.File("run").c_str(), 1);
    winapi::SetRegistryFolder(folder.File("registry"));
    ASSERT_TRUE(winapi::InstallDriver("vidc", "qnlt", QUENLITH_APEX_PATH));
    const std::string out = folder.File("out");
    RegWriteValue(HKEY_CURRENT_USER, out.c_str(), RegKindText, DWORD(out.size()), _T("OutputFolder"));
    // With HideConfigDialog at 0 the start-up configuration opens the codec's dialog, which the
    // script then drives.
    RegWriteInt(_T("HideConfigDialog"), 0);
    RegWriteInt(_T("UseProxy"), 0);
    const std::string script = folder.File("script.txt"), dump = folder.File("dump.txt");
    {
        std::ofstream s(script);
        // The script clicks control 1068, writes the dialog's controls to the dump file, then
        // presses OK.
        s << "click 1068\ndump " << dump << "\nok\n";
    }
    // The variable is set only around Start so that the server inherits it; unsetting it keeps the
    // later --exit start from running the script again.
    setenv("QUENLITH_DIALOG_SCRIPT", script.c_str(), 1);
    const std::string errors = folder.File("server.err");
    const pid_t server = Start({}, errors);
    unsetenv("QUENLITH_DIALOG_SCRIPT");
    // Polls the dump for up to 10 s until control 1068 is listed as a Button followed by 1; on
    // failure the server's standard error is printed.
    EXPECT_TRUE(WaitFor([&] { return ReadText(dump).find("1068 Button 1 ") != std::string::npos; }, 10000ms))
        << ReadText(errors);
    EXPECT_NE(ReadText(dump).find("dialog Orvane Quenlith Apex Settings\n"), std::string::npos);
    // The choice stored by OK is checked as Blocky 1 and MaxQuality 0.
    EXPECT_TRUE(
        WaitFor([&] { return RegReadInt(_T("Blocky")) == 1 && RegReadInt(_T("MaxQuality")) == 0; }, 30000ms));
    // A second start with --exit asks the running server to end; the second start and the server
    // must each exit with 0.
    EXPECT_EQ(Wait(Start({"--exit"}, folder.File("second.err")), 10000ms), 0);
    EXPECT_EQ(Wait(server, 10000ms), 0) << ReadText(errors);
}

// A dialog script that cannot be read, or holds a line that is not a command, stops the program
// before it opens anything, naming the file and the line; the settings stay as they were.
TEST(ControlConfigure, AScriptThatCannotBeUsedStopsTheStart) {
    testtools::TempFolder folder;
    setenv("QUENLITH_REGISTRY", folder.File("registry").c_str(), 1);
    setenv("QUENLITH_RUNTIME", folder.File("run").c_str(), 1);
    winapi::SetRegistryFolder(folder.File("registry"));
    ASSERT_TRUE(winapi::InstallDriver("vidc", "qnlt", QUENLITH_APEX_PATH));
    // Rotate at 0 is checked after each refused start to show the settings were left as they were.
    RegWriteInt(_T("Rotate"), 0);
    const std::string script = folder.File("script.txt"), missing = folder.File("missing.txt");
    {
        std::ofstream s(script);
        // The second line lacks the blank between command and number, so it is not a command.
        s << "click 1081\nclick1068\nok\n";
    }
    struct Case {
        std::string script;
        std::string said;
    };
    const Case cases[] = {
        {missing,
         "QuenlithControl: dialog script " + missing + " cannot be read: No such file or directory\n"},
        {script,
         "QuenlithControl: dialog script " + script + " line 2: 'click1068': click1068 is not a command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        setenv("QUENLITH_DIALOG_SCRIPT", c.script.c_str(), 1);
        const std::string errors = folder.File("control.err");
        // Each case starts with --configure and must end with exit status 5 within 30 s.
        const int status = Wait(Start({"--configure"}, errors), 30000ms);
        unsetenv("QUENLITH_DIALOG_SCRIPT");
        EXPECT_EQ(status, 5) << ReadText(errors);
        EXPECT_NE(ReadText(errors).find(c.said), std::string::npos) << ReadText(errors);
        EXPECT_EQ(RegReadInt(_T("Rotate")), 0);
    }
}
