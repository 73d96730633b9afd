/*
 * Sends standard error through a pipe whose reader thread copies every byte to a saved copy of the
 * original standard error and splits the stream into lines, keeping the text of the last line that
 * starts with a known caption. Start must come before Stop, and the destructor calls Stop.
 */
#include "PluginMessages.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace renderhost {

PluginMessages::PluginMessages(ThreadStarter start, std::vector<std::string> captions)
    : m_start(std::move(start)), m_captions(std::move(captions)) {
    if (m_captions.empty())
        m_captions = {"Quenlith Apex: ", "ORVMessageBox: "};
    if (!m_start)
        m_start = [](std::function<void()> run) { return std::thread(std::move(run)); };
}

PluginMessages::~PluginMessages() {
    Stop();
}

bool PluginMessages::Start() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // Flushing sends stdio output already buffered to the original standard error, not into the
    // pipe.
    std::fflush(stderr);
    // The copy sits at descriptor 3 or above and is close-on-exec, so child processes do not
    // inherit it.
    m_error = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (m_error < 0 || dup2(fds[1], 2) < 0) {
        for (int fd : {fds[0], fds[1], m_error})
            if (fd >= 0)
                close(fd);
        m_error = -1;
        return false;
    }
    // Once this end is closed, descriptor 2 is this process's only write end of the pipe.
    close(fds[1]);
    m_pipe = fds[0];
    m_stopping = false;
    try {
        m_reader = m_start([this] { Pass(); });
    } catch (const std::system_error&) {
        m_reader = std::thread();
    }
    if (m_reader.joinable())
        return true;
    // Without the thread nothing reads the pipe: standard error goes back, and both ends go.
    Restore();
    close(m_pipe);
    close(m_error);
    m_pipe = m_error = -1;
    return false;
}

void PluginMessages::Stop() {
    if (!m_reader.joinable())
        return;
    // Restoring first closes descriptor 2's hold on the pipe, so the reader can see its end;
    // joining first could wait forever.
    Restore();
    m_reader.join();
    close(m_pipe);
    close(m_error);
    m_pipe = m_error = -1;
}

void PluginMessages::Restore() {
    std::fflush(stderr);
    dup2(m_error, 2); // the pipe's last writer here: the reader sees its end
    m_stopping = true;
}

void PluginMessages::Pass() {
    char buffer[4096];
    std::string line;
    while (true) {
        pollfd ready{m_pipe, POLLIN, 0};
        // The 100 ms timeout lets the reader notice m_stopping even while another holder keeps the
        // pipe open.
        const int polled = poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR)
            break;
        if (polled <= 0) {
            // A child of the plug-in's may hold the pipe open: once stopped, nothing more comes.
            if (m_stopping)
                break;
            continue;
        }
        const ssize_t n = read(m_pipe, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // A chunk is written on until all of it has passed; a failing write drops the rest of that
        // chunk.
        for (ssize_t at = 0; at < n;) {
            const ssize_t wrote = write(m_error, buffer + at, size_t(n - at));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                break;
            at += wrote;
        }
        // A line without its newline carries over into the next read.
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                line.push_back(buffer[i]);
                continue;
            }
            Take(line);
            line.clear();
        }
    }
    // A last line with no newline is still taken.
    Take(line);
}

void PluginMessages::Take(std::string line) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    // A caption must begin the line and be followed by text, and later matches overwrite earlier
    // ones: "X: disk full\r" with caption "X: " keeps "disk full".
    for (const std::string& caption : m_captions)
        if (line.rfind(caption, 0) == 0 && line.size() > caption.size())
            m_last = line.substr(caption.size());
}

} // namespace renderhost
