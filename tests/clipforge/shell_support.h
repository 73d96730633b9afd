// Helpers of the shell tests: a temporary folder, a private registry store, captured message boxes,
// and conversion runners that stand in for the worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ClipforgeApp.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "winapi/msgbox.h"

namespace shelltest {

using testtools::HaveTool;
using testtools::Quote;
using testtools::RunCommand;

class TempFolder : public testtools::TempFolder {
public:
    // Makes the folders along name and a one-byte file at its end.
    std::string Touch(const std::string& name) const;
    std::string MakeFolder(const std::string& name) const;
};

// Points the registry at a fresh folder for the object's life and captures message boxes, answering
// them from a script (the default answer when the script is empty).
class ShellEnvironment {
public:
    ShellEnvironment();
    ~ShellEnvironment();
    ShellEnvironment(const ShellEnvironment&) = delete;
    ShellEnvironment& operator=(const ShellEnvironment&) = delete;

    const TempFolder& Registry() const { return m_registry; }
    std::vector<winapi::MessageBoxRequest> Boxes() const;
    void ScriptAnswers(std::vector<int> answers);

private:
    TempFolder m_registry;
    mutable std::mutex m_lock;
    std::vector<winapi::MessageBoxRequest> m_boxes;
    std::vector<int> m_answers;
    winapi::MessageBoxSink m_previous;
};

// A runner that records what it was given, logs a line, and waits (while Release has not been
// called) so a test can act while the shell is busy.
class GatedRunner {
public:
    ConvertSummary operator()(int count, const char* const* paths, ConverterHost& host);
    void Release();
    // Waits until the runner has started (true) or ten seconds have passed (false).
    bool WaitStarted();
    std::vector<std::string> Paths() const;
    int Calls() const { return m_calls.load(); }
    bool SawStop() const { return m_sawStop.load(); }

    bool waitForStop = false; // ends only through the stop flag
    ConvertSummary result;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_released = false;
    bool m_started = false;
    std::vector<std::string> m_paths;
    std::atomic<int> m_calls{0};
    std::atomic<bool> m_sawStop{false};
};

// A runner the app can hold by value that forwards to a GatedRunner the test keeps.
clipforge::ConversionRunner Forward(GatedRunner& runner);

} // namespace shelltest
