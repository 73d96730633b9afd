/*
 * Runs the test binary again as a helper process: ChildRole objects register named functions,
 * RunRoleIfAsked runs the one QUENLITH_TEST_ROLE names, and StartChild spawns /proc/self/exe with
 * that variable set and standard output on a pipe. HasExited polls without reaping, and WaitChild
 * drains the pipe before reaping the child, so each started child needs one WaitChild.
 */
#include "child_process.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace winapi_test {
namespace {

std::map<std::string, RoleFunction>& Roles() {
    // A function-local static is built on first use, so ChildRole objects constructed during
    // static initialisation in other files always find the map ready.
    static std::map<std::string, RoleFunction> roles;
    return roles;
}

} // namespace

ChildRole::ChildRole(const char* name, RoleFunction function) {
    // A second registration under the same name replaces the first.
    Roles()[name] = function;
}

bool RunRoleIfAsked(int& exitCode) {
    const char* role = std::getenv("QUENLITH_TEST_ROLE");
    if (role == nullptr || *role == '\0')
        return false;
    const auto found = Roles().find(role);
    // An unknown role still answers true with exit code 99, so the process ends instead of running
    // the tests.
    exitCode = found == Roles().end() ? 99 : found->second();
    return true;
}

Child StartChild(const std::string& role, const std::map<std::string, std::string>& env) {
    std::vector<std::string> entries;
    // Inherited entries are copied except the role and any name env overrides, so each name
    // appears once: env {"TZ", "UTC"} drops the inherited TZ and adds TZ=UTC.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "QUENLITH_TEST_ROLE" && env.find(name) == env.end())
            entries.push_back(entry);
    }
    entries.push_back("QUENLITH_TEST_ROLE=" + role);
    for (const auto& [name, value] : env)
        entries.push_back(name + "=" + value);
    // envp points into the strings of entries, which must stay alive until posix_spawn returns.
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so read sees end of file once the child closes its copy;
    // otherwise WaitChild would block forever.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
    }
    return Child{pid, pipeFds[0]};
}

bool HasExited(const Child& child) {
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped by WaitChild, and with WNOHANG a running child gives 0
    // with si_pid left 0, hence the second test.
    return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
}

std::pair<int, std::string> WaitChild(Child& child) {
    std::string output;
    char buffer[4096];
    while (true) {
        // EINTR retries the read; end of file or any other error stops it.
        const ssize_t n = read(child.output, buffer, sizeof buffer);
        if (n > 0)
            output.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(child.output);
    child.output = -1;
    int status = 0;
    // Output is read before waiting, so a child that fills the pipe is not left blocked while the
    // parent waits for it.
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.pid = -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

} // namespace winapi_test
