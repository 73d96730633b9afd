// A program started as a child: its arguments go to it as they are, never through a shell, and it
// starts with no signal blocked, whatever this process blocks for its watcher. Its standard output may
// come back through a pipe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace programshell {

struct ChildSetup {
    // The program first: a name without a '/' is looked for on the PATH.
    std::vector<std::string> arguments;
    // Where each standard stream goes: a descriptor of ours (dup'ed onto it), or one of these.
    static constexpr int Ours = -1;     // it shares ours
    static constexpr int Nothing = -2;  // /dev/null
    static constexpr int ToReader = -3; // standard output only: a pipe that Read reads
    int input = Ours, output = Ours, errors = Ours;
    // A process group of its own, so that the terminal's Ctrl-C reaches only us.
    bool ownGroup = false;
    // Signals it takes as any program does even where this process ignores them. Any other signal
    // ignored here stays ignored there: a tool that writes files for a program that ignores SIGXFSZ
    // then fails with a message at the file-size limit, as the program does, rather than being killed.
    std::vector<int> defaultSignals;
};

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is killed and waited for.
    ~ChildProcess();

    // 0 when it runs, else the system's error number (no such program among them).
    int Start(const ChildSetup& setup);
    pid_t Id() const { return m_pid; }
    // The child becomes the caller's to wait for; answers its id.
    pid_t Release();

    // Reads up to bytes of its standard output (ToReader); fewer only at the end of the output.
    size_t Read(void* buffer, size_t bytes);
    void Signal(int signal);

    enum class State { Running, Ended, Unknown };
    // Whether it has ended (*status: how, as waitpid tells it); waits for the end when block. Running
    // only when not blocking; Unknown when it cannot be waited for (errno says why).
    State Wait(bool block, int* status);
    // Ends the child when stop (SIGKILL: it writes nothing but its pipe, so nothing is left half done),
    // closes its output and waits for it: its exit status, -1 when it ended by a signal or there is none.
    int Finish(bool stop);

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

} // namespace programshell
