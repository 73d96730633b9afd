// The proxy server's test fixture: a host that records what the job shows, a registry of the test's
// own with UseProxy set, and requests sent and jobs run as the tray program does.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Engine.h"
#include "ProxyServer.h"
#include "RegistryValues.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "winapi/registry.h"

namespace proxytest {

using namespace quenlithcontrol;

// Records what a job shows so the tests can check it afterwards. ShowProgress stores the text and
// percent under the lock but calls onProgress only after releasing it, so a callback can write the
// registry or clear the server's queue without holding m_lock.
class RecordingHost : public ProxyHost {
public:
    void ShowProgress(const std::string& text, int percent) override {
        {
            std::lock_guard guard(m_lock);
            progressText = text;
            progress.push_back(percent);
        }
        if (onProgress)
            onProgress(percent);
    }
    void HideProgress() override { hidden = true; }
    void Message(const std::string& text) override {
        std::lock_guard guard(m_lock);
        messages.push_back(text);
    }
    void Log(const std::string& text) override {
        std::lock_guard guard(m_lock);
        log += text + "\n";
    }
    std::vector<std::string> Messages() {
        std::lock_guard guard(m_lock);
        return messages;
    }
    std::string Log() {
        std::lock_guard guard(m_lock);
        return log;
    }

    std::function<void(int)> onProgress;
    std::string progressText;
    std::vector<int> progress;
    std::vector<std::string> messages;
    std::string log;
    // Atomic because HideProgress takes no lock and the job runs on the server's own thread.
    std::atomic<bool> hidden{false};

private:
    std::mutex m_lock;
};

class ProxyTest : public ::testing::Test {
protected:
    // The registry folder is set before UseProxy is written, so the value lands in this test's own
    // registry. The static flag starts the engine once per process and shares it across every
    // ProxyTest test.
    void SetUp() override {
        winapi::SetRegistryFolder(m_folder.File("registry"));
        RegWriteInt(_T("UseProxy"), 1);
        static bool started = false;
        if (!started)
            StartHDEngine();
        started = true;
    }
    void TearDown() override { winapi::SetRegistryFolder(""); }
    std::filesystem::path Card() const { return m_folder.Path() / "card"; }

    testtools::TempFolder m_folder;
    RecordingHost m_host;
};

// The pieces of a path as the plug-in posts them.
inline std::vector<std::pair<WPARAM, LPARAM>> Pieces(const std::string& text) {
    // A terminating zero is added, then the bytes are padded to a multiple of 8. For example, 15
    // characters plus the zero make 16 bytes, or two pieces; 8 characters plus the zero make 9,
    // padded to 16, so the second piece is all zeros.
    std::string bytes = text;
    bytes.push_back('\0');
    while (bytes.size() % 8)
        bytes.push_back('\0');
    std::vector<std::pair<WPARAM, LPARAM>> pieces;
    for (size_t i = 0; i < bytes.size(); i += 8) {
        uint32_t w = 0, l = 0;
        // Counting k down from 3 puts the first byte lowest, so "D:\C" becomes 0x435C3A44.
        for (int k = 3; k >= 0; --k) {
            w = (w << 8) | uint8_t(bytes[i + size_t(k)]);
            l = (l << 8) | uint8_t(bytes[i + 4 + size_t(k)]);
        }
        pieces.emplace_back(w, l);
    }
    return pieces;
}

inline void Send(ProxyServer& server, DWORD sender, const std::string& path) {
    const auto pieces = Pieces(path);
    // Every piece carries the same sender. Only the first goes to OnNewPath, and
    // OnStartMakingProxy then queues the assembled path.
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i == 0)
            server.OnNewPath(sender, pieces[i].first, pieces[i].second);
        else
            server.OnAddToPath(sender, pieces[i].first, pieces[i].second);
    }
    server.OnStartMakingProxy(sender);
}
// A job run on the server's own thread, as the poll starts it.
inline ProxyOutcome RunQueued(ProxyServer& server, const std::string& path) {
    server.Queue().Add(path);
    server.Poll();
    EXPECT_TRUE(server.WaitIdle(120000));
    // If the server records no outcome, Cleared is returned.
    return server.LastOutcome().value_or(ProxyOutcome::Cleared);
}

inline std::string Field(const std::string& probe, const std::string& key) {
    return testtools::Flat(probe, "streams.stream.0." + key);
}
} // namespace proxytest
