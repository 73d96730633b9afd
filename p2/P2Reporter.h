// How the card and clip objects tell their caller what they do: progress while a clip is written and
// lines worth keeping in a log. The caller decides how they reach the user (a progress dialog, a
// terminal line, the editor's status); the objects themselves never show anything.
#pragma once

#include <string>

namespace p2 {

class P2Reporter {
public:
    virtual ~P2Reporter() = default;
    // text describes the step; percent is 0-100.
    virtual void Progress(const std::string& text, int percent) {
        (void)text;
        (void)percent;
    }
    virtual void Log(const std::string& line) { (void)line; }
};

// Tells nobody: for callers that want neither.
P2Reporter& SilentReporter();

} // namespace p2
