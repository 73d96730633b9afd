/*
 * Starts a program with posix_spawnp, placing each standard stream as the setup says and, for
 * ToReader, giving the child the write end of a pipe whose read end this object keeps in m_out.
 * The object holds the child's id and that read end until Wait or Finish reaps the child, or
 * Release hands the id to the caller. Finish, which the destructor calls, closes the pipe before
 * it waits, so a child blocked writing to it cannot keep the wait from returning.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "winapi/file.h"

extern char** environ;

namespace programshell {

namespace {

// Adds what puts a standard stream where the setup says.
void PlaceStream(posix_spawn_file_actions_t& actions, int stream, int to, int pipeEnd) {
    // Ours (-1) matches no branch, so no action is added and the child keeps this process's
    // stream; /dev/null is opened read-only for standard input and write-only for the other two.
    if (to == ChildSetup::Nothing)
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
    else if (to == ChildSetup::ToReader)
        posix_spawn_file_actions_adddup2(&actions, pipeEnd, stream);
    else if (to >= 0)
        posix_spawn_file_actions_adddup2(&actions, to, stream);
}

} // namespace

ChildProcess::~ChildProcess() {
    Finish(true);
}

int ChildProcess::Start(const ChildSetup& setup) {
    if (m_pid > 0 || setup.arguments.empty())
        return EINVAL;
    int fds[2] = {-1, -1};
    // Close-on-exec keeps both ends out of every spawned program; the dup2 onto the child's
    // standard output gives that descriptor without the flag, so only that copy survives the exec.
    if (setup.output == ChildSetup::ToReader && pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    PlaceStream(actions, 0, setup.input, -1);
    PlaceStream(actions, 1, setup.output, fds[1]);
    PlaceStream(actions, 2, setup.errors, -1);
    // This process may block the end signals for its watcher: the child takes them as any program does.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : setup.defaultSignals)
        sigaddset(&defaults, s);
    // The empty mask unblocks in the child the end signals blocked here; the signals in defaults
    // are reset to their default action even when ignored here.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (setup.ownGroup) {
        // Group 0 makes the child the leader of a new group whose id is its own pid.
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);
    std::vector<char*> argv;
    for (const std::string& a : setup.arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // posix_spawnp answers an error number rather than setting errno; a program name without '/'
    // is searched on the PATH.
    const int failed = posix_spawnp(&m_pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Our copy of the write end is closed, so Read sees the end of output once the child, the only
    // writer left, exits.
    if (fds[1] >= 0)
        close(fds[1]);
    if (failed != 0) {
        if (fds[0] >= 0)
            close(fds[0]);
        // Reset so that the object again has no child and Start can be called again.
        m_pid = -1;
        return failed;
    }
    m_out = fds[0];
    return 0;
}

pid_t ChildProcess::Release() {
    if (m_out >= 0)
        close(m_out);
    m_out = -1;
    // The child is not waited for here, so the destructor then finds no child to kill.
    const pid_t pid = m_pid;
    m_pid = -1;
    return pid;
}

size_t ChildProcess::Read(void* buffer, size_t bytes) {
    return m_out >= 0 ? winapi::ReadUpTo(m_out, buffer, bytes) : 0;
}

void ChildProcess::Signal(int signal) {
    if (m_pid > 0)
        kill(m_pid, signal);
}

ChildProcess::State ChildProcess::Wait(bool block, int* status) {
    if (m_pid <= 0) {
        errno = ECHILD;
        return State::Unknown;
    }
    for (;;) {
        const pid_t ended = waitpid(m_pid, status, block ? 0 : WNOHANG);
        if (ended == m_pid) {
            m_pid = -1;
            return State::Ended;
        }
        // Only a WNOHANG call answers 0, while the child is still running.
        if (ended == 0)
            return State::Running;
        // An interrupted wait is tried again; any other failure forgets the child, so later calls
        // answer Unknown at once.
        if (errno != EINTR) {
            m_pid = -1; // nothing left to wait for
            return State::Unknown;
        }
    }
}

int ChildProcess::Finish(bool stop) {
    // Ended before its pipe closes, so it does not complain of the pipe.
    if (stop)
        Signal(SIGKILL);
    if (m_out >= 0)
        close(m_out);
    m_out = -1;
    int status = 0;
    if (Wait(true, &status) != State::Ended)
        return -1;
    // Example: a child that calls exit(3) gives 3; one killed by the SIGKILL of stop gives -1, as
    // WIFEXITED is false.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace programshell
