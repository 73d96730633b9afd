// Clipforge, the program, when its run does not end well: a file-size limit (standing for a full
// disk) fails the clip with the disk-full report and a non-zero exit status, and a process killed
// in the middle of a clip leaves only its part file. Neither leaves a file under the output's name
// that could be taken for a finished one, and an older file of that name stays as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Engine.h"
#include "FrameFormat.h"
#include "SampleCard.h"
#include "shell_support.h"

using namespace shelltest;

extern char** environ;

namespace {

// Clipforge started as a child process with its output (standard output and error together) on a
// pipe, optionally under a file-size limit and with a terminal as its standard input.
class ClipforgeChild {
public:
    struct Setup {
        std::string registry;
        std::vector<std::string> arguments;
        rlim_t fileSizeLimit = RLIM_INFINITY;
        int input = -1; // standard input; /dev/null when -1
    };

    explicit ClipforgeChild(const Setup& setup) {
        // Everything the child needs is made before the fork: only async-signal-safe calls follow it.
        std::vector<std::string> args{CLIPFORGE_PATH};
        args.insert(args.end(), setup.arguments.begin(), setup.arguments.end());
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("QUENLITH_REGISTRY=", 0) != 0)
                env.emplace_back(*e);
        env.push_back("QUENLITH_REGISTRY=" + setup.registry);
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int input = setup.input >= 0 ? setup.input : devNull;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // The program, not this test, must decide what a write past the limit does.
            struct sigaction standard {};
            standard.sa_handler = SIG_DFL;
            sigemptyset(&standard.sa_mask);
            ::sigaction(SIGXFSZ, &standard, nullptr);
            if (setup.fileSizeLimit != RLIM_INFINITY) {
                const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            ::dup2(input, STDIN_FILENO);
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(fds[1], STDERR_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        ::close(devNull);
        m_output = fds[0];
    }
    ~ClipforgeChild() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        if (m_output >= 0)
            ::close(m_output);
    }
    ClipforgeChild(const ClipforgeChild&) = delete;
    ClipforgeChild& operator=(const ClipforgeChild&) = delete;

    bool Started() const { return m_pid > 0 && m_output >= 0; }

    // Reads the output until it holds text (true) or the child ends or a minute passes (false).
    bool WaitForText(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (m_text.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(100))
                return false;
        }
        return true;
    }
    void Kill() { ::kill(m_pid, SIGKILL); }
    // Waits for the end; answers the exit status (-1 when a signal ended it).
    int Wait() {
        while (ReadSome(-1)) {
        }
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& Output() const { return m_text; }

private:
    // False at the end of the output.
    bool ReadSome(int timeoutMs) {
        pollfd p{m_output, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready < 0)
            return errno == EINTR;
        if (ready == 0)
            return true;
        char buffer[4096];
        const ssize_t got = ::read(m_output, buffer, sizeof buffer);
        if (got <= 0)
            return got < 0 && errno == EINTR;
        m_text.append(buffer, size_t(got));
        return true;
    }

    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_text;
};

// A terminal for the child's standard input: Clipforge then asks its questions there and waits
// for the answer, which holds it at a known point of the clip.
class Terminal {
public:
    Terminal() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        const char* name = ::ptsname(m_master);
        if (name)
            m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Terminal() {
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    bool Ready() const { return m_slave >= 0; }
    int Slave() const { return m_slave; }

private:
    int m_master = -1;
    int m_slave = -1;
};

std::vector<uint8_t> Bytes(const std::string& path) {
    return testtools::ReadBytes(path);
}

struct Interrupted : testing::Test {
    TempFolder folder;
    std::string card, registry, out;
    const std::vector<uint8_t> older = std::vector<uint8_t>(5000, 0x4F);

    void SetUp() override {
        StartHDEngine();
        StartDV50Engine();
        card = folder.MakeFolder("CARD");
        registry = folder.MakeFolder("registry");
        out = folder.MakeFolder("out");
    }
    void WriteClip(const samplecard::ClipSpec& clip) {
        std::string error;
        ASSERT_TRUE(samplecard::WriteClip(card, clip, error)) << error;
    }
    // Nothing new under the output's name (the older file, when there was one, is as it was) and no
    // part file left behind.
    void ExpectNoNewFile(const std::string& path, bool hadOlder) {
        if (hadOlder)
            EXPECT_TRUE(Bytes(path) == older) << path;
        else
            EXPECT_FALSE(std::filesystem::exists(path)) << path;
        EXPECT_FALSE(std::filesystem::exists(path + ".part")) << path;
    }
};

// A DVCPRO50 clip of 6 whole frames (1.7 MB) under a 1 MB file-size limit: the clip fails with
// the disk-full report, the run says so in its status, and no AVI claims the clip's frames.
TEST_F(Interrupted, FileSizeLimitFailsTheClipLikeAFullDisk) {
    WriteClip({"0002AA", FormatDV50_625, 6});
    const std::string avi = out + "/0002AA.avi";
    for (bool hadOlder : {false, true}) {
        SCOPED_TRACE(hadOlder ? "older file" : "no older file");
        if (hadOlder)
            testtools::WriteBytes(avi, older);
        ClipforgeChild child(
            {registry, {"--output-folder=" + out, samplecard::VideoPath(card, "0002AA")}, 1000000});
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(child.Wait(), 1) << child.Output();
        EXPECT_NE(child.Output().find("Conversion of this clip failed: Write AVI file error - disk full, or "
                                      "folder read-only, or file in use by another application?"),
                  std::string::npos)
            << child.Output();
        EXPECT_EQ(child.Output().find("Normal termination"), std::string::npos) << child.Output();
        ExpectNoNewFile(avi, hadOlder);
    }
}

// The same for the WAV of a sound-only file: 6 frames of sound at 25 Hz is 23 KB, the limit 12 KB.
TEST_F(Interrupted, FileSizeLimitFailsASoundFileLikeAFullDisk) {
    WriteClip({"0002AA", FormatDV50_625, 6});
    const std::string wav = out + "/0002AA00.wav";
    testtools::WriteBytes(wav, older);
    ClipforgeChild child(
        {registry, {"--output-folder=" + out, samplecard::AudioPath(card, "0002AA", 0)}, 12000});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), 1) << child.Output();
    EXPECT_NE(child.Output().find("Write WAV file error - disk full"), std::string::npos) << child.Output();
    ExpectNoNewFile(wav, true);
}

// Killed while it waits for the answer to the extra-frames question, which comes after the AVI's
// header is written: the header's frame count is the whole clip's, so the file must not carry the
// AVI's name. The part file says what it is, and the older file is untouched.
TEST_F(Interrupted, KilledMidClipLeavesOnlyThePartFile) {
    WriteClip({"0001AA", FormatHD720_5994, 3}); // 720p at 59.94 Hz: extra frames may be removed
    const std::string avi = out + "/0001AA.avi";
    testtools::WriteBytes(avi, older);
    Terminal terminal;
    ASSERT_TRUE(terminal.Ready());
    ClipforgeChild child({registry,
                          {"--remove=ask", "--output-folder=" + out, samplecard::VideoPath(card, "0001AA")},
                          RLIM_INFINITY,
                          terminal.Slave()});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitForText("Remove extra frames or pulldown?")) << child.Output();
    child.Kill();
    EXPECT_EQ(child.Wait(), -1);
    EXPECT_TRUE(Bytes(avi) == older);
    EXPECT_TRUE(std::filesystem::exists(avi + ".part"));
}

} // namespace
