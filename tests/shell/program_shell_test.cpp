// The program shell's end signals and overlay folders. Signals are sent in child processes made for
// the purpose, which block them first as a program's main does; the test process keeps its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "EndSignals.h"
#include "RegistryOverlay.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "winapi/registry.h"

namespace fs = std::filesystem;
using programshell::EndSignalWatcher;

namespace {

constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};

// Runs body in a child process whose end signals are blocked; answers its wait status.
template <class Body> int InChild(Body body) {
    const pid_t child = fork();
    if (child == 0) {
        if (!programshell::BlockEndSignals())
            _exit(90);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// A process id that ran and ended: a child's, reaped.
pid_t EndedProcess() {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Points the temporary folder at a test's own for its lifetime.
class TempDirScope {
public:
    explicit TempDirScope(const std::string& folder) {
        if (const char* old = std::getenv("TMPDIR"))
            m_old = old;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TempDirScope() {
        if (m_old.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", m_old.c_str(), 1);
    }

private:
    std::string m_old;
};

} // namespace

TEST(EndSignalWatcher, TakesEachEndSignalAndTellsIt) {
    for (int signal : Signals) {
        SCOPED_TRACE(signal);
        const int status = InChild([signal] {
            std::atomic<int> told{0};
            const EndSignalWatcher watcher([&told](int s) { told = s; });
            if (!watcher.Watching())
                return 1;
            kill(getpid(), signal);
            if (!WaitUntil([&] { return watcher.Received() && told.load() != 0; }))
                return 2;
            return watcher.Signal() == signal && told.load() == signal ? 0 : 3;
        });
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not watching, 2: not taken, 3: another signal told";
    }
}

// A second end signal ends the process as that signal does, after the last words (which remove what
// a killed program must not leave behind).
TEST(EndSignalWatcher, SecondSignalEndsTheProcessAfterItsLastWords) {
    testtools::TempFolder folder;
    for (int signal : Signals) {
        SCOPED_TRACE(signal);
        const std::string marker = folder.File("last-words-" + std::to_string(signal));
        const int status = InChild([signal, &marker] {
            const EndSignalWatcher watcher({}, [&marker] { testtools::WriteBytes(marker, {1}); });
            kill(getpid(), signal);
            if (!WaitUntil([&] { return watcher.Received(); }))
                return 2;
            kill(getpid(), signal);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            return 3;
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_TRUE(fs::exists(marker));
    }
}

// A caller that did not block the signals keeps its own dispositions: nothing is watched.
TEST(EndSignalWatcher, WatchesNothingWhereTheSignalsAreNotBlocked) {
    ASSERT_FALSE(programshell::EndSignalsBlocked());
    const EndSignalWatcher watcher;
    EXPECT_FALSE(watcher.Watching());
    EXPECT_FALSE(watcher.Received());
}

// Only this user's overlay folders of ended processes go: not a running process's, not a link of that
// name or what it points to, not a file, not another name.
TEST(RegistryOverlay, FoldersOfEndedProcessesAreRemoved) {
    testtools::TempFolder folder;
    const TempDirScope temp(folder.Path().string());
    const std::string prefix = folder.File(programshell::OverlayFolderPrefix);
    const std::string ended = std::to_string(EndedProcess());
    const std::string stale = prefix + ended + "-aaaaaa";
    fs::create_directories(stale + "/inner");
    testtools::WriteBytes(stale + "/inner/HKCU.reg", {1, 2, 3});
    const std::string running = prefix + std::to_string(getpid()) + "-bbbbbb";
    fs::create_directories(running);
    const std::string target = folder.File("target");
    fs::create_directories(target);
    const std::string link = prefix + ended + "-cccccc";
    fs::create_directory_symlink(target, link);
    const std::string file = prefix + ended + "-dddddd";
    testtools::WriteBytes(file, {1});
    const std::string other = prefix + "x-eeeeee";
    fs::create_directories(other);

    EXPECT_EQ(programshell::RemoveStaleOverlays(), 1);
    EXPECT_FALSE(fs::exists(stale));
    for (const std::string& kept : {running, target, file, other})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(link));
}

// The copy lives in a folder named for this process and goes with the overlay; the process reads
// the copy meanwhile.
TEST(RegistryOverlay, CopyLivesInAFolderOfThisProcess) {
    testtools::TempFolder folder;
    const TempDirScope temp(folder.File("tmp"));
    fs::create_directories(folder.File("tmp"));
    const std::string store = folder.File("store");
    fs::create_directories(store);
    testtools::WriteBytes(store + "/HKCU.reg", {'x'});
    const std::string previous = winapi::RegistryFolder();
    winapi::SetRegistryFolder(store);
    std::string copy;
    {
        std::string error;
        const auto overlay = programshell::RegistryOverlay::Create(error);
        ASSERT_TRUE(overlay) << error;
        copy = overlay->Folder();
        EXPECT_EQ(fs::path(copy).parent_path(), fs::path(folder.File("tmp")));
        EXPECT_EQ(fs::path(copy).filename().string().rfind(
                      std::string(programshell::OverlayFolderPrefix) + std::to_string(getpid()) + "-", 0),
                  0u)
            << copy;
        EXPECT_EQ(winapi::RegistryFolder(), copy);
        EXPECT_TRUE(fs::exists(copy + "/HKCU.reg"));
    }
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(winapi::RegistryFolder(), store);
    winapi::SetRegistryFolder(previous);
}
