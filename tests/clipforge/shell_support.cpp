/*
 * Implements the shell-test helpers: folders and one-byte files under the temporary folder, a
 * ShellEnvironment that points the registry at its own folder through both the QUENLITH_REGISTRY
 * variable and winapi::SetRegistryFolder while swapping in a scripted message-box sink, and a
 * GatedRunner whose call blocks until Release or a stop request. The runner's call and the test's
 * Release and WaitStarted share m_lock and m_changed. Each change to m_started or m_released is
 * made under the lock and then notified, so a waiter on the other side sees it.
 */
#include "shell_support.h"

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "winapi/registry.h"

namespace shelltest {

std::string TempFolder::Touch(const std::string& name) const {
    const std::filesystem::path path = Path() / name;
    std::filesystem::create_directories(path.parent_path());
    // Opening truncates any existing file, so the result is always exactly one byte, 'x', whatever
    // the path held before.
    std::ofstream(path).put('x');
    return path.string();
}

std::string TempFolder::MakeFolder(const std::string& name) const {
    const std::filesystem::path path = Path() / name;
    std::filesystem::create_directories(path);
    return path.string();
}

ShellEnvironment::ShellEnvironment() {
    setenv("QUENLITH_REGISTRY", m_registry.Path().c_str(), 1);
    winapi::SetRegistryFolder(m_registry.Path().string());
    // Boxes and ScriptAnswers take the same lock, so the sink and the test can use the two vectors
    // from different threads. Scripted answers are used front first, one per box. Once the script
    // runs out, every box gets DefaultMessageBoxAnswer for its type. The sink that was in place
    // before is kept so the destructor can put it back.
    m_previous = winapi::SetMessageBoxSink([this](const winapi::MessageBoxRequest& request) {
        std::lock_guard guard(m_lock);
        m_boxes.push_back(request);
        if (m_answers.empty())
            return winapi::DefaultMessageBoxAnswer(request.type);
        const int answer = m_answers.front();
        m_answers.erase(m_answers.begin());
        return answer;
    });
}

ShellEnvironment::~ShellEnvironment() {
    // The constructor's steps are undone in reverse order: the sink first, then the registry
    // folder, then the variable.
    winapi::SetMessageBoxSink(std::move(m_previous));
    winapi::SetRegistryFolder("");
    unsetenv("QUENLITH_REGISTRY");
}

std::vector<winapi::MessageBoxRequest> ShellEnvironment::Boxes() const {
    std::lock_guard guard(m_lock);
    return m_boxes;
}

void ShellEnvironment::ScriptAnswers(std::vector<int> answers) {
    std::lock_guard guard(m_lock);
    m_answers = std::move(answers);
}

ConvertSummary GatedRunner::operator()(int count, const char* const* paths, ConverterHost& host) {
    ++m_calls;
    {
        std::lock_guard guard(m_lock);
        // Copies the path strings, so a test can read them after the caller's array is gone. A
        // count of 0 gives an empty list.
        m_paths.assign(paths, paths + count);
        m_started = true;
    }
    m_changed.notify_all();
    host.AppendLog("runner started\r\n");
    host.ReportProgress("runner", 50);
    // The loop polls every 5 ms instead of only waiting for a notification, because StopRequested
    // is host state that never signals m_changed. Stop is checked before release, so a pending
    // stop wins. With waitForStop set, Release alone never ends the call. A stopped run returns a
    // copy of result with stopped set, and result itself is left unchanged.
    std::unique_lock lock(m_lock);
    for (;;) {
        if (host.StopRequested()) {
            m_sawStop = true;
            ConvertSummary stopped = result;
            stopped.stopped = true;
            return stopped;
        }
        if (m_released && !waitForStop)
            return result;
        m_changed.wait_for(lock, std::chrono::milliseconds(5));
    }
}

void GatedRunner::Release() {
    {
        std::lock_guard guard(m_lock);
        m_released = true;
    }
    m_changed.notify_all();
}

bool GatedRunner::WaitStarted() {
    std::unique_lock lock(m_lock);
    // The predicate covers a runner that started before this wait began, and it also covers
    // spurious wakeups. A ten-second timeout returns false.
    return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_started; });
}

std::vector<std::string> GatedRunner::Paths() const {
    std::lock_guard guard(m_lock);
    return m_paths;
}

clipforge::ConversionRunner Forward(GatedRunner& runner) {
    // Captures the runner by reference, so the GatedRunner must outlive every copy of the returned
    // ConversionRunner.
    return [&runner](int count, const char* const* paths, ConverterHost& host) {
        return runner(count, paths, host);
    };
}

} // namespace shelltest
