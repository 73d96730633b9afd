// What a plug-in says while a host tool works with it (a render, a clip opened or read): its message
// boxes come on standard error as "caption: text" lines. They pass on to standard error as they come,
// and the last one is kept, so that the tool's last line can say what failed in the plug-in's words
// (a path and the system's reason).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace renderhost {

class PluginMessages {
public:
    // How the thread that passes the lines on is started (std::thread unless given).
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    // A message box is a line that starts with one of captions (the 64-bit plug-in's unless given).
    explicit PluginMessages(ThreadStarter start = {}, std::vector<std::string> captions = {});
    PluginMessages(const PluginMessages&) = delete;
    PluginMessages& operator=(const PluginMessages&) = delete;
    ~PluginMessages();

    // Standard error goes through a pipe from here on; false (and nothing changed, nothing left open)
    // when it cannot.
    bool Start();
    // Standard error as it was; every line written so far passed on.
    void Stop();
    // The text of the last message box, without its caption; empty when there was none.
    const std::string& Last() const { return m_last; }

private:
    void Restore();
    void Pass();
    void Take(std::string line);

    ThreadStarter m_start;
    std::vector<std::string> m_captions;
    int m_pipe = -1, m_error = -1;
    std::thread m_reader;
    std::atomic<bool> m_stopping{false};
    std::string m_last;
};

} // namespace renderhost
