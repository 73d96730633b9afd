// Keeps the message boxes a test's code shows (answering each with OK) and the debug lines it writes,
// for as long as it lives.
#pragma once

#include <string>
#include <vector>

#include "winapi/debugout.h"
#include "winapi/msgbox.h"

namespace vegas64test {

struct Capture {
    Capture() {
        winapi::SetMessageBoxSink([this](const winapi::MessageBoxRequest& r) {
            boxes.push_back(r);
            return IDOK;
        });
        winapi::SetDebugOutputHook([this](const std::string& line) { debug.push_back(line); });
    }
    ~Capture() {
        winapi::SetMessageBoxSink({});
        winapi::SetDebugOutputHook({});
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::vector<winapi::MessageBoxRequest> boxes;
    std::vector<std::string> debug;
};

} // namespace vegas64test
