// Running a program of the suite as a child of a test: started with its standard error in a file,
// and waited for with a bound; or held to file permissions as a user is, whoever runs the test.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace testtools {

// Polls done() every 20 ms until it answers true (true) or the limit has passed (false).
template <class Done> bool WaitFor(Done done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Starts program (a path) with args, its standard error going to the file errors; answers the
// child's pid, -1 when it cannot be started. The child is the caller's to wait for.
inline pid_t StartProgram(const char* program, const std::vector<std::string>& args,
                          const std::string& errors) {
    programshell::ChildSetup setup;
    setup.arguments.push_back(program);
    setup.arguments.insert(setup.arguments.end(), args.begin(), args.end());
    const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    setup.errors = fd >= 0 ? fd : programshell::ChildSetup::Ours;
    programshell::ChildProcess child;
    const bool started = child.Start(setup) == 0;
    if (fd >= 0)
        close(fd);
    return started ? child.Release() : -1;
}

// Between fork and exec: the programs this process goes on to start are held to file permissions as
// any user is, even when the test runs as the superuser, so that a read-only folder of the test's own
// refuses them. The capabilities that override file permissions leave the bounding set (a superuser's
// program gets no other), the inheritable set and the ambient set. Answers whether they are held: false
// only for a superuser without the right to drop them (CAP_SETPCAP). Makes only system calls, as a
// child of a process with threads must.
inline bool HoldToFilePermissions() {
    const int overrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    for (int cap : overrides)
        prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int cap : overrides)
        data[cap / 32].inheritable &= ~(1u << (cap % 32));
    if (syscall(SYS_capset, &header, data) != 0)
        return false;
    // A user's program gets capabilities only from the ambient set; a superuser's from the bounding
    // and inheritable sets as well.
    if (getuid() != 0 && geteuid() != 0)
        return true;
    for (int cap : overrides)
        if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) != 0)
            return false;
    return true;
}

// Whether a program started after HoldToFilePermissions() is refused by file permissions here.
inline bool FilePermissionsHold() {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(HoldToFilePermissions() ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a shell command as RunCommand does, every program it starts held to file permissions
// (HoldToFilePermissions) where the system allows it; a test that counts on a refusal asks
// FilePermissionsHold() first. Answers what it printed; *status gets its exit status (-1: did not run
// or was ended by a signal).
inline std::string RunCommandHeldToFilePermissions(const std::string& command, int* status = nullptr) {
    if (status)
        *status = -1;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return "";
    const char* text = command.c_str();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        HoldToFilePermissions();
        execl("/bin/sh", "sh", "-c", text, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string said;
    std::array<char, 4096> chunk;
    for (ssize_t n; pid > 0 && (n = read(out[0], chunk.data(), chunk.size())) != 0;)
        if (n > 0)
            said.append(chunk.data(), size_t(n));
        else if (errno != EINTR)
            break;
    close(out[0]);
    int rc = 0;
    if (pid > 0 && waitpid(pid, &rc, 0) == pid && status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return said;
}

} // namespace testtools
